// The note-taking service's meeting listing and the connection it was read over: dropped at every
// new manager and account boundary, and at each change of what the apps can do once that
// connection lapsed.
#include "AppState/MeetingPicker/MeetingPicker.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppStateTestFixture.h"
#include "MCP/MCPConnectionFixture.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using ConnectionState = MCPConnectionManager::ConnectionState;
using Meeting = FirefliesPastCalls::MeetingSummary;

const QString fireflies = u"fireflies"_s;

// Both managers are set up alike: same account, same server, both connected. A listing read
// through `other` therefore differs from one read through `manager` in the manager's identity,
// which is what the "another manager" case relies on.
class MeetingPickerStore : public StoreFixture
{
protected:
    MeetingPickerStore()
    {
        for (MCPConnectionManager *each : { &manager, &other }) {
            MCPConnectionFixture::setAccount(*each, MCPTokenAccountScope::account(u"u-1"_s), 1);
            MCPServerDescriptor server;
            server.id = fireflies;
            server.name = u"Fireflies"_s;
            MCPConnectionFixture::addServer(*each, server);
            MCPConnectionFixture::setState(*each, fireflies, ConnectionState::connected(1));
        }
        state->assistantSettings().setMCP(&manager);
    }
    // The managers are members of this class and are destroyed before the base fixture and its
    // store, so the store has to let go of its pointer here first.
    ~MeetingPickerStore() override { state->assistantSettings().setMCP(nullptr); }

    const appstate::MeetingPicker &picker() const { return state->meetingPicker(); }
    // The listing as a load over `through` leaves it, with the picker's error line set.
    void list(MCPConnectionManager &through)
    {
        // The lease and the manager's identity are recorded with the rows. They are what a later
        // capability change is checked against, so both come from `through` as it stands at this
        // moment.
        seam::setFirefliesMeetingListing(*state, { Meeting { u"m-1"_s, u"Weekly sync"_s } },
            through.captureConnectionLease(through.servers().first(), true), through.objectIdentity());
        seam::setFirefliesImportError(*state, u"Fireflies returned no meetings for this account."_s);
    }
    // The rows, the lease, the manager's identity, the busy flag and the error line go together. A
    // drop that left one of them behind would show a state no load produced.
    void expectDropped() const
    {
        EXPECT_TRUE(picker().meetings().value().isEmpty());
        EXPECT_FALSE(picker().connectionLease());
        EXPECT_FALSE(picker().managerID());
        EXPECT_FALSE(picker().busy().value());
        EXPECT_FALSE(picker().error().value());
    }
    // rebuildPromptWorkflows raises the connected-glossary generation (no run is active here).
    int rebuilds() const { return state->contextState().connectedGlossaryGeneration; }

    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
    MCPConnectionManager other { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }) };
};

TEST_F(MeetingPickerStore, aCapabilityChangeKeepsOnlyAListingWhoseConnectionStillHolds)
{
    struct Case
    {
        const char *what;
        std::function<void()> change;
        // Whether the listing is expected to survive the capability change that follows `change`.
        bool kept;
    };
    const QList<Case> cases {
        { "nothing about the connection changed", [] {}, true },
        { "the server disconnected",
            [this] { MCPConnectionFixture::setState(manager, fireflies, ConnectionState::disconnected()); }, false },
        { "the server was connected again", [this] { MCPConnectionFixture::bumpProviderRevision(manager, fireflies); },
            false },
        { "the connector account changed",
            [this] { MCPConnectionFixture::setAccount(manager, MCPTokenAccountScope::account(u"u-2"_s), 2); }, false },
        { "the listing was read through another manager", [this] { list(other); }, false },
        { "no lease was recorded",
            [this] {
                // The manager's identity is the right one here and the lease alone is missing, so
                // a matching manager is not enough to keep a listing.
                seam::setFirefliesMeetingListing(
                    *state, { Meeting { u"m-1"_s } }, std::nullopt, manager.objectIdentity());
            },
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases disconnect the server or move the account to u-2. Both are put back before
        // list(), so that the lease it captures is a live one and `change` is the one thing that
        // can spoil it.
        MCPConnectionFixture::setAccount(manager, MCPTokenAccountScope::account(u"u-1"_s), 1);
        MCPConnectionFixture::setState(manager, fireflies, ConnectionState::connected(1));
        list(manager);
        seam::setFirefliesImportBusy(*state, true);
        c.change();
        // Read after the change, because a change may itself set a new listing. The comparison
        // below then measures the capability change alone.
        const quint64 revision = picker().revision();
        const int rebuilt = rebuilds();
        MCPConnectionFixture::bumpCapabilityRevision(manager);
        // The prompt workflows are designed again either way.
        EXPECT_EQ(rebuilds(), rebuilt + 1);
        if (c.kept) {
            EXPECT_EQ(picker().meetings().value().size(), 1);
            EXPECT_EQ(picker().revision(), revision);
            EXPECT_TRUE(picker().busy().value());
            EXPECT_TRUE(picker().error().value());
        } else {
            // The busy flag was set above, so this also shows that a drop ends the busy state of a
            // load that has not come back yet.
            expectDropped();
            // A listing load still running finds the revision moved on.
            EXPECT_EQ(picker().revision(), revision + 1);
        }
    }
}

TEST_F(MeetingPickerStore, aNewManagerOrAnAccountBoundaryDropsTheListingWhateverBacksIt)
{
    // Nothing is wrong with this listing's connection. The drop below comes from the switch to
    // another manager alone.
    list(manager);
    seam::setFirefliesImportBusy(*state, true);
    quint64 revision = picker().revision();
    state->assistantSettings().setMCP(&other);
    expectDropped();
    EXPECT_EQ(picker().revision(), revision + 1);
    // The previous manager's changes no longer reach the picker.
    list(other);
    // With its server disconnected, this listing would not survive a capability change that
    // reached the picker. That it is still there after the old manager's bump shows that the old
    // manager is no longer heard.
    MCPConnectionFixture::setState(other, fireflies, ConnectionState::disconnected());
    MCPConnectionFixture::bumpCapabilityRevision(manager);
    EXPECT_EQ(picker().meetings().value().size(), 1);

    // Connected again before listing, so the lease is live and the account boundary is the one
    // reason left for the drop.
    MCPConnectionFixture::setState(other, fireflies, ConnectionState::connected(1));
    list(other);
    revision = picker().revision();
    state->accountSession().supersedeAccountBoundWork(false);
    expectDropped();
    EXPECT_EQ(picker().revision(), revision + 1);
}

} // namespace

} // namespace VELMORA_UNITY_ID

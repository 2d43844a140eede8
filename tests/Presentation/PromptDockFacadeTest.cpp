/*
 * Drives the prompt dock's facade over a store and checks what the dock offers: research, the
 * blind spot switch, and past calls to attach as context. A test changes the store directly or
 * through a facade command, calls turn(), and then reads the facade. Saved calls pass through the
 * session store and become available later, so those tests poll with waitUntil before relying on
 * them. The recording status and the session's owner decide which past calls may appear, so they
 * are set together where that matters.
 */
#include "Presentation/PromptDockFacade.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreTestSeam.h"
#include "FacadeTestFixture.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"
#include "Persistence/SessionStore.h"
#include "support/RunAsync.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Stands in for a signed-in account with one connected app, with no sign-in or connection made.
// The constructor sets the account scope and token generation through the fixture, then adds a
// server and marks it connected.
class SignedInManager final : public MCPConnectionManager
{
public:
    SignedInManager()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setTokenGeneration(*this, 1);
        MCPServerDescriptor server;
        server.id = u"notion"_s;
        server.name = u"Notion"_s;
        MCPConnectionFixture::addServer(*this, server);
        // The state is stored under the server's id, so it has to use the same id as the
        // descriptor added above.
        MCPConnectionFixture::setState(*this, server.id, ConnectionState::connected(0));
    }
};

using PromptDockFacadeTest = test::FacadeTest<PromptDockFacade>;

TEST_F(PromptDockFacadeTest, researchIsOfferedOnceTheCallHasAGoalAndAConnectedApp)
{
    SignedInManager manager;
    store.assistantSettings().setMCP(&manager);
    facade.reloadConnectors();
    // The connected app alone is not enough; there is no goal yet. The goal set next supplies the
    // other half, and taking the app away later shows that the goal alone does not suffice either.
    EXPECT_FALSE(facade.researchAvailable());
    store.liveWatches().setCallGoal(u"Agree the launch date"_s);
    turn();
    EXPECT_TRUE(facade.researchAvailable());
    // A change of the connected apps reaches the dock through the capability revision.
    MCPConnectionFixture::setStates(manager, {});
    MCPConnectionFixture::setCapabilityRevision(manager, 1);
    turn();
    EXPECT_FALSE(facade.researchAvailable());
}

TEST_F(PromptDockFacadeTest, theBlindSpotSwitchFollowsTheStoreAndItsCommandsReachIt)
{
    facade.setBlindSpotsEnabled(true);
    // The waiting text needs a running recording as well as the switch being on, and no goal has
    // been set in this test.
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus(appstate::RecordingStatus::recording));
    turn();
    EXPECT_EQ(facade.blindSpots().status(), u"Set a goal to start auto scans"_s);
    appstate::StoreTestSeam::setSuggestionsSnoozedThisCall(store, true);
    turn();
    EXPECT_TRUE(facade.blindSpots().paused());
    facade.resumeBlindSpots();
    turn();
    // Reads the store rather than the facade, to prove that the resume command got through and did
    // not merely change what the dock shows.
    EXPECT_FALSE(store.assistant().suggestionsSnoozedThisCall.value());
    facade.setBlindSpotsEnabled(false);
    turn();
    EXPECT_FALSE(facade.blindSpots().enabled);
    // The standard defaults outlive this test, so the key is removed to keep the switch's setting
    // from reaching later ones. The checks above are all EXPECTs, so a failed one still lets this
    // line run.
    UserDefaults::standard().removeObject(u"brainstorm.enabled"_s);
}

// Three untitled calls from before a relaunch: the dock names each as the past-calls list does,
// and "Add as context" attaches one outside a call as during one.
TEST_F(PromptDockFacadeTest, recentCallsAreNamedAsTheListNamesThemAndTogglingOneAttachesItInAndOutOfACall)
{
    QList<SavedSession> calls;
    const QStringList said { u"Keep the old tier until June."_s, u"Hiring closes on Friday."_s,
        u"The vendor renews in May."_s };
    for (qsizetype at = 0; at < said.size(); ++at) {
        SavedSession call;
        call.id = QUuid::createUuid();
        // The calls are two, three and four days old, so each has its own date and calls.first()
        // is the most recent.
        call.startedAt = QDateTime::currentDateTimeUtc().addDays(-2 - at);
        call.savedAt = call.startedAt.addSecs(900);
        // The owner has to match the account's history, because calls of another owner are left
        // out of the list.
        call.ownerAccountID = store.accountScope().historyOwnerID();
        // No title is set, so the name shown has to be derived from something else in the call.
        call.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, said.at(at), call.startedAt) };
        store.savedCalls().sessionStore()->save(call);
        calls.append(call);
    }
    store.savedCalls().reload();
    // The list is not necessarily ready when reload() returns; reading the rows before this could
    // find none.
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));
    turn();
    const QList<PastCallRow> rows = facade.pastCalls();
    ASSERT_EQ(rows.size(), 3);
    // Both sizes are asserted because the loop uses one index for the two lists.
    ASSERT_EQ(facade.pastCallSuggestions().size(), 3);
    QSet<QString> names;
    for (qsizetype at = 0; at < rows.size(); ++at) {
        const PastCallSuggestion &offered = facade.pastCallSuggestions().at(at);
        EXPECT_EQ(offered.sessionID, rows.at(at).id);
        EXPECT_EQ(offered.title, rows.at(at).title);
        EXPECT_EQ(offered.reason, rows.at(at).meta);
        // Title and reason are joined because the pair is what tells calls apart for the user; two
        // equal pairs would shrink the set below three.
        names.insert(offered.title + u" · "_s + offered.reason);
    }
    EXPECT_EQ(names.size(), 3) << "three calls, three names";

    const struct
    {
        const char *name;
        appstate::RecordingStatus::Kind status;
    } cases[] = {
        { "outside a call", appstate::RecordingStatus::idle },
        { "during a call", appstate::RecordingStatus::recording },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus(c.status));
        // During a recording, past calls are offered only if the session belongs to the same
        // owner, so the live case needs this. Setting it in the idle case too keeps the status the
        // only difference between them.
        appstate::StoreTestSeam::setCurrentSessionOwnerAccountID(store, store.accountScope().historyOwnerID());
        turn();
        const QUuid id = calls.first().id;
        // The call is read off the main thread, then attached.
        facade.togglePastCall(id);
        ASSERT_TRUE(test::waitUntil([&] { return facade.attachedPastCalls().contains(id); }));
        EXPECT_EQ(facade.attachedContextCount(), 1);
        // The second toggle detaches the call, which needs no read and so no polling. It also
        // leaves nothing attached for the next case.
        facade.togglePastCall(id);
        turn();
        EXPECT_TRUE(facade.attachedPastCalls().isEmpty());
        EXPECT_EQ(facade.attachedContextCount(), 0);
    }
    appstate::StoreTestSeam::setStatus(store, appstate::RecordingStatus(appstate::RecordingStatus::idle));
}

TEST_F(PromptDockFacadeTest, duringALiveCallTheStoresRankedSuggestionsReplaceTheRecentCalls)
{
    using Seam = appstate::StoreTestSeam;
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = u"Supplier check-in"_s;
    call.startedAt = QDateTime::currentDateTimeUtc().addDays(-2);
    call.savedAt = call.startedAt.addSecs(900);
    call.ownerAccountID = store.accountScope().historyOwnerID();
    // This text and the live line below have "zebrafish" and "permits" in common, and the expected
    // reason names just those two. They share "the" as well, which must not be listed.
    call.entries = { TranscriptEntry(
        QUuid::createUuid(), TranscriptSource::system, u"The zebrafish permits arrive Monday."_s, call.startedAt) };
    store.savedCalls().sessionStore()->save(call);
    store.savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); }));

    // A fresh id keeps the saved call distinct from the running one, which would otherwise be
    // excluded as its own context.
    Seam::setCurrentSessionID(store, QUuid::createUuid());
    Seam::setCurrentSessionOwnerAccountID(store, store.accountScope().historyOwnerID());
    Seam::setStatus(store, appstate::RecordingStatus { appstate::RecordingStatus::recording });
    Seam::setTranscript(store,
        { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"Where are the zebrafish permits?"_s,
            QDateTime::currentDateTimeUtc()) });
    // Until the store has ranked the call, the dock offers it as a recent call under its date.
    ASSERT_TRUE(test::waitUntil([&] {
        // The emptiness check has to come first, since first() must not be called on an empty
        // list.
        return !facade.pastCallSuggestions().isEmpty()
            && facade.pastCallSuggestions().first().reason.startsWith(u"Mentioned"_s);
    }));
    EXPECT_EQ(facade.pastCallSuggestions().first().sessionID, call.id);
    EXPECT_EQ(facade.pastCallSuggestions().first().reason, u"Mentioned in this call · shared: zebrafish, permits"_s);
    Seam::setStatus(store, appstate::RecordingStatus { appstate::RecordingStatus::idle });
}

TEST_F(PromptDockFacadeTest, thePastCallsTabListsTheHistoryOrWhileLiveTheCallsItMayDrawOn)
{
    using Seam = appstate::StoreTestSeam;
    using Status = appstate::RecordingStatus;
    const QString owner = store.accountScope().historyOwnerID();
    const QUuid live = QUuid::createUuid();
    // Builds a summary held only in memory. Title and owner vary because the cases filter by owner
    // and compare by title.
    const auto summary = [](const QUuid &id, const QString &title, const std::optional<QString> &by) {
        SavedSessionSummary saved;
        saved.session.id = id;
        saved.session.title = title;
        saved.session.startedAt = QDateTime::currentDateTimeUtc().addDays(-1);
        saved.session.ownerAccountID = by;
        return saved;
    };
    const SavedSessionSummary retro = summary(QUuid::createUuid(), u"Pricing retro"_s, owner);
    const SavedSessionSummary running = summary(live, u"This call"_s, owner);
    const SavedSessionSummary foreign = summary(QUuid::createUuid(), u"Someone else's"_s, u"account:other"_s);
    // Set once for the whole table, so the call named "This call" counts as the running one in
    // each live case.
    Seam::setCurrentSessionID(store, live);
    const struct
    {
        const char *name;
        Status::Kind status;
        // Left empty in the idle case, where the history is filtered by the current account
        // instead: the foreign call is dropped even though no session owner is given.
        std::optional<QString> callOwner;
        QList<SavedSessionSummary> saved;
        QStringList listed;
    } cases[] = {
        { "no saved calls", Status::idle, owner, {}, {} },
        { "idle: the account's history", Status::idle, std::nullopt, { retro, foreign }, { u"Pricing retro"_s } },
        // The running call is saved as it goes; it is never its own context.
        { "live: only the running call", Status::recording, owner, { running }, {} },
        { "live: the other calls", Status::recording, owner, { running, retro }, { u"Pricing retro"_s } },
        { "paused counts as live", Status::paused, owner, { retro }, { u"Pricing retro"_s } },
        // Started under another account: nothing of the current one is offered.
        { "live under another owner", Status::recording, u"account:other"_s, { retro }, {} },
    };
    for (const auto &c : cases) {
        Seam::setCurrentSessionOwnerAccountID(store, c.callOwner);
        Seam::setStatus(store, Status { c.status });
        turn();
        // A recording's first save lists the folder again; the list is set once that is done.
        ASSERT_TRUE(test::waitUntil([&] { return store.savedCalls().isListed(); })) << c.name;
        Seam::setSavedSessions(store, c.saved);
        turn();
        QStringList listed;
        for (const PastCallRow &row : facade.pastCalls())
            listed << row.title;
        EXPECT_EQ(listed, c.listed) << c.name;
        // The flag follows the filtered list, not the store. With only the running call saved, the
        // store has an entry but the dock reports no history.
        EXPECT_EQ(facade.hasPastCallHistory(), !c.listed.isEmpty()) << c.name;
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

/*
 * Drives the store's meeting picker from listing to import against a scripted connector peer, and
 * checks what ends up in the published listing, the error text and the session store. The fixture
 * builds the store over its own session store and manual clock, then connects the scripted
 * manager. A test scripts the peer's answers, loads the listing and passes a meeting to the
 * import. The picker's busy flag marks the end of these asynchronous steps, so the helpers wait on
 * it. The last test holds listings at a gate to change the connection under them.
 */
#include "AppStateTestFixture.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/HistoryImport/HistoryImport.h"
#include "AppState/MeetingPicker/MeetingPicker.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "support/RunAsync.h"
#include "support/ScriptedMeetingNotes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Meetings = QList<FirefliesPastCalls::MeetingSummary>;

// A store over its own saved calls whose connected apps hold the meeting-notes connector, served
// by the scripted peer and connected live.
class FirefliesPicker : public StoreFixture
{
protected:
    FirefliesPicker()
    {
        AppStateDependencies dependencies;
        dependencies.sessionStore = sessions;
        dependencies.recoveryStore = std::make_shared<SessionStore>(home.path() + u"/Recovery"_s);
        dependencies.storeClock = &clock;
        dependencies.storeSleeper = &clock;
        rebuildStore(std::move(dependencies));
        // The owner is read after the rebuild because it comes from the new store's account scope;
        // calls saved under it are the ones this store can match.
        owner = state->accountScope().historyOwnerID();
        manager = scriptedMeetingNotes(server);
        if (manager)
            state->assistantSettings().setMCP(manager.get());
    }
    // The store belongs to the base fixture and outlives this class's members, so it must let go
    // of the raw manager pointer before the manager is destroyed.
    ~FirefliesPicker() override
    {
        if (state)
            state->assistantSettings().setMCP(nullptr);
    }

    // Dereferences the manager, which the constructor allows to be null; that is why the tests
    // assert it first. A key is a tool name, or a tool name and a meeting id joined by a colon.
    void script(const QHash<QString, QString> &texts) { scriptMeetingNotes(*manager, server, texts); }
    qsizetype peerCalls() { return meetingNotesCalls(*manager, server); }
    // Builds the listing answer with ids counted from m1 and dates one hour apart going back. Two
    // titles give m1 at meetingAt and m2 3600 seconds earlier, so transcripts can be scripted by
    // position.
    QString listOf(const QStringList &titles) const
    {
        QJsonArray rows;
        for (int i = 0; i < titles.size(); ++i)
            rows.append(QJsonObject { { u"id"_s, u"m%1"_s.arg(i + 1) }, { u"title"_s, titles[i] },
                { u"date"_s, double(meetingAt.addSecs(-3600 * i).toSecsSinceEpoch()) },
                { u"participants"_s, QJsonArray { u"Ann"_s, u"Bob"_s } } });
        return QString::fromUtf8(QJsonDocument(QJsonObject { { u"transcripts"_s, rows } }).toJson());
    }

    appstate::HistoryImport &picker() { return state->historyImport(); }
    bool busy() const { return state->meetingPicker().busy().value(); }
    std::optional<QString> error() const { return state->meetingPicker().error().value(); }
    QStringList titles() const
    {
        QStringList listed;
        for (const FirefliesPastCalls::MeetingSummary &meeting : state->meetingPicker().meetings().value())
            listed.append(meeting.title);
        return listed;
    }
    // True means the picker went idle in time, not that the listing succeeded; callers check the
    // titles and the error for that. A load that is refused at once also returns true.
    bool load()
    {
        picker().loadFirefliesMeetings();
        return waitUntil([&] { return !busy(); });
    }
    // The import's completion, or none when it was never called.
    std::optional<bool> import(const FirefliesPastCalls::MeetingSummary &meeting)
    {
        // Three outcomes are kept apart: true for a saved import, false for one that ran and
        // failed, and no value for one that was refused without calling back.
        std::optional<bool> finished;
        picker().importFirefliesMeeting(meeting, [&](bool saved) { finished = saved; });
        // A refused import leaves the picker idle straight away, so there is nothing to wait for.
        if (!busy())
            return finished;
        waitUntil([&] { return !busy(); });
        return finished;
    }

    // Declared before meetingAt, whose initializer reads it; members are initialized in
    // declaration order.
    ManualClock clock;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.path() + u"/Sessions"_s);
    QString owner;
    MCPServerDescriptor server;
    std::unique_ptr<MCPConnectionManager> manager;
    const QDateTime meetingAt = clock.now().addDays(-2);
};

TEST_F(FirefliesPicker, aListedMeetingIsImportedIntoTheOwnersCallOfTheSameMeetingAndOpened)
{
    ASSERT_TRUE(manager);
    EXPECT_TRUE(picker().canImportFromFireflies());
    SavedSession earlier;
    earlier.id = QUuid::createUuid();
    earlier.title = u"Roadmap review"_s;
    // The saved call starts ten minutes after the meeting's listed date, so the match has to
    // tolerate a difference in start time.
    earlier.startedAt = meetingAt.addSecs(600);
    earlier.savedAt = meetingAt.addSecs(4000);
    earlier.ownerAccountID = owner;
    earlier.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, u"hi"_s, earlier.startedAt) };
    sessions->save(earlier);
    // The call was written straight to the session store, so the published list learns of it
    // through a reload, which finishes later.
    state->savedCalls().reload();
    ASSERT_TRUE(waitUntil([&] { return state->savedCalls().savedSessions().value().size() == 1; }));

    script({ { u"fireflies_get_transcripts"_s, listOf({ u"Roadmap review"_s, u"Hiring sync"_s }) },
        { u"fireflies_get_transcript:m1"_s, u"Ann: the roadmap is agreed\nBob: we ship in May"_s },
        { u"fireflies_get_transcript:m2"_s, u"Cy: two offers went out"_s } });
    ASSERT_TRUE(load());
    EXPECT_EQ(titles(), (QStringList { u"Roadmap review"_s, u"Hiring sync"_s }));
    EXPECT_EQ(error(), std::nullopt);

    // The meeting of the saved call merges into it, keeping its identity, and opens.
    EXPECT_EQ(import(state->meetingPicker().meetings().value()[0]), true);
    // Read back from the session store rather than from the open call, so this checks what was
    // persisted.
    const std::optional<SavedSession> merged = sessions->load(earlier.id, owner);
    ASSERT_TRUE(merged);
    // The scripted m1 transcript has two lines. Adding them to the saved "hi" line would give
    // three, so a count of two shows that they were not simply appended.
    EXPECT_EQ(merged->entries.size(), 2);
    EXPECT_EQ(merged->entries[0].text(), u"the roadmap is agreed"_s);
    EXPECT_EQ(state->contextState().currentSessionID, earlier.id);
    EXPECT_TRUE(state->workspace().isViewingRestoredSession().value());

    // Another becomes a new call of the owner.
    EXPECT_EQ(import(state->meetingPicker().meetings().value()[1]), true);
    ASSERT_TRUE(waitUntil([&] { return state->savedCalls().savedSessions().value().size() == 2; }));
    // The import opens the call it creates, so the current session id is the way to find the new
    // one.
    const std::optional<SavedSession> added = sessions->load(state->contextState().currentSessionID, owner);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->title, u"Hiring sync"_s);
    EXPECT_EQ(added->ownerAccountID, owner);
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_EQ(titles().size(), 2) << "the listing stays for the next import";
}

TEST_F(FirefliesPicker, eachFailureIsToldInThePickersOwnWords)
{
    ASSERT_TRUE(manager);
    // The first two rows fail while listing and the third while importing, which is why their
    // texts open differently. The bare array in the second row is a readable answer without
    // meetings, so it gets its own wording instead of a connection failure.
    const struct
    {
        const char *name;
        QString list;
        QString transcript;
        QString text;
    } cases[] = {
        { "an empty answer", QString(), QString(),
            u"Couldn't reach Fireflies: fireflies_get_transcripts failed: no transcripts found"_s },
        { "no meetings", u"[]"_s, QString(), u"Fireflies returned no meetings for this account."_s },
        { "an empty transcript", listOf({ u"Standup"_s }), QString(),
            u"Couldn't import that meeting: fireflies_get_transcript failed: transcript was empty"_s },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        script(
            { { u"fireflies_get_transcripts"_s, test.list }, { u"fireflies_get_transcript:m1"_s, test.transcript } });
        ASSERT_TRUE(load());
        // With no listed meeting there is nothing to import. In the last row Standup is listed,
        // and the import must call back with false rather than stay silent.
        if (!titles().isEmpty())
            EXPECT_EQ(import(state->meetingPicker().meetings().value()[0]), false);
        // The rows share one store, so each run has to replace the error left by the one before.
        EXPECT_EQ(error(), test.text);
    }
    EXPECT_TRUE(sessions->list().isEmpty());

    // Without the connector in the catalog the picker cannot even ask.
    MCPConnectionFixture::setCatalog(*manager, {});
    picker().loadFirefliesMeetings();
    // Checked without waiting, because the refusal happens inside the call itself.
    EXPECT_FALSE(busy());
    EXPECT_EQ(error(), u"Fireflies connection changed. Open the picker again."_s);
}

TEST_F(FirefliesPicker, aListingOrImportThatIsNoLongerCurrentChangesNothing)
{
    ASSERT_TRUE(manager);
    // A clock apart from the fixture's, so a listing can be held and released without moving the
    // store's own time.
    ManualClock gate;
    picker().setBeforeFirefliesListing([&](TaskContext context) { return gate.sleep(context, 1s); });
    script({ { u"fireflies_get_transcripts"_s, listOf({ u"Standup"_s }) },
        { u"fireflies_get_transcript:m1"_s, u"Ann: done"_s } });

    // What the connectors can do changes while a listing is out (its own silent connect would):
    // the listing still lands, checked against its own connection.
    picker().loadFirefliesMeetings();
    // One sleeper on the gate means the listing has started and is parked in the hook, so the
    // change that follows surely falls in the middle of it.
    ASSERT_TRUE(waitUntil([&] { return gate.sleeperCount() == 1; }));
    MCPConnectionFixture::setCapabilityRevision(*manager, manager->capabilityRevision.value() + 1);
    EXPECT_TRUE(busy());
    gate.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !busy(); }));
    EXPECT_EQ(titles(), QStringList { u"Standup"_s });
    // Once listed, the same change keeps a listing whose connection holds.
    MCPConnectionFixture::setCapabilityRevision(*manager, manager->capabilityRevision.value() + 1);
    EXPECT_EQ(titles(), QStringList { u"Standup"_s });

    // A second load while one runs does nothing; the picker dropped meanwhile takes nothing in.
    script({ { u"fireflies_get_transcripts"_s, listOf({ u"Standup"_s }) } });
    picker().loadFirefliesMeetings();
    ASSERT_TRUE(busy());
    picker().loadFirefliesMeetings();
    ASSERT_TRUE(waitUntil([&] { return gate.sleeperCount() == 1; }));
    // Invalidating while the listing is parked also clears the Standup listing from the step
    // above; the late answer must not bring it back.
    state->meetingPicker().invalidate();
    gate.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return peerCalls() == 1; }));
    peerCalls(); // the listing's answer has come back meanwhile
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_FALSE(busy());

    // A listing read through a manager the store no longer holds is dropped without a text.
    picker().setBeforeFirefliesListing([&](TaskContext context) { return gate.sleep(context, 1s); });
    picker().loadFirefliesMeetings();
    ASSERT_TRUE(waitUntil([&] { return gate.sleeperCount() == 1; }));
    MCPConnectionManager other { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
    other.setCredentialBoundaryDidBecomeHealthy([] {});
    state->assistantSettings().setMCP(&other);
    gate.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !busy(); }));
    EXPECT_TRUE(titles().isEmpty());
    EXPECT_EQ(error(), std::nullopt);
    // The replacement manager is a local that dies at the end of the test body, before the
    // fixture's destructor detaches the store, so the store has to be pointed back here.
    state->assistantSettings().setMCP(manager.get());
    // With the hook still set, the next load would park on a gate that nobody advances.
    picker().setBeforeFirefliesListing({});
    script({ { u"fireflies_get_transcripts"_s, listOf({ u"Standup"_s }) } });

    // A meeting that is not in the listing, or a listing whose connection changed, imports nothing.
    ASSERT_TRUE(load());
    ASSERT_EQ(titles(), QStringList { u"Standup"_s });
    // A copy that keeps the id m1 and differs in its title alone, so a matching id is not enough
    // to be accepted.
    FirefliesPastCalls::MeetingSummary unlisted = state->meetingPicker().meetings().value()[0];
    unlisted.title = u"Other"_s;
    EXPECT_EQ(import(unlisted), std::nullopt);
    EXPECT_EQ(titles(), QStringList { u"Standup"_s }) << "its listing still holds";
    // This raises the revision of the listing's own provider. The capability revision raised
    // earlier left the listing valid; this one makes it stale.
    MCPConnectionFixture::setProviderRevision(*manager, server.id, manager->providerRevision(server.id) + 1);
    EXPECT_EQ(import(state->meetingPicker().meetings().value()[0]), std::nullopt);
    EXPECT_TRUE(titles().isEmpty()) << "a stale listing is dropped";
    EXPECT_TRUE(sessions->list().isEmpty());
}

} // namespace

} // namespace VELMORA_UNITY_ID

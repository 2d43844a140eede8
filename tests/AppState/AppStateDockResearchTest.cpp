/*
 * Drives connected-app research through an AppState store and a fake connector manager, then
 * checks what reaches the user: context files, the last error, the running flag and the evidence
 * flag. A test scripts the manager's reply, starts a pass, and spins the Qt event loop until the
 * running flag drops, since the fake read suspends before it answers. The manager's account state
 * and the process-wide user defaults are shared inputs, so tests set them before a pass and clear
 * the defaults afterwards. The later tests use the same fixture for attaching saved calls as
 * context and for the blind-spot switch.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/Research/Research.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/ImportedContextFile.h"
#include "Models/Persistence/SavedSession.h"
#include "Models/TranscriptEntry.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Clock.h"
#include "support/RunAsync.h"

#include <QElapsedTimer>

#include <qcoro/qcorotimer.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using RecordingStatus = appstate::RecordingStatus;

namespace {

// A signed-in connector manager whose grounding round is the one a test gives; it suspends once,
// as a real read does, and can change the account while it reads.
class ResearchingManager final : public MCPConnectionManager
{
public:
    // Puts the account state at a known start: activated, scope u-1, revision 1, token generation
    // 1. Tests break one of these values at a time, for instance by moving the revision to 2 in
    // the middle of a read or by clearing the token generation.
    ResearchingManager()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(u"u-1"_s));
        MCPConnectionFixture::setAccountContextRevision(*this, 1);
        MCPConnectionFixture::setTokenGeneration(*this, 1);
    }

    // Registers the server first, then gives it either a live connection or just an authorisation.
    // The two are separate states, and research has to accept both.
    void addServer(const QString &id, const QString &name, bool connected)
    {
        MCPServerDescriptor server;
        server.id = id;
        server.name = name;
        MCPConnectionFixture::addServer(*this, server);
        if (connected)
            MCPConnectionFixture::setState(*this, id, ConnectionState::connected(0));
        else
            MCPConnectionFixture::authorize(*this, id);
    }

    // The arguments of one read, in the order groundingSnippets receives them. The record is
    // filled by position from a braced list, so reordering these fields means changing that list
    // too.
    struct Call
    {
        QString goal;
        std::optional<QSet<QString>> limitTo;
        bool includeTeam;
        int maxCharsPerSource;
        std::optional<int> maxSources;
        std::optional<MCPAccountLease> lease;
    };

    QCoro::Task<GroundingRound> groundingSnippets(TaskContext context, QString goal,
        std::optional<QSet<QString>> limitTo, bool includeTeam, int maxCharsPerSource, std::optional<int> maxSources,
        std::optional<MCPAccountLease> requiredAccountLease, GroundingRoundHooks, std::optional<QString>) override
    {
        // Recorded before the first suspension, so a read that is later cancelled still counts.
        // The deadline test relies on this when it expects two calls.
        calls.append({ goal, limitTo, includeTeam, maxCharsPerSource, maxSources, requiredAccountLease });
        // Hands control back to the event loop, which leaves a window in which a test can see the
        // pass running and tap a second time.
        co_await QCoro::sleepFor(1ms);
        // The sleep is on the test's own clock, so the hour doesn't pass in real time. Whatever
        // exception ends the sleep is noted and rethrown, so the caller still sees the
        // cancellation.
        if (stall) {
            stalled = true;
            try {
                co_await stall->sleep(context, 1h);
            } catch (...) {
                stallCancelled = true;
                throw;
            }
        }
        // Runs after the suspension and before the result is returned, so a change made here lands
        // while the pass is still waiting for its answer.
        if (during)
            during();
        co_return round;
    }

    // Copied out on each read and kept until a test replaces it, so two passes in a row can return
    // the same findings.
    GroundingRound round;
    std::function<void()> during;
    // A read that hangs (on this sleeper) until it is cancelled.
    Sleeper *stall = nullptr;
    // Raised just before the sleep begins, so a test can wait for the read to hang before it moves
    // the clock.
    bool stalled = false;
    bool stallCancelled = false;
    QList<Call> calls;
};

// Source ids carry an "mcp:" prefix: "notion" becomes "mcp:notion", the form also used in the
// muted list and in the read reports.
GroundingSnippet snippet(const QString &serverID, const QString &name, const QString &text)
{
    GroundingSnippet made;
    made.sourceID = u"mcp:"_s + serverID;
    made.serverName = name;
    made.text = text;
    return made;
}

// The id is random, so two files with the same name stay distinguishable. Tests compare ids to
// tell a kept file from a replaced one.
ImportedContextFile contextFile(const QString &name)
{
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = u"text of "_s + name;
    file.origin = ImportedContextOrigin::local;
    return file;
}

class DockResearch : public StoreFixture
{
protected:
    DockResearch()
    {
        // The muted list lives in the shared defaults, so it is cleared on both sides of a test.
        // Doing it in the destructor as well covers a test that stops early on a failed assertion.
        UserDefaults::standard().removeObject(u"apps.muted"_s);
        manager.addServer(u"notion"_s, u"Notion"_s, true);
        state->assistantSettings().setMCP(&manager);
        state->liveWatches().setCallGoal(u"Agree the Q3 launch date"_s);
    }
    ~DockResearch() override { UserDefaults::standard().removeObject(u"apps.muted"_s); }

    appstate::Research &research() { return state->research(); }
    bool running() const { return state->assistant().researchIsRunning.value(); }
    // Runs the event loop until the pass ends; a hung pass fails the test instead of hanging CI.
    void finishPass()
    {
        // Waits at most 10 000 ms, in slices of up to 20 ms of event processing. The fatal
        // assertion leaves this helper alone, so the calling test carries on with its own checks
        // after a timeout.
        QElapsedTimer guard;
        guard.start();
        while (running() && guard.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(running());
    }
    // Keeps the store's order, so comparisons with this list check position as well as names.
    QStringList fileNames() const
    {
        QStringList names;
        for (const ImportedContextFile &file : state->contextState().contextFiles.value())
            names.append(file.name);
        return names;
    }

    ResearchingManager manager;
};

} // namespace

TEST_F(DockResearch, isOfferedOnlyWithAnUnmutedConnectedOrAuthorisedAppAndAGoal)
{
    EXPECT_TRUE(research().connectedAppResearchAvailable());

    // An app that is authorised but not connected right now still counts.
    MCPConnectionFixture::setStates(manager, {});
    MCPConnectionFixture::authorize(manager, u"notion"_s);
    EXPECT_TRUE(research().connectedAppResearchAvailable());

    UserDefaults::standard().setStringList(u"apps.muted"_s, { u"mcp:notion"_s });
    EXPECT_FALSE(research().connectedAppResearchAvailable());
    UserDefaults::standard().removeObject(u"apps.muted"_s);

    // No goal, title or proposed goal.
    state->liveWatches().setCallGoal(u"  \n"_s);
    // A goal made of nothing but whitespace counts as no goal; the meeting title set next is
    // enough to take its place.
    EXPECT_FALSE(research().connectedAppResearchAvailable());
    appstate::StoreTestSeam::setMeetingTitle(*state, u"Launch sync"_s);
    EXPECT_TRUE(research().connectedAppResearchAvailable());

    // The connection states were emptied earlier, so removing the authorisation leaves no usable
    // app, and the title can't make up for that.
    MCPConnectionFixture::setAuthorized(manager, {});
    EXPECT_FALSE(research().connectedAppResearchAvailable());
}

TEST_F(DockResearch, aPassPublishesItsSnippetsAsResearchFilesInPlaceOfTheLastPass)
{
    // The last pass's file, a file merely named like research and the user's own file.
    appstate::StoreTestSeam::setContextFiles(
        *state, { contextFile(u"Brief.pdf"_s), contextFile(u"Research · my notes"_s) });
    manager.round.snippets = { snippet(u"linear"_s, u"Old app"_s, u"Launch plan: unknown"_s) };
    research().runConnectedAppResearch();
    finishPass();
    ASSERT_EQ(fileNames(), (QStringList { u"Brief.pdf"_s, u"Research · my notes"_s, u"Research · Old app"_s }));
    // Forgets the first pass, so the count below covers the second pass and the repeated tap.
    manager.calls.clear();
    // Planted so that the final check shows a successful pass clearing an old error.
    appstate::StoreTestSeam::setLastError(*state, u"An earlier failure"_s);
    manager.round.snippets = { snippet(u"notion"_s, u"Notion"_s, u"Launch plan: 14 October"_s) };
    manager.round.reads = { { u"mcp:notion"_s, u"Notion"_s, GroundingReadState::read } };

    research().runConnectedAppResearch();
    EXPECT_TRUE(running());
    // A second tap while the first pass reads starts nothing.
    research().runConnectedAppResearch();
    finishPass();

    ASSERT_EQ(manager.calls.size(), 1);
    const ResearchingManager::Call &call = manager.calls.first();
    EXPECT_EQ(call.goal, u"Agree the Q3 launch date"_s);
    EXPECT_FALSE(call.limitTo.has_value());
    EXPECT_TRUE(call.includeTeam);
    EXPECT_EQ(call.maxCharsPerSource, 4000);
    EXPECT_EQ(call.maxSources, 2);
    // The number is the 1 that the manager's constructor gave to both the account revision and the
    // token generation.
    EXPECT_EQ(call.lease, (MCPAccountLease { manager.tokenAccountScope(), 1 }));

    EXPECT_EQ(fileNames(), (QStringList { u"Brief.pdf"_s, u"Research · my notes"_s, u"Research · Notion"_s }))
        << "only the last pass's file is replaced: research files are known by id, not by name";
    const ImportedContextFile research = state->contextState().contextFiles.value().last();
    EXPECT_EQ(research.text, u"Launch plan: 14 October"_s);
    ASSERT_TRUE(research.mcpProvenance.has_value());
    // The provider id has lost the prefix: the snippet's "mcp:notion" is stored as "notion".
    EXPECT_EQ(research.mcpProvenance->providerID, u"notion"_s);
    EXPECT_EQ(research.mcpProvenance->ownerNamespace, manager.tokenAccountScope().storageNamespace().value());
    EXPECT_TRUE(state->assistant().hasResearchEvidenceForThisCall.value());
    EXPECT_FALSE(state->contextState().lastError.value().has_value());
}

TEST_F(DockResearch, aPassThatFindsNothingSaysWhichAppsItCouldNotRead)
{
    // Unavailable, signed out and not read all put an app's name in the message; read and muted do
    // not. In the first case Notion is unavailable and Linear was read, so Notion alone is named.
    // The expected texts differ between cases, so an error left by the previous round can't
    // satisfy the next.
    struct Case
    {
        const char *name;
        QList<GroundingSourceRead> reads;
        QString error;
    };
    const QList<Case> cases {
        { "one app unread",
            { { u"mcp:notion"_s, u"Notion"_s, GroundingReadState::unavailable },
                { u"mcp:linear"_s, u"Linear"_s, GroundingReadState::read } },
            u"Research couldn't read Notion. Nothing was found in the apps it did reach."_s },
        { "two apps unread",
            { { u"mcp:notion"_s, u"Notion"_s, GroundingReadState::signedOut },
                { u"mcp:gmail"_s, u"Gmail"_s, GroundingReadState::notRead } },
            u"Research couldn't read Notion and Gmail. Nothing was found in the apps it did reach."_s },
        { "every app read or muted",
            { { u"mcp:notion"_s, u"Notion"_s, GroundingReadState::read },
                { u"mcp:gmail"_s, u"Gmail"_s, GroundingReadState::muted } },
            u"Research found nothing for this goal in your connected apps."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ImportedContextFile earlier = contextFile(u"Research · Notion"_s);
        appstate::StoreTestSeam::setContextFiles(*state, { earlier });
        // Marks the file as a research result by its id. Without this it would pass for the user's
        // own file, and its survival would prove nothing about empty passes.
        appstate::StoreTestSeam::setResearchFileIDs(*state, { earlier.id });
        manager.round = GroundingRound { {}, c.reads };
        research().runConnectedAppResearch();
        finishPass();
        EXPECT_EQ(state->contextState().lastError.value(), c.error);
        // The empty pass keeps what the last one found.
        EXPECT_EQ(fileNames(), QStringList { u"Research · Notion"_s });
        // A kept file from an earlier pass doesn't count as evidence for this call.
        EXPECT_FALSE(state->assistant().hasResearchEvidenceForThisCall.value());
    }
}

TEST_F(DockResearch, anAccountChangeDuringThePassPublishesNothing)
{
    appstate::StoreTestSeam::setContextFiles(*state, { contextFile(u"Research · Notion"_s) });
    appstate::StoreTestSeam::setLastError(*state, u"An earlier failure"_s);
    manager.round.snippets = { snippet(u"notion"_s, u"Notion"_s, u"Another account's page"_s) };
    // Moves the revision from 1 to 2 during the read, so the account that asked is no longer the
    // current one when the snippets arrive. The pass must then end silently, leaving both the
    // files and the earlier error as they were.
    manager.during = [this] { MCPConnectionFixture::setAccountContextRevision(manager, 2); };

    research().runConnectedAppResearch();
    finishPass();

    EXPECT_EQ(fileNames(), (QStringList { u"Research · Notion"_s }));
    EXPECT_EQ(state->contextState().lastError.value(), u"An earlier failure"_s);
    EXPECT_FALSE(state->assistant().hasResearchEvidenceForThisCall.value());
}

TEST_F(DockResearch, aPassThatStallsEndsAtItsDeadlineAndKeepsTheLastFindings)
{
    ManualClock clock;
    AppStateDependencies dependencies;
    // One manual clock serves as the store's clock, the store's sleeper and the hanging read's
    // sleeper, so advancing it moves the deadline and the read together.
    dependencies.storeClock = &clock;
    dependencies.storeSleeper = &clock;
    rebuildStore(std::move(dependencies));
    // The rebuilt store knows nothing of the fixture's setup, so the manager and the goal have to
    // be set again.
    state->assistantSettings().setMCP(&manager);
    state->liveWatches().setCallGoal(u"Agree the Q3 launch date"_s);
    const ImportedContextFile earlier = contextFile(u"Research · Notion"_s);
    appstate::StoreTestSeam::setContextFiles(*state, { earlier });
    appstate::StoreTestSeam::setResearchFileIDs(*state, { earlier.id });
    manager.round.snippets = { snippet(u"notion"_s, u"Notion"_s, u"Too late"_s) };
    manager.stall = &clock;

    research().runConnectedAppResearch();
    // The read hangs; the pass's deadline was set before it started.
    ASSERT_TRUE(waitUntil([&] { return manager.stalled; }));
    // Stops one second short of the deadline, and the event processing that follows gives a pass
    // that ended too early the chance to show it.
    clock.advance(appstate::Research::researchPassDeadline - 1s);
    QCoreApplication::processEvents();
    EXPECT_TRUE(running()) << "not before its deadline";
    clock.advance(1s);
    finishPass();

    EXPECT_EQ(state->contextState().lastError.value(),
        u"Research stopped: your connected apps didn't answer in time. Try again in a moment."_s);
    EXPECT_EQ(fileNames(), QStringList { u"Research · Notion"_s });
    // The late snippet would have produced a file of the same name, so the id is what proves the
    // old file stayed.
    EXPECT_EQ(state->contextState().contextFiles.value().first().id, earlier.id);
    EXPECT_FALSE(state->assistant().hasResearchEvidenceForThisCall.value());
    EXPECT_TRUE(manager.stallCancelled) << "the hung read was cancelled, not left behind";

    // The next pass runs again.
    manager.stall = nullptr;
    research().runConnectedAppResearch();
    finishPass();
    EXPECT_EQ(manager.calls.size(), 2);
    EXPECT_EQ(fileNames(), QStringList { u"Research · Notion"_s });
    // The same round is returned without the stall, so its text now replaces the earlier file's.
    EXPECT_EQ(state->contextState().contextFiles.value().first().text, u"Too late"_s);
    EXPECT_TRUE(state->assistant().hasResearchEvidenceForThisCall.value());
}

TEST_F(DockResearch, withoutAConnectorAccountOrAGoalTheTapDoesNothing)
{
    MCPConnectionFixture::setTokenGeneration(manager, std::nullopt);
    research().runConnectedAppResearch();
    EXPECT_FALSE(running());

    // Restores the account, so the missing goal is the one remaining reason to refuse.
    MCPConnectionFixture::setTokenGeneration(manager, 1);
    state->liveWatches().setCallGoal(QString());
    research().runConnectedAppResearch();
    EXPECT_FALSE(running());
    EXPECT_TRUE(manager.calls.isEmpty());
}

// --- Past calls as live context ---

TEST_F(DockResearch, aSavedCallIsAttachedWholeOnceAndDetachedAgain)
{
    SavedSession call;
    call.id = QUuid::createUuid();
    call.title = u"Q2 retro"_s;
    call.startedAt = QDateTime::currentDateTimeUtc().addDays(-7);
    call.savedAt = call.startedAt.addSecs(1800);
    call.ownerAccountID = state->accountScope().historyOwnerID();
    call.entries = { TranscriptEntry(QUuid::createUuid(), TranscriptSource::system,
                         u"We slipped the beta by two weeks."_s, call.startedAt, u"Anna"_s),
        TranscriptEntry(
            QUuid::createUuid(), TranscriptSource::mic, u"Vendor review took longer."_s, call.startedAt.addSecs(30)) };
    state->savedCalls().sessionStore()->save(call);
    // Differs from the first call in id and owner alone, so a refusal can be traced to the owner.
    SavedSession other = call;
    other.id = QUuid::createUuid();
    other.ownerAccountID = u"account:someone-else"_s;
    state->savedCalls().sessionStore()->save(other);
    // The list becomes available some time after the reload, so the test waits for it before
    // attaching anything.
    state->savedCalls().reload();
    ASSERT_TRUE(test::waitUntil([&] { return state->savedCalls().isListed(); }));
    appstate::StoreTestSeam::setContextFiles(*state, { contextFile(u"Brief.pdf"_s) });
    appstate::Workspace &workspace = state->workspace();

    // Never another owner's call, in a call or outside one.
    EXPECT_FALSE(workspace.addPastCallContext(other.id, std::nullopt));
    // From here a recording is in progress, owned by the same account as the saved call.
    appstate::StoreTestSeam::setStatus(*state, RecordingStatus(RecordingStatus::recording));
    appstate::StoreTestSeam::setCurrentSessionOwnerAccountID(*state, state->accountScope().historyOwnerID());

    EXPECT_FALSE(workspace.addPastCallContext(other.id, std::nullopt));
    ASSERT_TRUE(workspace.addPastCallContext(call.id, std::nullopt));
    // The same whole call again changes nothing.
    EXPECT_FALSE(workspace.addPastCallContext(call.id, std::nullopt));
    ASSERT_EQ(state->contextState().contextFiles.value().size(), 2);
    const ImportedContextFile past = state->contextState().contextFiles.value().last();
    EXPECT_EQ(past.sourceSessionID, call.id);
    EXPECT_TRUE(past.name.startsWith(u"Past-call source \u00b7 "_s)) << past.name.toStdString();
    EXPECT_TRUE(past.text.contains(u" Anna: We slipped the beta by two weeks.\n"_s)) << past.text.toStdString();
    EXPECT_TRUE(past.text.endsWith(u" ---"_s));

    // The first removal reports a change; the second finds nothing left to remove and returns
    // false.
    EXPECT_TRUE(workspace.removePastCallContext(call.id));
    EXPECT_FALSE(workspace.removePastCallContext(call.id));
    EXPECT_EQ(fileNames(), (QStringList { u"Brief.pdf"_s }));

    // Another owner's call, or one that is gone, cannot be attached.
    EXPECT_FALSE(workspace.addPastCallContext(QUuid::createUuid(), std::nullopt));
    EXPECT_FALSE(workspace.addPastCallContext(other.id, std::nullopt));
    EXPECT_EQ(fileNames(), (QStringList { u"Brief.pdf"_s }));
}

// --- The blind-spot switch ---

TEST_F(DockResearch, theBlindSpotSwitchKeepsTheSettingAndTheStoreInStep)
{
    appstate::LiveWatches &watches = state->liveWatches();
    UserDefaults &defaults = UserDefaults::standard();
    watches.setBlindSpotsEnabled(false);
    EXPECT_FALSE(watches.blindSpotsEnabled().value());
    EXPECT_FALSE(Config::brainstormEnabled(defaults));

    // A setting changed elsewhere is brought back in step even when the field already agrees.
    defaults.setBool(QString(Config::Keys::brainstorm), true);
    watches.setBlindSpotsEnabled(false);
    EXPECT_FALSE(Config::brainstormEnabled(defaults));

    watches.setBlindSpotsEnabled(true);
    EXPECT_TRUE(watches.blindSpotsEnabled().value());
    EXPECT_TRUE(Config::brainstormEnabled(defaults));
    defaults.removeObject(QString(Config::Keys::brainstorm));
}

TEST_F(DockResearch, turningTheScansOffWhileRecordingStartsTheirWorkOver)
{
    appstate::LiveWatches &watches = state->liveWatches();
    watches.setBlindSpotsEnabled(true);
    appstate::StoreTestSeam::setStatus(*state, RecordingStatus(RecordingStatus::recording));
    // Read after the switch is on and the recording status is set, so neither step can account for
    // the increase. The check asks for a higher number, not for a particular step.
    const int before = watches.blindSpotGeneration();
    watches.setBlindSpotsEnabled(false);
    EXPECT_GT(watches.blindSpotGeneration(), before);
    UserDefaults::standard().removeObject(QString(Config::Keys::brainstorm));
}

} // namespace VELMORA_UNITY_ID

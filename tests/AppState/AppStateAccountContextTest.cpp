/*
 * Checks when work started under one account may still apply its result. Most tests capture a
 * context or lease from the store, change one thing and ask the store whether the captured value
 * is still current; the table-driven ones return to a known state between cases. Fake connector
 * managers supply the connector account, and test seams set store state that would otherwise need
 * a real call or recording. Where a change has to fall inside a suspended job, a manual clock or a
 * token hook holds the job open. Two further tests cover the debug output of records and the
 * export error texts.
 */
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/ModelAccess/ModelAccess.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppStateTestFixture.h"
#include "MCP/MCPConnectionFixture.h"

#include "Platform/Async.h"
#include "support/RunAsync.h"

#include <QDebug>

#include <functional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A connector manager whose account is ready, with an agentic reader to hand out.
class ReadyManager final : public MCPConnectionManager
{
public:
    explicit ReadyManager(const QString &accountID = u"u-1"_s)
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    {
        MCPConnectionFixture::setAccountContextActivated(*this, true);
        MCPConnectionFixture::setTokenAccountScope(*this, MCPTokenAccountScope::account(accountID));
        // Revision 4 and grounding scope 9 are the starting values the tests move on from, for
        // instance to 5 and 10, so a captured 9 can be told from a later 10.
        MCPConnectionFixture::setAccountContextRevision(*this, 4);
        MCPConnectionFixture::setGroundingCacheScope(*this, 9);
        MCPConnectionFixture::setTokenGeneration(*this, 1);
    }
    // Counts each request, which lets a test prove that the store did not even ask for a reader,
    // and not just that it dropped one.
    std::optional<AgenticReadExecutor> makeAgenticReadExecutor() override
    {
        ++executorsMade;
        AgenticReadExecutor executor;
        executor.servers = { MCPServerDescriptor { .id = u"notion"_s, .name = u"Notion"_s } };
        return executor;
    }
    int executorsMade = 0;
};

class AccountContext : public test::StoreFixture
{
protected:
    appstate::AccountOperationContext capture(bool includeMCP)
    {
        // A refused capture fails the test but does not stop it, so the fallback below hands back
        // a default context instead of reading an empty optional. Tests that expect a refusal call
        // the store directly.
        const auto context = state->accountScope().captureOperationContext(includeMCP);
        EXPECT_TRUE(context.has_value());
        return context.value_or(appstate::AccountOperationContext {});
    }
    bool current(const appstate::AccountOperationContext &context, bool requireGroundingScope = false)
    {
        return state->accountScope().operationContextIsCurrent(context, requireGroundingScope);
    }
};

// A job as the store's operations run one: capture, suspend, re-check, apply or drop.
QCoro::Task<bool> answerUnderAccount(TaskContext context, AppState *state, Sleeper *sleeper, QString answer)
{
    // Captured before the wait, so the job remembers the account it started under and not the one
    // it wakes up to. A refused capture ends the job before it sleeps.
    const auto account = state->accountScope().captureOperationContext(false);
    if (!account)
        co_return false;
    co_await sleeper->sleep(context, 5s);
    // Nothing suspends between this check and the write below, so the account cannot change in the
    // gap on the store's own thread. An `await` added between them would need another check after
    // it.
    if (!state->accountScope().operationContextIsCurrent(*account, false))
        co_return false;
    test::seam::setLiveAnswer(*state, &appstate::LiveAnswerValue::text, answer);
    co_return true;
}

} // namespace

// Currency follows the sign-in and not the account id or the token: a refreshed token keeps the
// context, while signing out ends it.
TEST_F(AccountContext, aContextOfOneAccountStaysCurrentOnlyWhileThatSignInLasts)
{
    struct Case
    {
        const char *name;
        std::function<void()> change;
        bool staysCurrent;
    };
    const Case cases[] = {
        { "nothing happens", [] {}, true },
        { "its token is refreshed", [this] { refreshToken(u"at-2"_s); }, true },
        { "it signs out", [this] { signOut(); }, false },
        { "another account signs in", [this] { signIn(account(u"u-2"_s)); }, false },
        { "it signs out and in again",
            [this] {
                // The same id returns, yet the context stays stale. Comparing `accountScopeID`
                // alone would wrongly accept it, since both sign-ins give `u-1`.
                signOut();
                signIn(account(u"u-1"_s));
            },
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases leave the store signed out, as `u-2` or with another token, so each starts from
        // its own sign-in and captures only after it.
        signIn(account(u"u-1"_s));
        const auto context = capture(false);
        EXPECT_EQ(context.accountScopeID, u"u-1"_s);
        c.change();
        EXPECT_EQ(current(context), c.staysCurrent);
        signOut();
    }
}

// Having no account is a recorded state of its own: the empty scope matches while nobody is signed
// in and stops matching at the first sign-in.
TEST_F(AccountContext, aSignedOutContextStaysCurrentUntilSomeoneSignsIn)
{
    const auto context = capture(false);
    EXPECT_FALSE(context.accountScopeID);
    EXPECT_TRUE(current(context));
    signIn(account(u"u-1"_s));
    EXPECT_FALSE(current(context));
}

TEST_F(AccountContext, withoutConnectorTrackingConnectorChangesNeverMakeItStale)
{
    // Taken before any manager exists, while the next context is taken with one attached. Both
    // must survive the same connector changes.
    const auto bare = capture(false);
    ReadyManager first;
    state->assistantSettings().setMCP(&first);
    const auto withManager = capture(false);
    EXPECT_FALSE(withManager.mcpManagerID);
    EXPECT_FALSE(withManager.mcpAccountLease);
    EXPECT_EQ(withManager.mcpGroundingScope, 9u); // captured whether or not it tracks connectors

    // Moves the grounding scope from 9 to 10, then the revision from 4 to 5, then swaps the
    // manager object, so the two checks below cover the three changes together.
    MCPConnectionFixture::setGroundingCacheScope(first, 10);
    MCPConnectionFixture::setAccountContextRevision(first, 5);
    ReadyManager second;
    state->assistantSettings().setMCP(&second);
    EXPECT_TRUE(current(bare));
    EXPECT_TRUE(current(withManager));
    state->assistantSettings().setMCP(nullptr);
    EXPECT_TRUE(current(withManager));
}

// Asking for connector tracking with no manager still succeeds and records the absence, so
// attaching any manager contradicts the capture.
TEST_F(AccountContext, trackingConnectorsWithNoManagerGoesStaleOnceOneIsAttached)
{
    const auto context = capture(true);
    EXPECT_TRUE(context.tracksMCP);
    EXPECT_FALSE(context.mcpManagerID);
    EXPECT_TRUE(current(context));
    ReadyManager manager;
    state->assistantSettings().setMCP(&manager);
    EXPECT_FALSE(current(context));
}

TEST_F(AccountContext, trackingConnectorsFollowsTheManagerObjectAndItsAccount)
{
    struct Case
    {
        const char *name;
        std::function<void(ReadyManager &, AppState &)> change;
        bool staysCurrent;
    };
    // Lives outside the loop because the store still points to it after the change, until the case
    // detaches it. It has the same account, revision and scopes as the manager it replaces, so
    // only its object identity can tell them apart.
    auto replacement = std::make_unique<ReadyManager>();
    ReadyManager *const replacementManager = replacement.get();
    const Case cases[] = {
        { "nothing happens", [](ReadyManager &, AppState &) {}, true },
        { "the manager is replaced by another of the same account",
            [replacementManager](
                ReadyManager &, AppState &store) { store.assistantSettings().setMCP(replacementManager); },
            false },
        { "the manager is detached", [](ReadyManager &, AppState &store) { store.assistantSettings().setMCP(nullptr); },
            false },
        { "its account context is deactivated",
            [](ReadyManager &m, AppState &) { MCPConnectionFixture::setAccountContextActivated(m, false); }, false },
        { "its account revision moves",
            [](ReadyManager &m, AppState &) {
                // Read and raised by one, from 4 to 5, so the case does not depend on the
                // constructor's number.
                MCPConnectionFixture::setAccountContextRevision(m, m.accountContextRevision() + 1);
            },
            false },
        { "its token scope changes",
            [](ReadyManager &m, AppState &) {
                MCPConnectionFixture::setTokenAccountScope(m, MCPTokenAccountScope::account(u"u-2"_s));
            },
            false },
        { "only its grounding scope changes",
            [](ReadyManager &m, AppState &) {
                // The scope moves from 9 to 10, but the check runs without the grounding
                // requirement and so does not look at it.
                MCPConnectionFixture::setGroundingCacheScope(m, m.groundingCacheScope() + 1);
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadyManager manager;
        state->assistantSettings().setMCP(&manager);
        const auto context = capture(true);
        // Without a recorded manager and lease the cases that expect a stale context would prove
        // nothing about this manager, so the test stops here if either is missing.
        ASSERT_EQ(context.mcpManagerID, manager.objectIdentity());
        ASSERT_TRUE(context.mcpAccountLease);
        c.change(manager, *state);
        EXPECT_EQ(current(context), c.staysCurrent);
        // The manager lives for one iteration, so it is detached before it is destroyed and before
        // the next case attaches its own.
        state->assistantSettings().setMCP(nullptr);
    }
}

TEST_F(AccountContext, theGroundingRequirementNeedsTheRecordedManagersUnchangedScope)
{
    // Without a recorded manager there is no grounding scope to compare: only the manager's absence counts.
    const auto withoutManager = capture(true);
    EXPECT_FALSE(withoutManager.mcpGroundingScope);
    EXPECT_TRUE(current(withoutManager, true));
    EXPECT_TRUE(current(withoutManager, false));
    EXPECT_TRUE(current(capture(false), true)) << "work that does not track connectors";

    ReadyManager manager;
    state->assistantSettings().setMCP(&manager);
    // Records scope 9 from the newly attached manager; the contexts above were captured without
    // one.
    const auto context = capture(true);
    EXPECT_TRUE(current(context, true));
    MCPConnectionFixture::setGroundingCacheScope(manager, 10);
    // One context gives two answers after the scope moves from 9 to 10: stale for a caller that
    // needs the grounding scope, current for one that does not.
    EXPECT_FALSE(current(context, true));
    EXPECT_TRUE(current(context, false));
    appstate::AccountOperationContext unscoped = capture(true);
    // Removes just the scope from an otherwise current context. A missing scope is not taken as a
    // match once a manager is recorded, so work that needs grounding is refused.
    unscoped.mcpGroundingScope.reset();
    EXPECT_FALSE(current(unscoped, true));
    EXPECT_TRUE(current(unscoped, false));
}

TEST_F(AccountContext, aManagerThatCannotLeaseItsAccountRefusesTheCapture)
{
    ReadyManager manager;
    state->assistantSettings().setMCP(&manager);
    // After the store's re-evaluation on attaching, which activates the account again.
    MCPConnectionFixture::setTokenGeneration(manager, std::nullopt);
    // The capture returns nothing here; it does not fall back to a context that lacks the
    // connector lease, so callers have to handle an empty result.
    EXPECT_FALSE(state->accountScope().captureOperationContext(true));
    // Without connector tracking the manager's account does not matter.
    EXPECT_TRUE(state->accountScope().captureOperationContext(false));
}

TEST_F(AccountContext, theAgenticReaderIsMadeOnlyForConnectorWorkWithConnectedAppsOn)
{
    ReadyManager manager;
    state->assistantSettings().setMCP(&manager);
    state->assistantSettings().setUseConnectedAppsInPrompts(true);
    // Two conditions must hold together: the capture tracks connectors and the setting is on. The
    // next two captures each drop one of them.
    EXPECT_TRUE(capture(true).agenticReadExecutor);
    EXPECT_FALSE(capture(false).agenticReadExecutor);
    state->assistantSettings().setUseConnectedAppsInPrompts(false);
    EXPECT_FALSE(capture(true).agenticReadExecutor);
    // Three captures ran and one reader was made, so the two that give none never asked the
    // manager for it.
    EXPECT_EQ(manager.executorsMade, 1);
}

TEST_F(AccountContext, wasRecordingIsTrueOnlyWhileRecording)
{
    // A paused recording counts as not recording, as do the starting and stopping phases around
    // it.
    const std::pair<appstate::RecordingStatus::Kind, bool> cases[] = {
        { appstate::RecordingStatus::idle, false },
        { appstate::RecordingStatus::starting, false },
        { appstate::RecordingStatus::recording, true },
        { appstate::RecordingStatus::paused, false },
        { appstate::RecordingStatus::stopping, false },
    };
    for (const auto &[kind, expected] : cases) {
        test::seam::setStatus(*state, appstate::RecordingStatus(kind));
        EXPECT_EQ(capture(false).wasRecording, expected) << int(kind);
    }
}

TEST_F(AccountContext, aJobWhoseAccountChangesWhileItIsSuspendedDropsItsResult)
{
    ManualClock clock;
    signIn(account(u"u-1"_s));

    auto kept = async::spawn(TaskContext(),
        [&](TaskContext context) { return answerUnderAccount(context, state.get(), &clock, u"kept"_s); });
    // Waits until the job has captured its context and gone to sleep, so the change below falls
    // between its capture and its re-check. Changing the account earlier would let the job capture
    // the new state.
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    refreshToken(u"at-2"_s); // the same account: the result still applies
    clock.advance(5s);
    EXPECT_TRUE(test::runAsync(kept.value()));
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"kept"_s);

    auto dropped = async::spawn(TaskContext(),
        [&](TaskContext context) { return answerUnderAccount(context, state.get(), &clock, u"dropped"_s); });
    ASSERT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 1; }));
    // Another account arrives while the job sleeps. The job still wakes and ends normally, but
    // returns false and writes nothing.
    signIn(account(u"u-2"_s));
    clock.advance(5s);
    EXPECT_FALSE(test::runAsync(dropped.value()));
    // The text of the first job is still there, which shows the second one left the answer alone
    // and did not clear it.
    EXPECT_EQ(state->liveAnswer().answer().value().text, u"kept"_s);
}

// --- Google workspace leases ---------------------------------------------------------------------

TEST_F(AccountContext, theWorkspaceCacheKeyJoinsItsFourPartsWithBars)
{
    appstate::GoogleWorkspaceContextLease lease { 7, true, u"u1"_s, 3 };
    EXPECT_EQ(lease.cacheKey(), u"7|true|u1|3"_s);
    // A missing account is written as a dash, so its place in the key stays filled: `7|false|-|3`.
    lease.sessionExists = false;
    lease.accountScopeID.reset();
    EXPECT_EQ(lease.cacheKey(), u"7|false|-|3"_s);
}

TEST_F(AccountContext, theWorkspaceContextLeaseReadsTheStoreGenerationAndTheCache)
{
    signIn(account(u"u-1"_s));
    test::seam::setGoogleWorkspaceContextGeneration(*state, 7);
    const auto lease = state->googleWorkspace().contextLease();
    EXPECT_EQ(lease.generation, 7u);
    EXPECT_TRUE(lease.sessionExists);
    EXPECT_EQ(lease.accountScopeID, u"u-1"_s);
    // The revision comes from the shared credential cache and not from the store, so the lease
    // also notices changes to the grant made there.
    EXPECT_EQ(lease.grantLifecycleRevision, Config::credentialCache().revisions().googleLifecycleRevision);
    // Raising the generation from 7 to 8 is enough to make a new lease unequal to the old one,
    // though session and account are the same.
    test::seam::setGoogleWorkspaceContextGeneration(*state, state->googleWorkspace().contextLease().generation + 1);
    EXPECT_NE(state->googleWorkspace().contextLease(), lease);
}

TEST_F(AccountContext, aGrantActionLeaseNeedsAConnectedGrant)
{
    // An action that needs no grant gets a lease even with Google not connected, names no grant
    // owner and leaves the last error unset.
    const auto plain = state->googleWorkspace().captureActionLease(false);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->grantOwnerAccountID);
    EXPECT_TRUE(state->googleWorkspace().isActionCurrent(*plain));
    EXPECT_FALSE(state->contextState().lastError.value());

    // A refusal does two things: it returns no lease and puts the message for the user in the
    // store's last error.
    EXPECT_FALSE(state->googleWorkspace().captureActionLease(true));
    EXPECT_EQ(state->contextState().lastError.value(), u"Connect Google Calendar first."_s);

    // Connected, but no grant in the cache: still refused.
    test::seam::setLastError(*state, std::nullopt);
    test::seam::setGoogleConnected(*state, true);
    EXPECT_FALSE(state->googleWorkspace().captureActionLease(true));
    // The error was cleared before this attempt, so finding the text again shows that this refusal
    // wrote it.
    EXPECT_EQ(state->contextState().lastError.value(), u"Connect Google Calendar first."_s);
}

TEST_F(AccountContext, aGrantActionLeaseEndsWithTheGrantOrItsOwnersSignIn)
{
    signIn(account(u"u-1"_s));
    const GoogleTokens tokens { u"ya29"_s, u"1//r"_s, QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC) };
    // The owner is stored next to the tokens and ends up in the lease, which is how the lease can
    // later be held against the signed-in account.
    Config::credentialCache().setGoogleGrant(tokens, u"u-1"_s);
    test::seam::setGoogleConnected(*state, true);

    const auto lease = state->googleWorkspace().captureActionLease(true);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->grantOwnerAccountID, u"u-1"_s);
    EXPECT_TRUE(state->googleWorkspace().isActionCurrent(*lease));

    // The check reads the connection as it is now and does not mark the lease as ended: the same
    // lease fails while disconnected and passes again once the flag is back.
    test::seam::setGoogleConnected(*state, false);
    EXPECT_FALSE(state->googleWorkspace().isActionCurrent(*lease));
    test::seam::setGoogleConnected(*state, true);
    EXPECT_TRUE(state->googleWorkspace().isActionCurrent(*lease));

    // The lease still names `u-1` as the grant's owner, which no longer matches the account signed
    // in.
    signIn(account(u"u-2"_s));
    EXPECT_FALSE(state->googleWorkspace().isActionCurrent(*lease));
}

TEST_F(AccountContext, aGrantOfAnotherOwnerIsNotVisibleToTheSignedInAccount)
{
    signIn(account(u"u-1"_s));
    const GoogleTokens tokens { u"ya29"_s, u"1//r"_s, QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC) };
    Config::credentialCache().setGoogleGrant(tokens, u"u-9"_s);
    test::seam::setGoogleConnected(*state, true);
    // Capturing does not compare the owner with the signed-in account, so a lease comes back even
    // for a grant of `u-9`. The mismatch is caught by `isActionCurrent`, so a caller must check
    // the lease before acting on it.
    const auto lease = state->googleWorkspace().captureActionLease(true);
    ASSERT_TRUE(lease);
    EXPECT_FALSE(state->googleWorkspace().isActionCurrent(*lease));
}

TEST_F(AccountContext, aHistoryLeaseEndsWithItsRevisionOrItsOwner)
{
    signIn(account(u"u-1"_s));
    const auto lease = state->accountScope().meetingHistoryLease();
    // The owner id carries an `account:` prefix, so it is not interchangeable with the plain
    // account scope id `u-1`.
    EXPECT_EQ(lease.ownerID, u"account:u-1"_s);
    EXPECT_TRUE(state->accountScope().isMeetingHistoryLeaseCurrent(lease));
    test::seam::setMeetingHistoryRevision(*state, state->contextState().meetingHistoryRevision + 1);
    EXPECT_FALSE(state->accountScope().isMeetingHistoryLeaseCurrent(lease));
    // Taken after the revision was raised, so the failure below comes from the change of account
    // and not from the old revision.
    const auto next = state->accountScope().meetingHistoryLease();
    signIn(account(u"u-2"_s));
    EXPECT_FALSE(state->accountScope().isMeetingHistoryLeaseCurrent(next));
}

// --- Records ---------------------------------------------------------------------------------------

TEST(StoreRecords, debugOutputOfRecordsWithSecretsNeverShowsThem)
{
    const QString token = u"secret-token-123"_s;
    QString printed;
    {
        // The inner block ends the debug stream before the printed text is examined.
        QDebug debug(&printed);
        debug << appstate::AccountBoundModelLease { u"u-1"_s, 3, token };
        appstate::BlindSpotProviderRequest scan;
        scan.accessToken = token;
        scan.transcript = u"said in the call"_s;
        debug << scan;
        appstate::FactCheckProviderRequest check;
        check.accessToken = token;
        debug << check;
        appstate::DiarizationRequest diarization;
        diarization.assemblyAPIKey = token;
        debug << diarization;
    }
    EXPECT_FALSE(printed.contains(token)) << qPrintable(printed);
    // The transcript is private too: printing the scan request must not reveal what was said in
    // the call.
    EXPECT_FALSE(printed.contains(u"said in the call"_s));
    // Four records carry a secret and four markers are expected, so an operator that left its
    // secret out without saying so would fail as well.
    EXPECT_EQ(printed.count(u"<redacted>"_s), 4) << qPrintable(printed);
}

TEST(StoreRecords, answerExportErrorsSayWhatToDo)
{
    using Code = appstate::AssistantAnswerExportError::Code;
    // The whole text is compared, so rewording a message means changing this table with it.
    const std::pair<Code, QString> cases[] = {
        { Code::noAnswer, u"There is no assistant answer to export."_s },
        { Code::answerStillStreaming, u"Wait for the assistant to finish before exporting."_s },
        { Code::answerChanged,
            u"The assistant answer changed while its title was being created. Try exporting again."_s },
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(appstate::AssistantAnswerExportError(code).userMessage(), text);
}

// --- Note-taking service lease ---------------------------------------------------------------------

namespace {
// Lets a test decide by a flag whether the read request is still pending, whatever lease is asked
// about. Its account is left for the test to set.
class PendingReadManager final : public MCPConnectionManager
{
public:
    PendingReadManager()
        : MCPConnectionManager(MCPConnectionFixture::dependencies({ .defaults = UserDefaults::standard() }))
    { }
    bool isPendingReadRequestCurrent(const MCPReadRequestLease &) const override { return readStillPending; }
    bool readStillPending = true;
};
} // namespace

TEST_F(AccountContext, aNoteTakingLeaseNeedsTheSameCallRevisionIdleStoreAndConnectorAccount)
{
    PendingReadManager manager;
    // With a generation, so the store's re-evaluation on attaching keeps the account as it is.
    MCPConnectionFixture::setAccount(manager, MCPTokenAccountScope::account(u"u-1"_s), 2);
    state->assistantSettings().setMCP(&manager);
    test::seam::setCurrentSessionID(*state, QUuid::createUuid());
    // The 2 repeats the number given to `setAccount` above, so the lease matches the manager's
    // account when the test starts.
    const MCPAccountLease account { manager.tokenAccountScope(), 2 };
    // Built by hand from the store's present values, which makes it current at first and lets each
    // case below break one part of it.
    const appstate::FirefliesWorkspaceLease lease { state->contextState().currentSessionID,
        state->transcriptEnhancement().workspaceRevision(), manager.objectIdentity(),
        MCPReadRequestLease { account, u"fireflies"_s, 1, std::nullopt } };

    // The cases share one lease and one store, so each brings an `undo`; without it the first
    // change would make the later cases fail for the wrong reason.
    struct Case
    {
        const char *name;
        std::function<void()> change;
        std::function<void()> undo;
    };
    const Case cases[] = {
        { "another call", [this] { test::seam::setCurrentSessionID(*state, QUuid::createUuid()); },
            [this, &lease] { test::seam::setCurrentSessionID(*state, lease.sessionID); } },
        { "the workspace revision moved",
            [this] {
                // Raised by one here and lowered by one in the undo, which brings back the exact
                // revision the lease recorded.
                test::seam::setFirefliesWorkspaceRevision(
                    *state, state->transcriptEnhancement().workspaceRevision() + 1);
            },
            [this] {
                test::seam::setFirefliesWorkspaceRevision(
                    *state, state->transcriptEnhancement().workspaceRevision() - 1);
            } },
        { "a recording started", [this] { test::seam::setStatus(*state, appstate::RecordingStatus::recording); },
            [this] { test::seam::setStatus(*state, appstate::RecordingStatus::idle); } },
        { "the connector account moved",
            [&] { MCPConnectionFixture::setAccountContextRevision(manager, manager.accountContextRevision() + 1); },
            [&] { MCPConnectionFixture::setAccountContextRevision(manager, manager.accountContextRevision() - 1); } },
        { "the manager went away", [this] { state->assistantSettings().setMCP(nullptr); },
            [&] { state->assistantSettings().setMCP(&manager); } },
    };
    TaskContext running;
    EXPECT_TRUE(state->transcriptEnhancement().leaseIsCurrent(running, lease));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_FALSE(state->transcriptEnhancement().baseLeaseIsCurrent(running, lease));
        c.undo();
        // Current again after the undo, which shows that the refusal came from this change and
        // that the check keeps no memory of it.
        EXPECT_TRUE(state->transcriptEnhancement().baseLeaseIsCurrent(running, lease));
    }
    // Separates the two checks: `baseLeaseIsCurrent` ignores the read request, while
    // `leaseIsCurrent` also needs it to be pending.
    manager.readStillPending = false;
    EXPECT_TRUE(state->transcriptEnhancement().baseLeaseIsCurrent(running, lease));
    EXPECT_FALSE(state->transcriptEnhancement().leaseIsCurrent(running, lease));

    // A separate context is cancelled, so `running` stays usable for the checks that follow. The
    // lease itself is unchanged and still passes under `running`, so cancellation alone makes this
    // check fail.
    const TaskContext cancelled = TaskContext().child();
    cancelled.cancel();
    EXPECT_FALSE(state->transcriptEnhancement().baseLeaseIsCurrent(cancelled, lease));

    // A lease without a manager holds only while none is attached.
    const appstate::FirefliesWorkspaceLease bare { state->contextState().currentSessionID,
        state->transcriptEnhancement().workspaceRevision(), std::nullopt, std::nullopt };
    EXPECT_FALSE(state->transcriptEnhancement().leaseIsCurrent(running, bare));
    state->assistantSettings().setMCP(nullptr);
    EXPECT_TRUE(state->transcriptEnhancement().leaseIsCurrent(running, bare));
}

// --- Blind-spot runs -------------------------------------------------------------------------------

TEST_F(AccountContext, aBlindSpotRunEndsWithItsGenerationCallRecordingSwitchesOrASnooze)
{
    // Sets up the conditions a run needs, so that each change below takes away a single one.
    test::seam::setStatus(*state, appstate::RecordingStatus::recording);
    test::seam::setBlindSpotsEnabled(*state, true);
    test::seam::setCurrentSessionID(*state, QUuid::createUuid());
    test::seam::setBlindSpotGeneration(*state, 3);
    const appstate::BlindSpotRunIdentity run { 3, state->contextState().currentSessionID };
    EXPECT_TRUE(state->liveWatches().blindSpotRunIsCurrent(run));
    EXPECT_TRUE(state->liveWatches().blindSpotLoopIsCurrent(run));

    // Each function breaks its condition when called with true and restores it with false; the
    // generation, for example, goes to 4 and back to 3.
    const std::pair<const char *, std::function<void(bool)>> changes[] = {
        { "generation", [this](bool on) { test::seam::setBlindSpotGeneration(*state, on ? 4 : 3); } },
        { "paused",
            [this](bool on) {
                test::seam::setStatus(
                    *state, on ? appstate::RecordingStatus::paused : appstate::RecordingStatus::recording);
            } },
        { "switched off", [this](bool on) { test::seam::setBlindSpotsEnabled(*state, !on); } },
        { "setting off", [](bool on) { UserDefaults::standard().setBool(u"brainstorm.enabled"_s, !on); } },
        { "snoozed", [this](bool on) { test::seam::setSuggestionsSnoozedThisCall(*state, on); } },
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        change(true);
        EXPECT_FALSE(state->liveWatches().blindSpotRunIsCurrent(run));
        // Restoring matters beyond this loop for the setting, which lives in
        // `UserDefaults::standard()` and not in the store.
        change(false);
        EXPECT_TRUE(state->liveWatches().blindSpotRunIsCurrent(run));
    }
    // The generation is the right one, 3, but the session is new: both parts of the identity have
    // to match.
    EXPECT_FALSE(state->liveWatches().blindSpotRunIsCurrent({ 3, QUuid::createUuid() }));
}

TEST_F(AccountContext, aDevTraceChangesOnlyForItsOwnRun)
{
    const QUuid session = QUuid::createUuid();
    auto setGoal = [](appstate::BlindSpotDevTrace &trace) { trace.grounded = true; };
    // With no trace recorded there is nothing to change, so the call reports false and does not
    // create one.
    EXPECT_FALSE(state->liveWatches().mutateBlindSpotDevTrace({ 1, session }, setGoal));

    appstate::BlindSpotDevTrace trace;
    trace.generation = 1;
    // The trace keeps its session as upper-case text without braces, while a run holds a `QUuid`.
    // `toString` gives lower case, hence the `toUpper`; the match depends on this form.
    trace.sessionID = session.toString(QUuid::WithoutBraces).toUpper();
    test::seam::setLastSyntheticBlindSpotTrace(*state, trace);
    EXPECT_FALSE(state->liveWatches().mutateBlindSpotDevTrace({ 2, session }, setGoal));
    EXPECT_FALSE(state->liveWatches().mutateBlindSpotDevTrace({ 1, QUuid::createUuid() }, setGoal));
    // The return value alone would not show a change made before the refusal, so the trace itself
    // is checked after a wrong generation and a wrong session.
    EXPECT_FALSE(state->assistant().lastSyntheticBlindSpotTrace->grounded);
    EXPECT_TRUE(state->liveWatches().mutateBlindSpotDevTrace({ 1, session }, setGoal));
    EXPECT_TRUE(state->assistant().lastSyntheticBlindSpotTrace->grounded);
}

namespace {

// The token wait of a model lease may span an account change: the lease is then refused, while a
// new token of the same account keeps it.
TEST_F(AccountContext, aModelLeaseIsRefusedWhenTheAccountChangesDuringItsTokenWait)
{
    // Read through a reference by the token hook, so each case can set its own change without
    // rebuilding the store.
    std::function<void()> duringFetch;
    AppStateDependencies dependencies;
    dependencies.hooks.kestromAccessTokenOverride
        = [&duringFetch](TaskContext, bool) -> QCoro::Task<std::optional<QString>> {
        // The token is read before the wait. A refresh to `at-2` during the wait therefore still
        // returns `at-1`, which is the value the lease is expected to hold.
        const std::optional<QString> token = Config::kestromSessionSnapshot().session
            ? std::optional<QString>(Config::kestromSessionSnapshot().session->accessToken)
            : std::nullopt;
        // Suspends before the change runs, so the change falls inside the token wait and not
        // before the lease has noted its account.
        co_await async::yield();
        if (duringFetch)
            duringFetch();
        co_return token;
    };
    rebuildStore(std::move(dependencies));
    struct Case
    {
        const char *name;
        std::function<void()> change;
        bool leased;
    };
    const Case cases[] = {
        { "nothing changes", [] {}, true },
        { "a new token of the same account", [this] { refreshToken(u"at-2"_s); }, true },
        { "the account signs out", [this] { signOut(); }, false },
        { "another account signs in", [this] { signIn(account(u"u-2"_s)); }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(account(u"u-1"_s));
        // Set after the sign-in, so a fetch made while signing in would still see the previous
        // case's change; the lease capture below sees this one.
        duringFetch = c.change;
        const std::optional<appstate::AccountBoundModelLease> lease
            = test::runAsync(state->modelAccess().captureLease(state->lifetime(), std::nullopt, true));
        // Stops the test on a mismatch, since the checks below are meaningful only for a case that
        // was meant to get a lease.
        ASSERT_EQ(lease.has_value(), c.leased);
        if (lease) {
            EXPECT_EQ(lease->accessToken, u"at-1"_s) << "the token the wait gave";
            EXPECT_EQ(lease->accountScopeID, Config::kestromSessionSnapshot().session->accountScopeID());
        }
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID

#include "AppState/AccountSession/AccountSession.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/Workspace/Workspace.h"
#include "AppStateTestFixture.h"
#include "Context/RejectedContextSuggestions.h"
#include "Integrations/GoogleFileGrantStore.h"
#include "Integrations/KestromSessionNotifications.h"
#include "Integrations/MeetingSync.h"
#include "MCP/MCPConnectionFixture.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/MCPTokenAccountScope.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async.h"
#include "support/RunAsync.h"

#include <qcoro/qcorotimer.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using appstate::RecordingStatus;

namespace {

const QString refusal
    = u"Stop the current call before switching accounts. Its transcript stays with the account that started it."_s;

KestromSession emailOnly(const QString &email, const QString &accessToken)
{
    KestromSession session;
    session.accessToken = accessToken;
    session.refreshToken = u"rt-"_s + accessToken;
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2'000'000'000, Qt::UTC);
    session.email = email;
    return session;
}

ImportedContextFile pastCallExcerpt(const QString &owner)
{
    ImportedContextFile file;
    file.name = u"Earlier call"_s;
    file.text = u"What we said last week."_s;
    file.origin = ImportedContextOrigin::local;
    file.sourceSessionID = QUuid::createUuid();
    file.sourceOwnerAccountID = owner;
    return file;
}

// A store whose keychain, session persistence and saved calls are its own, so that applying a
// session persists it as the app does.
class AccountSessionStore : public StoreFixture
{
protected:
    AccountSessionStore() { rebuild(); }
    void rebuild()
    {
        AppStateDependencies dependencies;
        dependencies.credentialStore = storeKeychain;
        dependencies.kestromSessionPersistence = persistence;
        dependencies.sessionStore = calls;
        dependencies.notificationCenter = &center;
        rebuildStore(std::move(dependencies));
    }

    // The store observes `center`, which goes first.
    ~AccountSessionStore() override { state.reset(); }

    appstate::AccountSession &account() { return state->accountSession(); }
    const AppStateContextState &context() const { return state->contextState(); }
    // The session the credential cache holds, by its access token.
    static std::optional<QString> cachedToken()
    {
        const auto session = Config::kestromSessionSnapshot().session;
        return session ? std::optional(session->accessToken) : std::nullopt;
    }
    void install(const KestromSession &session)
    {
        ASSERT_TRUE(Config::setKestromSession(session, *storeKeychain, persistence));
    }
    // A call that is in progress, owned by `owner`.
    void callInProgress(RecordingStatus status, std::optional<QString> owner)
    {
        seam::setStatus(*state, status);
        seam::setCurrentSessionOwnerAccountID(*state, std::move(owner));
    }
    // A task that runs until `release` is set, as a start or stop in flight; a stop leaves the
    // store idle when it ends.
    TaskHandle<void> heldTask(const std::shared_ptr<bool> &release, bool stops = false)
    {
        return async::spawn(state->lifetime(), [this, release, stops](TaskContext) -> QCoro::Task<void> {
            while (!*release)
                co_await QCoro::sleepFor(1ms);
            if (stops)
                seam::setStatus(*state, RecordingStatus::idle);
        });
    }

    NotificationCenter center;
    std::shared_ptr<InMemoryKeychainStore> storeKeychain = std::make_shared<InMemoryKeychainStore>();
    std::shared_ptr<SessionStore> calls = std::make_shared<SessionStore>(home.dataHome() + u"/calls"_s);
};

} // namespace

TEST_F(AccountSessionStore, aSessionChangeUnderACallIsAdoptedRefusedOrWaitsForTheCall)
{
    struct Case
    {
        const char *name;
        std::optional<KestromSession> previous;
        RecordingStatus status;
        std::optional<QString> callOwner;
        KestromSession next;
        bool nextAlreadyCached;
        bool applied;
        std::optional<QString> ownerAfter;
        RecordingStatus statusAfter;
    };
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    const KestromSession b = StoreFixture::account(u"u-b"_s, u"at-b"_s);
    const std::vector<Case> cases {
        { "signed out, idle: applied", std::nullopt, RecordingStatus::idle, std::nullopt, a, false, true, std::nullopt,
            RecordingStatus::idle },
        { "first sign-in during a call started signed out adopts it", std::nullopt, RecordingStatus::recording,
            u"local-device"_s, a, false, true, u"account:u-a"_s, RecordingStatus::recording },
        { "first sign-in while a signed-out call starts adopts it", std::nullopt, RecordingStatus::starting,
            std::nullopt, a, false, true, u"account:u-a"_s, RecordingStatus::starting },
        { "another account's recording refuses", a, RecordingStatus::recording, u"account:u-a"_s, b, false, false,
            u"account:u-a"_s, RecordingStatus::recording },
        { "another account's paused call refuses", a, RecordingStatus::paused, u"account:u-a"_s, b, false, false,
            u"account:u-a"_s, RecordingStatus::paused },
        { "the same account's new session continues the call", a, RecordingStatus::recording, u"account:u-a"_s,
            StoreFixture::account(u"u-a"_s, u"at-a2"_s), false, true, u"account:u-a"_s, RecordingStatus::recording },
        { "already cached, start without a task: cancelled, then applied", a, RecordingStatus::starting,
            u"account:u-a"_s, b, true, false, u"account:u-a"_s, RecordingStatus::idle },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Config::credentialCache().setKestromSession(std::nullopt);
        rebuild();
        if (c.previous) {
            install(*c.previous);
            ASSERT_TRUE(account().applySession(*c.previous, true));
        }
        callInProgress(c.status, c.callOwner);
        if (c.nextAlreadyCached)
            install(c.next);
        seam::setLastError(*state, std::nullopt);

        EXPECT_EQ(account().applySession(c.next, c.nextAlreadyCached), c.applied);
        EXPECT_EQ(context().currentSessionOwnerAccountID, c.ownerAfter);
        EXPECT_EQ(state->recording().status().value(), c.statusAfter);
        const bool refused = !c.applied && !c.nextAlreadyCached;
        EXPECT_EQ(context().lastError.value() == refusal, refused);
        if (refused) {
            EXPECT_EQ(cachedToken(), c.previous->accessToken) << "nothing was persisted";
            EXPECT_EQ(context().appliedAccountOwnerID, c.previous->accountScopeID());
        } else {
            EXPECT_EQ(cachedToken(), c.next.accessToken);
            EXPECT_EQ(context().appliedAccountOwnerID, c.next.accountScopeID());
            EXPECT_TRUE(context().kestromConnected.value());
        }
    }
}

TEST_F(AccountSessionStore, anAlreadyCachedSessionCancelsTheStartAndIsAppliedOnceTheStartEnded)
{
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    const KestromSession b = StoreFixture::account(u"u-b"_s, u"at-b"_s);
    install(a);
    ASSERT_TRUE(account().applySession(a, true));
    callInProgress(RecordingStatus::starting, u"account:u-a"_s);
    auto release = std::make_shared<bool>(false);
    const TaskHandle<void> start = heldTask(release);
    state->recording().setStartTask(start);
    install(b);

    EXPECT_FALSE(account().applySession(b, true));
    EXPECT_TRUE(start.isCancelled());
    EXPECT_EQ(state->savedCalls().expiringOwnerID(), u"account:u-a"_s);
    // The start unwinds from the event loop: until then the status stays and nothing is applied.
    EXPECT_EQ(state->recording().status().value(), RecordingStatus::starting);
    EXPECT_EQ(context().appliedAccountOwnerID, u"u-a"_s);

    *release = true;
    ASSERT_TRUE(waitUntil([&] { return context().appliedAccountOwnerID == u"u-b"_s; }));
    EXPECT_EQ(state->recording().status().value(), RecordingStatus::idle);
    EXPECT_FALSE(state->savedCalls().expiringOwnerID());
}

TEST_F(AccountSessionStore, anAlreadyCachedSessionStopsTheCallFirstAndNothingIsAppliedWhenTheCacheMovedOn)
{
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    const KestromSession b = StoreFixture::account(u"u-b"_s, u"at-b"_s);
    const KestromSession c = StoreFixture::account(u"u-c"_s, u"at-c"_s);
    for (const bool cacheMovesOn : { false, true }) {
        SCOPED_TRACE(cacheMovesOn ? "the cache moved on" : "the cache still holds it");
        install(a);
        ASSERT_TRUE(account().applySession(a, true));
        // A stop already under way is the one awaited: no second stop starts.
        callInProgress(RecordingStatus::stopping, u"account:u-a"_s);
        auto release = std::make_shared<bool>(false);
        const TaskHandle<void> stop = heldTask(release, true);
        seam::setStopTask(*state, stop);
        install(b);

        EXPECT_FALSE(account().applySession(b, true));
        EXPECT_EQ(state->recording().status().value(), RecordingStatus::stopping);
        EXPECT_EQ(state->savedCalls().expiringOwnerID(), u"account:u-a"_s);
        EXPECT_FALSE(stop.isCancelled());
        if (cacheMovesOn)
            install(c);
        *release = true;
        ASSERT_TRUE(waitUntil([&] { return !state->savedCalls().expiringOwnerID(); }));
        seam::setStopTask(*state, std::nullopt);
        EXPECT_EQ(context().appliedAccountOwnerID, cacheMovesOn ? u"u-a"_s : u"u-b"_s);
    }
}

TEST_F(AccountSessionStore, aStableIdentityUpgradeMovesOwnerKeyedStateAndTheCall)
{
    const QString emailOwner = u"account:email:ana@x.io"_s;
    const QString stableOwner = u"account:u-1"_s;
    UserDefaults defaults = state->userDefaults();
    const KestromSession before = emailOnly(u"Ana@X.io"_s, u"at-1"_s);
    install(before);
    ASSERT_TRUE(account().applySession(before, true));
    callInProgress(RecordingStatus::recording, emailOwner);
    seam::setContextFiles(*state, { pastCallExcerpt(emailOwner), pastCallExcerpt(u"account:other"_s) });

    // Owner-keyed state of the e-mail owner: a pending meeting deletion, a saved call, the sync
    // switch with an uploaded call, declined suggestions.
    const QUuid deleted = QUuid::createUuid();
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ deleted }, emailOwner, true, defaults));
    SavedSession saved;
    saved.id = QUuid::createUuid();
    saved.title = u"Kick-off"_s;
    saved.startedAt = QDateTime::currentDateTimeUtc();
    saved.savedAt = saved.startedAt;
    saved.ownerAccountID = emailOwner;
    calls->save(saved);
    MeetingSync::setEnabled(true, emailOwner, defaults);
    MeetingSync::markSynced(saved.id, emailOwner, defaults);
    const QString declinedFrom = *RejectedContextSuggestions::key(emailOwner);
    defaults.setStringList(declinedFrom, { u"budget"_s });
    GoogleFileGrantStore::record({ { GoogleService::docs, u"doc-1"_s } }, emailOwner, defaults);

    KestromSession upgraded = emailOnly(u"ana@x.io"_s, u"at-2"_s);
    upgraded.userID = u"u-1"_s;
    ASSERT_TRUE(account().applySession(upgraded, false));

    EXPECT_EQ(cachedToken(), u"at-2"_s);
    EXPECT_EQ(context().currentSessionOwnerAccountID, stableOwner) << "the call moves with its account";
    EXPECT_EQ(state->recording().status().value(), RecordingStatus::recording);
    EXPECT_EQ(context().contextFiles.value().value(0).sourceOwnerAccountID, stableOwner);
    EXPECT_EQ(context().contextFiles.value().value(1).sourceOwnerAccountID, u"account:other"_s);
    EXPECT_EQ(MeetingDeletionOutbox::predecessorOwnerIDs(stableOwner, defaults), QStringList { emailOwner });
    EXPECT_TRUE(MeetingDeletionOutbox::readState(stableOwner, defaults).state.pendingSessionIDs.contains(deleted));
    ASSERT_TRUE(calls->load(saved.id, stableOwner));
    EXPECT_FALSE(calls->load(saved.id, emailOwner));
    EXPECT_TRUE(MeetingSync::isEnabled(stableOwner, defaults));
    EXPECT_FALSE(MeetingSync::isEnabled(emailOwner, defaults));
    EXPECT_TRUE(MeetingSync::syncedSessionIds(stableOwner, defaults)
                    .contains(saved.id.toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_FALSE(defaults.contains(declinedFrom));
    EXPECT_EQ(defaults.stringList(*RejectedContextSuggestions::key(stableOwner)), QStringList { u"budget"_s });
    EXPECT_FALSE(defaults.contains(*GoogleFileGrantStore::key(emailOwner)));
    EXPECT_EQ(GoogleFileGrantStore::granted(stableOwner, defaults).size(), 1) << "granted files move too";
    EXPECT_EQ(context().appliedAccountOwnerID, u"u-1"_s);
    EXPECT_FALSE(context().lastError.value());
}

TEST_F(AccountSessionStore, aStableIdentityUpgradeRewritesOnlyCallsStampedWithExactlyTheEarlierOwner)
{
    const QString emailOwner = u"account:email:ana@x.io"_s;
    const KestromSession before = emailOnly(u"ana@x.io"_s, u"at-1"_s);
    install(before);
    ASSERT_TRUE(account().applySession(before, true));
    const auto stamped = [&](const QString &owner) {
        SavedSession call;
        call.id = QUuid::createUuid();
        call.title = u"Kick-off"_s;
        call.startedAt = QDateTime::currentDateTimeUtc();
        call.savedAt = call.startedAt;
        call.ownerAccountID = owner;
        calls->save(call);
        return call.id;
    };
    const QUuid exact = stamped(emailOwner);
    const QUuid padded = stamped(emailOwner + u"  "_s);

    KestromSession upgraded = emailOnly(u"ana@x.io"_s, u"at-2"_s);
    upgraded.userID = u"u-1"_s;
    ASSERT_TRUE(account().applySession(upgraded, false));
    QHash<QUuid, std::optional<QString>> owners;
    for (const SavedSession &call : calls->list())
        owners.insert(call.id, call.ownerAccountID);
    EXPECT_EQ(owners.value(exact), u"account:u-1"_s);
    EXPECT_EQ(owners.value(padded), emailOwner + u"  "_s) << "the comparison is exact";
    EXPECT_FALSE(context().lastError.value());
}

TEST_F(AccountSessionStore, aSessionThatCannotBeMovedOrStoredSafelyIsNotApplied)
{
    const QString emailOwner = u"account:email:ana@x.io"_s;
    UserDefaults defaults = state->userDefaults();
    const KestromSession before = emailOnly(u"ana@x.io"_s, u"at-1"_s);
    KestromSession upgraded = emailOnly(u"ana@x.io"_s, u"at-2"_s);
    upgraded.userID = u"u-1"_s;

    // The outbox already moved the e-mail owner elsewhere: the move to the stable id is refused.
    install(before);
    ASSERT_TRUE(account().applySession(before, true));
    ASSERT_TRUE(MeetingDeletionOutbox::migrateOwnerState(emailOwner, u"account:u-other"_s, defaults));
    EXPECT_FALSE(account().applySession(upgraded, false));
    EXPECT_EQ(context().lastError.value(),
        u"Couldn't safely move deletion recovery to your stable account identity. Nothing was exposed, synced, or "
        u"deleted; check the keyring and disk access and try again."_s);
    EXPECT_EQ(cachedToken(), u"at-1"_s) << "neither persisted nor applied";
    EXPECT_EQ(context().appliedAccountOwnerID, before.accountScopeID());

    // A keychain that refuses the write: the session is not applied.
    storeKeychain->failOperation(InMemoryKeychainStore::Operation::set);
    EXPECT_FALSE(account().applySession(StoreFixture::account(u"u-b"_s, u"at-b"_s), false));
    EXPECT_EQ(context().lastError.value(),
        u"Account credentials are temporarily unavailable. Unlock the keyring and try again."_s)
        << "the one Linux spelling, as the launch restore's";
    EXPECT_EQ(cachedToken(), u"at-1"_s);
    EXPECT_EQ(context().appliedAccountOwnerID, before.accountScopeID());
    storeKeychain->clearFailures();
}

TEST_F(AccountSessionStore, aVerifiedRefreshOfTheSameAccountKeepsItsLeasesAndAStaleOneChangesNothing)
{
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    install(a);
    ASSERT_TRUE(account().applySession(a, true));
    const int epoch = context().sessionEpoch.value();
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    const appstate::AccountBoundModelLease lease { a.accountScopeID(), snapshot.lifecycleRevision, a.accessToken };
    const auto operation = state->accountScope().captureOperationContext(false);
    ASSERT_TRUE(operation);

    KestromSession refreshed = a;
    refreshed.accessToken = u"at-a2"_s;
    refreshed.email = u"ana.new@example.com"_s;
    ASSERT_TRUE(Config::acceptKestromSessionRefresh(refreshed, snapshot, *storeKeychain, persistence));

    // A refresh the cache no longer holds is not acted on.
    KestromSession overtaken = refreshed;
    overtaken.accessToken = u"at-gone"_s;
    account().handleVerifiedSessionRefresh(a, overtaken);
    EXPECT_EQ(context().kestromEmail.value(), a.email);

    account().handleVerifiedSessionRefresh(a, refreshed);
    EXPECT_EQ(context().kestromEmail.value(), refreshed.email);
    EXPECT_TRUE(context().kestromConnected.value());
    EXPECT_EQ(context().sessionEpoch.value(), epoch) << "not a new session";
    EXPECT_TRUE(state->accountScope().modelLeaseIsCurrent(lease));
    EXPECT_TRUE(state->accountScope().operationContextIsCurrent(*operation, false));
}

TEST_F(AccountSessionStore, contextOfAnotherOwnerNamespaceIsDropped)
{
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    const QString local = u"local"_s;
    const QString mine = *MCPTokenAccountScope::current(a).storageNamespace();
    const QString theirs = *MCPTokenAccountScope::current(StoreFixture::account(u"u-b"_s)).storageNamespace();
    const auto file = [](const QString &name, std::optional<ImportedContextOrigin> origin,
                          std::optional<QString> ownerNamespace, std::optional<QString> provenance = std::nullopt) {
        ImportedContextFile f;
        f.name = name;
        f.text = name;
        f.origin = origin;
        f.accountOwnerNamespace = std::move(ownerNamespace);
        if (provenance)
            f.mcpProvenance = MCPContextProvenance { u"linear"_s, *provenance };
        return f;
    };
    const QList<ImportedContextFile> files {
        file(u"plain"_s, ImportedContextOrigin::local, std::nullopt),
        file(u"local with a namespace"_s, ImportedContextOrigin::local, local),
        file(u"no origin"_s, std::nullopt, std::nullopt),
        file(u"drive, local"_s, ImportedContextOrigin::googleWorkspace, local),
        file(u"drive, mine"_s, ImportedContextOrigin::googleWorkspace, mine),
        file(u"drive, theirs"_s, ImportedContextOrigin::googleWorkspace, theirs),
        file(u"connector, mine"_s, ImportedContextOrigin::mcp, std::nullopt, mine),
        file(u"connector, theirs"_s, ImportedContextOrigin::mcp, std::nullopt, theirs),
    };
    const auto names = [&] {
        QStringList kept;
        for (const ImportedContextFile &f : context().contextFiles.value())
            kept.append(f.name);
        return kept;
    };

    // Signed out, no connector manager: the namespace is "local".
    seam::setContextFiles(*state, files);
    account().enforceContextOwnership(true, false);
    EXPECT_EQ(names(), (QStringList { u"plain"_s, u"drive, local"_s }));

    install(a);
    seam::setContextFiles(*state, files);
    int published = 0;
    const auto watch = context().contextFiles.addNotifier([&] { ++published; });
    account().enforceContextOwnership(true, false);
    EXPECT_EQ(names(), (QStringList { u"plain"_s, u"drive, mine"_s, u"connector, mine"_s }));
    account().enforceContextOwnership(true, false);
    EXPECT_EQ(published, 1) << "nothing changed the second time";

    // An applied set of the namespace: files filtered, notes kept; of another: both cleared.
    seam::setContextNotes(*state, u"agenda"_s);
    seam::setAppliedAccountContextSet(*state, appstate::AppliedAccountContextSet { QUuid::createUuid(), mine, false });
    account().enforceContextOwnership(false, false);
    EXPECT_EQ(context().contextNotes.value(), u"agenda"_s);
    EXPECT_TRUE(context().appliedAccountContextSet);
    seam::setAppliedAccountContextSet(*state, appstate::AppliedAccountContextSet { QUuid::createUuid(), theirs, true });
    account().enforceContextOwnership(false, false);
    EXPECT_TRUE(context().contextFiles.value().isEmpty());
    EXPECT_TRUE(context().contextNotes.value().isEmpty());
    EXPECT_FALSE(context().appliedAccountContextSet);

    // A connector manager whose account is not activated, early in launch: none is the owner.
    MCPConnectionManager manager { MCPConnectionFixture::dependencies({ .defaults = UserDefaults::inMemory() }) };
    state->assistantSettings().setMCP(&manager);
    seam::setContextFiles(*state, files);
    account().enforceContextOwnership(true, false);
    EXPECT_EQ(names(), QStringList { u"plain"_s });
    state->assistantSettings().setMCP(nullptr);
}

TEST_F(AccountSessionStore, anAccountChangeEndsTheWorkOfThePreviousAccountAndTheSameAccountKeepsIt)
{
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    const KestromSession b = StoreFixture::account(u"u-b"_s, u"at-b"_s);
    CallAnalysisProfile chosen;
    chosen.lens = CallAnalysisLens::risks;
    install(a);
    ASSERT_TRUE(account().applySession(a, true));
    seam::setCallAnalysisProfile(*state, chosen);
    seam::setContextFiles(*state, { pastCallExcerpt(u"account:u-a"_s) });
    const auto lease = state->accountScope().meetingHistoryLease();

    // The same account again: nothing is superseded.
    ASSERT_TRUE(account().applySession(StoreFixture::account(u"u-a"_s, u"at-a2"_s), false));
    EXPECT_EQ(state->workspace().callAnalysisProfile().value(), chosen);
    EXPECT_EQ(context().contextFiles.value().size(), 1);
    EXPECT_TRUE(state->accountScope().isMeetingHistoryLeaseCurrent(lease));

    // Another account: the profile resets, the previous account's past-call context goes and
    // its history lease is stale.
    ASSERT_TRUE(account().applySession(b, false));
    EXPECT_EQ(state->workspace().callAnalysisProfile().value(), CallAnalysisProfile());
    EXPECT_TRUE(context().contextFiles.value().isEmpty());
    EXPECT_FALSE(state->accountScope().isMeetingHistoryLeaseCurrent(lease));

    // A first adoption during a call keeps the user's own in-call work.
    Config::credentialCache().setKestromSession(std::nullopt);
    seam::setKestromConnected(*state, false);
    callInProgress(RecordingStatus::recording, u"local-device"_s);
    seam::setCallAnalysisProfile(*state, chosen);
    ASSERT_TRUE(account().applySession(a, false));
    EXPECT_EQ(state->workspace().callAnalysisProfile().value(), chosen);
}

TEST_F(AccountSessionStore, anExpiryDuringACallWaitsForTheStopAndANewSessionWins)
{
    int finished = 0;
    account().installFinishSessionExpired([&] { ++finished; });
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);

    // A starting call is not live: the expiry finishes at once.
    callInProgress(RecordingStatus::starting, u"account:u-a"_s);
    account().handleSessionExpired();
    EXPECT_EQ(finished, 1);

    for (const bool adoptedMeanwhile : { false, true }) {
        SCOPED_TRACE(adoptedMeanwhile ? "a session was adopted meanwhile" : "still signed out");
        Config::credentialCache().setKestromSession(std::nullopt);
        callInProgress(RecordingStatus::recording, u"account:u-a"_s);
        auto release = std::make_shared<bool>(false);
        seam::setStopTask(*state, heldTask(release, true));
        account().handleSessionExpired();
        EXPECT_EQ(state->recording().status().value(), RecordingStatus::stopping);
        EXPECT_EQ(finished, adoptedMeanwhile ? 2 : 1);
        if (adoptedMeanwhile)
            install(a);
        *release = true;
        ASSERT_TRUE(waitUntil([&] { return !state->savedCalls().expiringOwnerID(); }));
        seam::setStopTask(*state, std::nullopt);
        EXPECT_EQ(finished, 2);
    }
}

TEST_F(AccountSessionStore, anAccessTokenRequestThatFindsTheSessionGoneRunsTheExpiry)
{
    int finished = 0;
    account().installFinishSessionExpired([&] { ++finished; });
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    install(a);
    ASSERT_TRUE(account().applySession(a, true));
    EXPECT_EQ(runAsync(account().kestromAccessToken(state->lifetime(), false)), u"at-a"_s);
    EXPECT_EQ(finished, 0);

    // The refresh was refused and the session cleared while the store still shows it.
    Config::credentialCache().setKestromSession(std::nullopt);
    EXPECT_EQ(runAsync(account().kestromAccessToken(state->lifetime(), false)), std::nullopt);
    EXPECT_EQ(finished, 1);
}

TEST_F(AccountSessionStore, theSignedOutNoticeNeedsAnEarlierSignInAndTheFirstStays)
{
    account().noteSignedOut(appstate::SignedOutReason::expired);
    EXPECT_FALSE(state->callContext().signedOutNotice().value()) << "nobody signed in on this device";

    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    install(a);
    ASSERT_TRUE(account().applySession(a, true));
    account().noteSignedOut(appstate::SignedOutReason::sessionMissingAtLaunch);
    account().noteSignedOut(appstate::SignedOutReason::expired);
    EXPECT_EQ(state->callContext().signedOutNotice().value(),
        (appstate::SignedOutNotice { appstate::SignedOutReason::sessionMissingAtLaunch, a.email }));
    ASSERT_TRUE(account().applySession(a, true));
    EXPECT_FALSE(state->callContext().signedOutNotice().value()) << "a session clears it";
}

TEST_F(AccountSessionStore, theAdoptedNotificationAppliesThroughTheStore)
{
    const KestromSession a = StoreFixture::account(u"u-a"_s, u"at-a"_s);
    install(a);
    const auto snapshot = Config::kestromSessionSnapshot();
    KestromSessionNotifications::postAdopted(center, { a, snapshot.revision, snapshot.lifecycleRevision });
    ASSERT_TRUE(waitUntil([&] { return context().kestromConnected.value(); }));
    EXPECT_EQ(context().appliedAccountOwnerID, u"u-a"_s);
    EXPECT_EQ(context().kestromEmail.value(), a.email);
}

} // namespace VELMORA_UNITY_ID

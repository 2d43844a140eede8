/*
 * Runs the store's account deletion from start to finish: capturing a request, refreshing a
 * sign-in that has no user ID, sending the deletion to a local account service peer, and the
 * clean-up that hands the account's calls, chats and import batches over to `local-device`. The
 * fixture builds an AppState over in-memory credentials and defaults plus stores in a temporary
 * home. State that the launch's recovery pass should meet has to be in place before makeStore().
 * The ledger of deletion records lives in the keychain and outlasts the AppState, so a test can
 * drop the store and build another to imitate a relaunch.
 */
#include "AppState/AccountDeletion/AccountDeletion.h"
#include "AppState/AppState.h"
#include "AppState/StoreTestSeam.h"
#include "Context/RejectedContextSuggestions.h"
#include "Integrations/GoogleFileGrantStore.h"

#include "Config/AccountDeletionLedger.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Models/Persistence/ChatArchiveEntry.h"
#include "Models/Persistence/HistoryImportBatch.h"
#include "Models/Persistence/SavedSession.h"
#include "Persistence/ChatArchiveStore.h"
#include "Persistence/ImportBatchStore.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Task.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"

#include "support/AccountServicePeer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

namespace Ledger = velmora::AccountDeletion;

// A session whose access token has another hour to run. Passing nullopt for `userID` gives the
// email-only session, which has no stable owner to delete.
KestromSession session(const QString &email, std::optional<QString> userID, const QString &token = u"tok-1"_s)
{
    KestromSession s;
    s.accessToken = token;
    s.refreshToken = u"refresh-1"_s;
    s.accessExpiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    s.email = email;
    s.userID = std::move(userID);
    return s;
}

// A saved call with a fresh ID, belonging to `owner`. The clean-up rewrites that owner, so the
// tests tell their calls apart by it.
SavedSession call(const QString &owner)
{
    SavedSession saved;
    saved.id = QUuid::createUuid();
    saved.title = u"Weekly sync"_s;
    saved.startedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    saved.savedAt = QDateTime::currentDateTimeUtc();
    saved.ownerAccountID = owner;
    return saved;
}

// The in-memory keychain standing in for the system's, as the app's store runs over it.
class SystemStandIn final : public KeychainStore
{
public:
    explicit SystemStandIn(std::shared_ptr<KeychainStore> rows)
        : m_rows(std::move(rows))
    { }
    KeychainReadResult read(const QString &key) const override { return m_rows->read(key); }
    bool set(const QByteArray &data, const QString &key) override { return m_rows->set(data, key); }
    bool remove(const QString &key) override { return m_rows->remove(key); }
    std::optional<QStringList> accounts(const QString &withPrefix) const override
    {
        return m_rows->accounts(withPrefix);
    }
    // The one answer that is not passed on to the wrapped store: code asking whether it runs over
    // the system keychain hears yes, while the rows stay in memory where the test can still read
    // them.
    bool isSystemKeychain() const override { return true; }

private:
    std::shared_ptr<KeychainStore> m_rows;
};

// A store over an in-memory keychain and defaults, with its calls, chats and batches in a
// temporary home.
class AppStateAccountDeletion : public ::testing::Test
{
protected:
    // The session cache sits outside the fixture, so a session left there by an earlier test would
    // look like a sign-in to this one.
    void SetUp() override { Config::credentialCache().setKestromSession(std::nullopt); }
    void TearDown() override
    {
        // The store goes before the session is cleared, so it does not see that change as a
        // sign-out. Leaving it to the fixture's destructor would be too late, because TearDown
        // runs first.
        store.reset();
        Config::credentialCache().setKestromSession(std::nullopt);
    }

    // Takes the members as they are at this moment. The token provider is copied in, so a test
    // sets it before this call, or builds the store again after changing it.
    void makeStore()
    {
        AppStateDependencies dependencies;
        dependencies.defaults = defaults;
        dependencies.notificationCenter = &center;
        // The ledger helpers below work on `keychain` directly, so a substitute has to share its
        // rows, as SystemStandIn does, or they would look at a different ledger from the store's.
        dependencies.credentialStore = credentialStore ? credentialStore : keychain;
        dependencies.sessionStore = sessions;
        dependencies.chatArchiveStore = chats;
        dependencies.importBatchStore = batches;
        dependencies.accountDeletionAccessTokenProvider = tokenProvider;
        dependencies.hooks.accountBackendURLOverride = peer.baseURL();
        store = std::make_unique<AppState>(std::move(dependencies));
    }
    appstate::AccountDeletion &deletion() { return store->accountDeletion(); }

    void signIn(const KestromSession &s) { Config::credentialCache().setKestromSession(s); }
    // Signs in with a session the account service issued; its access token.
    QString signInAtPeer()
    {
        // The peer issues both tokens, so the bearer of the later deletion is one it handed out
        // itself. The user ID makes the owner `account:user-1`, the name the tests use for saved
        // calls and ledger look-ups.
        const auto [access, refresh] = peer.issueSession();
        KestromSession signedIn = session(u"person@example.com"_s, u"user-1"_s, access);
        signedIn.refreshToken = refresh;
        signIn(signedIn);
        return access;
    }

    // Writes one record straight into the ledger row.
    void record(const QString &owner, Ledger::Phase phase, QStringList predecessors = {})
    {
        // The ledger functions marked Unlocked leave the locking to their caller. One hold covers
        // both the load and the write, so nobody else taking the lock can change the row in
        // between.
        std::lock_guard lock(Ledger::ledgerLock());
        const Ledger::LedgerLoad load = Ledger::loadLedgerUnlocked(*keychain);
        ASSERT_TRUE(load.ledger);
        // The change is made on a copy, because the write below takes the ledger as loaded as well
        // as the updated one.
        Ledger::Ledger updated = *load.ledger;
        Ledger::PersistedRecord entry;
        entry.ownerID = owner;
        entry.predecessorOwnerIDs = predecessors;
        entry.idempotencyKey = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        entry.phase = phase;
        // The two kinds of record carry different tokens. One that waits only for the local
        // clean-up gets a generated `cleanup:` token and no session proof; in the other phases it
        // holds a bearer and a 64-character proof for a request to the server.
        if (phase == Ledger::Phase::localCleanupPending) {
            entry.replayToken = u"cleanup:"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        } else {
            entry.replayToken = u"old-bearer"_s;
            entry.sessionProof = QString(64, u'a');
        }
        updated.recordsByOwnerDigest.insert(Ledger::ownerDigest(owner), entry);
        ASSERT_TRUE(Ledger::writeLedgerUnlocked(*load.ledger, updated, *keychain));
    }
    bool ledgerEmpty()
    {
        // A ledger that fails to load counts as not empty, so a test waiting for the clean-up does
        // not mistake an unreadable row for a finished one.
        const Ledger::RecordsLoad load = Ledger::allRecords(*keychain);
        return load.records && load.records->isEmpty();
    }
    // Runs the event loop until `done` holds (or a generous guard passes).
    template<typename F> bool pumpUntil(F done)
    {
        // The condition is checked before any event runs and once more after the loop, so one that
        // already holds returns at once and one that comes true just as the ten seconds run out
        // still counts.
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // Declared ahead of the three stores, whose initialisers read its path.
    TempHome home;
    AccountServicePeer peer;
    UserDefaults defaults = UserDefaults::inMemory();
    NotificationCenter center;
    // The fixture keeps its own share, so the rows survive store.reset() and the next store finds
    // them.
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    // The store's keychain when not `keychain` itself.
    std::shared_ptr<KeychainStore> credentialStore;
    std::shared_ptr<SessionStore> sessions = std::make_shared<SessionStore>(home.dataHome() + u"/Sessions"_s);
    std::shared_ptr<const ChatArchiveStore> chats
        = std::make_shared<const ChatArchiveStore>(home.dataHome() + u"/ChatArchive"_s);
    std::shared_ptr<const ImportBatchStore> batches
        = std::make_shared<const ImportBatchStore>(home.dataHome() + u"/Imports"_s);
    // The bool tells the provider whether the refresh is forced.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext, bool)> tokenProvider;
    // The last member, so even without TearDown it would be destroyed before the members it uses,
    // such as `center`, which it holds by pointer.
    std::unique_ptr<AppState> store;
};

} // namespace

// Goes through three sign-in states: signed out has neither an owner nor anything to refresh, a
// user ID gives an owner, and an email alone gives no owner but asks for a refresh.
TEST_F(AppStateAccountDeletion, theOwnerToDeleteIsTheTrimmedUserIDAndAnEmailOnlySessionNeedsARefresh)
{
    makeStore();
    EXPECT_FALSE(deletion().currentAccountDeletionOwnerID());
    EXPECT_FALSE(deletion().accountDeletionIdentityRefreshRequired());

    // The white space around the ID must not reach the owner: `"  u-1 \n"` becomes `account:u-1`.
    // Untrimmed, it would name an owner that matches no record or saved call.
    signIn(session(u"ana@x.io"_s, u"  u-1 \n"_s));
    EXPECT_EQ(deletion().currentAccountDeletionOwnerID(), u"account:u-1"_s);
    EXPECT_FALSE(deletion().accountDeletionIdentityRefreshRequired());

    signIn(session(u"ana@x.io"_s, std::nullopt));
    EXPECT_FALSE(deletion().currentAccountDeletionOwnerID());
    EXPECT_TRUE(deletion().accountDeletionIdentityRefreshRequired());
    // A refused capture gives its reason in `lastError` and leaves the progress flag down; a flag
    // left up would turn away the next attempt too.
    EXPECT_FALSE(deletion().captureAccountDeletionRequest());
    EXPECT_EQ(store->contextState().lastError.value(), u"Refresh your sign-in before deleting the account."_s);
    EXPECT_FALSE(store->contextState().accountDeletionInProgress.value());
}

// Meets the reasons for refusal one at a time, each with its own message, then captures
// successfully and checks who may lower the barrier that the capture raised.
TEST_F(AppStateAccountDeletion, captureRefusesWhileBusyOrBlockedAndHoldsTheBarrierOnce)
{
    makeStore();
    signIn(session(u"ana@x.io"_s, u"u-1"_s));

    // A paused recording still counts as a current call, so it blocks the deletion although
    // nothing is being recorded at that moment.
    appstate::StoreTestSeam::setStatus(*store, appstate::RecordingStatus::paused);
    EXPECT_FALSE(deletion().captureAccountDeletionRequest());
    EXPECT_EQ(store->contextState().lastError.value(), u"Stop the current call before deleting this account."_s);
    appstate::StoreTestSeam::setStatus(*store, appstate::RecordingStatus::idle);

    // A deletion migrated to a successor identity is finished there.
    record(u"account:u-2"_s, Ledger::Phase::prepared, { u"account:u-1"_s });
    // The record is filed under `account:u-2`, yet the signed-in `account:u-1` is blocked because
    // it is listed there as a predecessor. Looking up the signed-in owner's own record alone would
    // miss this.
    EXPECT_FALSE(deletion().captureAccountDeletionRequest());
    EXPECT_EQ(store->contextState().lastError.value(), u"Finish refreshing this account before deleting it."_s);

    // A ledger that cannot be read blocks with its own text.
    keychain->failOperation(InMemoryKeychainStore::Operation::accounts);
    // The failure is injected into the keychain's listing of accounts. It has to surface as an
    // unavailable ledger; read as an empty one, it would let a deletion start in ignorance of
    // earlier records.
    EXPECT_FALSE(deletion().captureAccountDeletionRequest());
    EXPECT_EQ(store->contextState().lastError.value(), Ledger::unavailableMessage());
    keychain->clearFailures();

    // `account:u-3` appears in no record, neither as owner nor as predecessor, so the u-2 record
    // still in the ledger does not block it.
    signIn(session(u"bo@x.io"_s, u"u-3"_s));
    const auto first = deletion().captureAccountDeletionRequest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ownerID, u"account:u-3"_s);
    EXPECT_TRUE(store->contextState().accountDeletionInProgress.value());
    EXPECT_TRUE(deletion().accountDeletionRequestIsCurrent(*first));
    EXPECT_FALSE(deletion().captureAccountDeletionRequest());
    EXPECT_EQ(store->contextState().lastError.value(), u"Account deletion is already in progress."_s);

    // A stale finish leaves the barrier; an account change retires it and the recovery with it.
    appstate::AccountDeletionRequest stale = *first;
    // Only the operation ID differs from the captured request, and that is enough to make the
    // finish do nothing: the barrier belongs to the operation that raised it.
    stale.operationID = QUuid::createUuid();
    deletion().finishAccountDeletionRequest(stale);
    EXPECT_TRUE(store->contextState().accountDeletionInProgress.value());
    deletion().retireAccountDeletionBarrierIfAccountChanged();
    EXPECT_TRUE(store->contextState().accountDeletionInProgress.value()) << "the account did not change";
    // Read beforehand because the retirement has to move the revision on by exactly one. A
    // recovery pass carrying the older number then counts as superseded.
    const quint64 revision = deletion().accountDeletionRecoveryRevision();
    signIn(session(u"cy@x.io"_s, u"u-4"_s));
    EXPECT_FALSE(deletion().accountDeletionRequestIsCurrent(*first));
    deletion().retireAccountDeletionBarrierIfAccountChanged();
    EXPECT_FALSE(store->contextState().accountDeletionInProgress.value());
    EXPECT_EQ(deletion().accountDeletionRecoveryRevision(), revision + 1);
    EXPECT_FALSE(deletion().recoveryRunning());
}

// Follows an email-only sign-in through the whole path: capture a refresh request, force a token
// refresh, then capture the deletion with the user ID that the refresh brought.
TEST_F(AppStateAccountDeletion, anEmailOnlySessionRefreshesItsIdentityBeforeItCanBeDeleted)
{
    int refreshes = 0;
    // A coroutine reads its captures through the lambda object, so the copy held by the store has
    // to outlive each call it starts.
    tokenProvider = [&](TaskContext, bool force) -> QCoro::Task<std::optional<QString>> {
        EXPECT_TRUE(force);
        ++refreshes;
        // The forced refresh replaces the session and keeps its lifecycle.
        const Config::KestromSessionSnapshot before = Config::kestromSessionSnapshot();
        // Starts from the cached session, so the email, the refresh token and the expiry carry
        // over and only the access token and the user ID change.
        KestromSession refreshed = *before.session;
        refreshed.accessToken = u"tok-2"_s;
        refreshed.userID = u"u-1"_s;
        // The session and revision read before are handed back along with the new session, which
        // ties the refresh to the sign-in it began from instead of starting another one.
        Config::credentialCache().acceptKestromSessionRefresh(refreshed, *before.session, before.revision);
        co_return std::optional<QString>(u"tok-2"_s);
    };
    makeStore();
    signIn(session(u"Ana@x.io"_s, std::nullopt));

    const auto request = deletion().captureAccountDeletionIdentityRefreshRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(store->contextState().accountDeletionIdentityRefreshInProgress.value());
    EXPECT_FALSE(deletion().captureAccountDeletionIdentityRefreshRequest()) << "one refresh at a time";
    EXPECT_TRUE(runAsync(deletion().refreshAccountIdentityForDeletion(store->lifetime(), *request)));
    EXPECT_EQ(refreshes, 1);
    // The flag has to drop once the refresh ends, since a raised flag is what refuses a second
    // refresh.
    EXPECT_FALSE(store->contextState().accountDeletionIdentityRefreshInProgress.value());
    EXPECT_FALSE(store->contextState().lastError.value());

    // The owner comes from the user ID now in the cached session, so the deletion that an
    // email-only session was denied can be captured without signing in again.
    const auto deletionRequest = deletion().captureAccountDeletionRequest();
    ASSERT_TRUE(deletionRequest);
    EXPECT_EQ(deletionRequest->ownerID, u"account:u-1"_s);
}

TEST_F(AppStateAccountDeletion, anIdentityRefreshThatYieldsNoUserIDOrStartsStaleSaysSoOrNothing)
{
    // Hands back a token but leaves the cached session without a user ID. The refresh therefore
    // works as a token fetch and still fails as an identity check, which is what the message
    // reports.
    tokenProvider = [](TaskContext, bool) -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(u"tok-1"_s);
    };
    makeStore();
    signIn(session(u"ana@x.io"_s, std::nullopt));
    auto request = deletion().captureAccountDeletionIdentityRefreshRequest();
    ASSERT_TRUE(request);
    EXPECT_FALSE(runAsync(deletion().refreshAccountIdentityForDeletion(store->lifetime(), *request)));
    EXPECT_EQ(store->contextState().lastError.value(),
        u"Couldn't verify this account's stable identity. Check your connection and try refreshing sign-in again."_s);

    // The session moved since the capture: no refresh, no message.
    appstate::StoreTestSeam::setLastError(*store, std::nullopt);
    // That this capture succeeds shows the failed refresh lowered its flag. The old message was
    // cleared just before, so the null check at the end proves that the stale run stayed silent.
    request = deletion().captureAccountDeletionIdentityRefreshRequest();
    ASSERT_TRUE(request);
    // The email is the same and there is still no user ID, but the session has been replaced since
    // the capture, and that alone makes the request stale.
    signIn(session(u"ana@x.io"_s, std::nullopt, u"tok-9"_s));
    EXPECT_FALSE(runAsync(deletion().refreshAccountIdentityForDeletion(store->lifetime(), *request)));
    EXPECT_FALSE(store->contextState().lastError.value());
    EXPECT_FALSE(store->contextState().accountDeletionIdentityRefreshInProgress.value());
}

// The record says that only the local clean-up is left, so the pass needs no server. It has to
// hand the account's data to `local-device`, drop its per-account settings and then remove the
// record.
TEST_F(AppStateAccountDeletion, theRecoveryFinishesAnInterruptedCleanupAndKeepsTheAccountsDataOnThisComputer)
{
    const QString owner = u"account:u-1"_s;
    const QString predecessor = u"account:email:ana@x.io"_s;
    // Four calls for four cases: one of the owner's, one under the older email-based owner, one
    // the user had already deleted, and one of another account that must stay untouched.
    const SavedSession mine = call(owner);
    const SavedSession earlier = call(predecessor);
    const SavedSession deletedBefore = call(owner);
    const SavedSession theirs = call(u"account:u-2"_s);
    for (const SavedSession &saved : { mine, earlier, deletedBefore, theirs })
        sessions->save(saved);
    // Only the outbox knows of this deletion; the file saved above is still on disk. The clean-up
    // has to consult the outbox, or it would bring a deleted call back as one of this computer's.
    ASSERT_TRUE(MeetingDeletionOutbox::enqueueLocalDeletion({ deletedBefore.id }, owner, false, defaults));

    ChatArchiveEntry chat;
    chat.id = u"conv-1"_s;
    chat.source = u"claude"_s;
    chat.ownerAccountID = owner;
    chat.title = u"Planning"_s;
    chat.importedAt = QDateTime::currentDateTimeUtc();
    chat.turns = { ChatArchiveEntry::Turn { u"person"_s, u"hello"_s } };
    chats->add({ chat });
    HistoryImportBatch batch;
    batch.id = QUuid::createUuid();
    batch.tool = u"otter"_s;
    batch.ownerAccountID = owner;
    batch.startedAt = QDateTime::currentDateTimeUtc();
    batch.createdSessionIDs = { mine.id };
    // The snapshot embeds a whole call with an owner of its own, so changing the batch's owner
    // alone would leave the predecessor's name inside it.
    batch.mergedSnapshots = { earlier };
    batches->save(batch);

    // From here on come settings stored under keys made from the owner: declined suggestions,
    // granted files and the sync switch. Unlike the calls and chats, these are expected to be gone
    // afterwards.
    const QString declined = *RejectedContextSuggestions::key(owner);
    defaults.setStringList(declined, { u"a"_s });
    GoogleFileGrantStore::record({ { GoogleService::docs, u"doc-1"_s } }, owner, defaults);
    // The key holds the owner in its encoded form, so the test has to build it the same way to
    // find the entry.
    const QString syncKey = u"sync.meetingsToAccount.owner."_s + *MeetingDeletionOutbox::encodedOwner(owner);
    defaults.setBool(syncKey, true);
    // Written before makeStore(), so the pass started at launch finds it. Naming the predecessor
    // is what brings `earlier` into this clean-up.
    record(owner, Ledger::Phase::localCleanupPending, { predecessor });

    // Signed out, as after a crash between the server's answer and the clean-up.
    makeStore();
    // The checks below start as soon as the ledger is empty, so they rely on the record being
    // removed after the data has been moved. That order also lets a pass cut short be taken up
    // again at the next launch.
    ASSERT_TRUE(pumpUntil([&] { return ledgerEmpty(); })) << "the launch's recovery pass cleans up";

    // The load names the owner that asks, so finding the call as `local-device` shows its owner
    // was rewritten, not merely that its file exists.
    EXPECT_EQ(sessions->load(mine.id, u"local-device"_s).has_value(), true);
    EXPECT_EQ(sessions->load(earlier.id, u"local-device"_s).has_value(), true) << "predecessor owners too";
    // Looks at the file itself, because a load under one owner could miss a call that lives on
    // under another.
    EXPECT_FALSE(QFile::exists(sessions->fileOf(deletedBefore.id))) << "a call deleted before is not kept";
    EXPECT_TRUE(sessions->load(theirs.id, u"account:u-2"_s)) << "another account's call stays its own";
    EXPECT_TRUE(chats->list(owner).isEmpty());
    ASSERT_EQ(chats->list(u"local-device"_s).size(), 1);
    EXPECT_EQ(chats->load(u"conv-1"_s, u"local-device"_s)->turns.size(), 1);
    ASSERT_EQ(batches->list(u"local-device"_s).size(), 1);
    EXPECT_EQ(batches->list(u"local-device"_s).first().mergedSnapshots.first().ownerAccountID, u"local-device"_s);
    EXPECT_FALSE(defaults.contains(declined));
    EXPECT_FALSE(defaults.contains(*GoogleFileGrantStore::key(owner))) << "nor the files it granted";
    EXPECT_FALSE(defaults.contains(syncKey));
    EXPECT_FALSE(store->contextState().lastError.value());
}

// Here the account is still signed in, so finishing the clean-up would mean signing it out. The
// recovery pass declines and leaves the record for later; after the sign-out a new pass completes
// it.
TEST_F(AppStateAccountDeletion, theRecoveryNeverSignsTheDeletedAccountOutAndAStalePassDoesNothing)
{
    const QString owner = u"account:u-1"_s;
    const SavedSession mine = call(owner);
    sessions->save(mine);
    record(owner, Ledger::Phase::localCleanupPending);
    signIn(session(u"ana@x.io"_s, u"u-1"_s));
    makeStore();
    // Waits for the pass to end instead of for an empty ledger. A finished pass with its record
    // still in place means it gave up and is not just slow.
    ASSERT_TRUE(pumpUntil([&] { return !deletion().recoveryRunning(); }));
    EXPECT_FALSE(ledgerEmpty()) << "only the settings' deletion run signs an account out";
    EXPECT_TRUE(Config::kestromSessionSnapshot().session);
    // The call still loads under its old owner, so the check on the session comes before the first
    // change to the data. The other order would leave a signed-in account without its calls.
    EXPECT_TRUE(sessions->load(mine.id, owner)) << "nothing changed before the sign-out was refused";

    // A pass superseded by a newer scheduling stops without effect.
    Config::credentialCache().setKestromSession(std::nullopt);
    // Read before the new scheduling, so the pass run by hand below carries an outdated number and
    // has to stop, leaving the work to the newer one.
    const quint64 stale = deletion().accountDeletionRecoveryRevision();
    deletion().scheduleAccountDeletionCleanupRecovery();
    runAsync(deletion().reconcileAccountDeletionLocalCleanup(store->lifetime(), stale));
    ASSERT_TRUE(pumpUntil([&] { return ledgerEmpty(); })) << "the newer pass cleans up";
}

// The migrations form the chain c to b to a, with d going straight to a. Starting from a, one step
// back finds only b and d; c turns up only when b is followed in turn.
TEST_F(AppStateAccountDeletion, cleanupOwnersFollowOutboxMigrationsTransitively)
{
    makeStore();
    const QString a = u"account:a"_s, b = u"account:b"_s, c = u"account:c"_s, d = u"account:d"_s;
    ASSERT_TRUE(MeetingDeletionOutbox::migrateOwnerState(c, b, defaults));
    ASSERT_TRUE(MeetingDeletionOutbox::migrateOwnerState(b, a, defaults));
    ASSERT_TRUE(MeetingDeletionOutbox::migrateOwnerState(d, a, defaults));
    // Nothing but the owner is filled in, so b, c and d have to come from the migrations recorded
    // in the outbox.
    Ledger::RecordSnapshot snapshot;
    snapshot.attempt.ownerID = a;
    EXPECT_EQ(deletion().accountDeletionCleanupOwnerIDs(snapshot), (QSet<QString> { a, b, c, d }));
}

TEST_F(AppStateAccountDeletion, aConfirmedDeletionSignsOutAndKeepsTheCallsOnThisComputer)
{
    // Over the system keychain with no connector manager running, as in the app: there are no
    // connected-app tokens to retire, so the clean-up finishes.
    credentialStore = std::make_shared<SystemStandIn>(keychain);
    const QString access = signInAtPeer();
    defaults.setString(u"account.knownAccountEmail"_s, u"Person@Example.com"_s);
    const SavedSession mine = call(u"account:user-1"_s);
    sessions->save(mine);
    makeStore();

    const auto request = deletion().captureAccountDeletionRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(runAsync(deletion().deleteAccount(store->lifetime(), *request)));

    EXPECT_TRUE(peer.accountDeleted());
    const QList<RecordedRequest> sent = peer.requests("/auth/account");
    // An answered deletion is sent once. The bearer checked below is the token from
    // signInAtPeer(), which shows that the request went out under the captured account's own
    // session.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + access.toUtf8());
    EXPECT_TRUE(ledgerEmpty());
    EXPECT_FALSE(Config::kestromSessionSnapshot().session) << "signed out on this computer";
    EXPECT_FALSE(defaults.contains(u"account.knownAccountEmail"_s));
    EXPECT_TRUE(sessions->load(mine.id, u"local-device"_s)) << "the call is this computer's now";
    EXPECT_FALSE(store->contextState().lastError.value());
    EXPECT_FALSE(store->contextState().accountDeletionInProgress.value());
    // Success has to release both guards, the barrier and the list of owners in flight, since
    // either one left behind would refuse a later deletion.
    EXPECT_TRUE(deletion().inFlightAccountDeletionSubjects().isEmpty());
    EXPECT_FALSE(deletion().currentAccountDeletionOwnerID());
}

// A lost answer leaves it unknown whether the server acted. The run therefore keeps its record,
// and the next one repeats the same request so that the server can recognise it.
TEST_F(AppStateAccountDeletion, aDeletionWithoutAnAnswerIsReplayedUnderItsKeyAndBearer)
{
    signInAtPeer();
    makeStore();
    // The network layer repeats an idempotent request once on a closed connection: close both.
    peer.enqueue("DELETE", "/auth/account", Response::closeWithoutResponse());
    peer.enqueue("DELETE", "/auth/account", Response::closeWithoutResponse());

    // This one run uses up both queued answers. With a single one queued, the network layer's own
    // repeat would get the peer's ordinary answer and the run would succeed.
    auto request = deletion().captureAccountDeletionRequest();
    ASSERT_TRUE(request);
    EXPECT_FALSE(runAsync(deletion().deleteAccount(store->lifetime(), *request)));
    ASSERT_TRUE(store->contextState().lastError.value());
    EXPECT_TRUE(store->contextState().lastError.value()->startsWith(u"Account deletion failed: "_s));
    // The record is kept as ambiguous, not dropped, because it holds the key that a replay needs.
    // The copy read here is compared with the replayed requests further down.
    const Ledger::StateLoad state = Ledger::loadState(u"account:user-1"_s, *keychain);
    ASSERT_EQ(state.kind, Ledger::StateLoad::ambiguous) << "the request may have arrived";
    EXPECT_TRUE(Config::kestromSessionSnapshot().session) << "a failed run never signs out";
    EXPECT_FALSE(peer.accountDeleted());

    // The next run repeats the identical request, without asking for a token again.
    int tokenAsks = 0;
    // Gives no token at all, so a run that depended on asking could not go on. The count of zero
    // shows that the bearer came from the stored record.
    tokenProvider = [&](TaskContext, bool) -> QCoro::Task<std::optional<QString>> {
        ++tokenAsks;
        co_return std::nullopt;
    };
    // Imitates a relaunch: nothing held by the old store carries over, so the replay has to find
    // its key, bearer and proof in the ledger. Building again also hands over the new provider.
    store.reset();
    makeStore();
    request = deletion().captureAccountDeletionRequest();
    ASSERT_TRUE(request);
    EXPECT_TRUE(runAsync(deletion().deleteAccount(store->lifetime(), *request)));
    EXPECT_EQ(tokenAsks, 0);
    const QList<RecordedRequest> sent = peer.requests("/auth/account");
    // A lower bound, since the network layer may add a repeat of its own to the requests of the
    // two runs.
    ASSERT_GE(sent.size(), 2);
    for (const RecordedRequest &repeat : sent) {
        EXPECT_EQ(QString::fromUtf8(repeat.header("Idempotency-Key")), state.attempt->idempotencyKey);
        EXPECT_EQ(repeat.header("Authorization"), sent[0].header("Authorization"));
        EXPECT_EQ(repeat.header("Account-Deletion-Session-Proof"), sent[0].header("Account-Deletion-Session-Proof"));
    }
    EXPECT_TRUE(peer.accountDeleted());
    EXPECT_TRUE(ledgerEmpty());
}

// The barrier belongs to a captured request, while the guard tested here belongs to the owner:
// even the same valid request cannot be run twice at once.
TEST_F(AppStateAccountDeletion, aSecondRunForTheSameOwnerWaitsForTheFirst)
{
    signInAtPeer();
    makeStore();
    // Holding the answer keeps the first run suspended after its request has gone out, which is
    // the moment the second run has to find it in flight.
    peer.setHoldAnswers(true);
    const auto request = deletion().captureAccountDeletionRequest();
    ASSERT_TRUE(request);
    // The request is copied into the lambda, because the coroutine goes on after this statement.
    // The task is bound to the store's lifetime.
    auto first = async::spawn(store->lifetime(), [this, request = *request](TaskContext context) -> QCoro::Task<bool> {
        co_return co_await deletion().deleteAccount(context, request);
    });
    // Starting the second run before the request has arrived would test a different moment, so the
    // loop runs until the peer has counted it.
    ASSERT_TRUE(pumpUntil([&] { return peer.requestCount("/auth/account") == 1; }));
    EXPECT_FALSE(runAsync(deletion().deleteAccount(store->lifetime(), *request)));
    EXPECT_EQ(store->contextState().lastError.value(),
        u"Account deletion is still finishing for this account. Wait, then try again."_s);
    peer.server().releaseHeldParts();
    ASSERT_TRUE(pumpUntil([&] { return first.isFinished(); }));
    // False does not mean a failed deletion here, as the peer did delete the account. The first
    // run no longer holds the barrier when its answer arrives, so it does not report success.
    EXPECT_FALSE(runAsync(first.value())) << "the second run released the first one's barrier";
    EXPECT_TRUE(peer.accountDeleted());
}

TEST_F(AppStateAccountDeletion, aDamagedDeletionRecordIsResetOnlyAfterConfirmation)
{
    // Put into the ledger's row before the store exists, so both the capture and the launch meet a
    // row that does not parse.
    keychain->set("{not json", Ledger::rowKey());
    signIn(session(u"ana@x.io"_s, u"u-1"_s));
    makeStore();
    EXPECT_FALSE(deletion().captureAccountDeletionRequest());
    EXPECT_EQ(store->contextState().lastError.value(), Ledger::unavailableMessage());
    // The damage is published some time after launch, so the test has to run the event loop,
    // whereas the capture above notices the bad row at once.
    ASSERT_TRUE(pumpUntil([&] { return deletion().deletionLedgerDamaged().value(); }));
    EXPECT_TRUE(keychain->read(Ledger::rowKey()).isFound()) << "nothing is removed without the user";

    // This call stands for the user's confirmation. It clears the row, the damage flag and the
    // message, after which a deletion can be captured again.
    deletion().resetDamagedDeletionLedger();
    ASSERT_TRUE(pumpUntil([&] { return !deletion().deletionLedgerDamaged().value(); }));
    EXPECT_FALSE(store->contextState().lastError.value());
    EXPECT_TRUE(deletion().captureAccountDeletionRequest());
}

} // namespace VELMORA_UNITY_ID

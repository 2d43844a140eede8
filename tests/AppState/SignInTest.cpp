/*
 * Drives the store's account sign-in, sign-out and session expiry against a peer that plays the
 * account service, and checks what was sent, what the store's state shows and what the keychain
 * keeps. A code has to be requested before it can be verified, because the request leaves the
 * address pending and the verification picks it up from there. The store, the tests and the peer
 * share the keychain, the notification center and the request log, so a test can make a keychain
 * operation fail or announce an expiry from outside. Work that goes on after a call returns is
 * awaited with waitUntil, or given a turn with processEvents, before it is checked.
 */
#include "AppState/SignIn/SignIn.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AccountSession/AccountSession.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppStateTestFixture.h"
#include "Config/ConfigKeys.h"
#include "Config/KestromSessionPersistence.h"
#include "Integrations/KestromSessionNotifications.h"
#include "Platform/Async.h"
#include "support/AccountServicePeer.h"
#include "support/RunAsync.h"

#include <qcoro/qcorotimer.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using appstate::AccountDeletionAttempt;
using appstate::RecordingStatus;

namespace {

// A store that signs in against the account service on a loopback peer, with a keychain and a
// session persistence of its own.
class SignInStore : public StoreFixture
{
protected:
    // The members declared below are constructed before this body runs, so build() can already
    // hand out the peer's URL, the center and the keychain.
    SignInStore() { build(); }
    // The store holds a pointer to center and a callback over this fixture. Members of this class
    // are destroyed before those of the base, so the store has to go first.
    ~SignInStore() override { state.reset(); }

    void build()
    {
        AppStateDependencies dependencies;
        dependencies.defaults = UserDefaults::inMemory();
        // The tests keep hold of this same keychain object, which lets them read its row directly
        // or make a removal fail.
        dependencies.credentialStore = storeKeychain;
        dependencies.kestromSessionPersistence = persistence;
        dependencies.notificationCenter = &center;
        dependencies.signInClient = std::make_shared<const appstate::SignInClient>(
            appstate::accountSignInClient(KestromAuth::Backend { .baseURL = peer.baseURL() }));
        // The answer is read when the store asks, not when the store is built, so a test can
        // change deletionAttempt at any time. The owner of each query is recorded as well.
        dependencies.accountDeletionAttemptCheck = [this](const QString &owner) {
            checkedOwners.append(owner);
            return deletionAttempt;
        };
        rebuildStore(std::move(dependencies));
    }
    appstate::SignIn &signIn() { return state->signIn(); }
    const AppStateContextState &context() const { return state->contextState(); }
    void run(QCoro::Task<void> task) { runAsync(std::move(task)); }
    // The e-mail code road, start to end.
    void signInByCode()
    {
        // The verification below takes no address: it uses the one this request left pending, so
        // the two cannot be swapped.
        run(signIn().requestSignInCode(state->lifetime(), u"person@example.com"_s));
        run(signIn().verifySignIn(state->lifetime(), u"123456"_s));
        // A failed ASSERT_TRUE returns from this helper only; the calling test records the failure
        // and runs on.
        ASSERT_TRUE(context().kestromConnected.value());
    }
    // Plays the stopping of a call: the task polls the flag every millisecond and sets the status
    // to idle only once the test has set it. The flag is shared, so the test and the task both
    // keep it alive.
    TaskHandle<void> heldStop(const std::shared_ptr<bool> &release)
    {
        return async::spawn(state->lifetime(), [this, release](TaskContext) -> QCoro::Task<void> {
            while (!*release)
                co_await QCoro::sleepFor(1ms);
            seam::setStatus(*state, RecordingStatus::idle);
        });
    }

    AccountServicePeer peer;
    NotificationCenter center;
    std::shared_ptr<InMemoryKeychainStore> storeKeychain = std::make_shared<InMemoryKeychainStore>();
    AccountDeletionAttempt deletionAttempt = AccountDeletionAttempt::none;
    QStringList checkedOwners;
};

} // namespace

TEST_F(SignInStore, theEmailCodeRoadSendsTheCleanedAddressAndAppliesTheVerifiedSession)
{
    // Trimming leaves nothing of this address, so none becomes pending and the verification that
    // follows has nothing to send either. The count of zero covers both calls.
    run(signIn().requestSignInCode(state->lifetime(), u" \n"_s));
    run(signIn().verifySignIn(state->lifetime(), u"123456"_s));
    EXPECT_EQ(peer.requestCount(), 0) << "no address, and no code requested";

    // The address is trimmed and lower-cased before it is sent, and the cleaned form is also the
    // one kept as pending.
    run(signIn().requestSignInCode(state->lifetime(), u"  Person@Example.COM \n"_s));
    ASSERT_EQ(peer.requestCount("/auth/email/start"), 1);
    EXPECT_EQ(AccountServicePeer::stringBody(peer.requests("/auth/email/start")[0]),
        (AccountServicePeer::Body { { u"email"_s, u"person@example.com"_s } }));
    EXPECT_EQ(context().pendingAuthEmail.value(), u"person@example.com"_s);
    EXPECT_FALSE(context().authWorking.value());

    run(signIn().verifySignIn(state->lifetime(), u"   "_s));
    EXPECT_EQ(peer.requestCount("/auth/email/verify"), 0);
    // A refused code sets the error but keeps the pending address, so another code can be tried
    // without a new request.
    run(signIn().verifySignIn(state->lifetime(), u"000000"_s));
    EXPECT_EQ(context().lastError.value(), u"That code is incorrect or has expired."_s);
    EXPECT_FALSE(context().kestromConnected.value());
    EXPECT_EQ(context().pendingAuthEmail.value(), u"person@example.com"_s) << "the code step stays";
    EXPECT_FALSE(context().authWorking.value());

    run(signIn().verifySignIn(state->lifetime(), u" 123456 "_s));
    // The refused attempt is in the peer's log too, so the accepted one is the last entry.
    EXPECT_EQ(AccountServicePeer::stringBody(peer.requests("/auth/email/verify").last()),
        (AccountServicePeer::Body { { u"email"_s, u"person@example.com"_s }, { u"code"_s, u"123456"_s } }));
    EXPECT_TRUE(context().kestromConnected.value());
    EXPECT_EQ(context().kestromEmail.value(), u"person@example.com"_s);
    EXPECT_FALSE(context().pendingAuthEmail.value());
    EXPECT_FALSE(context().lastError.value());
    EXPECT_FALSE(context().authWorking.value());
    // A verified session has to reach two places: the snapshot read here and the keychain row
    // loaded below.
    const auto cached = Config::kestromSessionSnapshot().session;
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->accessToken, peer.issuedAccessTokens().last());
    EXPECT_EQ(persistence->load(*storeKeychain).kind, KestromSessionLoadResult::session) << "stored in the keychain";
}

TEST_F(SignInStore, aSecondCodeRequestWhileOneRunsIsIgnored)
{
    // Held answers keep the first request open for as long as the test needs, so the second one
    // certainly meets it in progress.
    peer.setHoldAnswers(true);
    auto first = async::spawn(state->lifetime(), [this](TaskContext context) -> QCoro::Task<void> {
        co_await signIn().requestSignInCode(context, u"a@example.com"_s);
    });
    ASSERT_TRUE(waitUntil([&] { return peer.requestCount() == 1; }));
    EXPECT_TRUE(context().authWorking.value());
    // This returns while the peer still holds its answers, so the second call is not waiting for a
    // reply.
    run(signIn().requestSignInCode(state->lifetime(), u"b@example.com"_s));
    // Holding is switched off before the release, so an answer made after the release is not held
    // again.
    peer.setHoldAnswers(false);
    peer.server().releaseHeldParts();
    runAsync(first.value());
    EXPECT_EQ(peer.requestCount("/auth/email/start"), 1);
    EXPECT_EQ(context().pendingAuthEmail.value(), u"a@example.com"_s);
}

TEST_F(SignInStore, signOutRetiresTheGenerationFirstSoARowWhoseDeleteFailedNeverLoadsAgain)
{
    signInByCode();
    // Copied now because signing out clears the snapshot, and the logout request is compared with
    // this token later.
    const QString refreshToken = Config::kestromSessionSnapshot().session->refreshToken;
    ASSERT_TRUE(state->userDefaults().string(Config::Keys::lastSignedInEmail));
    // With the removal made to fail, the row outlives the sign-out, and only the retired
    // generation can keep it from loading.
    storeKeychain->failOperation(InMemoryKeychainStore::Operation::remove, KestromSessionPersistence::rowKey());
    state->userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
    seam::setMicrosoftConnected(*state, true);

    EXPECT_TRUE(signIn().signOutKestrom());
    EXPECT_FALSE(context().microsoftConnected.value()) << "the Microsoft grant was the account's";
    EXPECT_EQ(state->userDefaults().integer(u"microsoft.scopeVersion"_s), 0);
    state->userDefaults().removeObject(u"microsoft.scopeVersion"_s);
    // The deletion check runs once for this sign-out, with the signed-in account's owner ID, and
    // did not run during sign-in.
    EXPECT_EQ(checkedOwners, QStringList { u"account:user-1"_s });
    EXPECT_TRUE(storeKeychain->row(KestromSessionPersistence::rowKey())) << "the delete failed";
    // The row is still there, yet loading reports signed out: the presence of a row does not
    // decide whether it counts.
    EXPECT_EQ(persistence->load(*storeKeychain).kind, KestromSessionLoadResult::signedOut);
    EXPECT_FALSE(Config::kestromSessionSnapshot().session);
    EXPECT_FALSE(context().kestromConnected.value());
    EXPECT_FALSE(context().kestromEmail.value());
    EXPECT_FALSE(context().appliedAccountOwnerID);
    EXPECT_FALSE(state->userDefaults().string(Config::Keys::lastSignedInEmail));
    EXPECT_FALSE(state->callContext().signedOutNotice().value()) << "a voluntary sign-out shows no notice";
    // The backend session ends in the background; nobody waits for it.
    ASSERT_TRUE(waitUntil([&] { return peer.requestCount("/auth/logout") == 1; }));
    // The logout carries the token of the session that was already cleared locally, so it was
    // taken before the clearing.
    EXPECT_EQ(AccountServicePeer::stringBody(peer.requests("/auth/logout")[0]),
        (AccountServicePeer::Body { { u"refresh_token"_s, refreshToken } }));
    EXPECT_FALSE(peer.isRefreshTokenValid(refreshToken));

    // Signed out already: the state is reset again and no logout goes out.
    EXPECT_TRUE(signIn().signOutKestrom());
    // Gives queued work a turn, so a second logout would have a chance to show before the count is
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.requestCount("/auth/logout"), 1);
}

TEST_F(SignInStore, signOutIsRefusedWhileADeletionOrACallForbidsItAndNothingChanges)
{
    const QString callText = u"Stop the current call before signing out. Its transcript stays with this account."_s;
    // Each row has exactly one reason to refuse and sets all three inputs, so nothing carries over
    // from the row before.
    const struct
    {
        const char *name;
        bool deleting;
        RecordingStatus::Kind status;
        AccountDeletionAttempt attempt;
        QString text;
    } cases[] = {
        { "deletion running", true, RecordingStatus::idle, AccountDeletionAttempt::none,
            u"Account deletion is already in progress."_s },
        { "recording", false, RecordingStatus::recording, AccountDeletionAttempt::none, callText },
        { "paused", false, RecordingStatus::paused, AccountDeletionAttempt::none, callText },
        { "starting", false, RecordingStatus::starting, AccountDeletionAttempt::none, callText },
        { "stopping", false, RecordingStatus::stopping, AccountDeletionAttempt::none, callText },
        { "deletion unfinished", false, RecordingStatus::idle, AccountDeletionAttempt::pending,
            u"Account deletion is unfinished for this account. Reopen Settings and finish deletion before recording "
            u"or signing out."_s },
        { "ledger unreadable", false, RecordingStatus::idle, AccountDeletionAttempt::recordsUnavailable,
            u"Account deletion recovery is unavailable. Recording and sign-out are blocked for this account until "
            u"access to the keyring is restored."_s },
    };
    // One sign-in serves all rows. That works because a refusal leaves the connection and the
    // session in place, which is checked after each row.
    signInByCode();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        seam::setAccountDeletionInProgress(*state, c.deleting);
        seam::setStatus(*state, c.status);
        deletionAttempt = c.attempt;
        EXPECT_FALSE(signIn().signOutKestrom());
        EXPECT_EQ(context().lastError.value(), c.text);
        EXPECT_TRUE(context().kestromConnected.value());
        EXPECT_TRUE(Config::kestromSessionSnapshot().session);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.requestCount("/auth/logout"), 0);
}

TEST_F(SignInStore, anExpiryDuringACallFinishesOnceTheCallStoppedAndKeepsTheLastAddress)
{
    signInByCode();
    // The call is recording, belongs to the signed-in account and already has a stop task to wait
    // for, so the test decides when the call is over.
    seam::setStatus(*state, RecordingStatus::recording);
    seam::setCurrentSessionOwnerAccountID(*state, u"account:user-1"_s);
    auto release = std::make_shared<bool>(false);
    seam::setStopTask(*state, heldStop(release));
    // The rejected refresh has cleared the session; the expiry is announced.
    ASSERT_TRUE(Config::setKestromSession(std::nullopt, *storeKeychain, persistence));
    KestromSessionNotifications::postExpired(center);
    QCoreApplication::processEvents();
    // The held task only ever sets idle, so stopping comes from the handling of the expiry.
    EXPECT_EQ(state->recording().status().value(), RecordingStatus::stopping);
    EXPECT_TRUE(context().kestromConnected.value()) << "the call is stopped and saved first";

    *release = true;
    // The release lets the held task set idle, and only then does the expiry go on to disconnect
    // the account.
    ASSERT_TRUE(waitUntil([&] { return !context().kestromConnected.value(); }));
    seam::setStopTask(*state, std::nullopt);
    EXPECT_EQ(context().lastError.value(), u"Session expired — sign in again"_s);
    EXPECT_FALSE(context().kestromEmail.value());
    // The notice and the defaults keep the address although the connected e-mail is gone; a
    // voluntary sign-out removes the stored address and shows no notice.
    EXPECT_EQ(state->callContext().signedOutNotice().value(),
        (appstate::SignedOutNotice { appstate::SignedOutReason::expired, u"person@example.com"_s }));
    EXPECT_EQ(state->userDefaults().string(Config::Keys::lastSignedInEmail), u"person@example.com"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(peer.requestCount("/auth/logout"), 0) << "an expiry sends no logout";
}

} // namespace VELMORA_UNITY_ID

/*
 * Takes the account facade's sign-in steps through the whole chain: facade, store, sign-in client
 * and an HTTP peer that plays the account service. Each test starts a step, waits until its
 * callback has run or the state has changed, and then compares what the facade shows, what the
 * callback received and what the peer was sent. Keychain and defaults live in memory, but the
 * cached session is shared beyond the fixture and has to be cleared around every test.
 */
#include "Presentation/AccountFacade.h"

#include "AppState/AppState.h"
#include "AppState/SignIn/SignIn.h"
#include "AppState/StoreTestSeam.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/KestromSessionPersistence.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "support/AccountServicePeer.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The account facade over a store that signs in against the account service peer.
class AccountFacadeSignIn : public testing::Test
{
protected:
    AccountFacadeSignIn() { Config::credentialCache().setKestromSession(std::nullopt); }
    ~AccountFacadeSignIn() override
    {
        // The facade refers to the store, so it goes first. The cache is cleared last, so no
        // session is left there for the next test.
        facade.reset();
        store.reset();
        Config::credentialCache().setKestromSession(std::nullopt);
    }
    // Static because it runs inside a member initialiser, before the fixture is complete; all it
    // needs comes in as arguments.
    static AppStateDependencies dependencies(
        const QString &backend, std::shared_ptr<KeychainStore> keychain, NotificationCenter &center)
    {
        AppStateDependencies made;
        made.defaults = UserDefaults::inMemory();
        made.credentialStore = std::move(keychain);
        made.kestromSessionPersistence = std::make_shared<KestromSessionPersistence>(UserDefaults::inMemory());
        // Only a pointer is handed over, so the center must outlive the store. It is declared
        // earlier and is therefore destroyed later.
        made.notificationCenter = &center;
        made.signInClient = std::make_shared<const appstate::SignInClient>(
            appstate::accountSignInClient(KestromAuth::Backend { .baseURL = backend }));
        return made;
    }
    // What a sheet's step hands back.
    struct Outcome
    {
        // Tells a callback that has not run yet from one that reported a refusal; in both cases
        // applied is false.
        bool done = false;
        bool applied = false;
        QString error;
    };
    // The callback keeps a reference, so the Outcome must live until the step has finished.
    AccountFacade::SignInStepDone into(Outcome &outcome)
    {
        return [&outcome](bool applied, const QString &error) { outcome = { true, applied, error }; };
    }

    // The order of these members matters: the store's initialiser uses the peer, the keychain and
    // the center, and the facade's uses the store.
    TempHome home;
    AccountServicePeer peer;
    NotificationCenter center;
    std::shared_ptr<InMemoryKeychainStore> keychain = std::make_shared<InMemoryKeychainStore>();
    std::unique_ptr<AppState> store = std::make_unique<AppState>(dependencies(peer.baseURL(), keychain, center));
    std::unique_ptr<AccountFacade> facade = std::make_unique<AccountFacade>(*store);
};

} // namespace

TEST_F(AccountFacadeSignIn, theCodeCommandsShowTheirProgressAndEndSignedIn)
{
    QSignalSpy working(facade.get(), &AccountFacade::authWorkingChanged);
    // The leading space and the capitals are deliberate: the pending address must come back
    // trimmed and in lower case.
    facade->requestSignInCode(u" Person@Example.com"_s);
    ASSERT_TRUE(waitUntil([&] { return facade->pendingAuthEmail() == u"person@example.com"_s; }));
    EXPECT_FALSE(facade->authWorking());
    EXPECT_GE(working.count(), 1);

    // Going back forgets the pending address, so a code has to be requested again before
    // verifySignIn() is called.
    facade->cancelPendingCode();
    EXPECT_TRUE(facade->pendingAuthEmail().isEmpty()) << "Back shows at once";

    facade->requestSignInCode(u"person@example.com"_s);
    ASSERT_TRUE(waitUntil([&] { return !facade->pendingAuthEmail().isEmpty(); }));
    // Only a rise is checked later, not a fixed step, so a sign-in may advance the epoch more than
    // once.
    const int epoch = facade->sessionEpoch();
    facade->verifySignIn(u"123456"_s);
    ASSERT_TRUE(waitUntil([&] { return facade->signedIn(); }));
    EXPECT_EQ(facade->email(), u"person@example.com"_s);
    EXPECT_GT(facade->sessionEpoch(), epoch);
    EXPECT_TRUE(facade->pendingAuthEmail().isEmpty());

    EXPECT_TRUE(facade->signOut());
    EXPECT_FALSE(facade->signedIn()) << "sign-out answers with the new state";
}

TEST_F(AccountFacadeSignIn, thePasswordAndPhoneStepsHandBackTheirOutcome)
{
    Outcome wrong;
    facade->signInWithPassword(u"person@example.com"_s, u"not the one"_s, false, into(wrong));
    ASSERT_TRUE(waitUntil([&] { return wrong.done; }));
    EXPECT_FALSE(wrong.applied);
    EXPECT_EQ(wrong.error, u"Incorrect email or password."_s);
    EXPECT_FALSE(facade->signedIn());

    // Success is reported as an empty error, so the starting value must be something else to show
    // that the callback ran.
    QString codeError = u"unset"_s;
    facade->requestPhoneCode(u"+1 (555) 123-4567"_s, [&](const QString &error) { codeError = error; });
    ASSERT_TRUE(waitUntil([&] { return codeError != u"unset"_s; }));
    EXPECT_TRUE(codeError.isEmpty());
    // The whole body is compared, so an extra field would fail too. "+1 (555) 123-4567" must be
    // sent as "+15551234567".
    EXPECT_EQ(AccountServicePeer::stringBody(peer.requests("/auth/phone/start")[0]),
        (AccountServicePeer::Body { { u"phone"_s, u"+15551234567"_s } }));

    Outcome verified;
    // The number is spaced differently from the first request but must reach the peer in the same
    // form, or the code would not match its phone.
    facade->verifyPhone(u"+1 555 123 4567"_s, u"123456"_s, into(verified));
    ASSERT_TRUE(waitUntil([&] { return verified.done; }));
    EXPECT_TRUE(verified.applied);
    EXPECT_TRUE(verified.error.isEmpty());
    EXPECT_EQ(
        AccountServicePeer::stringBody(peer.requests("/auth/phone/verify")[0])->value(u"phone"_s), u"+15551234567"_s);
    // Waited for separately, because the callback may run before the facade shows the new state.
    ASSERT_TRUE(waitUntil([&] { return facade->signedIn(); }));

    // Refused while a deletion runs: the reason is the store's error.
    appstate::StoreTestSeam::setAccountDeletionInProgress(*store, true);
    EXPECT_FALSE(facade->signOut());
    EXPECT_EQ(store->contextState().lastError.value(), u"Account deletion is already in progress."_s);
    EXPECT_TRUE(facade->signedIn());
}

TEST_F(AccountFacadeSignIn, aStepThatOutlivesItsFacadeStillSignsInAndCallsNobody)
{
    bool called = false;
    facade->signInWithPassword(
        u"person@example.com"_s, u"correct horse"_s, false, [&](bool, const QString &) { called = true; });
    // Destroys the facade while its request is still under way. The store carries the sign-in to
    // its end, but the callback must die with the facade.
    facade.reset();
    // Read from the store, since there is no facade left to ask.
    ASSERT_TRUE(waitUntil([&] { return store->contextState().kestromConnected.value(); }));
    EXPECT_FALSE(called);
}

} // namespace VELMORA_UNITY_ID

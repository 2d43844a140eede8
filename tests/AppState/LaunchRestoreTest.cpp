/*
 * Plays application launches inside one process and checks what a new store takes back from the
 * keyring and the saved session. Most tests follow one path: storeEarlierRun or a browser connect
 * leaves rows behind, relaunch drops the store and the process-wide credential cache and builds a
 * new store over the same rows, and load applies them. The suites build on each other by
 * overriding adjust, which swaps in a scripted revoker, a GoogleAuth driven by a scripted browser,
 * or the real keyring. Most outcomes arrive asynchronously, so tests poll with waitUntil before
 * checking. The store has to be destroyed before the browser, clock and recorders that its
 * callbacks use.
 */
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "Config/ConfigKeys.h"
#include "GoogleSignInAtThePeer.h"
#include "GoogleWorkspaceTestSupport.h"
#include "Integrations/GoogleAuth.h"
#include "Net/DomainError.h"
#include "Platform/PlatformWording.h"
#include "support/ExclusiveKeyring.h"
#include "support/RedirectBrowser.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QThread>
#include <QUrlQuery>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

// The fixture's keychain as the relaunched store sees it, counting the grant reads and the threads
// they ran on; `holdGrantRead` keeps the read of the grant waiting (after it read the row) until released.
class WatchedKeychain final : public KeychainStore
{
public:
    // The copy has to share its rows and failure settings with the fixture's `keychain`. Tests
    // call failOperation on `keychain` after a relaunch, and read back with row() what the store
    // wrote through this wrapper.
    explicit WatchedKeychain(InMemoryKeychainStore rows)
        : m_rows(std::move(rows))
    { }

    // The row is fetched before the wait, so a held read returns the grant as it stood when the
    // read began, even if the test disconnects or signs in meanwhile. That stale result is what
    // the race tests feed to the store.
    KeychainReadResult read(const QString &key) const override
    {
        KeychainReadResult result = m_rows.read(key);
        if (key == u"google.grant.v1"_s) {
            ++grantReads;
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                ++mainThreadReads;
            // The flag is set under the lock before waiting, so a test that sees
            // grantReadWaiting() while holding knows the old row is already in hand. When nothing
            // is held the predicate is true at once and the read passes straight through.
            std::unique_lock lock(m_lock);
            m_waiting = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_holding; });
            m_waiting = false;
        }
        return result;
    }
    // Writes, removals and listings skip the gate and the counters, so a disconnect can change the
    // rows while a grant read is held.
    bool set(const QByteArray &data, const QString &key) override { return m_rows.set(data, key); }
    bool remove(const QString &key) override { return m_rows.remove(key); }
    std::optional<QStringList> accounts(const QString &prefix) const override { return m_rows.accounts(prefix); }

    // Call this before starting the load, since it stops just those grant reads that reach the
    // wait while the hold is on.
    void holdGrantRead()
    {
        const std::lock_guard lock(m_lock);
        m_holding = true;
    }
    bool grantReadWaiting() const
    {
        const std::lock_guard lock(m_lock);
        return m_waiting;
    }
    // Harmless when nothing is held, which lets the fixture's destructor call it without checking.
    void release()
    {
        const std::lock_guard lock(m_lock);
        m_holding = false;
        m_changed.notify_all();
    }

    // Atomic because the reading thread increments them outside m_lock while the test thread
    // compares them; mutable because read() is const.
    mutable std::atomic<int> grantReads { 0 };
    mutable std::atomic<int> mainThreadReads { 0 };

private:
    InMemoryKeychainStore m_rows;
    // Guards m_holding and m_waiting, which the test thread and the reading thread share.
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_holding = false;
    mutable bool m_waiting = false;
};

// Compared whole with lastError(), and built through PlatformWording::keyring() so that the
// expected text follows the name used for the keyring on the running platform.
const QString unavailableText
    = u"Account credentials are temporarily unavailable. Unlock "_s + PlatformWording::keyring() + u" and try again."_s;

// What an earlier run stored: a session and a grant in the keyring. `relaunch` empties the
// in-memory credential cache and builds a new store over the same keyring, as a new process would.
class LaunchRestore : public GoogleWorkspaceFixture
{
protected:
    // A failed ASSERT can leave a test with its grant read still held. Releasing first lets the
    // reading thread finish, and the store then goes while the rest of this fixture is still
    // alive.
    ~LaunchRestore() override
    {
        if (watched)
            watched->release();
        state.reset();
    }

    // Writes the grant straight into `keychain`, with access token at-1 and therefore refresh
    // token rt-at-1, the value the revocation checks look for. A null `sessionUser` adds no
    // session but does not end an existing one, so callers that reuse the fixture sign out first.
    void storeEarlierRun(const std::optional<QString> &sessionUser, const std::optional<QString> &grantOwner)
    {
        if (sessionUser)
            signIn(account(*sessionUser));
        ASSERT_TRUE(Config::setFreshGoogleGrant(tokens(u"at-1"_s), grantOwner,
            QSet<QString> { u"calendar"_s, u"docs"_s, u"sheets"_s }, 8, keychain,
            Config::credentialCache().revisions().googleLifecycleRevision));
    }
    // Each call makes a new WatchedKeychain, so the read counters start at zero for every launch.
    // The saved session survives because the same `persistence` object is passed on.
    void relaunch()
    {
        state.reset();
        // The cache belongs to the process, not to the store. Left filled, it would make a grant
        // look restored without any keyring read.
        Config::credentialCache().setGoogleGrant(std::nullopt, std::nullopt);
        Config::credentialCache().setKestromSession(std::nullopt);
        watched = std::make_shared<WatchedKeychain>(keychain);
        AppStateDependencies dependencies = googleDependencies();
        dependencies.credentialStore = watched;
        dependencies.kestromSessionPersistence = persistence;
        // Runs after the defaults are set, so a suite can replace any of them, the watched
        // keychain included.
        adjust(dependencies);
        rebuildStore(std::move(dependencies));
    }
    // What a suite adds to the relaunched store's dependencies.
    virtual void adjust(AppStateDependencies &) { }
    // Runs the load to its end. True means the stored state was dealt with, even if the grant was
    // refused and revoked; false means the keyring could not be read and a later call may try
    // again.
    bool load() { return runAsync(state->launchRestore().loadPersistedConnectionState()); }
    std::optional<QString> lastError() const { return state->contextState().lastError.value(); }
    bool googleConnected() const { return state->googleWorkspace().connected().value(); }
    bool signedIn() const { return state->contextState().kestromConnected.value(); }

    // Null until the first relaunch.
    std::shared_ptr<WatchedKeychain> watched;
};

// Building the store restores nothing by itself: both flags are still false until load() runs.
TEST_F(LaunchRestore, aRelaunchRestoresTheGrantAndTheSessionFromOneReadOffTheMainThread)
{
    storeEarlierRun(u"u-1"_s, u"u-1"_s);
    relaunch();
    EXPECT_FALSE(googleConnected());
    EXPECT_FALSE(signedIn());

    EXPECT_TRUE(load());
    EXPECT_TRUE(googleConnected());
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(state->contextState().kestromEmail.value(), u"u-1@example.com"_s);
    const auto grant = Config::googleGrantSnapshot();
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->tokens.accessToken, u"at-1"_s);
    EXPECT_EQ(grant->ownerAccountID, u"u-1"_s);
    EXPECT_EQ(Config::kestromSessionSnapshot().session->userID, u"u-1"_s);
    EXPECT_EQ(watched->grantReads, 1);
    EXPECT_EQ(watched->mainThreadReads, 0) << "the keyring is read off the main thread";
    // Applied once: a later call reads nothing again.
    EXPECT_TRUE(load());
    EXPECT_EQ(watched->grantReads, 1);
    EXPECT_TRUE(revoked.isEmpty());
    EXPECT_FALSE(lastError());
}

// A grant is installed when its owner equals the session's user, or when there is neither owner
// nor session and no last signed-in email is recorded. With session u-1 and owner u-2 it is
// dropped, and its refresh token rt-at-1 goes to the revoker.
TEST_F(LaunchRestore, aGrantIsInstalledOnlyForTheAccountItWasMadeUnder)
{
    struct Case
    {
        const char *name;
        std::optional<QString> sessionUser;
        std::optional<QString> grantOwner;
        bool someoneSignedInHereBefore;
        bool installed;
    };
    const Case cases[] = {
        { "another account's grant", u"u-1"_s, u"u-2"_s, true, false },
        { "signed out, unowned, nobody ever signed in", std::nullopt, std::nullopt, false, true },
        { "signed out, unowned, an account signed in here before", std::nullopt, std::nullopt, true, false },
        { "signed out, owned grant", std::nullopt, u"u-1"_s, false, false },
        { "signed in, unowned grant", u"u-1"_s, std::nullopt, true, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's session, which would otherwise carry over into the signed-out
        // cases.
        signOut();
        revoked.clear();
        storeEarlierRun(c.sessionUser, c.grantOwner);
        relaunch();
        // Set one way or the other in each case, after the relaunch and before load(), so that no
        // case inherits the setting from the one before it.
        if (c.someoneSignedInHereBefore)
            state->userDefaults().setString(Config::Keys::lastSignedInEmail, u"u-1@example.com"_s);
        else
            state->userDefaults().removeObject(Config::Keys::lastSignedInEmail);

        EXPECT_TRUE(load());
        EXPECT_EQ(googleConnected(), c.installed);
        EXPECT_EQ(Config::googleGrantSnapshot().has_value(), c.installed);
        EXPECT_EQ(signedIn(), c.sessionUser.has_value());
        if (c.installed) {
            EXPECT_TRUE(revoked.isEmpty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
            EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s }) << "a grant that may not be used is revoked";
            // Dropped for good: the next launch finds nothing to install.
            relaunch();
            EXPECT_TRUE(load());
            EXPECT_FALSE(Config::googleGrantSnapshot());
        }
    }
}

TEST_F(LaunchRestore, aLockedKeyringInstallsAndErasesNothingAndALaterCallAppliesAll)
{
    storeEarlierRun(u"u-1"_s, u"u-1"_s);
    relaunch();
    const auto rowsBefore = keychain.rows();
    // Set on `keychain` after the relaunch, yet it reaches the store through the shared state
    // behind `watched`.
    keychain.failOperation(InMemoryKeychainStore::Operation::read, KeychainStatus::interactionNotAllowed);

    EXPECT_FALSE(load());
    EXPECT_EQ(lastError(), unavailableText);
    EXPECT_FALSE(googleConnected());
    EXPECT_FALSE(signedIn());
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_EQ(keychain.rows(), rowsBefore);
    // Staying unloaded is what lets the second load() read again instead of returning the first
    // outcome.
    EXPECT_FALSE(state->launchRestore().loaded());

    keychain.clearFailures();
    EXPECT_TRUE(load());
    EXPECT_TRUE(googleConnected());
    EXPECT_TRUE(signedIn());
    EXPECT_FALSE(lastError()) << "the unlock text goes once everything is applied";
}

TEST_F(LaunchRestore, concurrentCallersShareOneRead)
{
    storeEarlierRun(u"u-1"_s, u"u-1"_s);
    relaunch();
    // The lambda is kept in a named variable because the coroutine uses its captured `this`
    // through the closure, which must outlive the run. QCoro tasks start when called, so both
    // loads are under way before the first co_await.
    auto both = [this]() -> QCoro::Task<std::pair<bool, bool>> {
        QCoro::Task<bool> first = state->launchRestore().loadPersistedConnectionState();
        QCoro::Task<bool> second = state->launchRestore().loadPersistedConnectionState();
        const bool a = co_await std::move(first);
        const bool b = co_await std::move(second);
        co_return std::pair { a, b };
    };
    EXPECT_EQ(runAsync(both()), std::pair(true, true));
    EXPECT_EQ(watched->grantReads, 1);
    EXPECT_TRUE(googleConnected());
}

TEST_F(LaunchRestore, whatTheUserDidWhileTheReadRanWins)
{
    // A disconnect before the read finished: the loaded grant is revoked, not installed.
    storeEarlierRun(u"u-1"_s, u"u-1"_s);
    relaunch();
    watched->holdGrantRead();
    state->launchRestore().startLoad();
    ASSERT_TRUE(waitUntil([&] { return watched->grantReadWaiting(); }));
    // The held read already has the row, so clearing the grant now cannot empty its result. The
    // store itself has to notice the disconnect when the read returns.
    state->googleWorkspace().clearGrant(true, false);
    watched->release();
    ASSERT_TRUE(waitUntil([&] { return state->launchRestore().loaded(); }));
    EXPECT_FALSE(googleConnected());
    EXPECT_FALSE(Config::googleGrantSnapshot());
    ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
    EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s });

    // A sign-in while the read ran: its session decides the grant and is not replaced by the loaded one.
    signOut();
    // Empties the recorder so that the second half's revocation is not confused with the first
    // one, which has the same token text.
    revoked.clear();
    storeEarlierRun(u"u-1"_s, u"u-1"_s);
    relaunch();
    watched->holdGrantRead();
    state->launchRestore().startLoad();
    ASSERT_TRUE(waitUntil([&] { return watched->grantReadWaiting(); }));
    signIn(account(u"u-2"_s, u"at-new"_s));
    watched->release();
    ASSERT_TRUE(waitUntil([&] { return state->launchRestore().loaded(); }));
    EXPECT_EQ(Config::kestromSessionSnapshot().session->userID, u"u-2"_s);
    EXPECT_FALSE(googleConnected()) << "u-1's grant is not handed to u-2";
    ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
    EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s });
}

// Revocations that Google never answered are kept in the keyring and sent again at the next launch.
class RevocationBacklog : public LaunchRestore
{
protected:
    // How the scripted revoker behaves: `none` throws a transport error, `never` sleeps an hour on
    // a manual clock that these tests do not advance, and `answered` completes.
    enum class Answer { none, never, answered };

    void adjust(AppStateDependencies &dependencies) override
    {
        dependencies.googleGrantRevoker
            = [this](TaskContext context, std::optional<QString> token) -> QCoro::Task<void> {
            // Copied when the call starts, so changing `answer` for the next launch does not alter
            // a call already waiting.
            const Answer mode = answer;
            // `sent` records the attempt and `revoked` just the completed ones. A token in the
            // first but not the second is a revocation still owed.
            sent.append(token.value_or(QString()));
            if (mode == Answer::none)
                throw URLTransportError(
                    int(QNetworkReply::TemporaryNetworkFailureError), u"The network connection was lost."_s);
            if (mode == Answer::never)
                co_await clock.sleep(context, std::chrono::hours(1));
            revoked.append(token.value_or(QString()));
        };
    }
    // Looks at the rows directly, past the watched keychain's gate and counters.
    std::optional<QByteArray> backlogRow() const { return keychain.row(u"google.revocations.v1"_s); }

    Answer answer = Answer::answered;
    QStringList sent;
};

TEST_F(RevocationBacklog, aRevocationWithoutAnAnswerOrCutShortByTheQuitIsSentAgainAtTheNextLaunch)
{
    for (const Answer unanswered : { Answer::none, Answer::never }) {
        SCOPED_TRACE(unanswered == Answer::none ? "offline" : "quit before the answer");
        revoked.clear();
        sent.clear();
        answer = unanswered;
        relaunch();
        ASSERT_TRUE(load());
        ASSERT_TRUE(Config::setFreshGoogleGrant(tokens(u"at-1"_s), std::nullopt, QSet<QString> { u"calendar"_s }, 8,
            *watched, Config::credentialCache().revisions().googleLifecycleRevision));
        // The grant was installed behind the store's back, so the store is told it is connected
        // before the disconnect.
        state->googleWorkspace().restoreConnected(true);
        state->googleWorkspace().clearGrant(true, false);
        ASSERT_TRUE(waitUntil([&] { return !sent.isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return backlogRow().has_value(); })) << "kept off the main thread";
        EXPECT_TRUE(backlogRow()->contains("rt-at-1"));
        EXPECT_TRUE(revoked.isEmpty());

        // Changed before the relaunch because the new store resends the backlog on its own once
        // loaded.
        answer = Answer::answered;
        relaunch(); // the earlier store goes, its revocation unanswered
        ASSERT_TRUE(load());
        ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
        EXPECT_EQ(revoked, QStringList { u"rt-at-1"_s });
        ASSERT_TRUE(waitUntil([&] { return !backlogRow().has_value(); })) << "answered: forgotten";
        EXPECT_EQ(watched->mainThreadReads, 0);
    }
}

// A connect whose code exchange is still waiting on the token endpoint (the loopback server holds
// its answer) when the user disconnects: the consent page is answered by the browser at once.
class GoogleCodeExchange : public LaunchRestore
{
protected:
    void SetUp() override
    {
        // Acts as a user who consents at once: it returns to the redirect address in the consent
        // link with a fixed code and the same state value, which ties the callback to this sign-in
        // attempt.
        browser.setScript([](const QUrl &consent) {
            const QUrlQuery query(consent);
            QUrl callback(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
            callback.setQuery(u"code=code-1&state="_s + query.queryItemValue(u"state"_s));
            return std::optional<QUrl>(callback);
        });
        // The answer is held back until releaseHeldParts(), which keeps the exchange open for as
        // long as the test needs.
        server.on("POST", "/token",
            Response::json(R"({"access_token":"at-late","refresh_token":"rt-late","expires_in":3600,)"
                           R"("scope":"https://www.googleapis.com/auth/calendar.readonly"})")
                .holdHead());
        relaunch();
    }
    void adjust(AppStateDependencies &dependencies) override
    {
        dependencies.googleClientIDOverride = u"1234-exchange.apps.googleusercontent.com"_s;
        dependencies.googleClientSecretOverride = u"GOCSPX-exchange-secret"_s;
        GoogleAuth::Options options;
        options.endpoints = *dependencies.googleEndpoints;
        options.clock = &clock;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.receiver.backendBaseURL = QString();
        options.portPicker = &RedirectBrowser::freePort;
        dependencies.googleAuth = std::make_shared<GoogleAuth>(std::move(options));
    }

    RedirectBrowser browser;
};

TEST_F(GoogleCodeExchange, aDisconnectDuringTheCodeExchangeRevokesTheGrantThatArrivesAfterIt)
{
    state->userDefaults().removeObject(Config::Keys::lastSignedInEmail);
    ASSERT_TRUE(load());
    state->googleWorkspace().startConnection();
    ASSERT_TRUE(server.waitForRequests(1)) << qPrintable(
        state->googleWorkspace().connectionError().value().value_or(u"the code goes to the token endpoint"_s));
    ASSERT_TRUE(state->googleWorkspace().connecting().value());

    state->googleWorkspace().clearGrant(true, false);
    EXPECT_FALSE(state->googleWorkspace().connecting().value()) << "disconnected at once";
    // A count of one proves that the disconnect came before the token answer, so the grant below
    // really arrives late.
    EXPECT_EQ(server.releaseHeldParts(), 1) << "the exchange was still waiting for Google";

    ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); })) << "the refresh token Google issued is revoked";
    EXPECT_EQ(revoked, QStringList { u"rt-late"_s });
    EXPECT_FALSE(googleConnected());
    EXPECT_FALSE(Config::googleGrantSnapshot()) << "never installed as a live grant";
    // A missing row is read as empty bytes, so the check passes both when nothing was stored and
    // when something else was.
    EXPECT_FALSE(keychain.row(u"google.grant.v1"_s).value_or(QByteArray()).contains("rt-late"));
    EXPECT_FALSE(state->googleWorkspace().connectionError().value()) << "a superseded attempt says nothing";
}

// Connecting from the store against a real authorization server, its consent played by a browser.
class GoogleConnect : public LaunchRestore
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_NODE_PEERS();
        // The peer has to be up before relaunch(), whose adjust step copies the peer's address
        // into the store's endpoints.
        const QString peerError = google.start();
        ASSERT_TRUE(peerError.isEmpty()) << qPrintable(peerError);
        relaunch();
    }
    // The store (and its sign-in's receiver) goes before the browser it calls.
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << qPrintable(google.peer.output()) << "\n";
        state.reset();
    }
    void adjust(AppStateDependencies &dependencies) override { google.wire(dependencies, clock); }
    bool connecting() const { return state->googleWorkspace().connecting().value(); }
    // Connects through the browser and waits for the attempt's end.
    void connect()
    {
        // The first wait sees the attempt begin; without it the second could pass before anything
        // had started. Success is not checked here, so callers look at googleConnected().
        state->googleWorkspace().startConnection();
        ASSERT_TRUE(waitUntil([&] { return connecting(); }));
        ASSERT_TRUE(waitUntil([&] { return !connecting(); }, std::chrono::seconds(30)));
    }

    GoogleSignInAtThePeer google;
    // Bound to a member of `google`, so it must stay declared after it.
    RedirectBrowser &browser = google.browser;
};

TEST_F(GoogleConnect, aConnectStoresTheGrantForTheAccountARelaunchRestoresItAndDisconnectRevokesIt)
{
    signIn(account(u"u-1"_s));
    relaunch();
    ASSERT_TRUE(load());
    connect();
    ASSERT_TRUE(googleConnected()) << qPrintable(
        state->googleWorkspace().connectionError().value().value_or(QString()));
    const auto grant = Config::googleGrantSnapshot();
    ASSERT_TRUE(grant && grant->tokens.refreshToken);
    EXPECT_EQ(grant->ownerAccountID, u"u-1"_s) << "the grant is tied to the account it was made under";
    EXPECT_TRUE(keychain.row(u"google.grant.v1"_s)) << "stored before it counts as connected";
    EXPECT_FALSE(lastError());

    relaunch();
    ASSERT_TRUE(load());
    EXPECT_TRUE(googleConnected());
    ASSERT_TRUE(Config::googleGrantSnapshot());
    EXPECT_EQ(Config::googleGrantSnapshot()->tokens.refreshToken, grant->tokens.refreshToken);

    state->googleWorkspace().clearGrant(true, false);
    EXPECT_FALSE(googleConnected());
    ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
    // The peer wiring leaves the fixture's recording revoker in place, so this token is recorded
    // locally and not sent to the peer.
    EXPECT_EQ(revoked, QStringList { *grant->tokens.refreshToken });
}

TEST_F(GoogleConnect, aDisconnectDuringTheConsentEndsTheBrowserWaitAndKeepsNothing)
{
    ASSERT_TRUE(load());
    browser.setScript([](const QUrl &) { return std::nullopt; }); // the consent tab stays open
    state->googleWorkspace().startConnection();
    ASSERT_TRUE(waitUntil([&] { return !browser.opened().isEmpty(); }));
    ASSERT_TRUE(connecting());
    state->googleWorkspace().startConnection(); // a second press while the first runs changes nothing

    state->googleWorkspace().clearGrant(true, false);
    EXPECT_FALSE(connecting());
    ASSERT_TRUE(waitUntil([&] { return !google.auth->activeLoopback(); })) << "the loopback receiver closes";
    // One opened page shows that the second press did not start another attempt.
    EXPECT_EQ(browser.opened().size(), 1);
    EXPECT_FALSE(googleConnected());
    EXPECT_FALSE(Config::googleGrantSnapshot());
    EXPECT_FALSE(state->googleWorkspace().connectionError().value()) << "a superseded attempt says nothing";
}

TEST_F(GoogleConnect, aGrantArrivingForAnAccountNoLongerSignedInIsRevokedNotInstalled)
{
    signIn(account(u"u-1"_s));
    relaunch();
    ASSERT_TRUE(load());
    browser.setScript([](const QUrl &) { return std::nullopt; });
    state->googleWorkspace().startConnection();
    ASSERT_TRUE(waitUntil([&] { return !browser.opened().isEmpty(); }));
    signIn(account(u"u-2"_s));
    browser.load(browser.opened().first()); // the user finishes the consent in the tab
    ASSERT_TRUE(waitUntil([&] { return !connecting(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(googleConnected());
    EXPECT_FALSE(Config::googleGrantSnapshot());
    ASSERT_TRUE(waitUntil([&] { return !revoked.isEmpty(); }));
    // Just the count is checked, because the server makes up the token and the test has no copy of
    // it.
    EXPECT_EQ(revoked.size(), 1);
    EXPECT_FALSE(state->googleWorkspace().connectionError().value()) << "a superseded attempt says nothing";
}

TEST_F(GoogleConnect, refusalsNameWhatIsMissing)
{
    ASSERT_TRUE(load());
    state->userDefaults().setStringList(Config::Keys::googleEnabledServices, {});
    state->googleWorkspace().startConnection();
    ASSERT_TRUE(waitUntil([&] { return lastError().has_value(); }));
    EXPECT_EQ(lastError(), u"Select at least one Google Workspace service before connecting."_s);
    EXPECT_EQ(state->googleWorkspace().connectionError().value(), lastError());
    EXPECT_FALSE(connecting());
    EXPECT_TRUE(browser.opened().isEmpty());
}

// The same road on the real Secret Service and Google's own revocation call, which the peer logs.
class GoogleConnectOnTheKeyring : public GoogleConnect
{
protected:
    void SetUp() override
    {
        // The keyring is taken first because the base SetUp relaunches the store, and that already
        // passes `keyring` on.
        VELMORA_TAKE_EXCLUSIVE_KEYRING(held);
        GoogleConnect::SetUp();
    }
    void adjust(AppStateDependencies &dependencies) override
    {
        // The base wiring comes first so that the lines below override it. The grant then goes to
        // the real keyring, and `watched` sees none of its reads.
        GoogleConnect::adjust(dependencies);
        dependencies.credentialStore = keyring;
        dependencies.googleGrantRevoker = {}; // the store's own, at the peer's /revoke
    }

    ExclusiveKeyring held;
    // A reference, not a copy, so it follows the keychain that SetUp places in `held` after
    // construction.
    const std::shared_ptr<SystemKeychain> &keyring = held.keychain;
};

TEST_F(GoogleConnectOnTheKeyring, theGrantSurvivesARelaunchInTheKeyringAndADisconnectRevokesItAtGoogle)
{
    state->userDefaults().removeObject(Config::Keys::lastSignedInEmail);
    ASSERT_TRUE(load());
    connect();
    ASSERT_TRUE(googleConnected()) << qPrintable(
        state->googleWorkspace().connectionError().value().value_or(QString()));
    // Kept before the relaunch, which empties the cache this snapshot comes from.
    const std::optional<QString> refreshToken = Config::googleGrantSnapshot()->tokens.refreshToken;
    ASSERT_TRUE(refreshToken);
    EXPECT_TRUE(keyring->read(u"google.grant.v1"_s).isFound());

    relaunch();
    ASSERT_TRUE(load());
    EXPECT_TRUE(googleConnected()) << "restored from the keyring";
    ASSERT_TRUE(Config::googleGrantSnapshot());
    EXPECT_EQ(Config::googleGrantSnapshot()->tokens.refreshToken, refreshToken);

    state->googleWorkspace().clearGrant(true, false);
    EXPECT_FALSE(googleConnected());
    ASSERT_TRUE(waitUntil([&] { return google.revocations(*refreshToken) > 0; }, std::chrono::seconds(30)))
        << qPrintable(google.peer.output());
    // Counts revocations of any token, so a repeat or a second token would show up here too.
    EXPECT_EQ(google.peer.output().count(u"revoked "_s), 1) << "one request per token";
    ASSERT_TRUE(waitUntil([&] { return keyring->read(u"google.revocations.v1"_s).isNotFound(); }))
        << "answered: nothing left to send at the next launch";
}

} // namespace

} // namespace VELMORA_UNITY_ID

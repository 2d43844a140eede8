// Connecting Microsoft 365 from the store against a loopback identity platform (authorize page and
// token endpoint), its consent played by a browser that follows redirects.
#include "AppState/CallContext/CallContext.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "GoogleWorkspaceTestSupport.h"
#include "Integrations/MicrosoftAuth.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "support/ConsentPagePeer.h"
#include "support/ExclusiveKeyring.h"
#include "support/NodePeer.h"
#include "support/RedirectBrowser.h"

#include <QCoreApplication>
#include <QThread>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <iostream>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString clientID = u"00000000-aaaa-bbbb-cccc-000000000001"_s;
const QString personalTenant = u"9188040d-6c67-4c5b-b112-36a304b66dad"_s;
const QString workTenant = u"72f988bf-86f1-41af-91ab-2d7cd011db47"_s;

// Builds a token of three dot-separated parts whose payload holds just the tenant id. The third
// part is a fixed text, not computed from the others. The tenant decides the account kind the
// tests see: `personalTenant` ends as personal, `workTenant` as workOrSchool.
QString idToken(const QString &tenant)
{
    // Token parts are base64url without padding; plain base64 could put '+', '/' or '=' into them.
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"RS256"})") + u'.' + part(R"({"tid":")" + tenant.toLatin1() + R"("})") + u".c2lnbmF0dXJl"_s;
}

// The rows of another keychain, counting the calls made on the main thread and elsewhere. Reads
// or writes can be held, as a keyring slow to answer holds them, until released.
class ThreadRecordingKeychain final : public KeychainStore
{
public:
    // Shares the rows with the test, which reads and writes the wrapped keychain directly. The
    // test's own accesses are therefore not counted and never meet a hold.
    explicit ThreadRecordingKeychain(std::shared_ptr<KeychainStore> rows)
        : m_rows(std::move(rows))
    { }
    // The comma operator fixes the order: the call is counted, then waits out a hold, and only
    // then touches the rows.
    KeychainReadResult read(const QString &key) const override { return note(), wait(holdReads), m_rows->read(key); }
    bool set(const QByteArray &data, const QString &key) override
    {
        // A held write has not reached the rows yet, so a test can act between the store's
        // decision to save and the save itself.
        return note(), wait(holdSets), m_rows->set(data, key);
    }
    bool remove(const QString &key) override { return note(), m_rows->remove(key); }
    std::int32_t setReportingStatus(const QByteArray &data, const QString &key) override
    {
        // Counted but not held: read() and set() are the calls that wait.
        return note(), m_rows->setReportingStatus(data, key);
    }
    std::int32_t removeReportingStatus(const QString &key) override
    {
        return note(), m_rows->removeReportingStatus(key);
    }
    std::optional<QStringList> accounts(const QString &withPrefix) const override
    {
        return note(), m_rows->accounts(withPrefix);
    }

    void release()
    {
        holdReads = false;
        holdSets = false;
    }

    // Mutable because const reads are counted too, and atomic because the keychain worker counts
    // while the test's thread reads and resets.
    mutable std::atomic<int> onMain { 0 };
    mutable std::atomic<int> elsewhere { 0 };
    std::atomic<bool> holdReads { false };
    std::atomic<bool> holdSets { false };
    // Calls that met a hold.
    mutable std::atomic<int> held { 0 };

private:
    // The application object lives on the main thread, so its thread is the one compared with.
    void note() const { ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? onMain : elsewhere); }
    void wait(const std::atomic<bool> &hold) const
    {
        if (!hold)
            return;
        // Raised once per call and before the loop, so a test that sees `held` above zero with the
        // hold still on knows that a call is standing here.
        ++held;
        while (hold)
            QThread::msleep(1);
    }

    std::shared_ptr<KeychainStore> m_rows;
};

// The store comes from the Google fixture, the consent page and token endpoint from
// ConsentPagePeer. Tests choose services with enable(), run a sign-in with connect() and then
// compare the store's state with what is really in `grantKeychain`.
class MicrosoftConnect : public GoogleWorkspaceFixture, protected ConsentPagePeer
{
protected:
    MicrosoftConnect()
        : ConsentPagePeer("/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token")
    {
        // The callback carries back the state of the request it answers. It is percent-encoded so
        // that its characters survive the query string.
        callbackQuery = [](const QString &state) -> QByteArray {
            return "code=M.C5_code&state=" + QUrl::toPercentEncoding(state);
        };
        answerToken(personalTenant);
        rebuild();
    }
    // Members and the ConsentPagePeer base are destroyed before the Google fixture that holds the
    // store. Without this reset the store would outlive the sign-in, browser and network it was
    // given.
    ~MicrosoftConnect() override { state.reset(); }

    // Builds the store anew over the same settings and keychain, as a relaunch would, so what it
    // shows afterwards was read back rather than remembered. It also makes a new `auth`, and a
    // replaced `keychain` takes effect only here.
    void rebuild(std::optional<QString> client = clientID)
    {
        AppStateDependencies dependencies = googleDependencies();
        if (keychain)
            dependencies.credentialStore = keychain;
        dependencies.microsoftAuthority = provider.url("");
        dependencies.microsoftClientIDOverride = std::move(client);
        rebuildStore(std::move(dependencies));
        MicrosoftAuth::Options options;
        options.authority = provider.url("");
        options.session = &network;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.receiver.backendBaseURL = backend.url("").toString();
        options.portPicker = &RedirectBrowser::freePort;
        auth = std::make_shared<MicrosoftAuth>(std::move(options));
        // Replaces the store's sign-in with one that opens the test's browser and talks to the
        // loopback provider. `auth` stays shared with the test, which watches its loopback
        // receiver.
        seam::setMicrosoftAuth(*state, auth);
    }
    void answerToken(const QString &tenant)
    {
        // The granted scopes are fixed whatever was asked for: Files.Read is there, so a grant
        // reads as OneDrive files even when a test enabled calendar.
        token = Response::json(
            QByteArray(R"({"access_token":"EwB-access","refresh_token":"M.R3-refresh","expires_in":3600,)")
            + R"("scope":"https://graph.microsoft.com/Files.Read https://graph.microsoft.com/User.Read openid",)"
            + R"("id_token":")" + idToken(tenant).toLatin1() + R"("})");
    }
    void enable(const QStringList &services)
    {
        state->userDefaults().setStringList(u"microsoft.enabledServices"_s, services);
    }
    // Starts a connection and waits until it ended.
    void connect()
    {
        microsoft().startConnection();
        // A failed ASSERT leaves this helper, not the test that called it. Callers therefore check
        // connected() themselves afterwards.
        ASSERT_TRUE(waitUntil([&] { return !connecting(); }, std::chrono::seconds(30)));
    }

    appstate::MicrosoftGrant &microsoft() { return state->microsoftGrant(); }
    bool connecting() const { return state->contextState().microsoftConnecting.value(); }
    bool connected() const { return state->contextState().microsoftConnected.value(); }
    bool consentRequired() const { return state->contextState().microsoftConsentRequired.value(); }
    std::optional<QString> connectionError() const { return state->contextState().microsoftConnectionError.value(); }
    std::optional<QString> lastError() const { return state->contextState().lastError.value(); }
    MicrosoftAccountKind kind() const { return state->callContext().microsoftAccountKind().value(); }
    // Tells three states apart: -1 when the setting was never written, 0 after a disconnect and 1
    // with a stored grant.
    qint64 scopeVersion() const { return state->userDefaults().integer(u"microsoft.scopeVersion"_s).value_or(-1); }

    std::shared_ptr<MicrosoftAuth> auth;
    // In place of the fixture's keychain when set.
    std::shared_ptr<KeychainStore> keychain;
};

TEST_F(MicrosoftConnect, aSignInStoresTheGrantForTheAccountAndADisconnectForgetsItAndItsKind)
{
    signIn(account(u"u-1"_s));
    enable({ u"files"_s, u"tasks"_s });
    connect();
    ASSERT_TRUE(connected()) << qPrintable(connectionError().value_or(QString()));
    // One consent page was opened, and its scopes are the basic sign-in ones plus Files.Read for
    // files. The enabled tasks service adds nothing.
    ASSERT_EQ(consentRequests.size(), 1);
    EXPECT_EQ(valueOf(consentRequests.at(0), u"scope"_s), u"openid profile email offline_access User.Read Files.Read"_s)
        << "tasks is not requestable";
    // Read from the keychain itself, not through the store, so a grant held only in memory would
    // not pass.
    const std::optional<MicrosoftTokens> stored = MicrosoftGrantStore::tokens(*grantKeychain);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refreshToken, u"M.R3-refresh"_s);
    EXPECT_EQ(scopeVersion(), 1);
    EXPECT_EQ(MicrosoftGrantStore::ownerAccountID(state->userDefaults()), u"u-1"_s);
    EXPECT_EQ(kind(), MicrosoftAccountKind::personal);
    EXPECT_EQ(microsoft().grantedServiceSummary(), u"OneDrive files"_s);
    EXPECT_FALSE(connectionError());
    EXPECT_FALSE(lastError());

    // A store built again over the same settings and keychain reads the grant as connected.
    rebuild();
    EXPECT_TRUE(connected());
    EXPECT_EQ(kind(), MicrosoftAccountKind::personal);

    microsoft().disconnect();
    EXPECT_FALSE(connected());
    EXPECT_EQ(kind(), MicrosoftAccountKind::unknown);
    EXPECT_EQ(scopeVersion(), 0);
    // The disconnect changes the settings at once, but the tokens are removed on the keychain
    // worker. The row can be checked only after that worker has settled.
    seam::settleMicrosoftKeychain(*state);
    EXPECT_FALSE(MicrosoftGrantStore::tokens(*grantKeychain));
    EXPECT_EQ(microsoft().grantedServiceSummary(), u"No service access granted"_s);
    // A relaunch after the disconnect must find nothing in either the settings or the keychain
    // that reads as a connection.
    rebuild();
    EXPECT_FALSE(connected());
}

TEST_F(MicrosoftConnect, aGrantIsHandedOutOnlyToTheAccountItWasMadeUnder)
{
    // An unset `madeUnder` means that the grant is made while signed out. `usedUnder` is set in
    // each case, which the value() call below depends on.
    struct Case
    {
        const char *name;
        std::optional<QString> madeUnder;
        std::optional<QString> usedUnder;
    };
    const Case cases[] = {
        { "made signed out, used signed in", std::nullopt, u"u-1"_s },
        { "made under one account, used under another", u"u-1"_s, u"u-2"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case leaves its account in the session cache, so each pass starts signed
        // out.
        signOut();
        if (c.madeUnder)
            signIn(account(*c.madeUnder));
        enable({ u"files"_s });
        connect();
        ASSERT_TRUE(connected()) << qPrintable(connectionError().value_or(QString()));
        // The account changes behind the store's back: only the cached session moves.
        Config::credentialCache().setKestromSession(account(c.usedUnder.value()));
        // Counted after the connection's own exchange. An equal count below means that no refresh
        // was even tried with the other account's grant.
        const qsizetype tokenRequests = tokenForms().size();
        // For the first case: the grant was made with no account and is asked for under u-1. The
        // owners differ, so no token is returned and the grant is dropped.
        EXPECT_FALSE(runAsync(microsoft().freshAccessToken(state->lifetime())));
        EXPECT_EQ(tokenForms().size(), tokenRequests);
        EXPECT_FALSE(connected()) << "a grant of another account is forgotten, never reused";
        seam::settleMicrosoftKeychain(*state);
        EXPECT_FALSE(MicrosoftGrantStore::tokens(*grantKeychain));
        EXPECT_EQ(lastError(), u"Connect Microsoft 365 first."_s);
    }
}

TEST_F(MicrosoftConnect, refusalsBeforeTheBrowserNameWhatIsMissing)
{
    struct Case
    {
        const char *name;
        std::optional<QString> client;
        QStringList enabled;
        QString text;
    };
    // A client id of a single space counts as none. teamsChat is a known service but cannot be
    // requested, so enabling it alone is the same as enabling nothing.
    const Case cases[] = {
        { "no client id", u" "_s, { u"files"_s },
            u"Add MICROSOFT_CLIENT_ID for the Entra app registration and rebuild Brindove."_s },
        { "only a service that cannot be asked for", clientID, { u"teamsChat"_s },
            u"Select at least one Microsoft 365 service before connecting."_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rebuild(c.client);
        enable(c.enabled);
        // The refusal is given within this call, so the messages are checked without waiting.
        microsoft().startConnection();
        EXPECT_EQ(connectionError(), c.text);
        EXPECT_EQ(lastError(), c.text);
        EXPECT_FALSE(connecting());
    }
    // Checked once after the loop, which covers both cases.
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(MicrosoftConnect, aRefusedConsentGivesTheAccountKindsMessageAndTheApprovalLinkOnlyForWorkAccounts)
{
    answerWith("error=consent_required&error_description=AADSTS65001%3A%20approval&state=STATE");
    struct Case
    {
        MicrosoftAccountKind kind;
        QString text;
        bool link;
    };
    const Case cases[] = {
        { MicrosoftAccountKind::workOrSchool,
            u"Microsoft refused this consent. On a work or school account an admin has to approve it once — use the "
            u"admin consent link below."_s,
            true },
        { MicrosoftAccountKind::personal,
            u"Microsoft refused this consent. A personal Microsoft account has no administrator to approve it — "
            u"try connecting again."_s,
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        // A refused consent brings no id token, so the message has to rest on the kind stored
        // earlier. It is written straight into the settings here.
        MicrosoftGrantStore::setAccountKind(c.kind, state->userDefaults());
        enable({ u"calendar"_s });
        EXPECT_FALSE(microsoft().adminConsentURL()) << "nothing asks for an administrator yet";
        connect();
        EXPECT_TRUE(consentRequired());
        EXPECT_FALSE(connected());
        EXPECT_EQ(connectionError(), c.text);
        EXPECT_EQ(lastError(), c.text);
        const std::optional<QUrl> link = microsoft().adminConsentURL();
        EXPECT_EQ(link.has_value(), c.link);
        if (link) {
            // The link leads to the authority the store was given, here the loopback provider, and
            // names the same client id as the sign-in.
            EXPECT_TRUE(link->toString().startsWith(provider.url("").toString()));
            EXPECT_EQ(QUrlQuery(*link).queryItemValue(u"client_id"_s), clientID);
        }
    }
    // Connecting again starts clean: the refusal and its message go until Microsoft answers.
    answerWith("code=M.C5_code&state=STATE");
    // The last case left the kind as personal. The work tenant in the new id token is what turns
    // it into workOrSchool below.
    answerToken(workTenant);
    connect();
    EXPECT_TRUE(connected());
    EXPECT_FALSE(consentRequired());
    EXPECT_FALSE(connectionError());
    EXPECT_EQ(kind(), MicrosoftAccountKind::workOrSchool);
}

TEST_F(MicrosoftConnect, aDisconnectDuringTheSignInEndsTheBrowserWaitAndStoresNothing)
{
    browser.setScript([](const QUrl &) { return std::nullopt; }); // the consent tab stays open
    enable({ u"files"_s });
    microsoft().startConnection();
    // The sign-in reaches the browser some time after startConnection() returns. Waiting for the
    // receiver makes sure that the disconnect meets an open browser wait and not an earlier step.
    ASSERT_TRUE(waitUntil([&] { return auth->activeLoopback() != nullptr; }));
    ASSERT_TRUE(connecting());

    microsoft().disconnect();
    // The store stops connecting within the disconnect call, while the receiver closes later and
    // has to be waited for.
    EXPECT_FALSE(connecting());
    ASSERT_TRUE(waitUntil([&] { return !auth->activeLoopback(); })) << "the loopback receiver closes";
    EXPECT_FALSE(connected());
    seam::settleMicrosoftKeychain(*state);
    EXPECT_FALSE(MicrosoftGrantStore::tokens(*grantKeychain));
    EXPECT_FALSE(connectionError()) << "an ended sign-in says nothing";
    // No code ever came back, so the token endpoint was not asked.
    EXPECT_TRUE(tokenForms().isEmpty());
}

// Cancel while the consent tab is open ends the browser wait, and the sign-in fails with its own
// message; with no receiver waiting it does nothing. The next connect starts clean.
TEST_F(MicrosoftConnect, aCancelWhileTheBrowserIsOpenFailsTheSignInAsCancelled)
{
    const QString cancelled = u"Microsoft sign-in was cancelled."_s;
    browser.setScript([](const QUrl &) { return std::nullopt; }); // the consent tab stays open
    enable({ u"files"_s });
    microsoft().cancelConnection();
    EXPECT_FALSE(connectionError()) << "nothing runs: nothing to cancel";

    microsoft().startConnection();
    // A cancel acts on a waiting receiver, so there has to be one first; before that it would do
    // nothing, as just shown.
    ASSERT_TRUE(waitUntil([&] { return auth->activeLoopback() != nullptr; }));
    microsoft().cancelConnection();
    // Unlike a disconnect, a cancel does not end the connecting state by itself: the sign-in fails
    // first and then reports, so the end is waited for.
    ASSERT_TRUE(waitUntil([&] { return !connecting(); }));
    EXPECT_EQ(connectionError(), cancelled);
    EXPECT_EQ(lastError(), cancelled);
    EXPECT_FALSE(connected());
    EXPECT_FALSE(auth->activeLoopback()) << "the loopback receiver closes";
    EXPECT_TRUE(tokenForms().isEmpty());
    seam::settleMicrosoftKeychain(*state);
    EXPECT_FALSE(MicrosoftGrantStore::tokens(*grantKeychain));

    // Returning the opened address lets the browser follow it, so the consent now goes through to
    // the callback.
    browser.setScript([](const QUrl &opened) { return opened; });
    microsoft().startConnection();
    // Checked before the sign-in has had time to end: the old message goes at the start of a
    // connect, not at its success.
    EXPECT_FALSE(connectionError()) << "a new connect clears the last one's message";
    ASSERT_TRUE(waitUntil([&] { return !connecting(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(connected()) << qPrintable(connectionError().value_or(QString()));
    EXPECT_FALSE(connectionError());
}

// The keychain can block on the bus for its whole time-out: the grant's calls run on a worker.
TEST_F(MicrosoftConnect, theMainThreadNeverCallsTheKeychainToConnectRefreshOrDisconnect)
{
    // Wraps `grantKeychain` and is handed to the store by the rebuild. The checks below use
    // `grantKeychain` directly and so leave the counts alone.
    const auto recording = std::make_shared<ThreadRecordingKeychain>(grantKeychain);
    keychain = recording;
    rebuild();
    enable({ u"files"_s });
    // Set back after the rebuild, so calls made while the store was being built do not count
    // against the connect, refresh and disconnect.
    recording->onMain = 0;
    connect();
    ASSERT_TRUE(connected()) << qPrintable(connectionError().value_or(QString()));

    // Expiring, so the token is renewed at the token endpoint and written back.
    MicrosoftGrantStore::setTokens(
        MicrosoftTokens { u"EwB-old"_s, u"M.R3-refresh"_s, clock.now().addSecs(10) }, *grantKeychain);
    // The stored token has ten seconds left, which is too little to hand out. The answer is the
    // endpoint's EwB-access and not the stored EwB-old.
    EXPECT_EQ(runAsync(microsoft().freshAccessToken(state->lifetime())), u"EwB-access"_s);
    seam::settleMicrosoftKeychain(*state);
    // The renewed token has to be in the keychain as well, or the next launch would start again
    // from the expiring one.
    EXPECT_EQ(MicrosoftGrantStore::tokens(*grantKeychain)->accessToken, u"EwB-access"_s);

    microsoft().disconnect();
    seam::settleMicrosoftKeychain(*state);
    EXPECT_FALSE(MicrosoftGrantStore::tokens(*grantKeychain));
    EXPECT_EQ(recording->onMain, 0);
    EXPECT_GE(recording->elsewhere, 4) << "the save, the read, the refreshed write and the removal";
}

// The keychain worker is the process's: a hold left on would stall every later test's calls.
struct ReleasedAtEnd
{
    // Held by reference, so the keychain has to outlive the guard: declare the guard after it.
    ThreadRecordingKeychain &keychain;
    ~ReleasedAtEnd() { keychain.release(); }
};

// A grant stored before its services moved to the settings kept them in a keychain row: they are
// moved into the setting off the main thread once, and the row goes.
TEST_F(MicrosoftConnect, anOlderGrantsServicesMoveFromTheirKeychainRowIntoTheSettingsOffTheMainThread)
{
    using S = MicrosoftService;
    const auto recording = std::make_shared<ThreadRecordingKeychain>(grantKeychain);
    // Runs at the end of the test body, also when an ASSERT leaves early, and so before the
    // fixture's destructor takes down the store.
    const ReleasedAtEnd released { *recording };
    keychain = recording;
    // Leaves what an older grant looks like: tokens and services in the keychain, a scope version
    // of 1, and no services in the settings.
    const auto storeOlderGrant = [&] {
        // One name of each sort: "calendar" and "files" can be requested, "teamsChat" is known but
        // cannot be, and "bogus" is no service. The setting ends with the first three, while
        // grantedServices() gives just calendar and files.
        grantKeychain->set(R"(["calendar","files","teamsChat","bogus"])", u"microsoft.grantedServices"_s);
        MicrosoftGrantStore::setTokens(
            MicrosoftTokens { u"EwB-old"_s, u"M.R3-refresh"_s, clock.now().addSecs(3600) }, *grantKeychain);
        state->userDefaults().removeObject(u"microsoft.grantedServices"_s);
        state->userDefaults().setInteger(u"microsoft.scopeVersion"_s, 1);
    };
    storeOlderGrant();
    // Set back before the rebuild this time, because the launch itself is what must not call the
    // keychain on the main thread.
    recording->onMain = 0;
    rebuild();
    ASSERT_TRUE(connected());
    // The grant counts as connected straight away, but its services arrive once the worker has
    // read the row.
    ASSERT_TRUE(waitUntil([&] { return microsoft().grantedServices() == QSet<S> { S::files, S::calendar }; }));
    EXPECT_EQ(recording->onMain, 0);
    EXPECT_EQ(state->userDefaults().stringList(u"microsoft.grantedServices"_s),
        (QStringList { u"calendar"_s, u"files"_s, u"teamsChat"_s }));
    seam::settleMicrosoftKeychain(*state);
    // The row is removed after its content has been moved, so the worker has to settle before this
    // holds.
    EXPECT_TRUE(grantKeychain->read(u"microsoft.grantedServices"_s).isNotFound());
    EXPECT_EQ(MicrosoftGrantStore::tokens(*grantKeychain)->accessToken, u"EwB-old"_s) << "the tokens stay";
    rebuild();
    EXPECT_EQ(microsoft().grantedServices(), (QSet<S> { S::files, S::calendar })) << "a relaunch reads the setting";
    EXPECT_EQ(recording->onMain, 0);

    // A disconnect while the row is read: nothing comes back into the settings.
    storeOlderGrant();
    // Turned on after the older grant is in place, with `held` back at zero, so the wait below can
    // be met only by the new store's read.
    recording->holdReads = true;
    recording->held = 0;
    rebuild();
    ASSERT_TRUE(waitUntil([&] { return recording->held > 0; }));
    // The worker now stands in front of the row with the move half done. The disconnect has to win
    // even though the read finishes after it.
    microsoft().disconnect();
    recording->release();
    seam::settleMicrosoftKeychain(*state);
    // Whatever the worker handed back to the main thread is delivered here. Without this step a
    // late result that refilled the setting could go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(state->userDefaults().stringList(u"microsoft.grantedServices"_s), QStringList {});
    EXPECT_TRUE(microsoft().grantedServices().isEmpty());
    EXPECT_TRUE(grantKeychain->read(u"microsoft.grantedServices"_s).isNotFound());
    EXPECT_EQ(recording->onMain, 0);
}

// What arrives once the browser has answered, while the sign-in's code is exchanged or its tokens
// are written: a cancel is too late and the grant is stored; a disconnect (which ends the sign-in
// at either step), an account change or the store's end forgets it, and no tokens stay in the
// keychain without a stored grant naming them.
TEST_F(MicrosoftConnect, whatComesDuringTheTokenWriteStoresTheGrantOrLeavesNoTokensBehind)
{
    // Where the sign-in is stopped: `exchange` holds back the token endpoint's answer, `write`
    // holds the keychain call that saves the tokens.
    enum class Held { exchange, write };
    struct Case
    {
        const char *name;
        Held held;
        std::function<void()> cut;
        // Tells whether the sign-in still runs right after the cut. A disconnect ends it at once;
        // a late cancel or a change of account lets it run on to its end. The value is not looked
        // at when the store itself is gone.
        bool connectingAfterCut;
        bool stored;
    };
    const auto cancel = [this] { microsoft().cancelConnection(); };
    // Two of the six cases end with a stored grant, both of them cancels: once the browser has
    // answered, there is no receiver left for a cancel to act on.
    const Case cases[] = {
        { "a cancel during the exchange", Held::exchange, cancel, true, true },
        { "a cancel during the write", Held::write, cancel, true, true },
        { "a disconnect during the exchange", Held::exchange, [this] { microsoft().disconnect(); }, false, false },
        { "a disconnect during the write", Held::write, [this] { microsoft().disconnect(); }, false, false },
        { "another account signs in", Held::write, [this] { signIn(account(u"u-2"_s)); }, true, false },
        { "the store ends", Held::write, [this] { state.reset(); }, false, false },
    };
    const auto recording = std::make_shared<ThreadRecordingKeychain>(grantKeychain);
    const ReleasedAtEnd released { *recording };
    keychain = recording;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signIn(account(u"u-1"_s));
        // A case that stored its grant leaves it behind. It is cleared before the rebuild, so each
        // new store starts disconnected.
        MicrosoftGrantStore::clear(*grantKeychain, state->userDefaults());
        rebuild();
        enable({ u"files"_s });
        // Sets a new answer each time, so a hold put on an earlier case's answer is not carried
        // over.
        answerToken(personalTenant);
        if (c.held == Held::exchange)
            token.holdHead();
        // The forms add up over the cases, so the wait below looks for one more than there were
        // and not for the first.
        const qsizetype exchanges = tokenForms().size();
        recording->held = 0;
        // Assigned in each pass, so it is also switched off for the cases that stop at the
        // exchange.
        recording->holdSets = c.held == Held::write;
        microsoft().startConnection();
        if (c.held == Held::exchange)
            ASSERT_TRUE(waitUntil([&] { return tokenForms().size() > exchanges; }, std::chrono::seconds(30)));
        else
            ASSERT_TRUE(waitUntil([&] { return recording->held > 0; }, std::chrono::seconds(30)));
        // At this point the browser has answered and the sign-in is stopped at the chosen step, so
        // the cut falls between two known points and not at a chance moment.
        c.cut();
        if (state)
            EXPECT_EQ(connecting(), c.connectingAfterCut);
        // Both holds are lifted whatever the case, so the stopped step can finish and show what it
        // does after the cut.
        provider.releaseHeldParts();
        recording->release();
        // With the store gone, a new one over the same settings and keychain shows what the ended
        // sign-in left for the next launch.
        if (!state)
            rebuild();
        ASSERT_TRUE(waitUntil([&] { return !connecting(); }, std::chrono::seconds(30)));
        seam::settleMicrosoftKeychain(*state);
        EXPECT_EQ(connected(), c.stored);
        // The setting and the keychain row have to agree: both there or both gone. Tokens without
        // the setting would stay in the keychain with nothing naming them.
        EXPECT_EQ(scopeVersion() == 1, c.stored);
        EXPECT_EQ(MicrosoftGrantStore::tokens(*grantKeychain).has_value(), c.stored);
        // None of the cuts counts as a failed sign-in, so no message is left, not even after a
        // cancel that came too late.
        EXPECT_FALSE(connectionError());
    }
}

TEST_F(MicrosoftConnect, aGrantTheKeychainRefusesIsNotConnected)
{
    // The sign-in itself succeeds and the save of its tokens is what fails, so the error comes
    // after the consent and the exchange.
    grantKeychain->failOperation(InMemoryKeychainStore::Operation::set, KeychainStatus::interactionNotAllowed);
    enable({ u"files"_s });
    connect();
    EXPECT_FALSE(connected());
    EXPECT_EQ(scopeVersion(), -1) << "no setting written for a grant that was not stored";
    EXPECT_EQ(connectionError(),
        u"Microsoft 365 connected, but its credential could not be saved securely. Reconnect and try again."_s);
    EXPECT_EQ(lastError(), connectionError());
}

// The whole road at a real authorization server (oidc-provider) on the identity platform's paths:
// the consent in the browser, the grant kept for the account, a relaunch, a refresh, a disconnect.
class MicrosoftConnectAtThePeer : public GoogleWorkspaceFixture
{
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_NODE_PEERS();
        // The peer prints one ready line with two numbers. The second is the port used as the
        // identity platform below.
        ASSERT_TRUE(peer.start(u"workspace-authorization-server.mjs"_s, { u"--tenant-id"_s, workTenant },
            uR"(^peer ready (\d+) (\d+)$)"_s))
            << qPrintable(peer.error());
        authority = QUrl(u"http://127.0.0.1:"_s + peer.readyMatch().captured(2));
        browser.setScript([](const QUrl &opened) { return std::optional<QUrl>(opened); });
        // Comes last because it needs the peer's address. It also calls the virtual
        // relaunchedKeychain(), which would not reach a subclass's override from a constructor.
        rebuild();
    }
    // The store (and its sign-in's receiver) goes before the browser it calls.
    void TearDown() override
    {
        // The peer's output is shown just for a failed test, where it may tell what the server
        // made of the requests.
        if (HasFailure())
            std::cerr << qPrintable(peer.output()) << "\n";
        state.reset();
    }
    // A new store over the same settings and keychain, as a relaunch builds it.
    void rebuild()
    {
        AppStateDependencies dependencies = googleDependencies();
        // Kept in a member so that the checks read through the same keychain object as the current
        // launch's store.
        credentials = relaunchedKeychain();
        dependencies.credentialStore = credentials;
        dependencies.microsoftAuthority = authority;
        dependencies.microsoftClientIDOverride = u"00000000-peer-4000-8000-000000000001"_s;
        rebuildStore(std::move(dependencies));
        MicrosoftAuth::Options options;
        options.authority = authority;
        // The sign-in shares the fixture's clock, so advancing it is enough to make a token expire
        // without waiting.
        options.clock = &clock;
        options.session = &network;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.receiver.backendBaseURL = QString();
        options.portPicker = &RedirectBrowser::freePort;
        seam::setMicrosoftAuth(*state, std::make_shared<MicrosoftAuth>(std::move(options)));
    }
    // The keychain a launch opens.
    virtual std::shared_ptr<KeychainStore> relaunchedKeychain() { return grantKeychain; }
    appstate::MicrosoftGrant &microsoft() { return state->microsoftGrant(); }
    bool connected() const { return state->contextState().microsoftConnected.value(); }

    // Connects, relaunches, refreshes an hour on and disconnects, the grant read from the keychain
    // of each launch.
    void connectRelaunchRefreshAndDisconnect()
    {
        signIn(account(u"u-1"_s));
        state->userDefaults().setStringList(u"microsoft.enabledServices"_s, { u"files"_s, u"calendar"_s });
        microsoft().startConnection();
        ASSERT_TRUE(
            waitUntil([&] { return !state->contextState().microsoftConnecting.value(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(connected()) << qPrintable(
            state->contextState().microsoftConnectionError.value().value_or(QString()));
        const std::optional<MicrosoftTokens> granted = MicrosoftGrantStore::tokens(*credentials);
        // Both are needed further down: the tokens are compared with the refreshed ones after the
        // relaunch.
        ASSERT_TRUE(granted && granted->refreshToken);
        EXPECT_EQ(MicrosoftGrantStore::ownerAccountID(state->userDefaults()), u"u-1"_s);
        EXPECT_EQ(state->callContext().microsoftAccountKind().value(), MicrosoftAccountKind::workOrSchool);
        // Here the services come from the scopes a real server granted, so both enabled ones have
        // to be there.
        EXPECT_EQ(microsoft().grantedServices(),
            (QSet<MicrosoftService> { MicrosoftService::files, MicrosoftService::calendar }));

        rebuild();
        ASSERT_TRUE(connected());
        // An hour on, the access token is renewed at the peer and kept; the refresh token stays.
        clock.advance(std::chrono::seconds(3600));
        const std::optional<QString> token = runAsync(microsoft().freshAccessToken(state->lifetime()));
        ASSERT_TRUE(token) << qPrintable(state->contextState().lastError.value().value_or(QString()));
        // A different token shows that the peer really issued a new one and that the stored one
        // was not simply returned.
        EXPECT_NE(*token, granted->accessToken);
        // The renewed token is written on the keychain worker, so the row is read only after that
        // has settled.
        seam::settleMicrosoftKeychain(*state);
        const std::optional<MicrosoftTokens> refreshed = MicrosoftGrantStore::tokens(*credentials);
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(refreshed->accessToken, *token);
        EXPECT_EQ(refreshed->refreshToken, granted->refreshToken);

        microsoft().disconnect();
        seam::settleMicrosoftKeychain(*state);
        EXPECT_FALSE(MicrosoftGrantStore::tokens(*credentials));
        // This launch opens the keychain again, so the last check does not rest on the object that
        // did the removal.
        rebuild();
        EXPECT_FALSE(connected());
        EXPECT_FALSE(MicrosoftGrantStore::tokens(*credentials));
    }

    std::shared_ptr<KeychainStore> credentials;
    NodePeer peer;
    QUrl authority;
    QNetworkAccessManager network;
    RedirectBrowser browser;
};

TEST_F(MicrosoftConnectAtThePeer, theGrantIsKeptForItsAccountRefreshedAfterARelaunchAndForgottenAtDisconnect)
{
    connectRelaunchRefreshAndDisconnect();
}

// The same road on the real Secret Service: each launch opens the keyring anew.
class MicrosoftConnectOnTheKeyring : public MicrosoftConnectAtThePeer
{
protected:
    // The keyring has to be taken first: the base SetUp() builds the store, which calls
    // relaunchedKeychain(), and that already uses `held.keychain`.
    void SetUp() override
    {
        VELMORA_TAKE_EXCLUSIVE_KEYRING(held);
        MicrosoftConnectAtThePeer::SetUp();
    }
    std::shared_ptr<KeychainStore> relaunchedKeychain() override
    {
        // A new object for each launch over the same identifier, so the rows are shared but
        // nothing an earlier object holds in memory is.
        return std::make_shared<SystemKeychain>(held.keychain->bundleIdentifier());
    }

    // TearDown() has ended the store by the time this member is destroyed, so the store does not
    // outlive the hold on the keyring.
    ExclusiveKeyring held;
};

TEST_F(MicrosoftConnectOnTheKeyring, theGrantIsKeptInTheKeyringRefreshedAfterARelaunchAndItsRowGoesAtDisconnect)
{
    connectRelaunchRefreshAndDisconnect();
    // Read through the test's own keychain object, apart from the ones the launches used, so this
    // checks the keyring and not one store's view of it.
    EXPECT_TRUE(held.keychain->read(u"microsoft.tokens"_s).isNotFound()) << "the keyring row is gone";
}

} // namespace

} // namespace VELMORA_UNITY_ID

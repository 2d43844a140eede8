// The Microsoft 365 sign-in against loopback peers playing the identity platform's authorize
// and token endpoints, and the grant's rows.
#include "Integrations/MicrosoftAuth.h"
#include "Integrations/MicrosoftGrantStore.h"
#include "Platform/Keychain/InMemoryKeychainStore.h"
#include "Platform/PKCE.h"
#include "Platform/Settings/UserDefaults.h"
#include "support/CapturedLog.h"
#include "support/ConsentPagePeer.h"
#include "support/RunAsync.h"

#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

const QString clientID = u"00000000-aaaa-bbbb-cccc-000000000001"_s;
// An id token whose tid is this value means a personal account. The tests also use it in capitals,
// since the comparison must ignore case.
const QString personalTenant = u"9188040d-6c67-4c5b-b112-36a304b66dad"_s;

// Builds the three dotted parts of an id token, each in base64url without padding. The third part
// is the same for every payload, so the account kind read from the result depends on the payload
// alone.
QString idToken(const QByteArray &payload)
{
    const auto part = [](const QByteArray &bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"RS256"})") + u'.' + part(payload) + u".c2lnbmF0dXJl"_s;
}

// The identity platform's authorize page and token endpoint played on loopback; the redirect
// URI names localhost.
class MicrosoftSignInTest : public testing::Test, protected ConsentPagePeer
{
protected:
    MicrosoftSignInTest()
        : ConsentPagePeer("/common/oauth2/v2.0/authorize", "/common/oauth2/v2.0/token")
    {
        // The state is percent-encoded because it goes into a query; it has to come back unchanged
        // for the receiver to take the callback.
        callbackQuery = [](const QString &state) -> QByteArray {
            return "code=M.C5_code&state=" + QUrl::toPercentEncoding(state);
        };
        // The scope grants the calendar and no files, so a test that asks for both can tell
        // granted services from requested ones. The tid is in capitals.
        token = Response::json(
            QByteArray(R"({"access_token":"EwB-access","refresh_token":"M.R3-refresh","expires_in":3600,)")
            + R"("scope":"https://graph.microsoft.com/Calendars.Read https://graph.microsoft.com/User.Read openid",)"
            + R"("id_token":")" + idToken(R"({"tid":"9188040D-6C67-4C5B-B112-36A304B66DAD"})").toLatin1() + R"("})");
    }

    MicrosoftAuth::Options options()
    {
        MicrosoftAuth::Options options;
        options.authority = provider.url("");
        options.session = &network;
        options.receiver.opener = browser.opener();
        options.receiver.activate = [] {};
        options.receiver.backendBaseURL = backend.url("").toString();
        options.portPicker = &RedirectBrowser::freePort;
        return options;
    }
    MicrosoftAuthorizationGrant authorize(
        const QString &id = clientID, QList<MicrosoftService> services = { MicrosoftService::calendar })
    {
        return runAsync(auth.authorize(TaskContext(), id, u"common"_s, std::move(services), 30));
    }
    MicrosoftAuthError failure(const QString &id = clientID,
        QList<MicrosoftService> services = { MicrosoftService::files }, const QString &tenant = u"common"_s)
    {
        try {
            runAsync(auth.authorize(TaskContext(), id, tenant, std::move(services), 30));
        } catch (const MicrosoftAuthError &error) {
            return error;
        }
        ADD_FAILURE() << "the sign-in did not fail";
        return MicrosoftAuthError::noCode();
    }
    // options() uses the provider, browser, network and backend of the base class, which is built
    // before this member.
    MicrosoftAuth auth { options() };
};

TEST_F(MicrosoftSignInTest, theAuthorizePageAsksWithPKCEAndALocalhostRedirectThatABrowserTryingIPv6FirstReaches)
{
    // The browser resolves the redirect's localhost itself; where ::1 comes first, nothing
    // answers there and it falls back to 127.0.0.1, where the receiver listens.
    quint16 waitingPort = 0;
    // The script runs when the page is opened, while the receiver is already waiting. The port
    // must be noted here, because activeLoopback is null once the sign-in is over. Returning the
    // address makes the browser go on to it.
    browser.setScript([&](const QUrl &opened) -> std::optional<QUrl> {
        waitingPort = auth.activeLoopback()->port();
        return opened;
    });
    CapturedLog log;
    const MicrosoftAuthorizationGrant grant
        = authorize(u"  "_s + clientID + u"\n"_s, { MicrosoftService::calendar, MicrosoftService::files });

    ASSERT_EQ(consentRequests.size(), 1);
    const QUrlQuery asked = consentRequests.at(0);
    EXPECT_EQ(names(asked),
        QStringList({ u"client_id"_s, u"response_type"_s, u"redirect_uri"_s, u"response_mode"_s, u"scope"_s, u"state"_s,
            u"code_challenge"_s, u"code_challenge_method"_s, u"prompt"_s }));
    EXPECT_EQ(valueOf(asked, u"client_id"_s), clientID);
    // The basic scopes come first, then one for each requested service in the order given.
    EXPECT_EQ(valueOf(asked, u"scope"_s), u"openid profile email offline_access User.Read Calendars.Read Files.Read"_s);
    EXPECT_EQ(valueOf(asked, u"prompt"_s), u"select_account"_s);
    EXPECT_EQ(valueOf(asked, u"response_mode"_s), u"query"_s);
    const QString redirect = valueOf(asked, u"redirect_uri"_s);
    EXPECT_EQ(redirect, u"http://localhost:"_s + QString::number(waitingPort) + u"/callback"_s);
    const QString state = valueOf(asked, u"state"_s);
    // Base64url carries six bits a character, so 22 characters hold 16 bytes without padding. The
    // challenge's 43 hold the 32 bytes of a SHA-256 hash.
    EXPECT_EQ(state.size(), 22);
    EXPECT_EQ(valueOf(asked, u"code_challenge"_s).size(), 43);

    const QList<QUrlQuery> forms = tokenForms();
    ASSERT_EQ(forms.size(), 1);
    QStringList formNames;
    for (const auto &item : forms.at(0).queryItems())
        formNames.append(item.first);
    // The form's order is of no concern, so the names are sorted. The list has no client secret:
    // the verifier takes its place as proof that both requests come from one attempt.
    formNames.sort();
    EXPECT_EQ(formNames,
        QStringList({ u"client_id"_s, u"code"_s, u"code_verifier"_s, u"grant_type"_s, u"redirect_uri"_s, u"scope"_s }));
    // The token endpoint compares this with the authorize request, so the two must be the same
    // text, port included.
    EXPECT_EQ(valueOf(forms.at(0), u"redirect_uri"_s), redirect);
    EXPECT_EQ(valueOf(forms.at(0), u"code"_s), u"M.C5_code"_s);
    const QString verifier = valueOf(forms.at(0), u"code_verifier"_s);
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_EQ(pkce::codeChallenge(verifier), valueOf(asked, u"code_challenge"_s));

    EXPECT_EQ(grant.tokens.accessToken, u"EwB-access"_s);
    EXPECT_EQ(grant.tokens.refreshToken, u"M.R3-refresh"_s);
    // Both services were asked for, but the token answer's scope names only the calendar, and that
    // is what counts.
    EXPECT_EQ(grant.grantedServices, QSet<QString>({ u"calendar"_s }));
    EXPECT_EQ(grant.accountKind, MicrosoftAccountKind::personal);
    EXPECT_EQ(auth.activeLoopback(), nullptr);
    ASSERT_TRUE(browser.waitForVisits(1));
    EXPECT_EQ(browser.visits().at(0).body, "done");
    // The captured log covers the whole attempt. None of the values that could finish or reuse
    // this sign-in may stand in it.
    for (const QString &secret : { verifier, u"M.C5_code"_s, u"EwB-access"_s, u"M.R3-refresh"_s, state })
        EXPECT_FALSE(log.text().contains(secret)) << qPrintable(log.text());

    // Nothing but the receiver's 127.0.0.1 was ever listening: ::1 at that port refuses.
    QTcpSocket ipv6;
    ipv6.connectToHost(QHostAddress::LocalHostIPv6, waitingPort);
    EXPECT_FALSE(ipv6.waitForConnected(2000));
}

TEST_F(MicrosoftSignInTest, problemsBeforeTheBrowserAndInTheCallbackFailWithTheirTexts)
{
    struct Setup
    {
        QString id;
        QList<MicrosoftService> services;
        QString tenant;
        QString text;
    };
    // The first row has neither id nor services and gets the id's message, so the id is checked
    // before the services. In the third row the slash and dots would change the path of the
    // endpoint.
    const QList<Setup> setups {
        { u" \n"_s, {}, u"common"_s,
            u"Add MICROSOFT_CLIENT_ID for the Entra app registration and rebuild Brindove."_s },
        { clientID, {}, u"common"_s, u"Select at least one Microsoft 365 service before connecting."_s },
        { clientID, { MicrosoftService::files }, u"../x"_s,
            u"The Microsoft 365 tenant setting isn't a tenant name or id."_s },
    };
    for (const Setup &c : setups)
        EXPECT_EQ(failure(c.id, c.services, c.tenant).userMessage(), c.text) << qPrintable(c.id);
    EXPECT_TRUE(browser.opened().isEmpty());

    struct Callback
    {
        QByteArray query; // "STATE" stands for the attempt's state
        MicrosoftAuthError::Kind kind;
        QString text;
    };
    // An error wins even with a code beside it, as in the first row. The description is shown in
    // place of the error code when there is one, decoded: %3A%20 becomes a colon and a space. An
    // empty code counts as no code.
    const QList<Callback> callbacks {
        { "error=access_denied&state=STATE&code=c", MicrosoftAuthError::Kind::server,
            u"Microsoft auth error: access_denied"_s },
        { "error=consent_required&error_description=AADSTS65001%3A%20approval&state=STATE",
            MicrosoftAuthError::Kind::server, u"Microsoft: AADSTS65001: approval"_s },
        { "state=STATE&code=", MicrosoftAuthError::Kind::noCode, u"Microsoft didn't return an authorization code."_s },
    };
    for (const Callback &c : callbacks) {
        answerWith(c.query);
        const MicrosoftAuthError error = failure();
        EXPECT_EQ(error.kind(), c.kind) << c.query.constData();
        EXPECT_EQ(error.userMessage(), c.text);
    }
    // No callback so far gave a code, so nothing was exchanged. The check of tokenForms at index 0
    // at the end relies on this.
    EXPECT_TRUE(tokenForms().isEmpty());

    // A callback of another attempt is answered "Not found." and the wait goes on.
    QString realState;
    callbackQuery = [&](const QString &state) -> QByteArray {
        realState = state;
        return QByteArray("code=forged&state=other");
    };
    auto task = auth.authorize(TaskContext(), clientID, u"common"_s, { MicrosoftService::files }, 30);
    // One visit for each callback above and one for the forged one, four in all. The task is still
    // waiting, and the event loop runs inside waitForVisits.
    ASSERT_TRUE(browser.waitForVisits(int(callbacks.size()) + 1));
    EXPECT_EQ(browser.visits().last().status, 404);
    // The address still waiting is taken from the consent request, as its port is picked at run
    // time.
    const QUrl waitingAt(valueOf(consentRequests.last(), u"redirect_uri"_s));
    browser.load(QUrl::fromEncoded(waitingAt.toEncoded() + "?code=real&state=" + QUrl::toPercentEncoding(realState)));
    EXPECT_EQ(runAsync(std::move(task)).tokens.accessToken, u"EwB-access"_s);
    EXPECT_EQ(valueOf(tokenForms().at(0), u"code"_s), u"real"_s);
}

TEST_F(MicrosoftSignInTest, aSecondAttemptFinishesTheFirstReceiver)
{
    // The browser is opened but loads nothing, so no callback comes and both attempts stay
    // waiting.
    browser.setScript([](const QUrl &) -> std::optional<QUrl> { return std::nullopt; });
    auto first = auth.authorize(TaskContext(), clientID, u"common"_s, { MicrosoftService::files }, 30);
    ASSERT_TRUE(waitUntil([&] { return browser.opened().size() == 1; }));
    // Holding the shared pointer keeps the first receiver alive after auth has moved on to the
    // second, so that it can still be asked and compared.
    const std::shared_ptr<LoopbackRedirectServer> firstReceiver = auth.activeLoopback();
    ASSERT_NE(firstReceiver, nullptr);
    auto second = auth.authorize(TaskContext(), clientID, u"common"_s, { MicrosoftService::files }, 30);
    ASSERT_TRUE(waitUntil([&] { return browser.opened().size() == 2; }));
    EXPECT_TRUE(firstReceiver->isFinished());
    try {
        runAsync(std::move(first));
        ADD_FAILURE() << "the first sign-in went on";
    } catch (const MicrosoftAuthError &error) {
        EXPECT_EQ(error.kind(), MicrosoftAuthError::Kind::cancelled);
        EXPECT_EQ(error.userMessage(), u"Microsoft sign-in was cancelled."_s);
    }
    ASSERT_NE(auth.activeLoopback(), nullptr);
    EXPECT_NE(auth.activeLoopback(), firstReceiver);
    // Ends the second attempt by hand. With no callback coming, it would otherwise wait for its
    // time limit.
    auth.activeLoopback()->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    EXPECT_THROW(runAsync(std::move(second)), MicrosoftAuthError);
    EXPECT_EQ(auth.activeLoopback(), nullptr);
}

TEST(MicrosoftIdentityRules, consentRefusalsAdminConsentAndAccountKinds)
{
    // The code alone doesn't decide: invalid_grant counts as missing consent when its description
    // holds AADSTS65001, and not with AADSTS70008. The error consent_required needs no
    // description.
    EXPECT_TRUE(MicrosoftAuthError::server(u"invalid_grant"_s, u"AADSTS65001: The user or administrator"_s)
                    .isConsentRequired());
    EXPECT_TRUE(MicrosoftAuthError::server(u"consent_required"_s, std::nullopt).isConsentRequired());
    EXPECT_FALSE(MicrosoftAuthError::server(u"invalid_grant"_s, u"AADSTS70008"_s).isConsentRequired());
    EXPECT_FALSE(MicrosoftAuthError::http(403).isConsentRequired());

    // After trimming and without regard to case, a blank tenant, common and consumers all turn
    // into organizations. Another name, such as the one below, is kept with its case and only
    // trimmed.
    for (const QString &tenant : { u""_s, u"  common \n"_s, u"CONSUMERS"_s })
        EXPECT_EQ(MicrosoftAuth::adminConsentTenant(tenant), u"organizations"_s) << qPrintable(tenant);
    EXPECT_EQ(MicrosoftAuth::adminConsentTenant(u" Contoso.onmicrosoft.com "_s), u"Contoso.onmicrosoft.com"_s);
    const std::optional<QUrl> consent = MicrosoftAuth::adminConsentURL(
        u" id "_s, u"common"_s, { MicrosoftService::mail }, QUrl(u"https://login.microsoftonline.com"_s));
    ASSERT_TRUE(consent);
    EXPECT_EQ(consent->toString(QUrl::FullyEncoded),
        u"https://login.microsoftonline.com/organizations/v2.0/adminconsent?client_id=%20id%20"
        u"&scope=openid%20profile%20email%20offline_access%20User.Read%20Mail.Read"
        u"&redirect_uri=http://localhost/callback"_s);
    // A tenant with a slash would add a path segment, so there is no address at all.
    EXPECT_FALSE(MicrosoftAuth::adminConsentURL(u"id"_s, u"a/b"_s, {}));

    struct Token
    {
        std::optional<QString> token;
        MicrosoftAccountKind kind;
    };
    // A kind is known only for a token of exactly three parts whose payload is a JSON object with
    // a non-blank text as tid. The third row has four parts, and the tid of the sixth is a number.
    // Another tid than the personal one, as in the eighth row, means work or school.
    const QList<Token> tokens {
        { std::nullopt, MicrosoftAccountKind::unknown },
        { u"a.b"_s, MicrosoftAccountKind::unknown },
        { idToken(R"({"tid":"x"})") + u".more"_s, MicrosoftAccountKind::unknown },
        { u"a.%%%.c"_s, MicrosoftAccountKind::unknown },
        { idToken("[1]"), MicrosoftAccountKind::unknown },
        { idToken(R"({"tid":7})"), MicrosoftAccountKind::unknown },
        { idToken(R"({"tid":" "})"), MicrosoftAccountKind::unknown },
        { idToken(R"({"tid":"72f988bf-86f1-41af-91ab-2d7cd011db47"})"), MicrosoftAccountKind::workOrSchool },
        { idToken(QByteArray(R"({"tid":")") + personalTenant.toUpper().toLatin1() + R"("})"),
            MicrosoftAccountKind::personal },
    };
    for (const Token &c : tokens)
        EXPECT_EQ(microsoftAccountKindFromIDToken(c.token), c.kind) << qPrintable(c.token.value_or(u"none"_s));

    EXPECT_EQ(
        MicrosoftAuth::scope({ MicrosoftService::teamsChat }), u"openid profile email offline_access User.Read"_s);
    // A scope counts with or without the Graph prefix. offline_access belongs to no service and is
    // passed over.
    EXPECT_EQ(MicrosoftAuth::servicesGranted(u"Files.Read https://graph.microsoft.com/Calendars.Read offline_access"_s),
        QSet<QString>({ u"files"_s, u"calendar"_s }));
    EXPECT_TRUE(MicrosoftAuth::servicesGranted(std::nullopt).isEmpty());
}

// A keychain that refuses every write, as a locked one does.
class RefusingKeychain final : public KeychainStore
{
public:
    // Reads answer not found, not an error, so what the store reports below comes from the refused
    // writes and removals.
    KeychainReadResult read(const QString &) const override { return KeychainReadResult::makeNotFound(); }
    bool set(const QByteArray &, const QString &) override { return false; }
    bool remove(const QString &) override { return false; }
    std::optional<QStringList> accounts(const QString &) const override { return std::nullopt; }
};

TEST(MicrosoftGrantStoreTest, aSignInIsStoredTokensFirstForItsOwnerAndClearedToSignedOut)
{
    InMemoryKeychainStore keychain;
    UserDefaults defaults = UserDefaults::inMemory();
    EXPECT_EQ(MicrosoftGrantStore::accountKind(defaults), MicrosoftAccountKind::unknown);
    EXPECT_TRUE(MicrosoftGrantStore::grantedServices(defaults).isEmpty());
    EXPECT_FALSE(MicrosoftGrantStore::isSignedIn(defaults));

    const MicrosoftAuthorizationGrant grant { { u"a"_s, u"r"_s, QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC) },
        { u"mail"_s, u"calendar"_s }, MicrosoftAccountKind::workOrSchool };
    // Tokens stored but no sign-in recorded yet (a save cut short) read as signed out.
    ASSERT_TRUE(MicrosoftGrantStore::setTokens(grant.tokens, keychain));
    EXPECT_FALSE(MicrosoftGrantStore::usableTokens(keychain, defaults, std::nullopt, false));

    ASSERT_TRUE(MicrosoftGrantStore::saveGrant(grant, u" u1 "_s, keychain, defaults));
    // The services are a set without an order, so they are stored sorted: mail and calendar come
    // out as calendar, mail. The owner was given with spaces and is matched as u1 further down.
    EXPECT_EQ(defaults.stringList(u"microsoft.grantedServices"_s), QStringList({ u"calendar"_s, u"mail"_s }));
    EXPECT_EQ(defaults.string(u"microsoft.accountKind"_s), u"workOrSchool"_s);
    EXPECT_EQ(defaults.integer(u"microsoft.scopeVersion"_s), 1);
    EXPECT_EQ(MicrosoftGrantStore::usableTokens(keychain, defaults, u"u1"_s, true), grant.tokens);
    // Another account, or no one, never reads this account's grant.
    EXPECT_FALSE(MicrosoftGrantStore::usableTokens(keychain, defaults, u"u2"_s, true));
    EXPECT_FALSE(MicrosoftGrantStore::usableTokens(keychain, defaults, std::nullopt, false));
    defaults.setString(u"microsoft.accountKind"_s, u"work"_s);
    EXPECT_EQ(MicrosoftGrantStore::accountKind(defaults), MicrosoftAccountKind::unknown);

    // Written by hand to see what clear touches: this setting has to survive it, while the
    // keychain row set next has to go.
    defaults.setStringList(u"microsoft.enabledServices"_s, { u"files"_s });
    keychain.set(R"(["calendar"])", u"microsoft.grantedServices"_s);
    EXPECT_TRUE(MicrosoftGrantStore::clear(keychain, defaults));
    EXPECT_TRUE(keychain.read(u"microsoft.tokens"_s).isNotFound());
    EXPECT_TRUE(keychain.read(u"microsoft.grantedServices"_s).isNotFound());
    // clear leaves an empty list here, not a missing one. After a refused save below the key is
    // missing, because nothing was written.
    EXPECT_EQ(defaults.stringList(u"microsoft.grantedServices"_s), QStringList());
    EXPECT_EQ(defaults.integer(u"microsoft.scopeVersion"_s), 0);
    EXPECT_EQ(defaults.string(u"microsoft.accountKind"_s), u"unknown"_s);
    EXPECT_FALSE(MicrosoftGrantStore::ownerAccountID(defaults));
    EXPECT_EQ(defaults.stringList(u"microsoft.enabledServices"_s), QStringList({ u"files"_s }));

    // A refused keychain write is reported and records no sign-in.
    RefusingKeychain locked;
    UserDefaults untouched = UserDefaults::inMemory();
    EXPECT_FALSE(MicrosoftGrantStore::saveGrant(grant, u"u1"_s, locked, untouched));
    EXPECT_FALSE(MicrosoftGrantStore::isSignedIn(untouched));
    EXPECT_FALSE(untouched.stringList(u"microsoft.grantedServices"_s));
    EXPECT_FALSE(MicrosoftGrantStore::clear(locked, untouched));
    EXPECT_FALSE(MicrosoftGrantStore::isSignedIn(untouched));
}

} // namespace
} // namespace VELMORA_UNITY_ID

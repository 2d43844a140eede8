/*
 * Tests the client of a backend that brokers OAuth sign-in for connected apps, using HTTPS
 * requests to a loopback server. The fixture answers by path from a table, and the service reads
 * its base address, bearer and account lifecycle through callbacks onto fixture fields, so a test
 * can change them between calls or during one. Listing providers takes one request. Exchanging a
 * code takes a start request, which yields a state, and then a token request; a refresh needs just
 * the latter.
 */
#include "MCP/ConnectorOAuthBrokerService.h"
#include "Net/HttpExchange.h"
#include "support/LoopbackTlsServer.h"
#include "support/RunAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;
using namespace Qt::StringLiterals;

namespace {

using Service = ConnectorOAuthBrokerService;
using Kind = Service::Failure::Kind;

const ConnectorOAuthBrokerProvider hubspot { u"hubspot"_s, u"hub-client"_s, u"http://127.0.0.1:52700/callback"_s,
    u"https://mcp.hubspot.com/oauth/v3/token"_s };
// 43 characters, the shortest verifier the service accepts, so dropping one makes it too short.
const QString verifier = u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s;

QByteArray providerJSON(const ConnectorOAuthBrokerProvider &provider)
{
    return QJsonDocument(provider.toJson().toObject()).toJson(QJsonDocument::Compact);
}

// The backend's broker, spoken by a loopback TLS peer that only this client trusts.
class BrokerTest : public testing::Test
{
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no test meets a null peer.
    void SetUp() override
    {
        ASSERT_TRUE(tls.start()) << qPrintable(tls.error);
        peer = tls.server.get();
        peer->setHandler([this](const RecordedRequest &request) {
            // Looked up when a request arrives, so a test can replace an answer between two calls.
            // A path without an entry gets a 404.
            const auto answer = answers.find(request.path);
            return answer == answers.end() ? TlsResponse { 404, "{}", "application/json" } : *answer;
        });
        base = peer->url("/").toString();
    }
    // The callbacks read the fixture's fields when called, so a broker already built sees later
    // changes to base, bearer or lifecycle. It must not outlive the fixture.
    Service service()
    {
        Service::Collaborators collaborators;
        collaborators.baseURLProvider = [this] { return base; };
        collaborators.tokenProvider = [this](TaskContext) -> QCoro::Task<std::optional<QString>> {
            onToken();
            // A copy: the coroutine's return would move from the fixture's member.
            const std::optional<QString> token = bearer;
            co_return token;
        };
        collaborators.lifecycleProvider = [this] { return lifecycle; };
        collaborators.send = [this](TaskContext context, QNetworkRequest request, QByteArray verb,
                                 QByteArray body) -> QCoro::Task<Service::Answer> {
            request.setSslConfiguration(tls.trusting());
            // Without this Qt could follow a redirect by itself, and the service would not see the
            // 302.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            const QUrl url = request.url();
            const HttpReply reply = co_await Http::send(context, network, request, verb, body);
            // Runs after the reply has come and before the service gets it, the moment the
            // account-change test needs.
            onSent();
            co_return Service::Answer { reply.status, url, reply.body };
        };
        return Service(collaborators);
    }
    // The form is valid as it stands, so a test that changes one field knows what caused the
    // refusal.
    QMap<QString, QString> exchangeForm() const
    {
        return { { u"grant_type"_s, u"authorization_code"_s }, { u"client_id"_s, u"hub-client"_s },
            { u"code"_s, u"the-code"_s }, { u"code_verifier"_s, verifier },
            { u"redirect_uri"_s, u"http://127.0.0.1:52700/callback"_s },
            { u"resource"_s, u"https://mcp.hubspot.com/"_s } };
    }
    // Returns the kind of failure, or nullopt if the task succeeded. The last* fields keep the
    // details and are not cleared by a success. Other exceptions pass through, so a DecodingError
    // has to be caught with EXPECT_THROW.
    template<typename T> std::optional<Kind> failureOf(QCoro::Task<T> task)
    {
        try {
            runAsync(std::move(task));
            return std::nullopt;
        } catch (const Service::Failure &failure) {
            lastFailure = failure.userMessage();
            lastStatus = failure.status();
            lastCode = failure.code();
            return failure.kind();
        }
    }

    OwnTlsPeer tls;
    LoopbackTlsServer *peer = nullptr;
    QNetworkAccessManager network;
    QString base;
    std::optional<QString> bearer = u"account-token"_s;
    // The service takes a different value after a request, or none, as a change of account.
    std::optional<QString> lifecycle = u"4:user-1"_s;
    std::function<void()> onToken = [] {};
    std::function<void()> onSent = [] {};
    bool current = true;
    Service::IsCurrent isCurrent = [this] { return current; };
    QHash<QByteArray, TlsResponse> answers;
    QString lastFailure;
    int lastStatus = 0;
    QString lastCode;
};

} // namespace

TEST(ConnectorOAuthBrokerProvider, acceptsOnlyTheExpectedProvidersAndMapsThemOntoTheCatalog)
{
    EXPECT_TRUE(hubspot.isValid());
    ConnectorOAuthBrokerProvider changed = hubspot;
    changed.tokenEndpoint = u"https://evil.example/oauth/v3/token"_s;
    EXPECT_FALSE(changed.isValid());
    changed = hubspot;
    changed.redirectURI = u"http://127.0.0.1:52700/callback/"_s;
    EXPECT_FALSE(changed.isValid());
    // The longest id has 256 characters: 257 is refused here and 256 passes below. A single space
    // or a trailing line break is enough to spoil a short one.
    for (const QString &clientID : { u"a b"_s, QString(257, u'a'), u""_s, u"abc\n"_s }) {
        changed = hubspot;
        changed.clientID = clientID;
        EXPECT_FALSE(changed.isValid()) << clientID.size();
    }
    changed.clientID = QString(256, u'a');
    EXPECT_TRUE(changed.isValid());
    const std::optional<MCPServerDescriptor> descriptor = hubspot.descriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->fixedPublicClientID, u"hub-client"_s);
    EXPECT_EQ(descriptor->oauthBrokerProviderID, u"hubspot"_s);
    EXPECT_EQ(descriptor->fixedLoopbackPort, quint16(52700));
    EXPECT_FALSE((ConnectorOAuthBrokerProvider { u"slack"_s, u"c"_s, u"r"_s, u"t"_s }).descriptor());
    // The challenge is the SHA-256 of the verifier in base64url without padding, PKCE's S256
    // method; 32 bytes of hash give 43 characters.
    EXPECT_EQ(Service::codeChallenge(verifier), u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
}

TEST_F(BrokerTest, listsTheValidProvidersOverHttpsWithTheAccountsBearer)
{
    ConnectorOAuthBrokerProvider invalidHub = hubspot;
    invalidHub.clientID = u"bad id"_s;
    // Valid by itself, so its absence from the result shows that the first valid entry of an id
    // wins. The invalid entry ahead of them is skipped and does not use up the id.
    ConnectorOAuthBrokerProvider secondHub = hubspot;
    secondHub.clientID = u"second"_s;
    answers.insert("/api/connector-oauth/providers",
        { 200,
            "{\"providers\":[" + providerJSON(invalidHub) + "," + providerJSON(hubspot) + "," + providerJSON(secondHub)
                + R"(,{"id":"slack","clientID":"c","redirectURI":"r","tokenEndpoint":"t"}]})",
            "application/json" });
    Service broker = service();
    const QList<ConnectorOAuthBrokerProvider> listed = runAsync(broker.providers(TaskContext(), isCurrent));
    EXPECT_EQ(listed, QList<ConnectorOAuthBrokerProvider> { hubspot });
    ASSERT_EQ(peer->requestCount(), 1);
    const RecordedRequest &sent = peer->requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(headerValue(sent.headers, "authorization"), "Bearer account-token");
    EXPECT_EQ(headerValue(sent.headers, "accept"), "application/json");

    // An entry that lacks fields fails the whole list with a decoding error, unlike a complete
    // entry with a bad value, which is skipped alone.
    answers.insert(
        "/api/connector-oauth/providers", { 200, R"({"providers":[{"id":"hubspot"}]})", "application/json" });
    EXPECT_THROW(runAsync(broker.providers(TaskContext(), isCurrent)), DecodingError);
    answers.insert(
        "/api/connector-oauth/providers", { 302, "", "text/plain", { { "Location", "https://evil.example/" } } });
    EXPECT_EQ(failureOf(broker.providers(TaskContext(), isCurrent)), Kind::unavailable);
    // One byte more than 64 KiB is too long for an answer.
    answers.insert("/api/connector-oauth/providers", { 200, QByteArray(65537, ' '), "application/json" });
    EXPECT_EQ(failureOf(broker.providers(TaskContext(), isCurrent)), Kind::unavailable);
}

TEST_F(BrokerTest, refusesPlainBackendsAndNoticesAnAccountChangeInFlight)
{
    const int before = peer->requestCount();
    // Plain HTTP, a query and user info in the base address are turned down. The list is built
    // before the loop changes base, so the query entry still names the peer; the unchanged request
    // count shows that it was refused before sending.
    for (const QString &refused :
        { u"http://127.0.0.1:1"_s, QString(base + u"?x=1"_s), u"https://u:p@127.0.0.1:1"_s }) {
        base = refused;
        Service broker = service();
        EXPECT_EQ(failureOf(broker.providers(TaskContext(), isCurrent)), Kind::unavailable) << refused.toStdString();
    }
    EXPECT_EQ(peer->requestCount(), before);
    base = peer->url("/").toString();

    answers.insert("/api/connector-oauth/providers", { 200, R"({"providers":[]})", "application/json" });
    Service broker = service();
    EXPECT_TRUE(runAsync(broker.providers(TaskContext(), isCurrent)).isEmpty());
    // The account changes while the request is in flight, so an answer that was good a moment ago
    // is thrown away.
    onSent = [this] { lifecycle = u"5:user-2"_s; };
    EXPECT_EQ(failureOf(broker.providers(TaskContext(), isCurrent)), Kind::accountChanged);
    EXPECT_EQ(lastFailure, u"Your account changed. Reopen Connected Apps."_s);
    onSent = [] {};
    lifecycle = std::nullopt;
    EXPECT_EQ(failureOf(broker.providers(TaskContext(), isCurrent)), Kind::accountChanged);
    // The same missing lifecycle has two faces: listing reports a changed account, a token
    // exchange an invalid request.
    EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), Kind::invalidRequest);
    lifecycle = u"4:user-1"_s;
    bearer = u""_s;
    EXPECT_EQ(failureOf(broker.providers(TaskContext(), isCurrent)), Kind::accountChanged);
}

TEST_F(BrokerTest, exchangesACodeInTwoStepsAndRelaysTheTokenAnswerUnchanged)
{
    answers.insert(
        "/api/connector-oauth/hubspot/start", { 200, R"({"state":"st-1","expiresIn":600})", "application/json" });
    const QByteArray tokenAnswer
        = R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt","expires_in":1800})";
    answers.insert("/api/connector-oauth/hubspot/token", { 200, tokenAnswer, "application/json" });
    Service broker = service();
    EXPECT_EQ(runAsync(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), tokenAnswer);
    ASSERT_EQ(peer->requestCount(), 2);
    // Compared whole, so the start request is known to carry the challenge and not the verifier,
    // which goes out with the state in the second request.
    EXPECT_EQ(QJsonDocument::fromJson(peer->requests().at(0).body).object(),
        (QJsonObject { { u"clientID"_s, u"hub-client"_s }, { u"redirectURI"_s, u"http://127.0.0.1:52700/callback"_s },
            { u"codeChallenge"_s, Service::codeChallenge(verifier) } }));
    const QJsonObject tokenBody = QJsonDocument::fromJson(peer->requests().at(1).body).object();
    EXPECT_EQ(tokenBody.value(u"state"_s).toString(), u"st-1"_s);
    EXPECT_EQ(tokenBody.value(u"code_verifier"_s).toString(), verifier);
    EXPECT_EQ(headerValue(peer->requests().at(1).headers, "content-type"), "application/json");

    // A refresh goes straight to the token step, its form unchanged.
    const QMap<QString, QString> refresh { { u"grant_type"_s, u"refresh_token"_s }, { u"client_id"_s, u"hub-client"_s },
        { u"refresh_token"_s, u"rt"_s } };
    EXPECT_EQ(runAsync(broker.token(TaskContext(), hubspot, refresh, isCurrent)), tokenAnswer);
    EXPECT_EQ(peer->requestCount(), 3);

    // Refused are a type other than bearer, an empty access token, a client_secret even when
    // empty, and JSON that is not an object. Case does not matter for the type: "Bearer" passes
    // above and "bearer" in the last test.
    for (const QByteArray &unsupported : { QByteArray(R"({"access_token":"at","token_type":"mac"})"),
             QByteArray(R"({"access_token":"","token_type":"bearer"})"),
             QByteArray(R"({"access_token":"at","token_type":"bearer","client_secret":""})"), QByteArray("[]") }) {
        answers.insert("/api/connector-oauth/hubspot/token", { 200, unsupported, "application/json" });
        EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, refresh, isCurrent)), Kind::invalidResponse)
            << unsupported.constData();
    }
    // A state must not be empty and may live 1 to 600 seconds; 0 and 601 lie just outside.
    for (const QByteArray &start : { QByteArray(R"({"state":"s","expiresIn":0})"),
             QByteArray(R"({"state":"s","expiresIn":601})"), QByteArray(R"({"state":"","expiresIn":60})") }) {
        answers.insert("/api/connector-oauth/hubspot/start", { 200, start, "application/json" });
        EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), Kind::invalidResponse);
    }
}

TEST_F(BrokerTest, relaysOnlyTheOAuthErrorsOfATokenRequest)
{
    answers.insert(
        "/api/connector-oauth/hubspot/start", { 200, R"({"state":"st","expiresIn":60})", "application/json" });
    answers.insert("/api/connector-oauth/hubspot/token", { 400, R"({"error":"invalid_grant"})", "application/json" });
    Service broker = service();
    EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), Kind::oauth);
    EXPECT_EQ(lastStatus, 400);
    // The code is kept as data, while the message for the user is a fixed sentence without it.
    EXPECT_EQ(lastCode, u"invalid_grant"_s);
    EXPECT_EQ(lastFailure, u"The provider could not authorize this sign-in."_s);
    // The same error under status 418 is not relayed, so a known code is not enough without a
    // fitting status.
    answers.insert("/api/connector-oauth/hubspot/token", { 418, R"({"error":"invalid_grant"})", "application/json" });
    EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), Kind::unavailable);
    answers.insert("/api/connector-oauth/hubspot/token", { 400, R"({"error":"access_denied"})", "application/json" });
    EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), Kind::unavailable);
    // The error that the token step relays is just unavailable when it comes from the start step.
    answers.insert("/api/connector-oauth/hubspot/start", { 400, R"({"error":"invalid_grant"})", "application/json" });
    EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), Kind::unavailable);
}

TEST_F(BrokerTest, refusesABadTokenFormBeforeSendingAnything)
{
    Service broker = service();
    // Returns a copy of the good form with one field replaced, added or, for nullopt, removed.
    const auto with = [&](const QString &key, const std::optional<QString> &value) {
        QMap<QString, QString> form = exchangeForm();
        if (value)
            form.insert(key, *value);
        else
            form.remove(key);
        return form;
    };
    // The rules behind these: no unexpected field, client id and redirect address equal to the
    // provider's, a supported grant type, a verifier of 43 to 128 characters and a code of 1 to
    // 4096. A refresh must not carry a code, nor an exchange a refresh token.
    const QList<QMap<QString, QString>> refused {
        with(u"client_secret"_s, u"s"_s),
        with(u"refresh_token"_s, u"r"_s),
        with(u"client_id"_s, u"other"_s),
        with(u"client_id"_s, std::nullopt),
        with(u"grant_type"_s, u"password"_s),
        with(u"redirect_uri"_s, u"http://127.0.0.1:52701/callback"_s),
        with(u"code_verifier"_s, verifier.left(42)),
        with(u"code_verifier"_s, QString(129, u'a')),
        with(u"code"_s, QString(4097, u'c')),
        with(u"code"_s, u""_s),
        { { u"grant_type"_s, u"refresh_token"_s }, { u"client_id"_s, u"hub-client"_s }, { u"refresh_token"_s, u"r"_s },
            { u"code"_s, u"c"_s } },
        {},
    };
    for (const QMap<QString, QString> &form : refused)
        EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, form, isCurrent)), Kind::invalidRequest);
    ConnectorOAuthBrokerProvider invalid = hubspot;
    invalid.clientID = u"bad id"_s;
    EXPECT_EQ(failureOf(broker.token(TaskContext(), invalid, exchangeForm(), isCurrent)), Kind::invalidRequest);
    // Once the sign-in is no longer current it is refused, although form and provider are good.
    current = false;
    EXPECT_EQ(failureOf(broker.token(TaskContext(), hubspot, exchangeForm(), isCurrent)), Kind::invalidRequest);
    // Covers the refusals above together: no answers are set, but a request that got through would
    // still be counted with its 404.
    EXPECT_EQ(peer->requestCount(), 0);

    // Bounds that pass.
    current = true;
    answers.insert(
        "/api/connector-oauth/hubspot/start", { 200, R"({"state":"st","expiresIn":1})", "application/json" });
    answers.insert("/api/connector-oauth/hubspot/token",
        { 200, R"({"access_token":"a","token_type":"bearer"})", "application/json" });
    // 43 and 128 are the two ends of the verifier's range, '~' is among its allowed characters,
    // and 4096 is the longest code.
    for (const QMap<QString, QString> &form : { with(u"code_verifier"_s, QString(43, u'a')),
             with(u"code_verifier"_s, QString(128, u'~')), with(u"code"_s, QString(4096, u'c')) })
        EXPECT_FALSE(failureOf(broker.token(TaskContext(), hubspot, form, isCurrent)));
}

} // namespace VELMORA_UNITY_ID

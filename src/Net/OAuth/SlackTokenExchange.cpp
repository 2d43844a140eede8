/*
 * Turns Slack's user-token endpoint into one that a standard OAuth client can read. The
 * interceptor claims the matching POST, checks the form before anything is sent, forwards it, and
 * passes a non-empty 2xx body to normalized, which returns a small rebuilt answer or throws
 * Rejected. The factories on Rejected pick a kind and a message; refuse then puts both on the
 * reply, so a client can tell a refused credential from a passing failure. Nothing is kept between
 * requests beyond the host and port set at construction.
 */
#include "SlackTokenExchange.h"

#include "Config/Log.h"
#include "DCRBranding.h"
#include "Models/MCP/LeastPrivilegeScopes.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/OAuthTokenAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace SlackMCPTokenResponse {

Rejected::Rejected(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

bool Rejected::refusesCredential(const QString &code)
{
    // Matching is exact and case-sensitive. Adding a code here moves it from unavailable, which
    // keeps the saved sign-in, to providerError, which counts as a refusal.
    static const QSet<QString> refusals { u"invalid_refresh_token"_s, u"token_revoked"_s, u"token_expired"_s,
        u"invalid_grant"_s, u"invalid_client"_s, u"invalid_client_id"_s, u"bad_client_secret"_s,
        u"unauthorized_client"_s, u"invalid_code"_s, u"code_already_used"_s, u"bad_redirect_uri"_s,
        u"oauth_authorization_url_mismatch"_s, u"access_denied"_s, u"invalid_auth"_s, u"not_authed"_s,
        u"account_inactive"_s };
    return refusals.contains(code);
}

Rejected Rejected::providerError(const QString &code)
{
    // A refusal code is one of the fixed strings above, so it goes into the message whole; any
    // other text is whatever the answer held and is bounded first. A code matching none of the
    // branches, such as the unknown_error that normalized supplies when none was given, ends at
    // the last return as unavailable.
    if (refusesCredential(code))
        return Rejected(Kind::providerError, u"Slack answered the sign-in with an error: "_s + code + u"."_s);
    const QString shown = Http::boundedMessage(code);
    if (code == u"ratelimited"_s)
        return Rejected(
            Kind::unavailable, u"Slack is limiting sign-in requests (ratelimited). Try again in a few minutes."_s);
    if (code == u"service_unavailable"_s || code == u"fatal_error"_s || code == u"internal_error"_s
        || code == u"request_timeout"_s)
        return Rejected(Kind::unavailable, u"Slack is not answering right now ("_s + shown + u"). Try again later."_s);
    return Rejected(Kind::unavailable, u"Slack could not complete the sign-in ("_s + shown + u"). Try again."_s);
}

Rejected Rejected::pageInsteadOfAnswer()
{
    return Rejected(Kind::unavailable,
        u"Slack answered with a web page instead of a sign-in answer, as a network's sign-in page does. If the "_s
        u"network asks you to sign in, do that, then try again."_s);
}

Rejected Rejected::missingAccessToken()
{
    return Rejected(Kind::missingAccessToken, u"Slack's sign-in answer carried no access token."_s);
}

Rejected Rejected::unexpectedTokenType(const QString &type)
{
    return Rejected(Kind::unexpectedTokenType, u"Slack issued a "_s + type + u" token; Brindove needs a user token."_s);
}

Rejected Rejected::missingScope()
{
    return Rejected(Kind::missingScope, u"Slack's sign-in answer named no scopes."_s);
}

Rejected Rejected::scopesOutsideAllowlist(const QStringList &scopes)
{
    return Rejected(Kind::scopesOutsideAllowlist,
        u"Slack granted scopes Brindove did not ask for: "_s + scopes.join(u", "_s) + u"."_s);
}

Rejected Rejected::transport(int status, const QByteArray &body, const QByteArray &retryAfter)
{
    // Status 0 stands for a forwarded reply that had neither a status nor an error, and it takes
    // the unavailable path below.
    if (OAuthTokenAnswer::refusesCredential(status, {}))
        return Rejected(Kind::transport, u"Slack answered the sign-in with an error: HTTP 401."_s);
    return Rejected(Kind::unavailable,
        OAuthTokenAnswer::passingFailure(u"Slack"_s, { status, retryAfter, body }, QDateTime::currentDateTimeUtc())
            .message());
}

Rejected Rejected::secretOrHeaderPresent()
{
    return Rejected(Kind::secretOrHeaderPresent, u"Refused to send a client secret to Slack's token endpoint."_s);
}

QByteArray normalized(const QByteArray &body, bool isRefresh)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // HTML fails to parse and a JSON array is no object, so both are reported as a page in place
    // of an answer.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw Rejected::pageInsteadOfAnswer();
    const QJsonObject answer = document.object();
    const QJsonValue ok = answer.value(u"ok"_s);
    // Only an explicit false is an error here. An answer without "ok" goes on and is judged by its
    // token fields.
    if (ok.isBool() && !ok.toBool()) {
        const QJsonValue code = answer.value(u"error"_s);
        throw Rejected::providerError(code.isString() ? code.toString() : u"unknown_error"_s);
    }
    const QJsonValue accessToken = answer.value(u"access_token"_s);
    if (!accessToken.isString() || accessToken.toString().isEmpty())
        throw Rejected::missingAccessToken();
    const QJsonValue typeValue = answer.value(u"token_type"_s);
    // An absent or non-string type becomes the word "missing", which fails the next check and
    // shows up in the message. Case is ignored, so "User" passes while "bot" is rejected.
    const QString type = typeValue.isString() ? typeValue.toString() : u"missing"_s;
    if (type.toLower() != u"user"_s && type.toLower() != u"bearer"_s)
        throw Rejected::unexpectedTokenType(type);

    // A top-level scope wins over the one inside authed_user. A scope that is not a string counts
    // as absent, whereas an empty string counts as present and is parsed below.
    std::optional<QString> scope;
    if (answer.value(u"scope"_s).isString())
        scope = answer.value(u"scope"_s).toString();
    else if (const QJsonValue user = answer.value(u"authed_user"_s);
             user.isObject() && user.toObject().value(u"scope"_s).isString())
        scope = user.toObject().value(u"scope"_s).toString();

    // Built from nothing rather than edited, so a field of Slack's answer that is not inserted
    // here never reaches the client.
    QJsonObject normalizedAnswer { { u"access_token"_s, accessToken }, { u"token_type"_s, u"Bearer"_s } };
    // A refresh may leave out its scopes, and the result then has no scope field; a first exchange
    // must name them.
    if (!scope) {
        if (!isRefresh)
            throw Rejected::missingScope();
    } else {
        const SlackLeastPrivilegeOAuthScopeSelector selector;
        const QSet<QString> granted = selector.parse(*scope);
        QStringList extra;
        for (const QString &entry : granted) {
            if (!SlackLeastPrivilegeOAuthScopeSelector::allowed().contains(entry))
                extra.append(entry);
        }
        // QSet has no stable order, so sorting keeps the message the same for the same scopes.
        std::sort(extra.begin(), extra.end());
        // One scope off the list rejects the whole answer; it is not trimmed to the allowed ones.
        // A grant that parses to nothing is rejected too.
        if (granted.isEmpty() || !extra.isEmpty())
            throw Rejected::scopesOutsideAllowlist(extra);
        normalizedAnswer.insert(u"scope"_s, *selector.serialize(granted));
    }
    const QJsonValue expiresIn = answer.value(u"expires_in"_s);
    // A number above zero is copied as it came, so 43200 is kept, while 0, a negative number or
    // the string "43200" leaves the field out.
    if (expiresIn.isDouble() && expiresIn.toDouble() > 0)
        normalizedAnswer.insert(u"expires_in"_s, expiresIn);
    return QJsonDocument(normalizedAnswer).toJson(QJsonDocument::Compact);
}

} // namespace SlackMCPTokenResponse

namespace {

using SlackMCPTokenResponse::Rejected;

// Every rejection shares the same ProtocolFailure, so the domain and code set here are what tell
// one kind from another.
void refuse(InterceptedReply *reply, const QString &grant, const Rejected &rejection)
{
    qCInfo(Log::general, "slack token adapter refused grant=%s reason=%s", qUtf8Printable(grant),
        qUtf8Printable(rejection.message()));
    reply->setErrorIdentity(QString::fromLatin1(Rejected::domain), rejection.code());
    reply->fail(QNetworkReply::ProtocolFailure, rejection.message());
}

} // namespace

SlackTokenInterceptor::SlackTokenInterceptor(QString host, int port)
    : m_host(std::move(host))
    , m_port(port)
{ }

QUrl SlackTokenInterceptor::tokenEndpoint() const
{
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(m_host);
    if (m_port != 443)
        url.setPort(m_port);
    url.setPath(tokenPath);
    return url;
}

bool SlackTokenInterceptor::claims(const InterceptedRequest &request) const
{
    const QUrl &url = request.request.url();
    // QUrl gives -1 when no port is written, which for https means 443. With m_port 443, both a
    // bare URL and an explicit 443 match; with 8443, a bare URL does not.
    const bool portMatches = url.port() == -1 ? m_port == 443 : url.port() == m_port;
    return url.isValid() && request.method == "POST" && url.scheme() == u"https"_s && url.host() == m_host
        && portMatches && url.path(QUrl::FullyEncoded) == tokenPath && !url.hasQuery() && url.userName().isEmpty()
        && url.password().isEmpty() && !url.hasFragment();
}

void SlackTokenInterceptor::start(
    InterceptedRequest request, InterceptedReply *reply, InterceptingNetworkAccessManager &network)
{
    const QUrlQuery form(QString::fromUtf8(request.body));
    bool refresh = false;
    bool secret = false;
    // Names are compared after percent-decoding, so an encoded spelling of client_secret is still
    // caught. The name alone counts, even with an empty value.
    for (const auto &[name, value] : form.queryItems(QUrl::FullyDecoded)) {
        if (name == u"grant_type"_s && value == u"refresh_token"_s)
            refresh = true;
        if (name == u"client_secret"_s)
            secret = true;
    }
    const QString grant = refresh ? u"refresh"_s : u"exchange"_s;
    // A body of exactly 65536 bytes passes and 65537 fails. This failure carries no error
    // identity, unlike those that go through refuse.
    if (request.body.size() > maximumBodyBytes) {
        // Cut, the form would reach Slack changed: nothing is sent instead.
        qCInfo(Log::general, "slack token adapter refused grant=%s reason=body over %lld bytes", qUtf8Printable(grant),
            qlonglong(maximumBodyBytes));
        reply->fail(URLErrorCode::dataLengthExceedsMaximum);
        return;
    }
    if (secret || request.request.hasRawHeader("Authorization")) {
        refuse(reply, grant, Rejected::secretOrHeaderPresent());
        return;
    }
    // This runs after start has returned, so grant and refresh are copied. The bare reply pointer
    // relies on forwardThen never running the callback once reply is aborted.
    network.forwardThen(request, reply, [reply, grant, refresh](QNetworkReply &forwarded) {
        const QVariant status = forwarded.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status no HTTP answer arrived, so the network's own error is passed on instead
        // of being recast as a rejection.
        if (!status.isValid()) {
            if (forwarded.error() != QNetworkReply::NoError)
                reply->fail(forwarded.error(), forwarded.errorString());
            else
                refuse(reply, grant, Rejected::transport(0));
            return;
        }
        const QByteArray body = forwarded.readAll();
        // Redirects are not followed, so a 302 ends here, as does an empty 200. An error Slack
        // reports inside a 2xx body is left to normalized.
        if (status.toInt() < 200 || status.toInt() > 299 || body.isEmpty()) {
            refuse(reply, grant, Rejected::transport(status.toInt(), body, forwarded.rawHeader("Retry-After")));
            return;
        }
        QByteArray answer;
        try {
            answer = SlackMCPTokenResponse::normalized(body, refresh);
        } catch (const Rejected &rejection) {
            refuse(reply, grant, rejection);
            return;
        }
        const QJsonObject fields = QJsonDocument::fromJson(answer).object();
        const QJsonValue expiresIn = fields.value(u"expires_in"_s);
        const QString scope = fields.value(u"scope"_s).toString();
        // The log gets the lifetime and the scope count, never the token. Seventeen digits print
        // 1234567 in full where the default six would give 1.23457e+06. Splitting an empty string
        // yields one entry, hence the explicit 0.
        qCInfo(Log::general, "slack token adapter accepted grant=%s expires_in=%s scopes=%lld", qUtf8Printable(grant),
            expiresIn.isDouble() ? qUtf8Printable(QString::number(expiresIn.toDouble(), 'g', 17)) : "none",
            qlonglong(scope.isEmpty() ? 0 : scope.split(u' ').size()));
        // Slack's own headers are not passed on, since they describe a body that has been
        // replaced.
        reply->respond(status.toInt(), forwarded.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
            { { "Content-Type", "application/json" } }, answer);
    });
}

std::unique_ptr<InterceptingNetworkAccessManager> makeOAuthSessionNetwork(
    const QString &serverID, std::shared_ptr<SlackTokenInterceptor> slack)
{
    std::unique_ptr<InterceptingNetworkAccessManager> network = makeOAuthSessionNetwork();
    // Going in front lets this adapter see the token request before the interceptors already
    // installed. For any other server it is dropped unused.
    if (serverID == u"slack"_s)
        network->prependInterceptor(std::move(slack));
    return network;
}

} // namespace velmora

/*
 * Asks the backend's broker to list sign-in providers and to exchange OAuth codes and refresh
 * tokens. Both public coroutines go through request(), which adds the account's bearer token,
 * sends through the collaborators and turns anything but a 2xx body into a thrown Failure. An
 * authorization code takes two calls, start and then token; a refresh takes one. The lifecycle key
 * and base address read at the beginning are compared again after each wait, so an answer meant
 * for an earlier account is dropped. The service must outlive its coroutines, which use
 * m_collaborators after they resume.
 */
#include "ConnectorOAuthBrokerService.h"

#include "Config/ConfigCredentials.h"
#include "Config/ConfigSelection.h"
#include "Integrations/KestromAuth.h"
#include "Net/BackendPinning.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/MCPOAuthClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

using Failure = ConnectorOAuthBrokerService::Failure;

// token() refuses a form with any key outside this set. "state" is left out on purpose of the
// rule: a caller cannot send one, because token() inserts the value that the start call returned.
const QSet<QString> &allowedTokenFields()
{
    static const QSet<QString> fields { u"grant_type"_s, u"client_id"_s, u"code"_s, u"code_verifier"_s,
        u"redirect_uri"_s, u"refresh_token"_s, u"scope"_s, u"resource"_s };
    return fields;
}

// Only these codes leave request() as Failure::oauth; any other text in the backend's "error"
// member ends as unavailable and is not passed on.
const QSet<QString> &relayedOAuthErrors()
{
    static const QSet<QString> codes { u"invalid_grant"_s, u"invalid_client"_s, u"invalid_request"_s,
        u"unauthorized_client"_s, u"unsupported_grant_type"_s, u"invalid_scope"_s, u"temporarily_unavailable"_s,
        u"server_error"_s };
    return codes;
}

// Only plain https: no user, password, query or fragment.
bool isUsableBase(const QString &base)
{
    const QUrl url(base, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https"_s && !url.host().isEmpty() && url.userInfo().isEmpty()
        && !url.hasQuery() && !url.hasFragment() && base.startsWith(u"https://"_s);
}

QString withoutSurroundingSlashes(QString text)
{
    while (text.startsWith(u'/'))
        text.remove(0, 1);
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

} // namespace

// Status and code carry a value only for the oauth kind; the other factories leave them at 0 and
// empty.
ConnectorOAuthBrokerService::Failure::Failure(Kind kind, QString message, int status, QString code)
    : Error(std::move(message))
    , m_kind(kind)
    , m_status(status)
    , m_code(std::move(code))
{ }

// The message stays the same for every code. Status and code travel beside it so that the sign-in
// session can rebuild the provider's error answer from them.
Failure Failure::oauth(int status, const QString &code)
{
    return Failure(Kind::oauth, u"The provider could not authorize this sign-in."_s, status, code);
}

Failure Failure::unavailable()
{
    return Failure(Kind::unavailable, u"Secure sign-in is not available right now. Try again later."_s);
}

Failure Failure::accountChanged()
{
    return Failure(Kind::accountChanged, u"Your account changed. Reopen Connected Apps."_s);
}

Failure Failure::invalidRequest()
{
    return Failure(Kind::invalidRequest, u"This sign-in request could not be verified."_s);
}

Failure Failure::invalidResponse()
{
    return Failure(Kind::invalidResponse, u"Secure sign-in returned an unsupported response."_s);
}

std::optional<QString> ConnectorOAuthBrokerService::lifecycleKey(
    quint64 lifecycleRevision, const std::optional<QString> &accountScopeID)
{
    // An empty scope id counts as no account. Revision 7 with scope "acct" gives "7:acct", so a
    // new revision alone makes a different key, even for the same account.
    if (!accountScopeID || accountScopeID->isEmpty())
        return std::nullopt;
    return QString::number(lifecycleRevision) + u':' + *accountScopeID;
}

QString ConnectorOAuthBrokerService::codeChallenge(const QString &verifier)
{
    return MCPOAuthClient::codeChallenge(verifier);
}

ConnectorOAuthBrokerService::ConnectorOAuthBrokerService(Collaborators collaborators)
    : m_collaborators(std::move(collaborators))
{
    // Each collaborator is filled in on its own, so a caller can replace one and keep the app's
    // defaults for the rest. After the constructor none of the four is empty, and the coroutines
    // call them without a test.
    if (!m_collaborators.baseURLProvider)
        m_collaborators.baseURLProvider = [] { return Config::backendBaseURL(); };
    if (!m_collaborators.tokenProvider)
        m_collaborators.tokenProvider
            = [](TaskContext context) { return KestromAuth::validAccessToken(context, false); };
    if (!m_collaborators.lifecycleProvider) {
        m_collaborators.lifecycleProvider = [] {
            const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
            return snapshot.session ? lifecycleKey(snapshot.lifecycleRevision, snapshot.session->accountScopeID())
                                    : std::nullopt;
        };
    }
    if (!m_collaborators.send) {
        m_collaborators.send = [](TaskContext context, QNetworkRequest request, QByteArray verb,
                                   QByteArray body) -> QCoro::Task<Answer> {
            // A redirect comes back as a plain 3xx answer, which request() refuses as not 2xx, so
            // the bearer token is not carried on to another address.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            const QUrl url = request.url();
            const HttpReply reply = co_await Http::send(context, BackendPinning::shared(), request, verb, body);
            co_return Answer { reply.status, url, reply.body };
        };
    }
}

// A present body makes the call a JSON POST, an absent one a GET. Parameters are taken by value
// because the coroutine frame must own them across its suspensions.
QCoro::Task<QByteArray> ConnectorOAuthBrokerService::request(
    TaskContext context, QString path, std::optional<QMap<QString, QString>> body, IsCurrent isCurrent)
{
    // Read before the first suspension: this value and the base address below are what unchanged()
    // compares against later.
    const std::optional<QString> lifecycle = m_collaborators.lifecycleProvider();
    if (!lifecycle || !isCurrent() || context.isCancelled())
        throw Failure::accountChanged();
    const QString base = m_collaborators.baseURLProvider();
    if (!isUsableBase(base))
        throw Failure::unavailable();
    const QUrl address(withoutSurroundingSlashes(base) + u"/api/connector-oauth/"_s + path, QUrl::StrictMode);
    if (!address.isValid())
        throw Failure::unavailable();

    const std::optional<QString> bearer = co_await m_collaborators.tokenProvider(context);
    // Captures by reference, which holds because the locals live in the coroutine frame for as
    // long as the lambda is used.
    const auto unchanged = [&] {
        return m_collaborators.lifecycleProvider() == lifecycle && m_collaborators.baseURLProvider() == base
            && isCurrent() && !context.isCancelled();
    };
    // Fetching the token may suspend, and the user may switch accounts meanwhile. Testing again
    // here keeps one account's token from being sent for another; a missing or empty token is
    // reported the same way.
    if (!bearer || bearer->isEmpty() || !unchanged())
        throw Failure::accountChanged();

    QNetworkRequest outgoing(address);
    // In milliseconds: 30 seconds for a POST, 8 seconds for a GET.
    outgoing.setTransferTimeout(body ? 30'000 : 8'000);
    outgoing.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    outgoing.setRawHeader("Accept", "application/json");
    QByteArray payload;
    if (body) {
        outgoing.setRawHeader("Content-Type", "application/json");
        QJsonObject object;
        for (auto field = body->cbegin(); field != body->cend(); ++field)
            object.insert(field.key(), field.value());
        payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    const Answer answer = co_await m_collaborators.send(context, outgoing, body ? "POST" : "GET", payload);
    // Comes before any look at the answer, so a late reply reports accountChanged whatever its
    // status was.
    if (!unchanged())
        throw Failure::accountChanged();
    // An absent status means no HTTP answer arrived. The size limit is inclusive: 65536 bytes
    // pass, 65537 do not.
    if (!answer.status || answer.url != address || answer.body.size() > maximumAnswerBytes)
        throw Failure::unavailable();
    const int status = *answer.status;
    if (status >= 200 && status <= 299)
        co_return answer.body;
    // Separates a refusal by the provider from a broker that cannot help. On a token path, 400
    // with {"error":"invalid_grant"} throws oauth(400, "invalid_grant"); a 404, an unlisted code
    // or a body that is not a JSON object falls through to unavailable.
    if (path.endsWith(u"/token"_s) && QSet<int> { 400, 401, 403, 429, 500, 503 }.contains(status)) {
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        const QJsonValue code = document.object().value(u"error"_s);
        if (document.isObject() && code.isString() && relayedOAuthErrors().contains(code.toString()))
            throw Failure::oauth(status, code.toString());
    }
    throw Failure::unavailable();
}

QCoro::Task<QList<ConnectorOAuthBrokerProvider>> ConnectorOAuthBrokerService::providers(
    TaskContext context, IsCurrent isCurrent)
{
    const QByteArray answer = co_await request(context, u"providers"_s, std::nullopt, isCurrent);
    QList<ConnectorOAuthBrokerProvider> kept;
    QSet<QString> ids;
    for (const ConnectorOAuthBrokerProvider &provider : ConnectorOAuthBrokerProvider::decodeEnvelope(answer)) {
        // Validity is tested before the id is recorded, so an invalid entry does not block a later
        // valid one with the same id.
        if (!provider.isValid() || ids.contains(provider.id))
            continue;
        ids.insert(provider.id);
        kept.append(provider);
    }
    co_return kept;
}

// Checks the answer but returns its original bytes, so members not looked at here, such as a
// refresh token, still reach the OAuth client.
QByteArray ConnectorOAuthBrokerService::acceptedTokenAnswer(const QByteArray &answer, const IsCurrent &stillCurrent)
{
    if (!stillCurrent())
        throw Failure::invalidResponse();
    const QJsonValue parsed = json::parse(answer);
    if (!parsed.isObject())
        throw Failure::invalidResponse();
    const QJsonObject object = parsed.toObject();
    const QJsonValue accessToken = object.value(u"access_token"_s);
    const QJsonValue tokenType = object.value(u"token_type"_s);
    // The token type is compared without regard to case, so "Bearer" and "bearer" both pass. An
    // answer that contains a client secret is refused whole.
    if (!accessToken.isString() || accessToken.toString().isEmpty() || !tokenType.isString()
        || tokenType.toString().toLower() != u"bearer"_s || object.contains(u"client_secret"_s))
        throw Failure::invalidResponse();
    return answer;
}

QCoro::Task<QByteArray> ConnectorOAuthBrokerService::token(
    TaskContext context, ConnectorOAuthBrokerProvider provider, QMap<QString, QString> fields, IsCurrent isCurrent)
{
    // The PKCE verifier alphabet and length, 43 to 128 characters. \z, unlike $, does not let a
    // trailing line break through.
    static const QRegularExpression verifierShape(u"\\A[A-Za-z0-9._~-]{43,128}\\z"_s);
    // value() gives an empty string for an absent key, so contains() is needed to tell a missing
    // client_id from an empty one.
    if (!provider.isValid() || fields.isEmpty() || fields.value(u"client_id"_s, QString()) != provider.clientID
        || !fields.contains(u"client_id"_s))
        throw Failure::invalidRequest();
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        if (!allowedTokenFields().contains(field.key()))
            throw Failure::invalidRequest();
    }
    const std::optional<QString> lifecycle = m_collaborators.lifecycleProvider();
    if (!lifecycle || !isCurrent() || context.isCancelled())
        throw Failure::invalidRequest();
    const QString base = m_collaborators.baseURLProvider();
    // Captures copies, as it is handed to request() by value and used across both calls. request()
    // takes a new snapshot each time; passing this as its isCurrent ties the second call to the
    // account and address of the first.
    const IsCurrent stillCurrent = [this, lifecycle, base, isCurrent, context] {
        return m_collaborators.lifecycleProvider() == lifecycle && m_collaborators.baseURLProvider() == base
            && isCurrent() && !context.isCancelled();
    };

    const QString grant = fields.value(u"grant_type"_s);
    if (grant == u"authorization_code"_s) {
        const auto code = fields.constFind(u"code"_s);
        const auto verifier = fields.constFind(u"code_verifier"_s);
        // The code must have 1 to 4096 characters and the redirect must be the provider's own. A
        // refresh token in the same form is refused, so one form cannot mix two grants.
        if (fields.value(u"redirect_uri"_s) != provider.redirectURI || !fields.contains(u"redirect_uri"_s)
            || code == fields.cend() || code->isEmpty() || code->size() > 4096 || verifier == fields.cend()
            || !verifierShape.match(*verifier).hasMatch() || fields.contains(u"refresh_token"_s))
            throw Failure::invalidRequest();
        // The start call sends only the challenge derived from the verifier; the verifier itself
        // goes out with the token call. The order is fixed, since the token call needs the state
        // returned here.
        const QByteArray started = co_await request(context, provider.id + u"/start"_s,
            QMap<QString, QString> { { u"clientID"_s, provider.clientID }, { u"redirectURI"_s, provider.redirectURI },
                { u"codeChallenge"_s, codeChallenge(*verifier) } },
            stillCurrent);
        const json::Reader start(json::parse(started), {});
        const QString state = start.string(u"state"_s);
        const qint64 expiresIn = start.integer(u"expiresIn"_s);
        // Accepts a state of 1 to 512 characters and a lifetime of 1 to 600; 0 and 601 are both
        // refused.
        if (!stillCurrent() || state.isEmpty() || state.size() > 512 || expiresIn < 1 || expiresIn > 600)
            throw Failure::invalidResponse();
        QMap<QString, QString> body = fields;
        body.insert(u"state"_s, state);
        if (!stillCurrent())
            throw Failure::accountChanged();
        const QByteArray answer = co_await request(context, provider.id + u"/token"_s, body, stillCurrent);
        co_return acceptedTokenAnswer(answer, stillCurrent);
    }
    if (grant == u"refresh_token"_s) {
        const QString refreshToken = fields.value(u"refresh_token"_s);
        // The limit counts UTF-8 bytes, unlike the one on the code, which counts UTF-16 units. An
        // absent token reads as empty and is refused; fields of the code grant may not be present.
        if (refreshToken.isEmpty() || refreshToken.toUtf8().size() > 32768 || fields.contains(u"code"_s)
            || fields.contains(u"code_verifier"_s) || fields.contains(u"redirect_uri"_s))
            throw Failure::invalidRequest();
        if (!stillCurrent())
            throw Failure::accountChanged();
        // A refresh has no start call and no state, so the form goes out with the fields it came
        // with.
        const QByteArray answer = co_await request(context, provider.id + u"/token"_s, fields, stillCurrent);
        co_return acceptedTokenAnswer(answer, stillCurrent);
    }
    // Reached for any other grant type, and for a missing one, which reads as an empty string.
    throw Failure::invalidRequest();
}

} // namespace velmora

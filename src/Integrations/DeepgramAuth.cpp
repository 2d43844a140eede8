/*
 * Obtains short streaming tokens from the backend and sorts each refusal into a kind the caller
 * can act on. A lease's grantToken() runs its provider between two checks that the authorization
 * is current; the built-in provider is DeepgramBackend::grantToken(), which makes similar checks
 * around its own request. The reply then goes through decodeGrant(), where classifyGrant() judges
 * the status before the body is searched for a token. No token is stored, so each call fetches
 * again.
 */
#include "Integrations/DeepgramAuth.h"

#include "Net/BackendEndpoints.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace velmora {

// The base class gets an empty text because what the user sees is built from the kind in
// fallbackMessage().
DeepgramGrantError::DeepgramGrantError(Kind kind, QString message, int status)
    : Error(QString())
    , m_kind(kind)
    , m_configurationMessage(std::move(message))
    , m_status(status)
{ }

DeepgramGrantError DeepgramGrantError::notConfigured(QString message)
{
    return DeepgramGrantError(Kind::notConfigured, std::move(message), 0);
}

DeepgramGrantError DeepgramGrantError::transient(int status)
{
    return DeepgramGrantError(Kind::transient, {}, status);
}

DeepgramGrantError DeepgramGrantError::signInRequired()
{
    return DeepgramGrantError(Kind::signInRequired, {}, 0);
}

DeepgramGrantError DeepgramGrantError::accountChanged()
{
    return DeepgramGrantError(Kind::accountChanged, {}, 0);
}

QString DeepgramGrantError::fallbackMessage() const
{
    switch (m_kind) {
    case Kind::notConfigured:
        return m_configurationMessage;
    case Kind::transient:
        return u"Deepgram token grant failed ("_s + QString::number(m_status) + u")."_s;
    case Kind::signInRequired:
        return u"Cloud transcription is unavailable for this call — continuing on-device."_s;
    case Kind::accountChanged:
        return u"This recording's managed transcription authorization is no longer current."_s;
    }
    return {};
}

namespace DeepgramBackend {

QCoro::Task<QString> grantToken(TaskContext context, std::optional<ManagedAudioAuthorization> authorization,
    QNetworkAccessManager &session, Config::Environment environment)
{
    // Configuration is tested before authorization, so a build without a backend reports
    // notConfigured even when nobody is signed in.
    const std::optional<QString> root = BackendEndpoints::root(environment);
    if (!root)
        throw DeepgramGrantError::notConfigured(u"Deepgram needs BACKEND_URL configured in this build."_s);
    if (!authorization)
        throw DeepgramGrantError::signInRequired();
    const std::optional<QString> accountToken = co_await authorization->accessTokenIfCurrent(context);
    if (!accountToken)
        throw DeepgramGrantError::signInRequired();
    const std::optional<QUrl> url = BackendEndpoints::endpoint(*root, BackendEndpoints::deepgramTokenPath);
    if (!url)
        throw DeepgramGrantError::notConfigured(u"Invalid BACKEND_URL for Deepgram."_s);

    QNetworkRequest request(*url);
    request.setRawHeader("Authorization", BackendEndpoints::bearer(*accountToken));
    request.setTransferTimeout(15000);

    // Fetching the account token may suspend, and the account can change meanwhile; this check
    // keeps the request from being sent for a lapsed authorization.
    if (!co_await authorization->currentValidator(context))
        throw DeepgramGrantError::accountChanged();
    const HttpReply reply = co_await Http::send(context, session, request, "POST");
    // Checked again before the reply is looked at, so a change of account during the request takes
    // precedence over any status, a 401 included.
    if (!co_await authorization->currentValidator(context))
        throw DeepgramGrantError::accountChanged();

    // A missing status becomes -1, which matches no range in classifyGrant() and so ends as
    // transient(-1).
    co_return decodeGrant(reply.status.value_or(-1), reply.body);
}

QString decodeGrant(int status, const QByteArray &body)
{
    // The body's error text matters only for 503: with {"error":"off"} the result is
    // notConfigured("off"), while other statuses ignore it.
    if (auto refusal = classifyGrant(status, errorMessage(body)))
        throw *refusal;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonValue token = document.isObject() ? document.object().value(u"accessToken"_s) : QJsonValue();
    // A success status with an unusable body still fails, as transient with that status, for
    // instance 200.
    if (parseError.error != QJsonParseError::NoError || !token.isString() || token.toString().isEmpty())
        throw DeepgramGrantError::transient(status);
    return token.toString();
}

std::optional<DeepgramGrantError> classifyGrant(int status, const std::optional<QString> &message)
{
    if (status >= 200 && status <= 299)
        return std::nullopt;
    if (status == 401 || status == 403)
        return DeepgramGrantError::signInRequired();
    if (status == 503)
        return DeepgramGrantError::notConfigured(
            message.value_or(u"Deepgram live streaming is not available on this server."_s));
    return DeepgramGrantError::transient(status);
}

std::optional<QString> errorMessage(const QByteArray &reply)
{
    return Http::nonEmptyStringMember(reply, u"error"_s);
}

} // namespace DeepgramBackend

DeepgramGrantLease::DeepgramGrantLease(
    ManagedAudioAuthorization authorization, std::function<QCoro::Task<QString>(TaskContext)> grantProvider)
    : authorization(std::move(authorization))
    , grantProvider(std::move(grantProvider))
{ }

// The parameter is copied into the member, not moved, because the lambda captures the same
// parameter afterwards and would otherwise get a moved-from value.
DeepgramGrantLease::DeepgramGrantLease(
    ManagedAudioAuthorization authorization, QNetworkAccessManager &session, Config::Environment environment)
    : authorization(authorization)
    , grantProvider([authorization, &session, environment = std::move(environment)](TaskContext context) {
        return DeepgramBackend::grantToken(context, authorization, session, environment);
    })
{ }

QCoro::Task<QString> DeepgramGrantLease::grantToken(TaskContext context) const
{
    // Both callables are copied into the coroutine before it can suspend, and no member is read
    // later, so the lease may go away while the fetch is running.
    auto validator = authorization.currentValidator;
    auto provider = grantProvider;
    if (!co_await validator(context))
        throw DeepgramGrantError::accountChanged();
    const QString token = co_await provider(context);
    // The provider can be any function and need not check for itself, so a token fetched while the
    // authorization lapsed is discarded here.
    if (!co_await validator(context))
        throw DeepgramGrantError::accountChanged();
    // decodeGrant() rejects only an empty token; one made of spaces passes there and is caught
    // after this trim.
    const QString trimmed = text::trimmed(token);
    if (trimmed.isEmpty())
        throw DeepgramGrantError::transient(-1);
    co_return trimmed;
}

} // namespace velmora

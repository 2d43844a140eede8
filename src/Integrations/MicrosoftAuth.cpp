#include "Integrations/MicrosoftAuth.h"

#include "Integrations/GoogleAuth.h"
#include "Integrations/GoogleEndpoints.h"
#include "Net/HttpExchange.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

MicrosoftAuthError::MicrosoftAuthError(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

MicrosoftAuthError MicrosoftAuthError::server(QString code, std::optional<QString> description)
{
    // The platform's own text reaches the user bounded; it never holds a token.
    MicrosoftAuthError error(Kind::server,
        description ? u"Microsoft: "_s + Http::boundedMessage(*description)
                    : u"Microsoft auth error: "_s + Http::boundedMessage(code));
    error.m_code = std::move(code);
    return error;
}

MicrosoftAuthError MicrosoftAuthError::http(int status)
{
    return MicrosoftAuthError(Kind::http, u"Microsoft auth responded "_s + QString::number(status) + u"."_s);
}

MicrosoftAuthError MicrosoftAuthError::notConnected()
{
    return MicrosoftAuthError(Kind::notConnected, u"Connect Microsoft 365 first."_s);
}

MicrosoftAuthError MicrosoftAuthError::missingClientID()
{
    return MicrosoftAuthError(Kind::missingClientID,
        u"Add MICROSOFT_CLIENT_ID for the Microsoft 365 app registration and rebuild Brindove."_s);
}

MicrosoftAuthError MicrosoftAuthError::badTenant()
{
    return MicrosoftAuthError(Kind::badTenant, u"The Microsoft 365 tenant setting isn't a tenant name or id."_s);
}

namespace {

constexpr int requestTimeoutMilliseconds = 60'000;
// Longer lifetimes than this are taken as this: a token is refreshed at least once a day.
constexpr double longestLifetimeSeconds = 86'400;

QJsonObject objectOrEmpty(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && document.isObject() ? document.object() : QJsonObject();
}

std::optional<MicrosoftAuthError> oauthError(const QByteArray &body)
{
    const QJsonObject object = objectOrEmpty(body);
    const QJsonValue error = object.value(u"error"_s);
    if (!error.isString())
        return std::nullopt;
    const QJsonValue description = object.value(u"error_description"_s);
    return MicrosoftAuthError::server(
        error.toString(), description.isString() ? std::optional<QString>(description.toString()) : std::nullopt);
}

} // namespace

QString MicrosoftAuth::scope(const QSet<MicrosoftService> &services)
{
    QStringList scopes;
    for (const MicrosoftService service : MicrosoftService::allCases())
        if (services.contains(service))
            scopes.append(service.scopeURLs());
    scopes.append(u"offline_access"_s);
    return scopes.join(u' ');
}

QCoro::Task<MicrosoftTokens> MicrosoftAuth::validTokens(TaskContext context, QString clientID, QString tenant,
    QSet<MicrosoftService> services, std::optional<MicrosoftTokens> current, QNetworkAccessManager &session,
    Options options)
{
    if (!current)
        throw MicrosoftAuthError::notConnected();
    const Clock &clock = options.clock ? *options.clock : systemClock();
    if (clock.now() < current->expiry.addSecs(-60) || !current->refreshToken)
        co_return *current;
    const QString id = text::trimmed(clientID);
    if (id.isEmpty())
        throw MicrosoftAuthError::missingClientID();
    // The tenant is a setting: it may name one path segment and nothing more.
    const std::optional<QString> segment = Http::encodedPathSegment(text::trimmed(tenant));
    if (!segment || segment->isEmpty())
        throw MicrosoftAuthError::badTenant();
    const QUrl url = GoogleEndpoints::credentialed(options.authority, u"/"_s + *segment + u"/oauth2/v2.0/token"_s);
    if (!url.isValid())
        throw MicrosoftAuthError::http(0);

    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMilliseconds);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QByteArray body = GoogleAuth::formBody({ { u"client_id"_s, id }, { u"grant_type"_s, u"refresh_token"_s },
        { u"refresh_token"_s, *current->refreshToken }, { u"scope"_s, scope(services) } });
    const HttpReply reply = co_await Http::send(context, session, request, "POST", body);
    if (std::optional<MicrosoftAuthError> error = oauthError(reply.body))
        throw *error;
    if (!reply.isSuccess())
        throw MicrosoftAuthError::http(reply.status.value_or(0));
    const QJsonObject object = objectOrEmpty(reply.body);
    const QJsonValue accessToken = object.value(u"access_token"_s);
    if (!accessToken.isString() || accessToken.toString().isEmpty())
        throw MicrosoftAuthError::http(reply.status.value_or(0));
    double lifetime = 3600;
    if (const QJsonValue expiresIn = object.value(u"expires_in"_s); expiresIn.isDouble()) {
        const double seconds = expiresIn.toDouble();
        lifetime = std::isfinite(seconds) ? std::clamp(seconds, 0.0, longestLifetimeSeconds) : 3600;
    }
    MicrosoftTokens tokens;
    tokens.accessToken = accessToken.toString();
    const QJsonValue refresh = object.value(u"refresh_token"_s);
    tokens.refreshToken = refresh.isString() && !refresh.toString().isEmpty()
        ? std::optional<QString>(refresh.toString())
        : current->refreshToken;
    tokens.expiry = clock.now().addMSecs(qint64(lifetime * 1000));
    co_return tokens;
}

} // namespace velmora

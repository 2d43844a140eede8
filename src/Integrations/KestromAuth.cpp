#include "Integrations/KestromAuth.h"

#include "Config/ConfigSelection.h"
#include "Config/Log.h"
#include "Models/Coding/JsonCoding.h"
#include "Net/BackendPinning.h"
#include "Net/HttpExchange.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonObject>
#include <QNetworkRequest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora::KestromAuth {

namespace {

constexpr int requestTimeoutMilliseconds = 30'000;
constexpr qint64 defaultAccessLifetimeSeconds = 900;

QString httpsRequiredMessage()
{
    return u"Sign-in requires an https backend URL."_s;
}

QCoro::Task<KestromSession> signIn(
    TaskContext context, QString path, StringBody body, QString fallbackEmail, Backend backend)
{
    const QByteArray answer = co_await postRaw(context, std::move(path), std::move(body), std::move(backend));
    co_return sessionFromTokenResponse(answer, fallbackEmail, QDateTime::currentDateTimeUtc());
}

qint64 accessLifetime(std::optional<double> expiresIn)
{
    if (!expiresIn || std::isnan(*expiresIn))
        return defaultAccessLifetimeSeconds;
    // Cut before converting: a double beyond the integer range has no defined conversion.
    const double bounded = std::clamp(*expiresIn, 0.0, double(maximumAccessLifetimeSeconds));
    return qint64(bounded);
}

} // namespace

QUrl endpointURL(const QString &baseURL, const QString &path)
{
    QString base = text::trimmed(baseURL);
    if (base.isEmpty())
        throw KestromAuthError::noBackend();
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid())
        throw KestromAuthError::badResponse();
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool allowed = (scheme == u"https"_s && !host.isEmpty())
        || (scheme == u"http"_s && (host == u"localhost"_s || host == u"127.0.0.1"_s));
    if (!allowed)
        throw KestromAuthError::http(0, httpsRequiredMessage());
    return url;
}

QCoro::Task<QByteArray> postRaw(TaskContext context, QString path, StringBody body, Backend backend)
{
    context.checkCancellation();
    const QUrl url = endpointURL(backend.baseURL.value_or(Config::backendBaseURL()), path);

    QJsonObject object;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        object.insert(it.key(), it.value());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setTransferTimeout(requestTimeoutMilliseconds);

    QNetworkAccessManager &network = backend.network ? *backend.network : BackendPinning::shared();
    const HttpReply reply = co_await Http::send(context, network, request, "POST", json::serialize(object));
    if (!reply.status)
        throw KestromAuthError::badResponse();
    if (reply.isSuccess())
        co_return reply.body;
    const QString message
        = KestromAuthError::boundedServerText(Http::nonEmptyStringMember(reply.body, u"error"_s).value_or(QString()));
    qCWarning(Log::network, "event=account_request_refused path=%s status=%d body_bytes=%lld", qUtf8Printable(path),
        *reply.status, qlonglong(reply.body.size()));
    throw KestromAuthError::http(*reply.status, message);
}

KestromSession sessionFromTokenResponse(
    const QByteArray &body, const QString &fallbackEmail, const QDateTime &receivedAt)
{
    const CodingOptions options;
    const json::Reader reader(json::parse(body), options);
    const std::optional<QString> accessToken = reader.optionalString(u"access_token"_s);
    const std::optional<QString> refreshToken = reader.optionalString(u"refresh_token"_s);
    const std::optional<double> expiresIn = reader.optionalNumber(u"expires_in"_s);
    std::optional<QString> userEmail;
    std::optional<QString> displayName;
    std::optional<QString> userID;
    if (reader.has(u"user"_s)) {
        const json::Reader user(reader.object().value(u"user"_s), options, reader.pathOf(u"user"_s));
        userID = user.optionalString(u"id"_s);
        userEmail = user.optionalString(u"email"_s);
        displayName = user.optionalString(u"displayName"_s);
    }
    if (!accessToken || accessToken->isEmpty() || !refreshToken || refreshToken->isEmpty())
        throw KestromAuthError::badResponse();

    KestromSession session;
    session.accessToken = *accessToken;
    session.refreshToken = *refreshToken;
    session.accessExpiry = receivedAt.toUTC().addSecs(accessLifetime(expiresIn));
    session.email = userEmail.value_or(fallbackEmail);
    session.displayName = displayName;
    session.userID = userID;
    return session;
}

QCoro::Task<KestromSession> verify(TaskContext context, QString email, QString code, Backend backend)
{
    const QString fallback = email;
    return signIn(
        context, u"/auth/email/verify"_s, { { u"email"_s, email }, { u"code"_s, code } }, fallback, std::move(backend));
}

QCoro::Task<KestromSession> verifyPhone(TaskContext context, QString phone, QString code, Backend backend)
{
    const QString fallback = phone;
    return signIn(
        context, u"/auth/phone/verify"_s, { { u"phone"_s, phone }, { u"code"_s, code } }, fallback, std::move(backend));
}

QCoro::Task<KestromSession> registerPassword(TaskContext context, QString email, QString password, Backend backend)
{
    const QString fallback = email;
    return signIn(context, u"/auth/password/register"_s, { { u"email"_s, email }, { u"password"_s, password } },
        fallback, std::move(backend));
}

QCoro::Task<KestromSession> loginPassword(TaskContext context, QString email, QString password, Backend backend)
{
    const QString fallback = email;
    return signIn(context, u"/auth/password/login"_s, { { u"email"_s, email }, { u"password"_s, password } }, fallback,
        std::move(backend));
}

QCoro::Task<KestromSession> loginAppleNative(
    TaskContext context, QString idToken, std::optional<QString> nonce, Backend backend)
{
    StringBody body { { u"id_token"_s, idToken } };
    if (nonce && !nonce->isEmpty())
        body.insert(u"nonce"_s, *nonce);
    return signIn(context, u"/auth/apple/native"_s, std::move(body), QString(), std::move(backend));
}

QCoro::Task<KestromSession> loginAppleWeb(TaskContext context, QString handoffCode, Backend backend)
{
    return signIn(context, u"/auth/apple/handoff"_s, { { u"code"_s, handoffCode } }, QString(), std::move(backend));
}

QCoro::Task<KestromSession> loginGoogleNative(TaskContext context, QString idToken, Backend backend)
{
    return signIn(context, u"/auth/google/native"_s, { { u"id_token"_s, idToken } }, QString(), std::move(backend));
}

QCoro::Task<KestromSession> refresh(TaskContext context, QString refreshToken, Backend backend)
{
    return signIn(
        context, u"/auth/session/refresh"_s, { { u"refresh_token"_s, refreshToken } }, QString(), std::move(backend));
}

QCoro::Task<void> logout(TaskContext context, QString refreshToken, Backend backend)
{
    try {
        co_await postRaw(context, u"/auth/logout"_s, { { u"refresh_token"_s, refreshToken } }, std::move(backend));
    } catch (...) {
        // The session ends locally whatever the server says.
    }
}

std::optional<QString> currentAccountScope()
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session)
        return std::nullopt;
    return snapshot.session->accountScopeID();
}

QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, bool forceRefresh)
{
    context.checkCancellation();
    if (forceRefresh)
        co_return std::nullopt;
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session)
        co_return std::nullopt;
    if (snapshot.session->accessExpiry.isValid()
        && snapshot.session->accessExpiry < QDateTime::currentDateTimeUtc().addSecs(60))
        co_return std::nullopt;
    co_return std::optional<QString>(snapshot.session->accessToken);
}

} // namespace velmora::KestromAuth

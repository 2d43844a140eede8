#pragma once

#include "Config/ConfigCredentials.h"
#include "Integrations/KestromAuthError.h"
#include "Models/KestromSession.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Clock;
class KestromSessionPersistence;
class KeychainStore;
class NotificationCenter;
class UserDefaults;

// The client of the backend's account service and the access token every backend call carries.
// Every request is a POST of a flat JSON object of strings, with no authorization header: the
// bodies carry the credentials. Nothing here stores or installs a session; callers hand the
// returned session on.
namespace KestromAuth {

// Where account requests go. Empty members: the build's backend URL and the pinned backend session.
struct Backend
{
    std::optional<QString> baseURL;
    QNetworkAccessManager *network = nullptr;
};

// A request body: string keys, string values.
using StringBody = QMap<QString, QString>;

// The longest access lifetime a token response may claim; longer ones are cut to it.
inline constexpr qint64 maximumAccessLifetimeSeconds = 90LL * 24 * 3600;

// The URL of `path` under the base URL: trimmed, one trailing "/" dropped, https only (plain
// http for localhost and 127.0.0.1). Throws noBackend for a blank base, badResponse when no URL
// forms, http(0, "Sign-in requires an https backend URL.") for another scheme or host.
QUrl endpointURL(const QString &baseURL, const QString &path);

// One POST of `body` to `path`; the body of a 2xx answer. A refusal throws http with the status
// and the answer's "error" text (bounded, one line; empty when it has none); transport failures
// pass through as URLTransportError, cancellation as CancellationError. 30-second timeout.
QCoro::Task<QByteArray> postRaw(TaskContext context, QString path, StringBody body, Backend backend = {});

// A token response as a session: expiry = `receivedAt` + "expires_in" (900 when absent; cut
// to 0 ... maximumAccessLifetimeSeconds); the e-mail is the user's, else `fallbackEmail`.
// Throws DecodingError for a body of the wrong shape, badResponse without both tokens.
KestromSession sessionFromTokenResponse(
    const QByteArray &body, const QString &fallbackEmail, const QDateTime &receivedAt);

QCoro::Task<KestromSession> verify(TaskContext context, QString email, QString code, Backend backend = {});
QCoro::Task<KestromSession> verifyPhone(TaskContext context, QString phone, QString code, Backend backend = {});
QCoro::Task<KestromSession> registerPassword(
    TaskContext context, QString email, QString password, Backend backend = {});
QCoro::Task<KestromSession> loginPassword(TaskContext context, QString email, QString password, Backend backend = {});
// Sends "nonce" only when it is present and not empty.
QCoro::Task<KestromSession> loginAppleNative(
    TaskContext context, QString idToken, std::optional<QString> nonce, Backend backend = {});
QCoro::Task<KestromSession> loginAppleWeb(TaskContext context, QString handoffCode, Backend backend = {});
QCoro::Task<KestromSession> loginGoogleNative(TaskContext context, QString idToken, Backend backend = {});
QCoro::Task<KestromSession> refresh(TaskContext context, QString refreshToken, Backend backend = {});
// Ends the session on the server; every outcome is dropped, so it never throws.
QCoro::Task<void> logout(TaskContext context, QString refreshToken, Backend backend = {});

// The account scope id of the cached session; none when signed out.
std::optional<QString> currentAccountScope();

// The cached account session's access token, unless it expires within 60 seconds.
QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, bool forceRefresh);

} // namespace KestromAuth

} // namespace velmora

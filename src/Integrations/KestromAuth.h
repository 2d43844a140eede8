#pragma once

#include "Config/ConfigCredentials.h"
#include "Integrations/KestromAuthError.h"
#include "Models/KestromSession.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace velmora {

class Clock;
class KestromSessionPersistence;
class KeychainStore;
class NotificationCenter;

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

// --- The access token and its refresh ------------------------------------------------------

// From a refresh token to the renewed session (default: refresh() against the build's backend).
using RefreshRequest = std::function<QCoro::Task<KestromSession>(TaskContext, QString refreshToken)>;
// Moves the account-deletion ledger's record from one owner id to another in a credential store;
// true when it moved or there was nothing to move.
using OwnerMigration = std::function<bool(const QString &from, const QString &to, KeychainStore &store)>;

// What a refresh relies on besides its arguments; empty members are the real ones.
struct RefreshCollaborators
{
    const Clock *clock = nullptr; // systemClock()
    std::optional<UserDefaults> outboxDefaults; // the standard store, for the meeting deletion outbox
    OwnerMigration deletionLedgerMigration; // deletionLedgerOwnerMigration()
};

// After a refresh failed for another reason than a rejected session, calls of the same session
// wait this long, doubling per failure up to the maximum, before the next refresh is sent.
inline constexpr std::chrono::seconds firstRefreshBackoff { 5 };
inline constexpr std::chrono::seconds maximumRefreshBackoff { 300 };

// The account session's access token while it has more than 60 seconds left; otherwise (or when
// forced) the session is refreshed first. However many calls need a refresh at once, one request
// is sent; each call leaves it when its own context is cancelled, and the request is aborted when
// the last one left. A 401 ends the session (cleared in the store, the expired notification
// posted); any other failure keeps it and backs off: until the back-off ends, calls get the old
// token while it has not expired, else none, and nothing is sent. A renewed token is handed out
// only while the account lifecycle the call started in still holds. Callable from any thread;
// the fast path touches only the credential cache, the refresh bookkeeping runs on the main thread.
QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, KeychainStore &credentialStore,
    std::shared_ptr<KestromSessionPersistence> persistence, NotificationCenter &notificationCenter, bool forceRefresh,
    RefreshRequest refreshRequest = {}, RefreshCollaborators collaborators = {});
// The same over the system keychain, its persistence and the default notification center.
QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, bool forceRefresh);

// Sign-out and expiry: every call waiting for the refresh in flight gets none, and what it
// brings back is not stored. Main thread.
void cancelInflightRefresh();
bool hasInflightRefresh();

// Stores a renewed session in place of the snapshot's one: the keychain row and the cache first,
// then the owner state follows a newly verified user id (deletion ledger, meeting deletion
// outbox, Google grant); when owner state cannot follow, the renewed session is cleared again and
// the expiry posted, so no session runs under an owner id its state did not reach. Posts the
// refreshed and account-context-changed notifications; the stored session, or none when refused.
// Main thread.
std::optional<KestromSession> acceptRefreshedSession(const KestromSession &refreshed,
    const Config::KestromSessionSnapshot &replacing, KeychainStore &credentialStore,
    std::shared_ptr<KestromSessionPersistence> persistence, NotificationCenter &notificationCenter,
    const RefreshCollaborators &collaborators = {});

// The refreshed session with the replaced one's e-mail where the refresh left it empty and its
// user id where the refresh sent none (or a blank one); tokens, expiry and display name are the
// refresh's own.
KestromSession preservingAccountIdentity(const KestromSession &refreshed, const KestromSession &previous);

// The process's migration of the account-deletion ledger's records, used when a refresh gives none;
// the ledger's own unless one was installed.
void setDeletionLedgerOwnerMigration(OwnerMigration migration);
OwnerMigration deletionLedgerOwnerMigration();

} // namespace KestromAuth

} // namespace velmora

/*
 * Exchanges sign-in credentials with the account backend for a session, and keeps that session's
 * access token usable afterwards. The sign-in and refresh calls differ only in path and body: they
 * share one request routine, one address check and one parser. A call that needs a token first
 * reads the cached session under its lock. If that gives no answer, the work moves to the main
 * thread, where one shared refresh serves the calls that wait for it. A refreshed session is
 * stored before data tied to the account owner moves, and notifications go out last. The refresh
 * in flight and the backoff after a failure are process-wide and have no lock of their own, so
 * code that touches them must stay on the main thread.
 */
#include "Integrations/KestromAuth.h"

#include "Config/AccountDeletionLedger.h"
#include "Config/ConfigSelection.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Integrations/KestromSessionNotifications.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/Integrations/GoogleWorkspaceGrantLifecycle.h"
#include "Net/BackendPinning.h"
#include "Net/HttpExchange.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/LockGuarded.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Keychain/SystemKeychain.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonObject>
#include <QNetworkRequest>

#include <cmath>
#include <ctime>
#include <map>

using namespace Qt::StringLiterals;

namespace velmora::KestromAuth {

namespace {

constexpr int requestTimeoutMilliseconds = 30'000;
// Used when the answer gives no usable lifetime. With the 60-second margin of isFresh(), such a
// token is handed out for 840 seconds before a refresh is due.
constexpr qint64 defaultAccessLifetimeSeconds = 900;

QString httpsRequiredMessage()
{
    return u"Sign-in requires an https backend URL."_s;
}

// Parameters are taken by value because the coroutine outlives the caller's temporaries. The time
// is read after the request has returned, so the token's lifetime counts from the arrival of the
// answer. `fallbackEmail` ends up in the session only when the answer names no address.
QCoro::Task<KestromSession> signIn(
    TaskContext context, QString path, StringBody body, QString fallbackEmail, Backend backend)
{
    const QByteArray answer = co_await postRaw(context, std::move(path), std::move(body), std::move(backend));
    co_return sessionFromTokenResponse(answer, fallbackEmail, QDateTime::currentDateTimeUtc());
}

qint64 accessLifetime(std::optional<double> expiresIn)
{
    // NaN has to be caught here: it compares false with both bounds, so std::clamp would let it
    // through to the integer conversion. A negative lifetime such as -5 becomes 0, which makes the
    // token due for a refresh at once.
    if (!expiresIn || std::isnan(*expiresIn))
        return defaultAccessLifetimeSeconds;
    // Cut before converting: a double beyond the integer range has no defined conversion.
    const double bounded = std::clamp(*expiresIn, 0.0, double(maximumAccessLifetimeSeconds));
    return qint64(bounded);
}

} // namespace

// Joins base and path and decides which backends may receive credentials; every request in
// postRaw() passes through here. A blank base, a malformed URL and a forbidden scheme each throw a
// different error, so callers can tell them apart.
QUrl endpointURL(const QString &baseURL, const QString &path)
{
    QString base = text::trimmed(baseURL);
    if (base.isEmpty())
        throw KestromAuthError::noBackend();
    // Paths here begin with a slash, so one trailing slash of the base is dropped to avoid a
    // double one. Further trailing slashes stay.
    if (base.endsWith(u'/'))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid())
        throw KestromAuthError::badResponse();
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // Plain http is accepted for these two loopback names only, compared with the whole parsed
    // host, so a longer host name that merely begins with "localhost" is refused. Both sides are
    // lower-cased first, which makes the check independent of how the setting was typed.
    const bool allowed = (scheme == u"https"_s && !host.isEmpty())
        || (scheme == u"http"_s && (host == u"localhost"_s || host == u"127.0.0.1"_s));
    if (!allowed)
        throw KestromAuthError::http(0, httpsRequiredMessage());
    return url;
}

// Returns the untouched body of a successful answer and throws for anything else, so callers never
// have to look at a status. A call that is already cancelled sends nothing.
QCoro::Task<QByteArray> postRaw(TaskContext context, QString path, StringBody body, Backend backend)
{
    context.checkCancellation();
    const QUrl url = endpointURL(backend.baseURL.value_or(Config::backendBaseURL()), path);

    QJsonObject object;
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        object.insert(it.key(), it.value());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // Qt applies this limit to a stalled transfer: it runs out when no bytes move for that long,
    // not when the whole request takes longer.
    request.setTransferTimeout(requestTimeoutMilliseconds);

    // The manager is borrowed and used across the suspension below, so one passed in through
    // `backend` must outlive the request.
    QNetworkAccessManager &network = backend.network ? *backend.network : BackendPinning::shared();
    const HttpReply reply = co_await Http::send(context, network, request, "POST", json::serialize(object));
    // No status means that no HTTP answer arrived. This is kept apart from a refusal by the
    // server, because runRefresh() ends the session on a 401 only.
    if (!reply.status)
        throw KestromAuthError::badResponse();
    if (reply.isSuccess())
        co_return reply.body;
    const QString message
        = KestromAuthError::boundedServerText(Http::nonEmptyStringMember(reply.body, u"error"_s).value_or(QString()));
    // The log gets the path, the status and the body's size; the server's own text travels only in
    // the thrown error. The credentials are in the request body, so the path reveals none.
    qCWarning(Log::network, "event=account_request_refused path=%s status=%d body_bytes=%lld", qUtf8Printable(path),
        *reply.status, qlonglong(reply.body.size()));
    throw KestromAuthError::http(*reply.status, message);
}

// Builds a session from a token answer without storing it. The `user` object is optional, and so
// is each of its members; the two tokens are not. `receivedAt` comes from the caller, so the
// expiry does not depend on a clock read in here.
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
    // An empty token is treated like a missing one. The refresh token is required as well, since
    // without it the session could not be renewed once the access token runs out.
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

// The number doubles as the fallback for the address, so `session.email` can hold a phone number
// after this sign-in.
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
    // An empty nonce counts as none and leaves the member out of the body altogether.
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

// Only trades the refresh token for a new session; nothing is stored here. The fallback address is
// empty on purpose: acceptRefreshedSession() fills an absent address from the session being
// replaced.
QCoro::Task<KestromSession> refresh(TaskContext context, QString refreshToken, Backend backend)
{
    return signIn(
        context, u"/auth/session/refresh"_s, { { u"refresh_token"_s, refreshToken } }, QString(), std::move(backend));
}

// Tells the server only; the local session is not touched here. The catch-all also takes in a
// cancellation, so this task ends normally even when its context was cancelled.
QCoro::Task<void> logout(TaskContext context, QString refreshToken, Backend backend)
{
    try {
        co_await postRaw(context, u"/auth/logout"_s, { { u"refresh_token"_s, refreshToken } }, std::move(backend));
    } catch (...) {
        // The session ends locally whatever the server says.
    }
}

// None when nobody is signed in, and also when the session itself yields no scope.
std::optional<QString> currentAccountScope()
{
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session)
        return std::nullopt;
    return snapshot.session->accountScopeID();
}

// --- The access token and its refresh ------------------------------------------------------

namespace {

using Token = std::optional<QString>;

// The one refresh in flight, shared by every call waiting for it. Touched only on the main thread.
struct InflightRefresh
{
    TaskHandle<void> task;
    // Two levels of "none": an empty outer optional means the refresh is still running, an empty
    // inner one means it ended without a token.
    std::optional<Token> result;
    // Keyed by a number that is not reused within one refresh, so a call that gives up removes
    // exactly its own entry.
    std::map<quint64, CheckedContinuation<Token>> waiters;
    quint64 nextWaiter = 0;
};

// After a failed refresh of the session at `sessionRevision`, none is sent before `until`.
struct RefreshBackoff
{
    // Ties the wait to one stored session: after a new sign-in the revision differs and the old
    // wait no longer applies.
    quint64 sessionRevision = 0;
    // A point on the clock's uptime, not on the wall clock; compare it with `uptime()` only.
    std::chrono::milliseconds until { 0 };
    std::chrono::milliseconds delay { 0 };
};

std::shared_ptr<InflightRefresh> &inflightRefresh()
{
    static std::shared_ptr<InflightRefresh> refresh;
    return refresh;
}

// The owner of the shared refresh: as long-lived as the session it renews, so it lives as long as
// the process (never destroyed, so no exit-time teardown waits on the event loop). Each refresh
// still ends when its last waiter leaves, or at sign-out and expiry.
TaskScope &refreshScope()
{
    static TaskScope *scope = new TaskScope;
    return *scope;
}

std::optional<RefreshBackoff> &refreshBackoff()
{
    static std::optional<RefreshBackoff> backoff;
    return backoff;
}

LockGuarded<OwnerMigration> &installedLedgerMigration()
{
    static LockGuarded<OwnerMigration> migration;
    return migration;
}

// The clock is borrowed: runRefresh() keeps this reference across its request, so an injected
// clock must outlive the refresh.
const Clock &clockOf(const RefreshCollaborators &collaborators)
{
    return collaborators.clock ? *collaborators.clock : systemClock();
}

// The wall-clock time from the coarse clock: a few milliseconds of resolution against a
// 60-second margin, at a fraction of the cost, since it runs on every backend call.
qint64 coarseNowMilliseconds()
{
    timespec now {};
    // Seconds and nanoseconds are joined into milliseconds: 5 s and 250,000,000 ns give 5250. If
    // the call fails, Qt's clock answers instead.
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0)
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 nowMilliseconds(const Clock &clock)
{
    return clock.now().toMSecsSinceEpoch();
}

// More than 60 seconds left; an expiry that is no date counts as over.
bool isFresh(const KestromSession &session, const Clock &clock)
{
    // For an expiry of 12:00:00 the token is fresh until just before 11:59:00; at 11:59:00 exactly
    // it is due for a refresh. The margin leaves a request time to arrive before the token runs
    // out.
    return session.accessExpiry.isValid() && nowMilliseconds(clock) < session.accessExpiry.toMSecsSinceEpoch() - 60'000;
}

// The same test without the margin. It decides whether a token that is due for a refresh may still
// be used while refreshes are held back.
bool hasNotExpired(const KestromSession &session, const Clock &clock)
{
    return session.accessExpiry.isValid() && nowMilliseconds(clock) < session.accessExpiry.toMSecsSinceEpoch();
}

// Repeated failures of the same session double the wait up to the maximum: d, 2d, 4d and so on. A
// failure of another revision starts again at the first delay. The entry stays after its wait has
// passed, which is what lets the next failure double it; an accepted refresh clears it.
void noteFailedRefresh(quint64 sessionRevision, const Clock &clock)
{
    std::optional<RefreshBackoff> &backoff = refreshBackoff();
    std::chrono::milliseconds delay = firstRefreshBackoff;
    if (backoff && backoff->sessionRevision == sessionRevision)
        delay = std::min<std::chrono::milliseconds>(backoff->delay * 2, maximumRefreshBackoff);
    backoff = RefreshBackoff { sessionRevision, clock.uptime() + delay, delay };
}

bool isBackingOff(quint64 sessionRevision, const Clock &clock)
{
    const std::optional<RefreshBackoff> &backoff = refreshBackoff();
    return backoff && backoff->sessionRevision == sessionRevision && clock.uptime() < backoff->until;
}

void finishRefresh(const std::shared_ptr<InflightRefresh> &refresh, const Token &token)
{
    // The result is set before anything else, so a call that joins from now on is answered at once
    // instead of being queued with nobody left to resume it.
    refresh->result = token;
    // The slot may already hold a newer refresh, because cancelInflightRefresh() empties it while
    // the old task is still winding down. Only this refresh's own entry may be cleared. This comes
    // before the resumes, so a resumed call that asks again does not join a finished refresh.
    if (inflightRefresh() == refresh)
        inflightRefresh().reset();
    // The map is emptied before the loop: a resumed call can run code that leaves or joins, and
    // that must not change the container being walked.
    auto waiters = std::exchange(refresh->waiters, {});
    for (auto &[id, continuation] : waiters)
        continuation.resume(token);
}

// A call stopped waiting; the request is aborted once nobody waits for it.
void leaveRefresh(const std::shared_ptr<InflightRefresh> &refresh, quint64 waiter)
{
    refresh->waiters.erase(waiter);
    // Others are still waiting, or the refresh has finished and there is nothing left to abort.
    if (!refresh->waiters.empty() || refresh->result)
        return;
    // Emptied before the cancellation, so a call that arrives now starts its own refresh instead
    // of joining one that is being aborted.
    if (inflightRefresh() == refresh)
        inflightRefresh().reset();
    refresh->task.cancel();
}

// Waits for the shared result as one numbered waiter. Cancelling this call removes only its own
// entry; the request goes on while others wait.
QCoro::Task<Token> joinRefresh(TaskContext context, std::shared_ptr<InflightRefresh> refresh)
{
    const quint64 waiter = refresh->nextWaiter++;
    // The cancel handler holds a weak pointer, so it does not keep a refresh alive that is
    // otherwise done.
    std::weak_ptr<InflightRefresh> weak = refresh;
    co_return co_await withCheckedContinuation<Token>(
        [refresh, waiter](CheckedContinuation<Token> continuation) {
            if (refresh->result)
                continuation.resume(*refresh->result);
            else
                refresh->waiters.emplace(waiter, std::move(continuation));
        },
        { .name = "KestromAuth.refresh",
            .fallback = std::optional<Token>(std::in_place),
            .context = context,
            .onCancel = [weak, waiter] {
                if (const auto refresh = weak.lock())
                    leaveRefresh(refresh, waiter);
            } });
}

// The token a waiting call may hand out: only while the session it started from is still the
// account's, in the same lifecycle, and holds exactly this token.
Token currentToken(const Token &token, const Config::KestromSessionSnapshot &snapshot)
{
    // Both checks look at the past: no token came back, or the call began without a session.
    if (!token || !snapshot.session)
        return std::nullopt;
    const Config::KestromSessionSnapshot current = Config::kestromSessionSnapshot();
    if (!current.session || current.lifecycleRevision != snapshot.lifecycleRevision)
        return std::nullopt;
    const std::optional<QString> oldScope = snapshot.session->accountScopeID();
    // A changed scope is accepted only when the refresh itself legitimately moved the account to a
    // new owner identifier. Any other change means the token belongs to a different account than
    // the caller's.
    if (current.session->accountScopeID() != oldScope
        && !GoogleWorkspaceGrantLifecycle::migratedOwnerAfterVerifiedRefresh(
            oldScope, *snapshot.session, *current.session))
        return std::nullopt;
    // If another refresh has replaced the token since, the older one is not handed out.
    if (current.session->accessToken != *token)
        return std::nullopt;
    return token;
}

// What one refresh needs, detached from the call that started it. That call may leave while others
// still wait, so the store and the notification center behind the raw pointers must outlive the
// refresh, not just the call. `snapshot.session` must be set, as runRefresh() reads it unchecked.
struct RefreshArguments
{
    Config::KestromSessionSnapshot snapshot;
    KeychainStore *credentialStore = nullptr;
    std::shared_ptr<KestromSessionPersistence> persistence;
    NotificationCenter *notificationCenter = nullptr;
    RefreshRequest request;
    RefreshCollaborators collaborators;
};

// Performs the request, stores the outcome and answers the waiters. Each exception ends in a
// handler, so finishRefresh() is reached whatever happens and no waiter is left hanging.
QCoro::Task<void> runRefresh(TaskContext context, std::shared_ptr<InflightRefresh> refresh, RefreshArguments arguments)
{
    const Clock &clock = clockOf(arguments.collaborators);
    const quint64 revision = arguments.snapshot.revision;
    Token token;
    try {
        const KestromSession refreshed = co_await arguments.request(context, arguments.snapshot.session->refreshToken);
        // Signed out or expired meanwhile: what came back belongs to nobody.
        context.checkCancellation();
        const std::optional<KestromSession> accepted = acceptRefreshedSession(refreshed, arguments.snapshot,
            *arguments.credentialStore, arguments.persistence, *arguments.notificationCenter, arguments.collaborators);
        // A session that was not accepted counts as a failure too. The wait is noted for the old
        // revision, so a session that has replaced it in the meantime is not held back.
        if (accepted) {
            token = accepted->accessToken;
            refreshBackoff().reset();
        } else {
            noteFailedRefresh(revision, clock);
        }
    } catch (const KestromAuthError &error) {
        // Only a 401 says that the refresh token itself is refused, so only then is the session
        // cleared. Other statuses and transport errors keep it and delay the next attempt. The
        // expiry is announced only if this call really cleared the session.
        if (error.kind() == KestromAuthError::Kind::http && error.status() == 401) {
            qCCritical(Log::network, "event=session_refresh_failed status=401 outcome=session_cleared");
            if (Config::clearKestromSession(arguments.snapshot, *arguments.credentialStore, arguments.persistence))
                KestromSessionNotifications::postExpired(*arguments.notificationCenter);
        } else if (error.kind() == KestromAuthError::Kind::http) {
            qCCritical(Log::network, "event=session_refresh_failed status=%d outcome=session_kept", error.status());
            noteFailedRefresh(revision, clock);
        } else {
            qCCritical(Log::network, "event=session_refresh_failed status=transport outcome=session_kept error=%s",
                qUtf8Printable(Log::privateValue(error.userMessage())));
            noteFailedRefresh(revision, clock);
        }
    } catch (const CancellationError &) {
        // Cancellation says nothing about the session or the server, so no wait is noted and the
        // next call may refresh at once. This handler must stay ahead of the catch-all, which
        // would note one.
        qCInfo(Log::network, "event=session_refresh_cancelled outcome=session_kept");
    } catch (...) {
        qCCritical(Log::network, "event=session_refresh_failed status=transport outcome=session_kept error=%s",
            qUtf8Printable(Log::privateValue(errorDescription(std::current_exception()))));
        noteFailedRefresh(revision, clock);
    }
    finishRefresh(refresh, token);
}

// Settles a request for a token on the main thread: a fresh token is returned, a running refresh
// is joined, a recent failure is respected, and only then is a new refresh started. A forced call
// skips the first step but still joins a running refresh.
QCoro::Task<Token> refreshedToken(TaskContext context, KeychainStore &credentialStore,
    std::shared_ptr<KestromSessionPersistence> persistence, NotificationCenter &notificationCenter, bool forceRefresh,
    RefreshRequest refreshRequest, RefreshCollaborators collaborators)
{
    // Read again here: the session may have changed while the call came over to this thread.
    const Config::KestromSessionSnapshot snapshot = Config::kestromSessionSnapshot();
    if (!snapshot.session)
        co_return std::nullopt;
    const Clock &clock = clockOf(collaborators);
    if (!forceRefresh && isFresh(*snapshot.session, clock))
        co_return snapshot.session->accessToken;

    std::shared_ptr<InflightRefresh> refresh = inflightRefresh();
    if (!refresh) {
        if (isBackingOff(snapshot.revision, clock)) {
            // A token with 30 seconds left is no longer fresh but still works, so it is handed out
            // during the wait. A forced call gets none, since its caller has asked not to be given
            // the current token.
            if (!forceRefresh && hasNotExpired(*snapshot.session, clock))
                co_return snapshot.session->accessToken;
            co_return std::nullopt;
        }
        // The request, persistence and collaborators of the call that starts the refresh are the
        // ones used; those of calls that join it are ignored.
        if (!refreshRequest)
            refreshRequest
                = [](TaskContext inner, QString token) { return KestromAuth::refresh(inner, std::move(token)); };
        refresh = std::make_shared<InflightRefresh>();
        RefreshArguments arguments { snapshot, &credentialStore, std::move(persistence), &notificationCenter,
            std::move(refreshRequest), std::move(collaborators) };
        // Owned by the calls waiting for it: the last one to leave cancels it, as do sign-out and
        // expiry. It starts from the event loop, so the join below is in place first.
        refresh->task = refreshScope().spawn([refresh, arguments = std::move(arguments)](
                                                 TaskContext inner) { return runRefresh(inner, refresh, arguments); });
        // Published before the suspension below, so the next call on this thread finds this
        // refresh and does not send a second request with the same refresh token.
        inflightRefresh() = refresh;
    }
    const Token result = co_await joinRefresh(context, refresh);
    // The session can change while the call waits, so the result is checked against the snapshot
    // taken before the wait.
    co_return currentToken(result, snapshot);
}

QCoro::Task<Token> readyToken(Token token)
{
    co_return token;
}

// The answer of the valid path, read under the cache lock without copying the rest of the
// session and without building a date: none when a refresh (or the main thread) is needed. Not
// a coroutine, so that the valid path pays for one small frame only.
std::optional<Token> validCachedToken(const TaskContext &context, bool forceRefresh, const Clock *clock)
{
    // A cancelled call is sent down the slow path, where tokenAfterRefresh() checks the context
    // and throws, instead of being given a token.
    if (forceRefresh || context.isCancelled())
        return std::nullopt;
    struct Cached
    {
        bool present = false;
        QString token;
        std::optional<qint64> expiry;
    };
    // Only the token and the expiry are taken out under the lock; the clock is read and compared
    // after it is released.
    Cached cached = Config::credentialCache().withLock([](const CredentialMemoryCache::State &state) {
        if (!state.kestrom)
            return Cached {};
        const QDateTime &expiry = state.kestrom->accessExpiry;
        return Cached { true, state.kestrom->accessToken,
            expiry.isValid() ? std::optional(expiry.toMSecsSinceEpoch()) : std::nullopt };
    });
    // An engaged answer without a token: nobody is signed in, and the caller is told so at once.
    // The std::nullopt at the end means "not decided here" instead.
    if (!cached.present)
        return Token();
    const qint64 now = clock ? clock->now().toMSecsSinceEpoch() : coarseNowMilliseconds();
    // The same 60-second margin as in isFresh(); keep the two equal, or this path and
    // refreshedToken() would disagree about which tokens need a refresh. A session without a valid
    // expiry goes to the slow path.
    if (cached.expiry && now < *cached.expiry - 60'000)
        return Token(std::move(cached.token));
    return std::nullopt;
}

QCoro::Task<Token> tokenAfterRefresh(TaskContext context, KeychainStore &credentialStore,
    std::shared_ptr<KestromSessionPersistence> persistence, NotificationCenter &notificationCenter, bool forceRefresh,
    RefreshRequest refreshRequest, RefreshCollaborators collaborators)
{
    context.checkCancellation();
    // The shared refresh may be touched on the main thread only, so a call from elsewhere moves
    // there first. The store and the notification center are captured by reference and must
    // outlive the whole wait.
    if (!mainExecutor().isCurrent()) {
        co_return co_await async::runOn(mainExecutor(), context,
            [&credentialStore, &notificationCenter, persistence = std::move(persistence), forceRefresh,
                refreshRequest = std::move(refreshRequest),
                collaborators = std::move(collaborators)](TaskContext inner) {
                return refreshedToken(inner, credentialStore, persistence, notificationCenter, forceRefresh,
                    refreshRequest, collaborators);
            });
    }
    co_return co_await refreshedToken(context, credentialStore, std::move(persistence), notificationCenter,
        forceRefresh, std::move(refreshRequest), std::move(collaborators));
}

} // namespace

// A plain function that returns one of two tasks: an answer from the cache needs only the small
// readyToken() frame, and the larger coroutine is created when a refresh may be needed.
QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, KeychainStore &credentialStore,
    std::shared_ptr<KestromSessionPersistence> persistence, NotificationCenter &notificationCenter, bool forceRefresh,
    RefreshRequest refreshRequest, RefreshCollaborators collaborators)
{
    if (std::optional<Token> valid = validCachedToken(context, forceRefresh, collaborators.clock))
        return readyToken(std::move(*valid));
    return tokenAfterRefresh(std::move(context), credentialStore, std::move(persistence), notificationCenter,
        forceRefresh, std::move(refreshRequest), std::move(collaborators));
}

// The same for ordinary callers, with the system keychain, the default notification center, the
// real clock and the built-in refresh request.
QCoro::Task<std::optional<QString>> validAccessToken(TaskContext context, bool forceRefresh)
{
    if (std::optional<Token> valid = validCachedToken(context, forceRefresh, nullptr))
        return readyToken(std::move(*valid));
    return tokenAfterRefresh(std::move(context), SystemKeychain::shared(), nullptr, NotificationCenter::defaultCenter(),
        forceRefresh, {}, {});
}

void cancelInflightRefresh()
{
    // The slot is emptied before the task is cancelled, so later calls cannot join it. Its waiters
    // get no token once runRefresh() has handled the cancellation.
    if (const std::shared_ptr<InflightRefresh> refresh = std::exchange(inflightRefresh(), nullptr))
        refresh->task.cancel();
}

bool hasInflightRefresh()
{
    return inflightRefresh() != nullptr;
}

// A refresh answer may leave out who the account is. A missing address or a blank user id is taken
// from the previous session; the tokens, expiry and display name are those of the answer.
KestromSession preservingAccountIdentity(const KestromSession &refreshed, const KestromSession &previous)
{
    KestromSession merged = refreshed;
    if (merged.email.isEmpty())
        merged.email = previous.email;
    if (!merged.userID || text::isBlank(*merged.userID))
        merged.userID = previous.userID;
    return merged;
}

// Turns a refresh answer into the stored session, or returns none. The order matters: check the
// owner, store, move the owner's data, then notify. A refusal before the store leaves the existing
// session as it was.
std::optional<KestromSession> acceptRefreshedSession(const KestromSession &refreshed,
    const Config::KestromSessionSnapshot &replacing, KeychainStore &credentialStore,
    std::shared_ptr<KestromSessionPersistence> persistence, NotificationCenter &notificationCenter,
    const RefreshCollaborators &collaborators)
{
    if (!replacing.session)
        return std::nullopt;
    const KestromSession &previous = *replacing.session;
    // Taken before the new session is stored, so the grant moved further down is the one that
    // belonged to the previous session.
    const std::optional<Config::GoogleGrantSnapshot> google = Config::googleGrantSnapshot();
    const KestromSession merged = preservingAccountIdentity(refreshed, previous);

    const std::optional<QString> previousOwner = LiveHistoryContextService::accountOwnerID(previous);
    const std::optional<QString> mergedOwner = LiveHistoryContextService::accountOwnerID(merged);
    // A move needs two known owners that differ. When either is unknown there is nothing to carry
    // over, and the check below is skipped.
    const bool ownerMoves = previousOwner && mergedOwner && *previousOwner != *mergedOwner;
    if (ownerMoves
        && !GoogleWorkspaceGrantLifecycle::migratedOwnerAfterVerifiedRefresh(
            previous.accountScopeID(), previous, merged))
        return std::nullopt;

    // Stored before any owner state moves: a refresh that cannot be kept moves nothing.
    if (!Config::acceptKestromSessionRefresh(merged, replacing, credentialStore, persistence))
        return std::nullopt;
    // Storing gives the session a new state, so clearing it and announcing it below must refer to
    // this snapshot, not to `replacing`.
    const Config::KestromSessionSnapshot stored = Config::kestromSessionSnapshot();

    if (ownerMoves) {
        const OwnerMigration ledger = collaborators.deletionLedgerMigration ? collaborators.deletionLedgerMigration
                                                                            : deletionLedgerOwnerMigration();
        const UserDefaults outbox = collaborators.outboxDefaults.value_or(UserDefaults::standard());
        // The ledger goes first, and the outbox is not touched if the ledger fails.
        const bool moved = ledger(*previousOwner, *mergedOwner, credentialStore)
            && MeetingDeletionOutbox::migrateOwnerState(previousOwner, mergedOwner, outbox);
        if (!moved) {
            qCCritical(
                Log::network, "event=session_refresh_refused reason=owner_migration_failed outcome=session_cleared");
            // The new session is already stored at this point. If its owner's data could not
            // follow, the session is ended instead of running under an owner whose pending
            // deletions were left behind.
            if (Config::clearKestromSession(stored, credentialStore, persistence))
                KestromSessionNotifications::postExpired(notificationCenter);
            return std::nullopt;
        }
    }

    if (google) {
        if (const auto owner = GoogleWorkspaceGrantLifecycle::migratedOwnerAfterVerifiedRefresh(
                google->ownerAccountID, previous, merged))
            Config::migrateGoogleGrantOwner(*google, *owner, credentialStore);
    }
    // Posted after the moves, so observers that react by reading owner data look under the new
    // owner.
    KestromSessionNotifications::postRefreshed(
        notificationCenter, KestromSessionRefresh { previous, merged, stored.revision, stored.lifecycleRevision });
    notificationCenter.post(KestromSessionNotifications::accountContextChangedName());
    return merged;
}

void setDeletionLedgerOwnerMigration(OwnerMigration migration)
{
    installedLedgerMigration().set(std::move(migration));
}

// Returns a copy taken under the lock, so the migration itself runs without holding it. Installing
// an empty function brings back the default, which moves the account deletion ledger.
OwnerMigration deletionLedgerOwnerMigration()
{
    OwnerMigration installed = installedLedgerMigration().get();
    if (installed)
        return installed;
    return [](const QString &from, const QString &to, KeychainStore &store) {
        return AccountDeletion::migrateOwner(from, to, store);
    };
}

} // namespace velmora::KestromAuth

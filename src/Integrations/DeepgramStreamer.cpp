/*
 * Carries one live transcription stream over a QWebSocket, with audio going out from a queue and
 * recognised text coming back through the handlers. start() leads through openSocket() and
 * finishOpen() to a running socket, while send() fills m_outbox and a single drainLoop() empties
 * it. A lost socket, a failed send or a transient grant error ends in handleDrop(), which
 * schedules another openSocket(); finish() moves to closed, which no later step leaves. Public
 * calls may come from other threads, so shared state is read and changed under m_mutex, and work
 * resumed after a wait locks its weak pointer and looks at the state again.
 */
#include "Integrations/DeepgramStreamer.h"

#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executor.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QWebSocket>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

const QString invalidKeyNotice = u"Invalid API key (check Settings → Integrations)."_s;
const QString reconnectingNotice = u"Reconnecting to Deepgram…"_s;
const QString noURLNotice = u"Could not build Deepgram URL."_s;
const QString authorizationLapsedNotice
    = u"This recording's managed transcription authorization is no longer current."_s;

constexpr auto keepAliveInterval = 5s;
constexpr auto authorizationInterval = 60s;
constexpr auto closeGrace = 3s;
// Used twice: as the request's transfer timeout and as the sleep of the timer task that
// beginReceivingDefault() starts for each socket.
constexpr auto handshakeTimeout = 60s;
// Compared with a zero-based attempt number, so the seventh drop in a row reports it, after base
// waits of 0.5 + 1 + 2 + 4 + 8 + 15 = 30.5 s plus their random share.
constexpr int reconnectNoticeAttempt = 6;
constexpr qint64 maximumIncomingMessageBytes = 4 * 1024 * 1024;

// Derives from Error so that the catch in drainLoop() treats it like a failure thrown by a
// replaced send step and puts the frame back.
class SocketSendError final : public Error
{
public:
    SocketSendError()
        : Error(u"The stream socket is not connected."_s)
    { }
};

// The HTTP status of a refused opening, as the socket layer reports it in its error text.
std::optional<int> handshakeStatusOf(const QWebSocket &socket)
{
    // Matches with or without the colon and in any letter case: "Status code: 401" gives 401. Text
    // without such a number gives no status, and handleReceiveFailure() then treats the failure as
    // an ordinary drop.
    static const QRegularExpression status(u"status code:?\\s*(\\d{3})"_s, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(socket.errorString());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

// Waits until `socket` has finished its opening handshake; false when it failed or went away.
QCoro::Task<bool> waitConnected(TaskContext context, std::shared_ptr<QWebSocket> socket)
{
    // Both settled states are answered at once, because their signal has already passed or may
    // never come; waiting for it could hang the sender.
    if (socket->state() == QAbstractSocket::ConnectedState)
        co_return true;
    if (socket->state() == QAbstractSocket::UnconnectedState)
        co_return false;
    auto start = [raw = socket.get()](CheckedContinuation<bool> continuation) {
        // The list is shared because `once` is copied into both slots before the connections
        // exist; whichever signal comes first can then disconnect both.
        auto connections = std::make_shared<QList<QMetaObject::Connection>>();
        auto once = [continuation, connections](bool connected) {
            for (const auto &connection : *connections)
                QObject::disconnect(connection);
            // The continuation may be resumed only once, so a signal that arrives after it was
            // resumed in another way is ignored.
            if (!continuation.isResumed())
                continuation.resume(connected);
        };
        connections->append(QObject::connect(raw, &QWebSocket::connected, raw, [once]() { once(true); }));
        connections->append(QObject::connect(raw, &QWebSocket::disconnected, raw, [once]() { once(false); }));
    };
    co_return co_await withCheckedContinuation<bool>(
        std::move(start), { .name = "deepgram.connected", .fallback = false, .context = context });
}

// Gives up silently when the socket never connects. drainLoop() uses it for the close-stream
// message, when no frame is left to put back.
QCoro::Task<void> sendText(TaskContext context, std::shared_ptr<QWebSocket> socket, QByteArray message)
{
    if (!co_await waitConnected(context, socket))
        co_return;
    socket->sendTextMessage(QString::fromUtf8(message));
}

// Throws unless the socket took the whole frame, so the caller can requeue it. The wait comes
// first because State::open is set before the handshake has finished.
QCoro::Task<void> sendBinaryDefault(TaskContext context, std::shared_ptr<QWebSocket> socket, QByteArray frame)
{
    if (!co_await waitConnected(context, socket))
        throw SocketSendError();
    if (socket->sendBinaryMessage(frame) != frame.size())
        throw SocketSendError();
}

} // namespace

// The constructor is private and the object must be owned by a shared_ptr from the start, since
// the background tasks are built on weak_from_this().
std::shared_ptr<DeepgramStreamer> DeepgramStreamer::create(DeepgramAuth auth, bool diarize, const QString &language,
    QStringList keyterms, DeepgramTransportOverrides overrides, Options options)
{
    return std::shared_ptr<DeepgramStreamer>(new DeepgramStreamer(
        std::move(auth), diarize, language, std::move(keyterms), std::move(overrides), std::move(options)));
}

// Binds the streamer to the executor current at construction, which later runs its sockets and
// tasks. A language that is blank after trimming becomes "multi".
DeepgramStreamer::DeepgramStreamer(DeepgramAuth auth, bool diarize, const QString &language, QStringList keyterms,
    DeepgramTransportOverrides overrides, Options options)
    : m_auth(std::move(auth))
    , m_diarize(diarize)
    , m_language(text::trimmed(language).isEmpty() ? u"multi"_s : text::trimmed(language))
    , m_keyterms(std::move(keyterms))
    , m_overrides(std::move(overrides))
    , m_options(std::move(options))
    , m_executor(currentExecutor())
{ }

// Cancels the recorded tasks. They hold only weak pointers, so none of them can delay this
// destructor, and a task that still wakes finds no streamer.
DeepgramStreamer::~DeepgramStreamer()
{
    m_tasks.cancelAll();
}

DeepgramStreamer::State DeepgramStreamer::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

Sleeper &DeepgramStreamer::sleeper() const
{
    return m_options.sleeper ? *m_options.sleeper : systemSleeper();
}

// Runs the job at once when already on the streamer's executor and posts it otherwise. A caller
// must therefore not hold m_mutex here: the job may lock it before this returns, and the mutex is
// not recursive.
void DeepgramStreamer::onExecutor(std::function<void()> job)
{
    if (m_executor.isCurrent())
        job();
    else
        m_executor.post(std::move(job));
}

// Runs the body on m_executor and records its handle so the destructor can cancel it. Bodies
// should capture the streamer weakly; a strong pointer would keep it alive and put off that very
// cancellation.
AnyTaskHandle DeepgramStreamer::spawnTask(std::function<QCoro::Task<void>(TaskContext)> body)
{
    auto handle = async::spawn(TaskContext(), std::move(body), &m_executor);
    m_tasks.add(handle);
    return handle;
}

// Ends a socket according to the code: 1006 for a dropped connection, 1001 for one built after
// finish(), 1000 for the regular close. It touches the socket directly, so it belongs on the
// streamer's executor.
void DeepgramStreamer::cancelSocket(const SocketPtr &socket, int closeCode)
{
    if (!socket)
        return;
    if (closeCode == 1006) {
        // 1006 is never sent in a close frame: an abandoned connection is simply torn down.
        socket->abort();
        return;
    }
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return;
    socket->close(QWebSocketProtocol::CloseCode(closeCode));
}

void DeepgramStreamer::start()
{
    {
        // Testing and leaving idle under one lock lets a single caller through, even when two
        // threads call start() together.
        std::lock_guard lock(m_mutex);
        if (m_state != State::idle)
            return;
        m_state = State::connecting;
    }
    std::weak_ptr<DeepgramStreamer> weak = weak_from_this();
    // The loops below need no open socket to start: the keep-alive loop skips a round without one,
    // and the authorization loop sleeps before its first check.
    onExecutor([weak]() {
        if (auto self = weak.lock())
            self->openSocket(false);
    });
    AnyTaskHandle keepAlive = spawnTask([weak](TaskContext context) { return keepAliveLoop(context, weak); });
    AnyTaskHandle authorizationCheck;
    if (m_auth.isGrant())
        authorizationCheck = spawnTask([weak](TaskContext context) { return authorizationLoop(context, weak); });
    // finish() may already have run on another thread and missed these handles. The loops still
    // end, because they check for State::closed themselves.
    std::lock_guard lock(m_mutex);
    m_keepAlive = keepAlive;
    m_authorizationCheck = authorizationCheck;
}

void DeepgramStreamer::send(QList<qint16> samples)
{
    if (samples.isEmpty())
        return;
    State state;
    {
        // The frame is queued under the same lock that reads the state, so finish() cannot slip in
        // between. flush() is called after the lock is released because it takes the mutex again.
        std::lock_guard lock(m_mutex);
        state = m_state;
        if (state == State::connecting || state == State::open || state == State::reconnecting)
            m_outbox.append(std::move(samples));
    }
    if (state == State::open)
        flush();
}

// Starts a drain unless one is running. m_draining is set before the task is spawned, so two quick
// calls to send() cannot start two drains that would interleave frames.
void DeepgramStreamer::flush()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::open || !m_task || m_draining)
            return;
        m_draining = true;
    }
    std::weak_ptr<DeepgramStreamer> weak = weak_from_this();
    spawnTask([weak](TaskContext context) { return drainLoop(context, weak); });
}

// Sends queued frames one at a time until the outbox is empty or no usable socket is left. After
// finish() it also sends the close-stream message, once the last frame is out.
QCoro::Task<void> DeepgramStreamer::drainLoop(TaskContext context, std::weak_ptr<DeepgramStreamer> weak)
{
    for (;;) {
        auto self = weak.lock();
        if (!self)
            co_return;
        SocketPtr socket;
        QList<qint16> frame;
        SocketPtr closeOn;
        {
            std::lock_guard lock(self->m_mutex);
            // After finish() the taken socket still gets what the outbox held, then the close.
            if (self->m_state == State::open)
                socket = self->m_task;
            else if (self->m_state == State::closed)
                socket = self->m_closingSocket;
            // Finding the outbox empty and clearing m_draining happen under one lock. A frame
            // queued just before is seen here; one queued just after finds m_draining false and
            // starts a new drain, so none is stranded.
            if (!socket || self->m_outbox.isEmpty()) {
                self->m_draining = false;
                // m_closeSent keeps the close-stream message to one per streamer. While
                // reconnecting there is no socket either, and the frames simply stay queued for
                // the next one.
                if (self->m_state == State::closed && self->m_closingSocket && !self->m_closeSent) {
                    self->m_closeSent = true;
                    closeOn = self->m_closingSocket;
                }
            } else {
                frame = self->m_outbox.takeFirst();
            }
        }
        if (!socket || frame.isEmpty()) {
            self.reset();
            if (closeOn)
                co_await sendText(context, closeOn, closeStreamMessage());
            co_return;
        }
        // The streamer is held only between sends, never while one waits on the network.
        const auto sendOverride = self->m_overrides.sendMessage;
        self.reset();
        try {
            if (sendOverride)
                co_await sendOverride(context, socket, audioFrame(frame));
            else
                co_await sendBinaryDefault(context, socket, audioFrame(frame));
        } catch (const Error &) {
            // The frame is still complete here because audioFrame() worked on it without consuming
            // it, so it can go back to the head of the queue and keep the order.
            self = weak.lock();
            if (!self)
                co_return;
            bool current = false;
            bool replaced = false;
            {
                std::lock_guard lock(self->m_mutex);
                if (self->m_state == State::closed) {
                    self->m_outbox.clear(); // the closing socket is dead: nothing more to send
                } else {
                    self->m_outbox.putBack(std::move(frame));
                    current = self->m_task == socket;
                    // A reconnect may have opened a new socket while this send still waited.
                    replaced = !current && self->m_state == State::open && self->m_task;
                }
                self->m_draining = false;
            }
            // Only the socket still in use counts as a drop; a late failure of an older one must
            // not tear down its successor. If that successor is already open, its own flush() may
            // have returned early because this drain was still marked as running, so a new one is
            // started here.
            if (current)
                self->handleDrop();
            else if (replaced)
                self->flush();
            co_return;
        }
    }
}

// Begins one connection attempt, the first or a later one. A user key goes straight on to
// finishOpen(); a grant needs an asynchronous token fetch first, on every attempt.
void DeepgramStreamer::openSocket(bool reconnect)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::closed)
            return;
        m_state = State::connecting;
        // Each connection has to prove itself anew, so that markHealthy() can reset the attempt
        // count and call onReady for it.
        m_healthySinceConnect = false;
    }
    if (const QString *key = m_auth.userKey()) {
        finishOpen(u"Token "_s + *key, reconnect);
        return;
    }
    std::weak_ptr<DeepgramStreamer> weak = weak_from_this();
    // The lease is copied into the task, so the fetch does not depend on the streamer staying
    // alive.
    const DeepgramGrantLease lease = *m_auth.lease();
    spawnTask([weak, lease, reconnect](TaskContext context) -> QCoro::Task<void> {
        std::optional<DeepgramGrantError> refusal;
        try {
            const QString token = co_await lease.grantToken(context);
            if (auto self = weak.lock())
                self->finishOpen(u"Bearer "_s + token, reconnect);
            co_return;
        } catch (const DeepgramGrantError &error) {
            // A grant error that is not transient is kept as a refusal and ends the stream with a
            // fallback notice; a transient one goes through the same backoff as a lost socket.
            if (error.kind() != DeepgramGrantError::Kind::transient)
                refusal = error;
        } catch (const Error &) {
            // A network failure while fetching the grant: retried like a drop.
        }
        auto self = weak.lock();
        if (!self)
            co_return;
        if (refusal) {
            if (self->onFallback)
                self->onFallback(refusal->fallbackMessage());
            self->finish();
        } else if (self->state() != State::closed) {
            self->handleDrop();
        }
    });
}

// Builds the socket, publishes it as m_task, connects its signals and only then opens it. It runs
// on the streamer's executor, possibly long after openSocket() when a token had to be fetched.
void DeepgramStreamer::finishOpen(const QString &authorization, bool reconnect)
{
    const std::optional<QUrl> url = buildURL(
        m_language, m_diarize, m_keyterms, m_options.endpoint.isEmpty() ? defaultEndpoint() : m_options.endpoint);
    if (!url) {
        if (onTerminalFailure)
            onTerminalFailure(noURLNotice);
        if (onError)
            onError(noURLNotice);
        return;
    }
    QNetworkRequest request(*url);
    request.setRawHeader("Authorization", authorization.toUtf8());
    request.setTransferTimeout(int(std::chrono::milliseconds(handshakeTimeout).count()));

    SocketPtr socket;
    if (m_overrides.makeSocket) {
        socket = m_overrides.makeSocket(request);
    } else {
        // The deleter uses deleteLater() because the last reference may be dropped inside one of
        // the socket's own signal handlers, where deleting it directly would destroy the sender in
        // mid-emission.
        socket = SocketPtr(
            new QWebSocket(QString(), QWebSocketProtocol::VersionLatest), [](QWebSocket *raw) { raw->deleteLater(); });
        socket->setMaxAllowedIncomingMessageSize(maximumIncomingMessageBytes);
    }
    if (!socket)
        return;
    {
        std::unique_lock lock(m_mutex);
        // finish() may have run while the token was fetched or the socket was built. The lock is
        // released first because cancelSocket() calls into the socket.
        if (m_state == State::closed) {
            lock.unlock();
            cancelSocket(socket, 1001);
            return;
        }
        // Must precede any signal from the socket: markHealthy() and handleReceiveFailure() ignore
        // a socket that is not m_task, so an early pong or error would be lost.
        m_task = socket;
        m_state = State::open;
    }
    // Signals reach the handlers only from the event loop, so arming before the start misses
    // nothing and cannot run ahead of it.
    if (m_overrides.beginReceiving)
        m_overrides.beginReceiving(*socket);
    else
        beginReceivingDefault(socket);
    if (m_overrides.startSocket)
        m_overrides.startSocket(*socket, request);
    else
        socket->open(request);
    // Replays what was queued during the outage without waiting for the next send(). The drain
    // itself waits for the handshake.
    if (reconnect)
        flush();
}

// Connects the socket's signals to the streamer. The socket is the context object of each
// connection, so the raw pointer in the slots lives as long as they can run; the streamer is held
// weakly.
void DeepgramStreamer::beginReceivingDefault(const SocketPtr &socket)
{
    std::weak_ptr<DeepgramStreamer> weak = weak_from_this();
    QWebSocket *raw = socket.get();
    const bool diarize = m_diarize;
    // The ping asks for a pong even when nobody is speaking, so a connection can be marked healthy
    // before the first transcript.
    QObject::connect(raw, &QWebSocket::connected, raw, [raw]() { raw->ping(); });
    QObject::connect(raw, &QWebSocket::pong, raw, [weak, raw](quint64, const QByteArray &) {
        if (auto self = weak.lock())
            self->markHealthy(raw);
    });
    QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [weak, raw, diarize](const QString &text) {
        auto self = weak.lock();
        if (!self)
            return;
        // Comes before deliver(), so onReady is called ahead of the first text of a connection.
        self->markHealthy(raw);
        self->deliver(parseMessage(text, diarize));
    });
    QObject::connect(raw, &QWebSocket::binaryMessageReceived, raw, [weak, raw](const QByteArray &) {
        if (auto self = weak.lock())
            self->markHealthy(raw);
    });
    auto failed = [weak, raw]() {
        if (auto self = weak.lock())
            self->handleReceiveFailure({ handshakeStatusOf(*raw), false }, raw);
    };
    // One failure can raise both error and disconnected. The first to arrive takes the socket out
    // of m_task, and the second no longer matches and is ignored.
    QObject::connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), raw,
        [failed](QAbstractSocket::SocketError) { failed(); });
    QObject::connect(raw, &QWebSocket::disconnected, raw, failed);

    // The opening handshake has the request's 60 s; the socket layer has no timer of its own.
    std::weak_ptr<QWebSocket> weakSocket = socket;
    // The timer holds the socket weakly so that a dropped one is not kept for the full 60 s. If it
    // was replaced meanwhile, handleReceiveFailure() finds that it is not m_task and does nothing.
    spawnTask([weak, weakSocket](TaskContext context) -> QCoro::Task<void> {
        Sleeper *sleeper = nullptr;
        if (auto self = weak.lock())
            sleeper = &self->sleeper();
        if (!sleeper)
            co_return;
        co_await sleeper->sleep(context, handshakeTimeout);
        auto self = weak.lock();
        auto socket = weakSocket.lock();
        if (self && socket && socket->state() != QAbstractSocket::ConnectedState)
            self->handleReceiveFailure({}, socket.get());
    });
}

// Acts once per connection and only for the current socket. The attempt count is reset here and
// not on connecting, so a server that accepts and then drops at once still meets growing delays.
void DeepgramStreamer::markHealthy(QWebSocket *socket)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_task.get() != socket || m_healthySinceConnect)
            return;
        m_healthySinceConnect = true;
        m_reconnectAttempts = 0;
    }
    if (onReady)
        onReady();
}

// Passes events on in list order, which puts a finished line before the clearing of its
// provisional text. The state is not checked, so results that arrive after finish() still get
// through.
void DeepgramStreamer::deliver(const QList<DeepgramEvent> &events)
{
    for (const DeepgramEvent &event : events) {
        switch (event.kind) {
        case DeepgramEvent::Kind::interim:
            if (onInterim)
                onInterim(event.text);
            break;
        case DeepgramEvent::Kind::result:
            if (onResult)
                onResult(event.text, event.speaker);
            break;
        case DeepgramEvent::Kind::clearInterim:
            if (onInterim)
                onInterim(QString());
            break;
        }
    }
}

void DeepgramStreamer::handleReceiveFailure(const ReceiveFailure &failure, QWebSocket *socket)
{
    {
        std::lock_guard lock(m_mutex);
        // Filters out replaced and already released sockets. The separate test for a null m_task
        // matters when `socket` is null too, since the two would otherwise compare equal.
        if (!m_task || m_task.get() != socket || m_state == State::closed)
            return;
    }
    if (failure.cancelled)
        return;
    const bool rejected
        = failure.handshakeStatus && (*failure.handshakeStatus == 401 || *failure.handshakeStatus == 403);
    // Retrying a refused user key would send the same key again, so the stream ends. With a grant,
    // 401 or 403 falls through to handleDrop(), and the next attempt asks the lease for a token
    // again.
    if (rejected && !m_auth.isGrant()) {
        if (onTerminalFailure)
            onTerminalFailure(invalidKeyNotice);
        if (onError)
            onError(invalidKeyNotice);
        finish();
        return;
    }
    handleDrop();
}

// Moves to reconnecting, gives up the socket and schedules the next attempt. Repeated calls for
// one outage return early, so an outage counts as one attempt and gets one timer.
void DeepgramStreamer::handleDrop()
{
    SocketPtr taken;
    int attempt = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::idle || m_state == State::reconnecting || m_state == State::closed)
            return;
        m_state = State::reconnecting;
        // Takes the value before the increment: the first drop after a healthy connection is
        // attempt 0, with a base delay of 0.5 s.
        attempt = m_reconnectAttempts++;
        taken = std::move(m_task);
        m_task.reset();
    }
    if (taken) {
        // handleDrop() is public and may run on another thread, while the socket has to be torn
        // down on its own. The captured pointer keeps it alive until then.
        onExecutor([taken]() { cancelSocket(taken, 1006); });
    }
    if (onInterim)
        onInterim(QString());
    // Compared for equality, so a long outage reports once; a healthy connection resets the count
    // and allows another report.
    if (attempt == reconnectNoticeAttempt && onError)
        onError(reconnectingNotice);
    const double delay = m_options.random ? backoffDelay(attempt, m_options.random()) : backoffDelay(attempt);
    scheduleReconnect(delay);
}

// Sleeps without holding the streamer, then reopens. The delay is rounded to whole milliseconds:
// attempt 0 with a random draw of 0.5 gives 0.575 s, thus 575 ms.
void DeepgramStreamer::scheduleReconnect(double delaySeconds)
{
    std::weak_ptr<DeepgramStreamer> weak = weak_from_this();
    const auto delay = std::chrono::milliseconds(qint64(std::llround(delaySeconds * 1000.0)));
    AnyTaskHandle handle = spawnTask([weak, delay](TaskContext context) -> QCoro::Task<void> {
        Sleeper *sleeper = nullptr;
        if (auto self = weak.lock())
            sleeper = &self->sleeper();
        if (!sleeper)
            co_return;
        try {
            co_await sleeper->sleep(context, delay);
        } catch (const CancellationError &) {
            // A cancelled wait counts as done; the state decides what follows.
        }
        auto self = weak.lock();
        // The state is checked as well as the cancellation because finish() may have run before
        // the handle below was stored, in which case it could not cancel this task.
        if (!self || context.isCancelled() || self->state() == State::closed)
            co_return;
        self->openSocket(true);
    });
    std::lock_guard lock(m_mutex);
    m_reconnectTask = handle;
}

QCoro::Task<void> DeepgramStreamer::keepAliveLoop(TaskContext context, std::weak_ptr<DeepgramStreamer> weak)
{
    for (;;) {
        Sleeper *sleeper = nullptr;
        // The temporary strong pointer ends with this statement, so only the sleeper's address
        // crosses the wait and the loop does not keep the streamer alive.
        if (auto self = weak.lock(); self && self->state() != State::closed)
            sleeper = &self->sleeper();
        if (!sleeper || context.isCancelled())
            co_return;
        try {
            co_await sleeper->sleep(context, keepAliveInterval);
        } catch (const CancellationError &) { }
        // The socket is picked under the lock but written to after its release. The local pointer
        // keeps it valid even if a drop clears m_task in between.
        SocketPtr socket;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_mutex);
            if (self->m_state == State::closed)
                co_return;
            if (self->m_state == State::open)
                socket = self->m_task;
        } else {
            co_return;
        }
        // A socket still opening gets no keep-alive; a failed send is the receive side's to notice.
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(QString::fromUtf8(keepAliveMessage()));
    }
}

// Started only for a grant, so lease() can be dereferenced. Each round sleeps first, then asks the
// validator; an answer of false sends the fallback notice and finishes the stream. Without a
// validator the loop ends at once.
QCoro::Task<void> DeepgramStreamer::authorizationLoop(TaskContext context, std::weak_ptr<DeepgramStreamer> weak)
{
    for (;;) {
        Sleeper *sleeper = nullptr;
        std::function<QCoro::Task<bool>(TaskContext)> validator;
        if (auto self = weak.lock(); self && self->state() != State::closed) {
            sleeper = &self->sleeper();
            validator = self->m_auth.lease()->authorization.currentValidator;
        }
        if (!sleeper || !validator || context.isCancelled())
            co_return;
        try {
            co_await sleeper->sleep(context, authorizationInterval);
        } catch (const CancellationError &) { }
        if (auto self = weak.lock(); !self || self->state() == State::closed || context.isCancelled())
            co_return;
        if (co_await validator(context))
            continue;
        // The validator may take a while, so the streamer is locked and checked again; a stream
        // finished meanwhile gets no notice.
        auto self = weak.lock();
        if (!self || self->state() == State::closed)
            co_return;
        if (self->onFallback)
            self->onFallback(authorizationLapsedNotice);
        self->finish();
        co_return;
    }
}

// Switches to closed and takes the socket in one locked step, then cancels the background work.
// Without a socket, as when idle or reconnecting, it stops there and the queued audio is not sent.
void DeepgramStreamer::finish()
{
    State previous;
    SocketPtr socket;
    AnyTaskHandle keepAlive;
    AnyTaskHandle reconnect;
    AnyTaskHandle authorizationCheck;
    bool startDrain = false;
    {
        std::lock_guard lock(m_mutex);
        previous = m_state;
        m_state = State::closed;
        // With m_task empty, a later error or disconnect of this socket no longer matches in
        // handleReceiveFailure(), so the deliberate close cannot start a reconnect.
        socket = std::move(m_task);
        m_task.reset();
        keepAlive = m_keepAlive;
        reconnect = m_reconnectTask;
        authorizationCheck = m_authorizationCheck;
        if (previous == State::closed)
            return;
        m_closingSocket = socket;
        // The drain sends the close-stream message once the outbox is out; start one unless a
        // drain is running already (it picks the closing socket up).
        if (socket && !m_draining) {
            m_draining = true;
            startDrain = true;
        }
    }
    // The handles were copied under the lock and are cancelled outside it, since cancelling may
    // resume code that locks m_mutex.
    keepAlive.cancel();
    reconnect.cancel();
    authorizationCheck.cancel();
    if (!socket)
        return;
    std::weak_ptr<DeepgramStreamer> weak = weak_from_this();
    if (startDrain)
        spawnTask([weak](TaskContext context) { return drainLoop(context, weak); });
    // The close holds the streamer for its 3 s, so late results still reach the handlers.
    auto self = shared_from_this();
    // Spawned directly, not through spawnTask(), because this task deliberately owns the streamer.
    // That ownership ends with the task, after the socket has been closed.
    async::spawn(
        TaskContext(),
        [self, socket](TaskContext context) -> QCoro::Task<void> {
            try {
                co_await self->sleeper().sleep(context, closeGrace);
            } catch (const CancellationError &) { }
            cancelSocket(socket, 1000);
        },
        &m_executor);
}

} // namespace velmora

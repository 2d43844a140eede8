/*
 * Catches one browser redirect on the loopback address and turns it into the result of a
 * coroutine. run() listens, starts the timer, opens the browser and then waits; the socket
 * handlers read a request line, check it and answer it. Callback, timeout, listener error, opener
 * error and cancellation all end in complete(), where the first outcome wins. That outcome resumes
 * the waiting run(), or is kept in m_pendingResult when run() is not waiting yet.
 * awaitSignInCallback() wraps this for one sign-in attempt and adds the check of "state".
 */
#include "Integrations/LoopbackRedirectServer.h"

#include "Config/ConfigSelection.h"
#include "Platform/PKCE.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Bounds what one connection can make the receiver buffer, in bytes and including the line's end.
constexpr qsizetype firstLineLimit = 16384;
constexpr quint16 lowestPort = 49500;
constexpr quint16 highestPort = 64500;

// The page the browser shows after the redirect, also carried by the redirect itself.
const QByteArray connectedPage
    = "<html><body style=\"font-family:-apple-system;padding:2em\"><h2>Brindove is connected."
      "</h2><p>You can close this tab and return to the app.</p></body></html>";

// Writes the answer and closes once it is out. The socket leaves the receiver, which may be gone
// before the browser has read the answer, and is dropped if the browser never takes it.
void answerAndClose(QTcpSocket *socket, const QByteArray &bytes)
{
    // Sockets from a QTcpServer are its children and would be deleted with it, cutting off an
    // answer still being sent. Without a parent, the socket is freed by its own disconnected
    // signal or by the timer below, which lapses if the socket goes first.
    socket->setParent(nullptr);
    QTimer::singleShot(std::chrono::seconds(10), socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(bytes);
    socket->disconnectFromHost();
}

bool isCallbackTarget(const QString &target)
{
    // The path has to match whole: "/callback?code=1" passes, "/callbacks" and "/callback/" do
    // not.
    for (const QString &path : { u"/callback"_s, u"/picked"_s })
        if (target == path || target.startsWith(path + u'?'))
            return true;
    return false;
}

void openInBrowser(const QUrl &url)
{
    if (!QDesktopServices::openUrl(url))
        throw LoopbackRedirectServer::LoopbackError::browserUnavailable();
}

void raiseApplication()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // Windows with a transient parent, such as dialogs, are passed over in favour of a main
        // window.
        if (window->isVisible() && !window->transientParent()) {
            window->raise();
            window->requestActivate();
            return;
        }
    }
}

} // namespace

LoopbackRedirectServer::LoopbackError::LoopbackError(Kind kind, QString message)
    : Error(std::move(message))
    , m_kind(kind)
{ }

LoopbackRedirectServer::LoopbackError LoopbackRedirectServer::LoopbackError::portBusy()
{
    return LoopbackError(Kind::portBusy, u"Local sign-in port is busy — try connecting again."_s);
}

LoopbackRedirectServer::LoopbackError LoopbackRedirectServer::LoopbackError::timeout()
{
    return LoopbackError(Kind::timeout, u"Sign-in timed out. Please try again."_s);
}

LoopbackRedirectServer::LoopbackError LoopbackRedirectServer::LoopbackError::cancelled()
{
    return LoopbackError(Kind::cancelled, u"Sign-in was cancelled."_s);
}

LoopbackRedirectServer::LoopbackError LoopbackRedirectServer::LoopbackError::browserUnavailable()
{
    return LoopbackError(Kind::browserUnavailable,
        u"Couldn't open the web browser for sign-in. Set a default browser, then try again."_s);
}

LoopbackRedirectServer::LoopbackRedirectServer(quint16 port, Flow flow, Options options)
    : m_port(port)
    , m_flow(flow)
    , m_options(std::move(options))
{
    m_doneURL = doneURL(m_options.backendBaseURL.value_or(Config::backendBaseURL()), flow);
}

LoopbackRedirectServer::~LoopbackRedirectServer()
{
    // A run still waiting must not hang on a receiver that is gone.
    finish(LoopbackError::cancelled());
}

std::optional<QUrl> LoopbackRedirectServer::doneURL(const QString &backendBaseURL, Flow flow)
{
    QUrl url(backendBaseURL.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty())
        return std::nullopt;
    // Scheme, host and port stay as they are. The path is replaced, not extended, so a base path
    // such as "/api" does not appear in the done page's address.
    url.setUserInfo({});
    url.setPath(u"/connect/done"_s);
    url.setQuery(flow == Flow::signIn ? u"flow=signin"_s : u"flow=connect"_s);
    url.setFragment({});
    return url;
}

quint16 LoopbackRedirectServer::randomPort()
{
    return randomFreePort(lowestPort, highestPort);
}

quint16 LoopbackRedirectServer::randomFreePort(quint16 lowest, quint16 highest)
{
    if (highest < lowest)
        std::swap(lowest, highest);
    // Both ends count: 49500 to 64500 gives 15001 ports. The sum is 32 bits wide because the full
    // range of 65536 would wrap to 0 in 16 bits.
    const quint32 span = quint32(highest) - lowest + 1;
    const auto isFree = [](quint16 port) {
        // The probe stops listening as it goes out of scope, which frees the port for run().
        // Another program can still take it in between; run() then fails with portBusy.
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, port);
    };
    // A drawn port another program listens on would end the sign-in with "port is busy" before
    // the browser opens; skip it here instead. A few draws, then a walk from a drawn start.
    quint16 drawn = lowest;
    for (int attempt = 0; attempt < 16; ++attempt) {
        drawn = quint16(lowest + QRandomGenerator::system()->bounded(span));
        if (isFree(drawn))
            return drawn;
    }
    // Visits each other port of the range once, wrapping at the top. With 10 to 14 and 13 drawn
    // last, the order is 14, 10, 11, 12.
    for (quint32 step = 1; step < span; ++step) {
        const quint16 next = quint16(lowest + (quint32(drawn) - lowest + step) % span);
        if (isFree(next))
            return next;
    }
    // Every port was taken, so the caller gets a busy one and learns of it when run() tries to
    // listen.
    return drawn;
}

QString LoopbackRedirectServer::randomToken(int bytes)
{
    return pkce::randomToken(bytes);
}

// `active` is a reference used again after the wait, so the caller's pointer must outlive the
// returned task. A predicate the caller put in `options` is replaced by the state check, and a
// callback without a "state" value never matches, not even an empty `state`.
QCoro::Task<QUrl> LoopbackRedirectServer::awaitSignInCallback(TaskContext context,
    std::shared_ptr<LoopbackRedirectServer> &active, quint16 port, Options options, QString state, QUrl opening,
    double timeoutSeconds, Flow flow)
{
    // A redirect of another attempt, or one forged by another page, is not this sign-in's.
    options.acceptsCallback
        = [state](const QUrl &callback) { return firstValue(queryItems(callback), u"state"_s) == state; };
    // This local pointer keeps the receiver alive through the wait, even when a newer attempt
    // takes its place in `active`.
    const auto receiver = std::make_shared<LoopbackRedirectServer>(port, flow, std::move(options));
    active = receiver;
    // The error is held back so that `active` is tidied up the same way after success and failure.
    std::exception_ptr failure;
    QUrl callback;
    try {
        callback = co_await receiver->run(context, std::move(opening), timeoutSeconds);
    } catch (...) {
        failure = std::current_exception();
    }
    if (active == receiver)
        active.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return callback;
}

QByteArray LoopbackRedirectServer::callbackResponse(const std::optional<QUrl> &doneURL)
{
    QByteArray head = doneURL ? "HTTP/1.1 302 Found\r\nLocation: " + doneURL->toEncoded() + "\r\n"
                              : QByteArray("HTTP/1.1 200 OK\r\n");
    // The length is the byte count of connectedPage and has to change with it; a wrong number
    // would make the browser cut the page or wait for more. The same goes for the 10 bytes of "Not
    // found." below.
    head += "Cache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 155\r\n"
            "Connection: close\r\n\r\n";
    return head + connectedPage;
}

QByteArray LoopbackRedirectServer::notFoundAnswer()
{
    return "HTTP/1.1 404 Not Found\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Length: 10\r\n"
           "Connection: close\r\n\r\n"
           "Not found.";
}

QList<LoopbackRedirectServer::QueryItem> LoopbackRedirectServer::queryItems(const QUrl &callback)
{
    QList<QueryItem> items;
    if (!callback.hasQuery())
        return items;
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value.
    // "code=a%26b&x=1=2&flag" gives code "a&b", x "1=2" (only the first "=" divides) and flag
    // without a value.
    const QByteArray query = callback.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0) {
            items.append({ QUrl::fromPercentEncoding(pair), std::nullopt });
            continue;
        }
        items.append({ QUrl::fromPercentEncoding(pair.left(equals)), QUrl::fromPercentEncoding(pair.mid(equals + 1)) });
    }
    return items;
}

// The first item of that name decides even when it has no value: "state&state=x" gives none, not
// "x".
std::optional<QString> LoopbackRedirectServer::firstValue(const QList<QueryItem> &items, const QString &name)
{
    for (const QueryItem &item : items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

std::optional<QUrl> LoopbackRedirectServer::callbackURL(const QString &requestLine, quint16 port)
{
    const QStringList parts = requestLine.split(u' ', Qt::SkipEmptyParts);
    // The HTTP version is not looked at, and the method has to be upper-case "GET".
    if (parts.size() < 2 || parts.at(0) != u"GET"_s || !isCallbackTarget(parts.at(1)))
        return std::nullopt;
    // The target as sent, neither decoded nor re-encoded; the Host header is never read.
    const QUrl callback(u"http://127.0.0.1:"_s + QString::number(port) + parts.at(1), QUrl::StrictMode);
    if (!callback.isValid())
        return std::nullopt;
    return callback;
}

QCoro::Task<QUrl> LoopbackRedirectServer::run(TaskContext context, QUrl opening, double timeoutSeconds)
{
    // The done page follows the backend address as it is when the attempt starts.
    m_doneURL = doneURL(m_options.backendBaseURL.value_or(Config::backendBaseURL()), m_flow);
    // The outcome is parked as pending, so the block below is skipped and no browser opens; the
    // wait at the end then throws it.
    if (context.isCancelled())
        finish(LoopbackError::cancelled());
    if (!m_finished && !m_listener) {
        m_listener = new QTcpServer(this);
        // Listening starts before the browser opens, so that a fast redirect finds the port ready.
        // LocalHost keeps the port unreachable from other machines.
        if (!m_listener->listen(QHostAddress::LocalHost, m_port)) {
            complete(std::make_exception_ptr(LoopbackError::portBusy()));
        } else {
            connect(m_listener, &QTcpServer::newConnection, this, &LoopbackRedirectServer::acceptConnections);
            connect(m_listener, &QTcpServer::acceptError, this,
                [this] { complete(std::make_exception_ptr(LoopbackError::portBusy())); });
            m_timeout = new QTimer(this);
            m_timeout->setSingleShot(true);
            connect(m_timeout, &QTimer::timeout, this,
                [this] { complete(std::make_exception_ptr(LoopbackError::timeout())); });
            // An infinite or NaN timeout counts as 0, and a day is the most: 86,400,000 ms still
            // fits the timer's int. 2.5 seconds become 2500 ms.
            const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 86'400.0) : 0.0;
            m_timeout->start(int(std::llround(seconds * 1000)));
            try {
                if (m_options.opener)
                    m_options.opener(opening);
                else
                    openInBrowser(opening);
            } catch (...) {
                // Going through complete() also stops the listener and the timer; the opener's
                // error leaves run() through the pending result.
                complete(std::current_exception());
            }
        }
    }
    // Task cancellation ends the wait as this receiver's own cancellation, which also stops it.
    const CancellationHandler cancellation = context.onCancel(this, [this] { finish(LoopbackError::cancelled()); });
    co_return co_await withCheckedContinuation<QUrl>(
        [this](CheckedContinuation<QUrl> continuation) {
            // The attempt may have ended before this point, for instance on a busy port. Its
            // outcome is delivered at once, since complete() will not run a second time to resume
            // a stored continuation.
            if (m_pendingResult) {
                const Outcome outcome = *std::exchange(m_pendingResult, std::nullopt);
                if (const QUrl *url = std::get_if<QUrl>(&outcome))
                    continuation.resume(*url);
                else
                    continuation.resumeThrowing(std::get<std::exception_ptr>(outcome));
                return;
            }
            m_continuation = continuation;
        },
        { .name = "LoopbackRedirectServer.run", .fallbackError = std::make_exception_ptr(LoopbackError::cancelled()) });
}

void LoopbackRedirectServer::finish(const LoopbackError &error)
{
    complete(std::make_exception_ptr(error));
}

void LoopbackRedirectServer::complete(Outcome outcome)
{
    if (m_finished)
        return;
    // Set before anything else happens, so that a further call made while stopping or resuming,
    // such as the destructor's, returns at once.
    m_finished = true;
    stopListening();
    if (const std::optional<CheckedContinuation<QUrl>> waiting = std::exchange(m_continuation, std::nullopt)) {
        if (const QUrl *url = std::get_if<QUrl>(&outcome))
            waiting->resume(*url);
        else
            waiting->resumeThrowing(std::get<std::exception_ptr>(outcome));
        return;
    }
    m_pendingResult = std::move(outcome);
}

// Also called when run() never got as far as creating these objects, hence the null checks.
// Closing the listener leaves sockets already taken from it open, so they can still be answered.
void LoopbackRedirectServer::stopListening()
{
    if (m_timeout)
        m_timeout->stop();
    if (m_listener)
        m_listener->close();
}

void LoopbackRedirectServer::acceptConnections()
{
    // One signal can stand for several waiting connections, so the queue is emptied. The clean-up
    // handlers hang on the socket and outlast the receiver; the read handler hangs on the receiver
    // and ends with it.
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                socket->abort();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFirstLine(socket); });
    }
}

void LoopbackRedirectServer::readFirstLine(QTcpSocket *socket)
{
    // Each connection is read only up to its first line; the buffer lives on the socket.
    if (socket->property("velmora.answered").toBool()) {
        socket->readAll();
        return;
    }
    // The line can arrive in pieces: "GET /call" is kept on the socket until "back HTTP/1.1\r\n"
    // completes it. Reading only the room left keeps the buffer within the limit, and a full
    // buffer without a line end drops the connection unanswered.
    QByteArray buffer = socket->property("velmora.firstLine").toByteArray();
    buffer += socket->read(firstLineLimit - buffer.size());
    const qsizetype end = buffer.indexOf("\r\n");
    if (end < 0) {
        if (buffer.size() >= firstLineLimit) {
            socket->abort();
            return;
        }
        socket->setProperty("velmora.firstLine", buffer);
        return;
    }
    socket->setProperty("velmora.firstLine", QVariant());
    // Marked before the line is handled, so headers arriving later are discarded instead of being
    // taken for another request.
    socket->setProperty("velmora.answered", true);
    socket->readAll();
    handleRequestLine(socket, QString::fromUtf8(buffer.left(end)));
}

void LoopbackRedirectServer::handleRequestLine(QTcpSocket *socket, const QString &line)
{
    // A connection accepted before the attempt ended is still answered; only the first accepted
    // callback decides the result.
    const std::optional<QUrl> callback = callbackURL(line, m_port);
    // Stray requests, such as one for an icon, get the 404 and leave the wait running.
    if (!callback || (m_options.acceptsCallback && !m_options.acceptsCallback(*callback))) {
        answerAndClose(socket, notFoundAnswer());
        return;
    }
    // The answer is queued before complete() closes the listener and wakes the waiting run(). A
    // second accepted callback gets the same answer and activates the app again, but complete()
    // ignores its URL.
    answerAndClose(socket, callbackResponse(m_doneURL));
    complete(*callback);
    if (m_options.activate)
        m_options.activate();
    else
        raiseApplication();
}

} // namespace velmora

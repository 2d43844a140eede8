#include "MCP/DecisionMemoryServer.h"

#include "Context/LiveHistoryContextService.h"
#include "Models/MCP/DecisionMemoryDocument.h"
#include "Models/MCP/DecisionMemoryProtocol.h"
#include "Models/Persistence/SavedSession.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskGroup.h"

#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>

#include <sys/socket.h>
#include <sys/uio.h>

using namespace Qt::StringLiterals;

namespace velmora {

namespace Protocol = DecisionMemoryProtocol;

namespace {

constexpr qint64 readSize = 65536;
// Connections taken up from the system's queue in one turn of the server's event loop.
constexpr int acceptBatch = 16;
// A whole head, its blank line and the largest body: beyond it nothing can still complete.
constexpr qsizetype largestRequest = 2 * Protocol::maximumRequestPart + 4;
// An answer without the document is far smaller; one this small goes whatever is left unread.
constexpr qsizetype smallAnswer = 16 * 1024;

QString systemRandomToken()
{
    std::array<quint32, 4> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof words);
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

// Lists the owner's saved calls afresh and hands `use` those the owner may see, newest first.
void withAuthorizedCalls(const SessionStore &store, const std::optional<QString> &ownerID,
    const UserDefaults &deletionDefaults, const std::function<void(const QList<const SavedSessionSummary *> &)> &use)
{
    const std::optional<QString> owner = DecisionMemoryDocument::validOwner(ownerID);
    if (!owner) {
        use({});
        return;
    }
    const QList<SavedSessionSummary> listed = store.listSummaries();
    QList<const SavedSessionSummary *> calls;
    for (const qsizetype at : LiveHistoryContextService::authorizedPositions(listed, owner, deletionDefaults))
        calls.append(&listed.at(at));
    use(calls);
}

// Hands the head and the body to the system in one call, so that they leave as one stream of
// segments rather than a lone head first, and with no copy into the socket's buffer; what the
// system does not take at once goes through that buffer. False when the connection is gone.
bool send(QTcpSocket *socket, const QByteArray &head, const QByteArray &body)
{
    qint64 sent = 0;
    if (socket->bytesToWrite() == 0) {
        std::array<iovec, 2> parts { iovec { const_cast<char *>(head.constData()), size_t(head.size()) },
            iovec { const_cast<char *>(body.constData()), size_t(body.size()) } };
        msghdr message {};
        message.msg_iov = parts.data();
        message.msg_iovlen = body.isEmpty() ? 1 : 2;
        ssize_t written = -1;
        do
            written = ::sendmsg(int(socket->socketDescriptor()), &message, MSG_NOSIGNAL);
        while (written < 0 && errno == EINTR);
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        sent = std::max<qint64>(written, 0);
    }
    if (sent < head.size()) {
        socket->write(QByteArrayView(head).sliced(sent).toByteArray());
        socket->write(body);
    } else if (sent < head.size() + body.size()) {
        socket->write(QByteArrayView(body).sliced(sent - head.size()).toByteArray());
    }
    // Written now rather than a turn of the event loop later, so the close follows at once.
    socket->flush();
    return true;
}

} // namespace

MemoryServerListenError::MemoryServerListenError(const QString &reason)
    : Error(reason)
{ }

// The listener and its connections, on the server's executor only.
class DecisionMemoryServer::Listener final : public QObject
{
public:
    struct Serving
    {
        QString token;
        SessionStore store;
        QString ownerID;
        UserDefaults deletionDefaults;
        std::function<void()> afterDispatch;
        std::chrono::milliseconds headDeadline;
        std::chrono::milliseconds requestDeadline;
        std::chrono::milliseconds responseDeadline;
        int maximumConnections;
        int maximumUnauthenticatedConnections;
        std::chrono::milliseconds strangerGrace;
        qint64 maximumUnsentBytes;
    };

    Listener(std::weak_ptr<DecisionMemoryServer> server, std::shared_ptr<Lifecycle> lifecycle, quint64 generation,
        Serving serving)
        : m_server(std::move(server))
        , m_lifecycle(std::move(lifecycle))
        , m_generation(generation)
        , m_serving(std::move(serving))
    {
        // Taken up a batch at a time on a later turn: the server's own accept loop runs until the
        // system's queue is empty, and peers that come back as fast as they are closed would keep
        // it from ever returning to read what the connections already open have sent.
        m_tcp.setMaxPendingConnections(acceptBatch);
        connect(&m_tcp, &QTcpServer::newConnection, this, [this] { acceptLater(); });
        connect(&m_tcp, &QTcpServer::acceptError, this, [this] { ended(); });
        m_graceEnd.setSingleShot(true);
        connect(&m_graceEnd, &QTimer::timeout, this, [this] { acceptLater(); });
    }

    ~Listener() override
    {
        for (auto &[socket, connection] : m_connections) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
        for (const auto &[socket, fresh] : m_deferred) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }

    bool listen(quint16 port, QString *failure)
    {
        // Newcomers wait in the system's queue while every stranger's place is in its grace, and
        // connections closed without the token come back at once: a holder's connect must still
        // find room there, or the system drops it and the peer tries again only a second later.
        m_tcp.setListenBacklogSize(
            std::max(8 * (m_serving.maximumConnections + m_serving.maximumUnauthenticatedConnections), 1024));
        if (m_tcp.listen(QHostAddress::LocalHost, port)) {
            m_ready = true;
            return true;
        }
        *failure = m_tcp.errorString();
        return false;
    }

    bool wasReady() const { return m_ready; }

    // The listener went away after it was up: the server stops and reports its end.
    void ended()
    {
        m_tcp.close();
        if (const std::shared_ptr<DecisionMemoryServer> server = m_server.lock())
            server->stop();
    }

private:
    struct Connection
    {
        QByteArray buffer;
        qsizetype scanned = 0; // leading bytes known to hold no end of the head
        QTimer *deadline = nullptr;
        quint64 arrival = 0;
        std::chrono::steady_clock::time_point arrivedAt;
        // The head carried the server's token: the connection holds one of the holders' places.
        bool authenticated = false;
        bool headRead = false;
        qsizetype headScanned = 0;
        bool handled = false;
        // Complete, its answer waiting for room among the unsent bytes.
        std::optional<Protocol::RequestFraming> waiting;
        // Answer bytes still in the socket's buffer.
        qint64 unsent = 0;
    };

    void acceptLater()
    {
        if (std::exchange(m_acceptPosted, true))
            return;
        QMetaObject::invokeMethod(
            this, [this] { acceptAll(); }, Qt::QueuedConnection);
    }

    void acceptAll()
    {
        m_acceptPosted = false;
        // Those taken up earlier that found no place come first, in order; a holder among them
        // passes the others. One is looked at again only once it sent more or a place is free.
        for (auto it = m_deferred.begin(); it != m_deferred.end();) {
            if (!it->fresh && !mayPlaceAStranger()) {
                ++it;
                continue;
            }
            it->fresh = false;
            it = admit(it->socket) ? m_deferred.erase(it) : std::next(it);
        }
        // Then the system's queue, while those waiting here have room; the rest wait there.
        while (qsizetype(m_deferred.size()) < deferredLimit()) {
            QTcpSocket *const socket = m_tcp.nextPendingConnection();
            if (!socket)
                break;
            socket->setParent(nullptr);
            if (!admit(socket))
                defer(socket);
        }
        awaitGraceEnd();
    }

    static void refuse(QTcpSocket *socket)
    {
        socket->abort();
        socket->deleteLater();
    }

    // Whether the head in `bytes` carries the token; none while the head is not whole. `scanned`
    // is how many leading bytes are known to hold no end of the head.
    std::optional<bool> headShowsToken(QByteArrayView bytes, qsizetype *scanned) const
    {
        constexpr QByteArrayView headEnd("\r\n\r\n");
        const qsizetype end = bytes.indexOf(headEnd, std::max<qsizetype>(*scanned - (headEnd.size() - 1), 0));
        if (end < 0) {
            *scanned = bytes.size();
            return std::nullopt;
        }
        return Protocol::authorizationMatches(
            Protocol::header(u"authorization"_s, QString::fromUtf8(bytes.first(end))), m_serving.token);
    }

    // What the peer sent shows the token: what was read, then what waits in the socket's buffer
    // and in the system's, looked at without being taken.
    bool showsToken(QTcpSocket *socket, const Connection &connection) const
    {
        QByteArray seen = connection.buffer + socket->peek(readSize);
        QByteArray waiting(readSize, Qt::Uninitialized);
        ssize_t got = -1;
        do
            got = ::recv(
                int(socket->socketDescriptor()), waiting.data(), size_t(waiting.size()), MSG_PEEK | MSG_DONTWAIT);
        while (got < 0 && errno == EINTR);
        if (got > 0)
            seen.append(waiting.constData(), got);
        qsizetype scanned = 0;
        return headShowsToken(seen, &scanned).value_or(false);
    }

    // Room for one more connection that has not shown the token: a free place, or that of the
    // oldest once its grace is over. What the oldest sent meanwhile may show the token, which
    // moves it to the holders' places instead.
    bool roomForAStranger()
    {
        while (m_strangers >= m_serving.maximumUnauthenticatedConnections && m_strangers > 0) {
            QTcpSocket *oldest = nullptr;
            quint64 arrival = std::numeric_limits<quint64>::max();
            for (const auto &[socket, connection] : m_connections)
                if (!connection.authenticated && connection.arrival < arrival) {
                    oldest = socket;
                    arrival = connection.arrival;
                }
            const Connection &connection = m_connections.at(oldest);
            if (showsToken(oldest, connection))
                promote(oldest);
            else if (std::chrono::steady_clock::now() - connection.arrivedAt < m_serving.strangerGrace)
                return false;
            else
                close(oldest);
        }
        return m_strangers < m_serving.maximumUnauthenticatedConnections;
    }

    // As many as the strangers' places, several times over: a flood of connections without the
    // token waits here rather than in the system's queue, where a holder's head can't be seen.
    qsizetype deferredLimit() const
    {
        return std::max<qsizetype>(acceptBatch, 4 * qsizetype(m_serving.maximumUnauthenticatedConnections));
    }

    // Whether a stranger's place is free or can be freed, without looking at what anyone sent.
    bool mayPlaceAStranger() const
    {
        if (m_strangers < m_serving.maximumUnauthenticatedConnections)
            return true;
        const auto now = std::chrono::steady_clock::now();
        return std::any_of(m_connections.cbegin(), m_connections.cend(), [&](const auto &entry) {
            return !entry.second.authenticated && now - entry.second.arrivedAt >= m_serving.strangerGrace;
        });
    }

    // Wakes the connections waiting for a stranger's place when the oldest one's grace ends.
    void awaitGraceEnd()
    {
        if (m_deferred.empty()) {
            m_graceEnd.stop();
            return;
        }
        std::optional<std::chrono::steady_clock::time_point> oldest;
        for (const auto &[socket, connection] : m_connections)
            if (!connection.authenticated && (!oldest || connection.arrivedAt < *oldest))
                oldest = connection.arrivedAt;
        if (!oldest)
            return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *oldest + m_serving.strangerGrace - std::chrono::steady_clock::now());
        m_graceEnd.start(std::max(left, std::chrono::milliseconds(1)));
    }

    // Taken up, but without the token and with no stranger's place free: it waits here until one
    // is, or until what it sends shows the token.
    void defer(QTcpSocket *socket)
    {
        m_deferred.push_back({ socket, false });
        // Enough to show a head; the rest stays with the system until it has a place.
        socket->setReadBufferSize(readSize);
        const auto again = [this, socket] {
            for (Deferred &entry : m_deferred)
                if (entry.socket == socket)
                    entry.fresh = true;
            acceptLater();
        };
        connect(socket, &QTcpSocket::readyRead, this, again);
        connect(socket, &QTcpSocket::disconnected, this, again);
    }

    // The connection showed the token: it takes a holder's place, or is closed when none is free.
    bool promote(QTcpSocket *socket)
    {
        if (m_holders >= m_serving.maximumConnections) {
            close(socket);
            return false;
        }
        Connection &connection = m_connections.at(socket);
        connection.authenticated = true;
        --m_strangers;
        ++m_holders;
        connection.deadline->start(m_serving.requestDeadline);
        if (!m_deferred.empty())
            acceptLater();
        return true;
    }

    // Places a connection taken up from the system's queue, or refuses it; false when it has to
    // wait for a stranger's place.
    bool admit(QTcpSocket *socket)
    {
        const auto refused = [this, socket] {
            socket->disconnect(this);
            refuse(socket);
            return true;
        };
        if (!m_lifecycle->isCurrent(m_generation) || socket->state() != QAbstractSocket::ConnectedState)
            return refused();
        // A peer that sent its head before it was taken up is judged on it at once: a holder of
        // the token never waits behind connections that have not shown it.
        Connection arriving;
        const bool holder = showsToken(socket, arriving);
        if (holder && m_holders >= m_serving.maximumConnections)
            return refused();
        if (!holder && m_serving.maximumUnauthenticatedConnections <= 0)
            return refused();
        if (!holder && !roomForAStranger())
            return false;
        socket->disconnect(this);
        socket->setReadBufferSize(0);
        arriving.arrival = ++m_arrivals;
        arriving.arrivedAt = std::chrono::steady_clock::now();
        Connection &connection = m_connections[socket];
        connection = std::move(arriving);
        connection.deadline = new QTimer(socket);
        connection.deadline->setSingleShot(true);
        connect(connection.deadline, &QTimer::timeout, this, [this, socket] { close(socket); });
        ++m_strangers;
        if (holder)
            promote(socket);
        else
            connection.deadline->start(m_serving.headDeadline);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
        // The peer finished sending: what it sent is all there will be.
        connect(socket, &QTcpSocket::readChannelFinished, this, [this, socket] {
            receive(socket);
            const auto found = m_connections.find(socket);
            if (found != m_connections.end() && !found->second.handled)
                close(socket);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { countUnsent(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { close(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                close(socket);
        });
        receive(socket);
        return true;
    }

    bool isOpen(QTcpSocket *socket) const
    {
        return m_connections.contains(socket) && m_lifecycle->isCurrent(m_generation);
    }

    void close(QTcpSocket *socket)
    {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        --(found->second.authenticated ? m_holders : m_strangers);
        m_unsent -= found->second.unsent;
        if (found->second.waiting)
            std::erase(m_waiting, socket);
        const bool stranger = !found->second.authenticated;
        m_connections.erase(found);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        serveWaitingLater();
        if (stranger && !m_deferred.empty())
            acceptLater();
    }

    // Follows the answer bytes the socket still holds, and lets waiting requests in once there
    // is room.
    void countUnsent(QTcpSocket *socket)
    {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return;
        const qint64 now = socket->bytesToWrite();
        m_unsent += now - found->second.unsent;
        found->second.unsent = now;
        serveWaitingLater();
    }

    bool hasRoomForAnAnswer() const { return m_unsent < m_serving.maximumUnsentBytes; }

    // On a later turn: called from inside a close or a write, whose caller still works on its
    // connection.
    void serveWaitingLater()
    {
        if (m_waiting.empty() || m_servePosted || !hasRoomForAnAnswer())
            return;
        m_servePosted = true;
        QMetaObject::invokeMethod(
            this, [this] { serveWaiting(); }, Qt::QueuedConnection);
    }

    void serveWaiting()
    {
        m_servePosted = false;
        while (!m_waiting.empty() && hasRoomForAnAnswer()) {
            QTcpSocket *const socket = m_waiting.front();
            m_waiting.pop_front();
            Connection &connection = m_connections.at(socket);
            const Protocol::RequestFraming framing = *std::exchange(connection.waiting, std::nullopt);
            answer(socket, framing, true);
        }
    }

    void receive(QTcpSocket *socket)
    {
        const auto found = m_connections.find(socket);
        if (found == m_connections.end() || found->second.handled)
            return;
        if (!isOpen(socket)) {
            close(socket);
            return;
        }
        Connection &connection = found->second;
        while (socket->bytesAvailable() > 0) {
            connection.buffer.append(socket->read(readSize));
            if (!connection.authenticated && !connection.headRead) {
                if (const std::optional<bool> shown = headShowsToken(connection.buffer, &connection.headScanned)) {
                    connection.headRead = true;
                    if (*shown && !promote(socket))
                        return;
                }
            }
            const Protocol::RequestFraming framing = Protocol::requestFraming(connection.buffer, &connection.scanned);
            switch (framing.kind) {
            case Protocol::RequestFraming::Kind::incomplete:
                if (connection.buffer.size() >= largestRequest) {
                    close(socket);
                    return;
                }
                continue;
            case Protocol::RequestFraming::Kind::invalid:
                close(socket);
                return;
            case Protocol::RequestFraming::Kind::complete:
                connection.handled = true;
                connection.deadline->stop();
                connection.buffer = QByteArray();
                handle(socket, framing);
                return;
            }
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            close(socket);
    }

    void handle(QTcpSocket *socket, const Protocol::RequestFraming &framing)
    {
        if (!isOpen(socket)) {
            close(socket);
            return;
        }
        // Only a holder's answer can hold the document; while the unread answers are over their
        // bound, or others wait before it, such an answer waits for room rather than adding one
        // more. Any other answer goes at once.
        Connection &connection = m_connections.at(socket);
        if (connection.authenticated && (!hasRoomForAnAnswer() || !m_waiting.empty())) {
            if (answer(socket, framing, false))
                return;
            connection.waiting = framing;
            m_waiting.push_back(socket);
            connection.deadline->start(m_serving.responseDeadline);
            serveWaitingLater();
            return;
        }
        answer(socket, framing, true);
    }

    // Answers the request, or closes the connection; false, with nothing sent, when the answer
    // would hold the document (or be more than small) and `large` does not allow it.
    bool answer(QTcpSocket *socket, const Protocol::RequestFraming &framing, bool large)
    {
        if (!isOpen(socket)) {
            close(socket);
            return true;
        }
        const Serving &serving = m_serving;
        bool needsDocument = false;
        // The document goes into the answer's text as it is written: no document of its own.
        const Protocol::HTTPResponse response = Protocol::dispatch(Protocol::Request::parse(framing), serving.token,
            serving.ownerID, Protocol::DocumentTextSource([&serving, &needsDocument, large](QByteArray &out) {
                if (!large) {
                    needsDocument = true;
                    return;
                }
                withAuthorizedCalls(serving.store, serving.ownerID, serving.deletionDefaults,
                    [&out](const QList<const SavedSessionSummary *> &calls) {
                        DecisionMemoryDocument::appendAsText(out, calls);
                    });
            }));
        if (!large && (needsDocument || response.body.size() > smallAnswer))
            return false;
        if (serving.afterDispatch)
            serving.afterDispatch();
        if (!m_connections.contains(socket)) {
            close(socket);
            return true;
        }
        {
            // Held while the response is handed over, so a stop cannot fall between the check
            // and the write.
            const std::scoped_lock guard(m_lifecycle->lock);
            if (m_lifecycle->active && m_lifecycle->generation == m_generation) {
                if (send(socket, response.head(), response.body)) {
                    countUnsent(socket);
                    socket->disconnectFromHost();
                    // Still open: part of the answer waits for the peer to read it.
                    if (const auto found = m_connections.find(socket); found != m_connections.end())
                        found->second.deadline->start(serving.responseDeadline);
                    return true;
                }
            }
        }
        close(socket);
        return true;
    }

    std::weak_ptr<DecisionMemoryServer> m_server;
    std::shared_ptr<Lifecycle> m_lifecycle;
    const quint64 m_generation;
    Serving m_serving;
    QTcpServer m_tcp;
    std::unordered_map<QTcpSocket *, Connection> m_connections;
    int m_holders = 0;
    int m_strangers = 0;
    quint64 m_arrivals = 0;
    qint64 m_unsent = 0;
    std::deque<QTcpSocket *> m_waiting;
    // Taken up from the system's queue, waiting for a stranger's place (deferredLimit() at most);
    // fresh once it sent more or went away since it was last looked at.
    struct Deferred
    {
        QTcpSocket *socket;
        bool fresh;
    };
    std::deque<Deferred> m_deferred;
    QTimer m_graceEnd;
    bool m_servePosted = false;
    bool m_acceptPosted = false;
    bool m_ready = false;
};

std::shared_ptr<DecisionMemoryServer> DecisionMemoryServer::make(
    quint16 port, SessionStore store, const QString &ownerID, Options options)
{
    const std::optional<QString> owner = DecisionMemoryDocument::validOwner(ownerID);
    if (!owner)
        return nullptr;
    return std::shared_ptr<DecisionMemoryServer>(
        new DecisionMemoryServer(port, std::move(store), *owner, std::move(options)));
}

DecisionMemoryServer::DecisionMemoryServer(quint16 port, SessionStore store, QString ownerID, Options options)
    : m_port(port)
    , m_token(systemRandomToken())
    , m_store(std::move(store))
    , m_ownerID(std::move(ownerID))
    , m_options(std::move(options))
    , m_queue(std::make_shared<SerialExecutor>(u"velmora.mcp.memory"_s))
{ }

DecisionMemoryServer::~DecisionMemoryServer()
{
    {
        const std::scoped_lock guard(m_lifecycle->lock);
        ++m_lifecycle->generation;
        m_lifecycle->active = false;
    }
    // The listener is deleted on its own thread; the executor ends after that job.
    Listener *listener = m_listener;
    m_listener = nullptr;
    if (listener)
        (void)m_queue->post([listener] { delete listener; });
}

bool DecisionMemoryServer::isActive() const
{
    const std::scoped_lock guard(m_lifecycle->lock);
    return m_lifecycle->active;
}

void DecisionMemoryServer::listenOnQueue(quint64 generation)
{
    if (!m_lifecycle->isCurrent(generation))
        throw CancellationError();
    QString failure;
    auto listener = std::make_unique<Listener>(weak_from_this(), m_lifecycle, generation,
        Listener::Serving {
            .token = m_token,
            .store = m_store,
            .ownerID = m_ownerID,
            .deletionDefaults = m_options.deletionDefaults.value_or(UserDefaults::standard()),
            .afterDispatch = m_options.afterDispatchForTesting,
            .headDeadline = m_options.headDeadline,
            .requestDeadline = m_options.requestDeadline,
            .responseDeadline = m_options.responseDeadline,
            .maximumConnections = m_options.maximumConnections,
            .maximumUnauthenticatedConnections = m_options.maximumUnauthenticatedConnections,
            .strangerGrace = m_options.strangerGrace,
            .maximumUnsentBytes = m_options.maximumUnsentBytes,
        });
    if (!listener->listen(m_port, &failure))
        throw MemoryServerListenError(failure);
    delete m_listener;
    m_listener = listener.release();
}

QCoro::Task<void> DecisionMemoryServer::start(TaskContext context, double timeoutSeconds)
{
    context.checkCancellation();
    quint64 generation = 0;
    {
        const std::scoped_lock guard(m_lifecycle->lock);
        generation = ++m_lifecycle->generation;
        m_lifecycle->active = true;
    }
    const auto limit = std::chrono::milliseconds(qint64(std::clamp(timeoutSeconds, 0.05, 30.0) * 1000));
    const std::shared_ptr<DecisionMemoryServer> self = shared_from_this();
    try {
        co_await async::withDeadline(context, m_options.sleeper ? *m_options.sleeper : systemSleeper(), limit,
            [self, generation](TaskContext inner) -> QCoro::Task<void> {
                co_await async::runOn(*self->m_queue, inner, [self, generation](TaskContext) -> QCoro::Task<void> {
                    self->listenOnQueue(generation);
                    co_return;
                });
            });
    } catch (...) {
        stop();
        throw;
    }
    if (!m_lifecycle->isCurrent(generation))
        throw CancellationError();
}

void DecisionMemoryServer::stop()
{
    {
        const std::scoped_lock guard(m_lifecycle->lock);
        ++m_lifecycle->generation;
        m_lifecycle->active = false;
    }
    (void)m_queue->post([weak = weak_from_this()] {
        const std::shared_ptr<DecisionMemoryServer> self = weak.lock();
        if (!self || !self->m_listener)
            return;
        Listener *listener = self->m_listener;
        self->m_listener = nullptr;
        const bool wasReady = listener->wasReady();
        delete listener;
        if (wasReady && self->m_options.onTermination)
            self->m_options.onTermination(self->m_token);
    });
}

QByteArray DecisionMemoryServer::decisionsJSON(
    const SessionStore &store, const std::optional<QString> &ownerID, const UserDefaults &deletionDefaults)
{
    QByteArray document;
    withAuthorizedCalls(store, ownerID, deletionDefaults, [&document](const QList<const SavedSessionSummary *> &calls) {
        document = DecisionMemoryDocument::encode(calls);
    });
    return document;
}

} // namespace velmora

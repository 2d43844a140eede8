/*
 * Streams files from disk over HTTP/1.1 on the loopback interface, one response at a time per
 * client connection. Received bytes go to a parser; pump() takes complete requests from it,
 * respond() looks up the path and writes the head, and send() feeds the body to the socket as its
 * buffer drains or the pace timer ticks. When a body ends, send() returns to pump() for a request
 * already waiting. The mirror and its connections share state without locks, so they stay on one
 * thread; the thread wrapper keeps to that through blocking calls.
 */
#include "support/ModelHubMirror.h"

#include "support/HttpWire.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

using namespace std::chrono_literals;

namespace velmora::test {

namespace {

// How much may wait in the socket's buffer: enough to keep the client busy between ticks, little
// enough that the pace holds.
constexpr qint64 buffered = 4 << 20;
constexpr qint64 readSize = 1 << 20;

// Content-Length goes into every response, because the connection normally stays open and the
// client finds the end of a body by counting.
QByteArray head(int status, const QList<std::pair<QByteArray, QByteArray>> &headers, qint64 length)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + detail::standardReason(status) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    return out + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

} // namespace

// One client connection: its requests in order, each file's body read from disk while it goes out.
class ModelHubMirror::Connection final : public QObject
{
public:
    Connection(ModelHubMirror *mirror, QTcpSocket *socket)
        : QObject(mirror)
        , m_mirror(mirror)
        , m_socket(socket)
    {
        // The server made the socket its own child; taking it over ties its lifetime to this
        // connection.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            m_parser.append(m_socket->readAll());
            pump();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { send(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { close(); });
        connect(&m_pace, &QTimer::timeout, this, [this] { send(); });
    }

    void close()
    {
        m_pace.stop();
        m_body.reset();
        // abort() can emit disconnected(), which would enter close() a second time, so the signals
        // are cut first.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        // The entry has to go at once, not with the deferred deletion: stop() loops until the list
        // is empty.
        m_mirror->m_connections.removeOne(this);
        deleteLater();
    }

private:
    void pump()
    {
        // A body in progress blocks the next request, so pipelined requests stay in the parser and
        // their responses cannot interleave.
        while (!m_body) {
            const detail::HttpRequestParser::State state = m_parser.advance();
            if (state == detail::HttpRequestParser::State::Failed) {
                m_socket->write(head(400, { { "Connection", "close" } }, 0));
                m_socket->disconnectFromHost();
                return;
            }
            if (state != detail::HttpRequestParser::State::Complete)
                return;
            respond(m_parser.take());
        }
    }

    void respond(const RecordedRequest &request)
    {
        ++m_mirror->m_requestCount;
        ++m_mirror->m_requestsByPath[request.path];
        const auto served = m_mirror->m_files.constFind(request.path);
        auto file = std::make_unique<QFile>(served == m_mirror->m_files.constEnd() ? QString() : served->file);
        if ((request.method != "GET" && request.method != "HEAD") || served == m_mirror->m_files.constEnd()
            || !file->open(QIODevice::ReadOnly)) {
            static const QByteArray missing = R"({"error":"Entry not found"})";
            m_socket->write(head(404, { { "Content-Type", "application/json" } }, missing.size()) + missing);
            return;
        }
        const qint64 size = file->size();
        QList<std::pair<QByteArray, QByteArray>> headers { { "Content-Type", "application/octet-stream" },
            { "Accept-Ranges", "bytes" }, { "X-Repo-Commit", served->commit } };
        qint64 first = 0;
        const QByteArray range = request.header("Range");
        if (range.startsWith("bytes=") && range.endsWith('-')) {
            bool number = false;
            // For "bytes=100-" the middle is "100"; with a file of 500 bytes the answer is "bytes
            // 100-499/500" and a length of 400. "bytes=-" holds no number and gets the 416.
            first = range.mid(6, range.size() - 7).toLongLong(&number);
            if (!number || first < 0 || first >= size) {
                headers.append({ "Content-Range", "bytes */" + QByteArray::number(size) });
                m_socket->write(head(416, headers, 0));
                return;
            }
            headers.append({ "Content-Range",
                "bytes " + QByteArray::number(first) + '-' + QByteArray::number(size - 1) + '/'
                    + QByteArray::number(size) });
        }
        m_socket->write(head(range.isEmpty() ? 200 : 206, headers, size - first));
        // A HEAD response announces the length but leaves `m_body` null, so pump() goes straight
        // on to the next request.
        if (request.method == "HEAD" || !file->seek(first))
            return;
        m_body = std::move(file);
        m_left = size - first;
        m_sent = 0;
        m_started.start();
        if (m_mirror->m_bytesPerSecond > 0)
            m_pace.start(m_mirror->m_tick);
        send();
    }

    // Tops up the socket's buffer from the file, no further than the pace allows by now: counted
    // from the body's start, so that ticks held up by a busy thread catch up.
    void send()
    {
        if (!m_body)
            return;
        const qint64 rate = m_mirror->m_bytesPerSecond;
        // One tick is granted in advance so that the first call can send. At 1,000,000 bytes a
        // second and a 10 ms tick, that is 10,000 bytes at the start; a call at 50 ms may bring
        // the total to 60,000.
        qint64 left = rate > 0 ? rate * (m_started.elapsed() + m_mirror->m_tick.count()) / 1000 - m_sent
                               : std::numeric_limits<qint64>::max();
        while (m_body && m_left > 0 && m_socket->bytesToWrite() < buffered && left > 0) {
            const qint64 wanted = std::min({ readSize, m_left, left });
            const QByteArray bytes = m_body->read(wanted);
            if (bytes.isEmpty()) {
                // The file shrank under the mirror: the client sees a body cut short.
                close();
                return;
            }
            m_socket->write(bytes);
            m_left -= bytes.size();
            m_sent += bytes.size();
            left -= bytes.size();
        }
        // The last byte is handed to the socket, not necessarily delivered. The body is released
        // before pump(), whose loop runs only without one.
        if (m_body && m_left == 0) {
            m_body.reset();
            m_pace.stop();
            pump();
        }
    }

    ModelHubMirror *m_mirror;
    QTcpSocket *m_socket;
    detail::HttpRequestParser m_parser;
    std::unique_ptr<QFile> m_body;
    qint64 m_left = 0;
    qint64 m_sent = 0;
    QElapsedTimer m_started;
    QTimer m_pace;
};

// A negative rate counts as 0, unpaced. The tick is at least 1 ms, since a zero interval would
// fire on every pass of the event loop.
ModelHubMirror::ModelHubMirror(qint64 bytesPerSecond, std::chrono::milliseconds tick, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_bytesPerSecond(std::max<qint64>(bytesPerSecond, 0))
    , m_tick(std::max(tick, std::chrono::milliseconds(1)))
{
    if (!m_server->listen(QHostAddress::LocalHost))
        qFatal("ModelHubMirror: cannot listen: %s", qPrintable(m_server->errorString()));
    // The system picked the port; it is kept because listenAgain() needs it once the server is
    // closed.
    m_port = m_server->serverPort();
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            m_connections.append(new Connection(this, socket));
    });
}

// Connections are closed while `m_connections` still exists, since close() edits that list; the
// QObject base deletes them as children only afterwards.
ModelHubMirror::~ModelHubMirror()
{
    stop();
}

// The table is keyed by the encoded request path, so serving the same repository, commit and path
// again replaces the earlier entry.
void ModelHubMirror::serve(
    const QString &repository, const QString &commit, const QString &folder, const QStringList &paths)
{
    for (const QString &path : paths)
        m_files.insert(filePath(repository, commit, path), { folder + u'/' + path, commit.toLatin1() });
}

QUrl ModelHubMirror::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// The server closes first so that no new client joins while the list is emptied; close() removes
// the entry that first() returns.
void ModelHubMirror::stop()
{
    m_server->close();
    while (!m_connections.isEmpty())
        m_connections.first()->close();
}

// True as well when the server was never stopped; false when the old port cannot be bound again.
bool ModelHubMirror::listenAgain()
{
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, m_port);
}

ModelHubMirrorThread::ModelHubMirrorThread(qint64 bytesPerSecond, std::chrono::milliseconds tick)
    : m_anchor(new QObject)
{
    m_thread.setObjectName(QStringLiteral("ModelHubMirror"));
    m_anchor->moveToThread(&m_thread);
    m_thread.start();
    // The call returns after the job has run, so `m_mirror` and `m_url` are set when the
    // constructor ends.
    onThread([this, bytesPerSecond, tick] {
        m_mirror = new ModelHubMirror(bytesPerSecond, tick);
        m_url = m_mirror->url();
    });
}

ModelHubMirrorThread::~ModelHubMirrorThread()
{
    // The mirror's sockets and timers belong to the thread, so it is deleted there, before quit()
    // ends the event loop that runs this job.
    onThread([this] {
        delete m_mirror;
        m_mirror = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
    delete m_anchor;
}

// Blocks until the job is done, which lets callers capture locals by reference. Called from
// `m_thread` itself it would deadlock.
template<typename F> void ModelHubMirrorThread::onThread(F job) const
{
    QMetaObject::invokeMethod(m_anchor, std::move(job), Qt::BlockingQueuedConnection);
}

void ModelHubMirrorThread::serve(
    const QString &repository, const QString &commit, const QString &folder, const QStringList &paths)
{
    onThread([&] { m_mirror->serve(repository, commit, folder, paths); });
}

int ModelHubMirrorThread::requestCount() const
{
    int count = 0;
    onThread([&] { count = m_mirror->requestCount(); });
    return count;
}

// Segments are encoded singly so that the slashes between them survive: "owner/name", "abc" and
// "sub/a b.bin" give "/owner/name/resolve/abc/sub/a%20b.bin".
QByteArray ModelHubMirror::filePath(const QString &repository, const QString &commit, const QString &path)
{
    QByteArray encoded;
    for (const QString &segment :
        repository.split(u'/') + QStringList { QStringLiteral("resolve"), commit } + path.split(u'/'))
        encoded += '/' + QUrl::toPercentEncoding(segment);
    return encoded;
}

} // namespace velmora::test

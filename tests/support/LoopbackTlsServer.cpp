/*
 * Makes a throwaway certificate with the openssl command and serves HTTPS from it on the loopback
 * address. The listener wraps each accepted descriptor in a QSslSocket and hands it to a
 * Connection, which starts counting and reading once TLS is up. A Connection feeds decrypted bytes
 * to its request parser, records each request in the server, asks the server's handler for a
 * response and writes it. Connections reach back into the server for its handler, request list and
 * counters, so everything runs on one thread through the event loop. OwnTlsPeer ties folder,
 * identity and server together; its start() must succeed before trusting() is called.
 */
#include "support/LoopbackTlsServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <sys/socket.h>

namespace velmora::test {

std::optional<TlsIdentity> makeSelfSignedIdentity(const QString &folder, const QString &commonName, QString *error)
{
    auto failed = [error](const QString &reason) -> std::optional<TlsIdentity> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    const QString keyPath = QDir(folder).filePath(QStringLiteral("key.pem"));
    const QString certificatePath = QDir(folder).filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    // Puts openssl's stderr into the same stream, so that readAll() below can quote its complaint
    // in the error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key file without a passphrase, which is why QSslKey can load it below
    // without being given one.
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath, QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1") });
    // waitForFinished() is also false when the program could not be started; errorString() then
    // tells why, while the output explains a nonzero exit code.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return failed(QStringLiteral("openssl failed: ") + openssl.errorString() + QLatin1Char(' ')
            + QString::fromLocal8Bit(openssl.readAll()));

    QFile keyFile(keyPath);
    QFile certificateFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certificateFile.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("openssl wrote no key or certificate"));
    // QSsl::Ec has to match the key type asked of openssl above; with another algorithm the key
    // would load as null.
    TlsIdentity identity { QSslCertificate(certificateFile.readAll(), QSsl::Pem),
        QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem) };
    // Neither constructor reports a parse error; a null object is the only sign of one.
    if (identity.certificate.isNull() || identity.key.isNull())
        return failed(QStringLiteral("the key or certificate does not load"));
    return identity;
}

// Overrides incomingConnection() to get the raw descriptor, so the socket can be a QSslSocket
// rather than the QTcpSocket that QTcpServer would make.
class LoopbackTlsServer::Listener final : public QTcpServer
{
public:
    explicit Listener(LoopbackTlsServer *owner)
        : QTcpServer(owner)
        , m_owner(owner)
    { }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    LoopbackTlsServer *m_owner;
};

// One client connection, answering requests for as long as it lives. It is a child of the server
// and deletes itself once its socket disconnects.
class LoopbackTlsServer::Connection final : public QObject
{
public:
    Connection(LoopbackTlsServer *owner, QSslSocket *socket)
        : QObject(owner)
        , m_owner(owner)
        , m_socket(socket)
    {
        // The socket now lives and dies with this object, so `m_socket` stays valid in every slot
        // below.
        socket->setParent(this);
        connect(socket, &QSslSocket::encrypted, this, [this] { ++m_owner->m_handshakeCount; });
        connect(socket, &QSslSocket::readyRead, this, [this] { readIncoming(); });
        connect(socket, &QSslSocket::bytesWritten, this, [this] { writeNextPiece(); });
        connect(socket, &QSslSocket::disconnected, this, [this] { deleteLater(); });
        // A client that refuses the certificate aborts the handshake: nothing to answer.
        connect(socket, &QSslSocket::sslErrors, this, [] {});
    }

    ~Connection() override
    {
        // abort() emits disconnected() at once. When the server is being destroyed, its children
        // go after its own members, so no slot may run from here on.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }

private:
    void readIncoming()
    {
        m_parser.append(m_socket->readAll());
        // One read may bring part of a request or more than one. A part stays in the parser until
        // the next readyRead; complete requests are answered in order.
        for (;;) {
            const detail::HttpRequestParser::State state = m_parser.advance();
            if (state == detail::HttpRequestParser::State::Failed) {
                m_socket->abort();
                return;
            }
            if (state != detail::HttpRequestParser::State::Complete)
                return;
            RecordedRequest request = m_parser.take();
            request.connection = m_index;
            // Recorded before the handler runs, so a handler that asks the server for
            // requestCount() finds its own request counted.
            m_owner->m_requests.append(request);
            const TlsResponse response = m_owner->m_handler ? m_owner->m_handler(request) : TlsResponse { 200, "ok" };
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                + detail::standardReason(response.status) + "\r\n";
            out += "Content-Type: " + response.contentType + "\r\n";
            for (const auto &[name, value] : response.headers)
                out += name + ": " + value + "\r\n";
            // The length covers all copies: a 4-byte body with bodyRepeats 3 announces 12. A
            // bodyRepeats of zero or less counts as 1.
            out += "Content-Length: " + QByteArray::number(response.body.size() * qMax(response.bodyRepeats, 1))
                + "\r\n\r\n";
            if (response.resetAfterBodyBytes) {
                m_socket->write(out + response.body.left(*response.resetAfterBodyBytes));
                // Once the part has left (abort() drops whatever is still buffered): linger off,
                // then close, which resets the connection.
                const auto resetWhenSent = [this] {
                    // Plain bytes wait in one buffer and their encrypted form in another; both
                    // must be empty before the reset, or part of the promised body would be lost.
                    if (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0)
                        return;
                    // l_onoff 1 with l_linger 0 makes the close send a reset instead of an orderly
                    // end of stream.
                    const linger off { 1, 0 };
                    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &off, sizeof off);
                    m_socket->abort();
                };
                connect(m_socket, &QSslSocket::encryptedBytesWritten, this, resetWhenSent);
                m_socket->flush();
                // Covers the case where flush() has already sent everything and no further
                // encryptedBytesWritten would come.
                QTimer::singleShot(0, this, resetWhenSent);
                return;
            }
            out += response.body;
            m_socket->write(out);
            m_piece = response.body;
            // The first copy went out with the head, so bodyRepeats 3 leaves 2 for
            // writeNextPiece().
            m_piecesLeft = qMax(response.bodyRepeats, 1) - 1;
        }
    }

    // Runs on each bytesWritten. It queues another copy only while less than one copy is still
    // buffered, so under two copies of the body wait here at a time.
    void writeNextPiece()
    {
        if (m_piecesLeft > 0 && m_socket->bytesToWrite() < m_piece.size()) {
            --m_piecesLeft;
            m_socket->write(m_piece);
        }
    }

    LoopbackTlsServer *m_owner;
    QSslSocket *m_socket;
    // Reads `m_owner`, so it must stay declared after it: members are initialised in declaration
    // order. The numbers start at 0 and end up in RecordedRequest::connection.
    int m_index = m_owner->m_connectionCount++;
    detail::HttpRequestParser m_parser;
    QByteArray m_piece;
    int m_piecesLeft = 0;
};

void LoopbackTlsServer::Listener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_owner->m_identity.certificate);
    socket->setPrivateKey(m_owner->m_identity.key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // Created before the handshake starts, so that its slots are connected when encrypted() fires.
    // The server owns it as its parent.
    new Connection(m_owner, socket);
    socket->startServerEncryption();
}

LoopbackTlsServer::LoopbackTlsServer(TlsIdentity identity, QObject *parent)
    : QObject(parent)
    , m_listener(new Listener(this))
    , m_identity(std::move(identity))
{
    // Port 0 lets the system pick a free one, which port() then reports. Connections are accepted
    // from the event loop, by which time `m_identity` is set.
    m_listener->listen(QHostAddress::LocalHost, 0);
}

LoopbackTlsServer::~LoopbackTlsServer()
{
    // Stops accepting first; the listener and the open connections are then deleted as children of
    // this object.
    m_listener->close();
}

quint16 LoopbackTlsServer::port() const
{
    return m_listener->serverPort();
}

QUrl LoopbackTlsServer::url(QByteArrayView pathAndQuery, const QString &host) const
{
    return QUrl(QStringLiteral("https://") + host + QLatin1Char(':') + QString::number(port())
        + QString::fromLatin1(pathAndQuery));
}

OwnTlsPeer::OwnTlsPeer()
    : folder(std::make_unique<QTemporaryDir>())
{ }

OwnTlsPeer::~OwnTlsPeer() = default;

bool OwnTlsPeer::start()
{
    if (!folder->isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    // The name matches the localhost entry in the certificate; the reason for a failure lands in
    // `error`.
    identity = makeSelfSignedIdentity(folder->path(), QStringLiteral("localhost"), &error);
    if (!identity)
        return false;
    server = std::make_unique<LoopbackTlsServer>(*identity);
    return true;
}

// Needs a successful start(), since it dereferences `identity`. The certificate replaces the
// default CA list, so a client with this configuration accepts this peer and no public site.
QSslConfiguration OwnTlsPeer::trusting() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({ identity->certificate });
    return tls;
}

} // namespace velmora::test

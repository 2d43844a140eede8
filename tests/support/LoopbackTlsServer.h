#pragma once

#include "support/HttpWire.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {

// A private key and the self-signed certificate for it, made at test time.
struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

// Makes an EC P-256 key and a self-signed certificate for "localhost" and 127.0.0.1 with the
// openssl command, in `folder`. On failure returns nothing and puts the reason in `error`.
std::optional<TlsIdentity> makeSelfSignedIdentity(
    const QString &folder, const QString &commonName = QStringLiteral("localhost"), QString *error = nullptr);

// What the server answers to one request.
struct TlsResponse
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain";
    HttpHeaders headers {}; // further header fields, in order
    // The body goes out this many times over, each copy once the one before has left: a large
    // answer the server never holds whole.
    int bodyRepeats = 1;
    // Only the head and this many bytes of the body go out; once they have left, the connection
    // is reset (a TCP reset, with no TLS close), as a network that drops a session mid-answer does.
    std::optional<qsizetype> resetAfterBodyBytes {};
};

// An HTTPS/1.1 server on 127.0.0.1: each connection is upgraded to TLS with `identity`, then
// answers every request with the handler's response (keep-alive). No client certificates.
// Lives on the thread that creates it.
class LoopbackTlsServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackTlsServer)

public:
    using Handler = std::function<TlsResponse(const RecordedRequest &)>;

    explicit LoopbackTlsServer(TlsIdentity identity, QObject *parent = nullptr);
    ~LoopbackTlsServer() override;

    quint16 port() const;
    // https://<host>:<port> followed by `pathAndQuery` (already percent-encoded).
    QUrl url(QByteArrayView pathAndQuery = "/", const QString &host = QStringLiteral("127.0.0.1")) const;

    // 200 "ok" until set.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QList<RecordedRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    int connectionCount() const { return m_connectionCount; }
    // Connections whose TLS handshake completed.
    int handshakeCount() const { return m_handshakeCount; }

private:
    class Connection;
    class Listener;

    Listener *m_listener;
    TlsIdentity m_identity;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    int m_connectionCount = 0;
    int m_handshakeCount = 0;
};

// A TLS peer of its own for one test: an identity made in a temporary folder, the server, and the
// TLS configuration of a client that trusts that identity.
struct OwnTlsPeer
{
    OwnTlsPeer();
    ~OwnTlsPeer();
    // False, with `error`, when no identity could be made.
    bool start();
    QSslConfiguration trusting() const;

    std::unique_ptr<QTemporaryDir> folder;
    std::optional<TlsIdentity> identity;
    std::unique_ptr<LoopbackTlsServer> server;
    QString error;
};

} // namespace velmora::test

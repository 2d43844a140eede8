#pragma once

#include <QNetworkAccessManager>
#include <QSet>
#include <QString>

#include <optional>

class QSslCertificate;

namespace velmora {

// The build's certificate pins: comma-separated standard Base64 SHA-256 digests of the backend's
// leaf certificate (DER), 44 characters each.
namespace CertPinningPolicy {

// Splits at ",", trims spaces, tabs and the other space separators (line breaks stay part of a
// piece) and drops empty pieces. Pieces are not decoded: a malformed pin simply never matches.
QSet<QString> parsePins(const QString &text);

// The pin of a certificate: standard Base64 (padded) of SHA-256 over its DER encoding.
QString pinOf(const QSslCertificate &certificate);

} // namespace CertPinningPolicy

// The pin check of one pinned session. Fixed at construction.
class CertPinningDelegate final
{
public:
    enum class Disposition {
        defaultHandling, // not the pinned host: the platform's own trust handling decides
        useCredential, // the pinned host, a trusted chain and a listed leaf
        cancel, // the pinned host, and the chain is untrusted or the leaf is not listed
    };

    CertPinningDelegate(QSet<QString> pins, QString pinnedHost);

    const QSet<QString> &pins() const { return m_pins; }
    const QString &pinnedHost() const { return m_pinnedHost; }

    // Host names are case-insensitive, so a change of letter case never skips the check.
    bool isPinnedHost(const QString &host) const;
    // `chain` leaf first; `chainTrusted` is the platform's verdict on chain and host name.
    Disposition evaluate(const QString &host, bool chainTrusted, const QList<QSslCertificate> &chain) const;

    // The first certificate of the chain; absent for an empty chain.
    static std::optional<QSslCertificate> leaf(const QList<QSslCertificate> &chain);

private:
    QSet<QString> m_pins;
    QString m_pinnedHost;
};

// The one network access object that carries every backend request. With no pins in the build it
// is plain network access with the platform's trust handling. With pins, every TLS connection to
// the backend host must present a chain the system trusts and a listed leaf: a reply whose check
// fails is aborted right after the handshake, before the request is sent, and finishes with
// QNetworkReply::OperationCanceledError; pinningFailure() then names the reason. With pins but
// no usable backend host (no backend, or a URL without a host) it refuses every request, and
// with pins it refuses plain http to the backend host.
//
// A QObject: use it from the thread it lives on (shared() lives on the application's thread).
class BackendPinning final : public QNetworkAccessManager
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendPinning)

public:
    enum class Mode {
        plain, // no pins
        pinned, // pins and a backend host
        refusing, // pins and no usable backend host: fails closed
    };

    // The pins and backend URL of this build.
    static QString buildPins();
    static QString buildBackendBaseURL();

    // `pinList` as BACKEND_CERT_PINS, `backendBaseURL` as Config.backendBaseURL.
    explicit BackendPinning(const QString &pinList = buildPins(), const QString &backendBaseURL = buildBackendBaseURL(),
        QObject *parent = nullptr);
    ~BackendPinning() override;

    // Created on first use with the build's values and never replaced.
    static BackendPinning &shared();

    Mode mode() const { return m_mode; }
    const QSet<QString> &pins() const { return m_pins; }
    // The lower-cased backend host the pins apply to; empty unless pinned.
    QString pinnedHost() const;

    // Why pinning stopped `reply`; empty for a reply it let through.
    static QString pinningFailure(const QNetworkReply *reply);

Q_SIGNALS:
    // Emitted before the reply finishes.
    void pinningFailed(QNetworkReply *reply, const QString &reason);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    void watch(QNetworkReply *reply);
    void check(QNetworkReply *reply);
    void fail(QNetworkReply *reply, const QString &reason);
    QNetworkReply *refuse(Operation op, const QNetworkRequest &request, const QString &reason);

    QSet<QString> m_pins;
    Mode m_mode = Mode::plain;
    std::optional<CertPinningDelegate> m_delegate;
};

} // namespace velmora

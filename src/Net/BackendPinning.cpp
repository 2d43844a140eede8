#include "BackendPinning.h"

#include "BuildSettings.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Platform/Text/UnicodeText.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Reply properties: why pinning stopped the reply, whether its current connection passed the
// check, and the URL it is on now (redirects move it).
constexpr const char *failureProperty = "velmoraPinningFailure";
constexpr const char *checkedProperty = "velmoraPinningChecked";
constexpr const char *currentUrlProperty = "velmoraPinningUrl";
// The redirect policy the caller asked for; the reply itself runs under the user-verified one.
constexpr const char *callerRedirectPolicyProperty = "velmoraPinningRedirectPolicy";

QUrl currentUrl(const QNetworkReply *reply)
{
    const QVariant tracked = reply->property(currentUrlProperty);
    return tracked.isValid() ? tracked.toUrl() : reply->url();
}

bool isTlsScheme(const QString &scheme)
{
    return scheme == u"https"_s || scheme == u"preconnect-https"_s;
}

// A reply that never reaches the network: it fails with `reason` once finish() is called.
class RefusedReply final : public QNetworkReply
{
public:
    RefusedReply(
        QNetworkAccessManager::Operation op, const QNetworkRequest &request, const QString &reason, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        setProperty(failureProperty, reason);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(QNetworkReply::OperationCanceledError, reason);
    }

    void finish()
    {
        setFinished(true);
        Q_EMIT errorOccurred(error());
        Q_EMIT finished();
    }

    void abort() override { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

} // namespace

namespace CertPinningPolicy {

QSet<QString> parsePins(const QString &text)
{
    QSet<QString> pins;
    for (const QString &piece : text.split(u',', Qt::SkipEmptyParts)) {
        const QString pin = text::trimmedSpacesAndTabs(piece);
        if (!pin.isEmpty())
            pins.insert(pin);
    }
    return pins;
}

QString pinOf(const QSslCertificate &certificate)
{
    return QString::fromLatin1(QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toBase64());
}

} // namespace CertPinningPolicy

CertPinningDelegate::CertPinningDelegate(QSet<QString> pins, QString pinnedHost)
    : m_pins(std::move(pins))
    , m_pinnedHost(std::move(pinnedHost))
{ }

namespace {

// "api.example.com." names the same host as "api.example.com".
QStringView withoutRootDot(const QString &host)
{
    return host.endsWith(u'.') ? QStringView(host).chopped(1) : QStringView(host);
}

} // namespace

bool CertPinningDelegate::isPinnedHost(const QString &host) const
{
    // QUrl lower-cases the hosts it parses; hosts given as text still compare case-insensitively,
    // so that no spelling of the backend host skips the check.
    const QStringView pinned = withoutRootDot(m_pinnedHost);
    return !pinned.isEmpty() && withoutRootDot(host).compare(pinned, Qt::CaseInsensitive) == 0;
}

CertPinningDelegate::Disposition CertPinningDelegate::evaluate(
    const QString &host, bool chainTrusted, const QList<QSslCertificate> &chain) const
{
    if (!isPinnedHost(host))
        return Disposition::defaultHandling;
    const std::optional<QSslCertificate> certificate = leaf(chain);
    if (!chainTrusted || !certificate)
        return Disposition::cancel;
    return m_pins.contains(CertPinningPolicy::pinOf(*certificate)) ? Disposition::useCredential : Disposition::cancel;
}

std::optional<QSslCertificate> CertPinningDelegate::leaf(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty() || chain.first().isNull())
        return std::nullopt;
    return chain.first();
}

QString BackendPinning::buildPins()
{
    return QString::fromUtf8(BuildSettings::backendCertPins);
}

QString BackendPinning::buildBackendBaseURL()
{
    return Config::backendBaseURL();
}

BackendPinning::BackendPinning(const QString &pinList, const QString &backendBaseURL, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_pins(CertPinningPolicy::parsePins(pinList))
{
    if (m_pins.isEmpty())
        return;
    const QUrl url(text::trimmed(backendBaseURL), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        // Pins say this build must only talk to a pinned backend; without a host to pin, nothing
        // could be checked, so nothing is sent.
        m_mode = Mode::refusing;
        qCWarning(
            Log::network, "event=backend_pinning_refusing reason=no_backend_host pins=%lld", qlonglong(m_pins.size()));
        return;
    }
    m_mode = Mode::pinned;
    m_delegate.emplace(m_pins, url.host());
    qCInfo(Log::network, "event=backend_pinning_enabled host=%s pins=%lld", qUtf8Printable(url.host()),
        qlonglong(m_pins.size()));
}

BackendPinning::~BackendPinning() = default;

BackendPinning &BackendPinning::shared()
{
    // Thread-safe first use. Never deleted: a network access manager torn down among the static
    // destructors, after the application object, would not end cleanly.
    static BackendPinning *const instance = [] {
        auto *made = new BackendPinning();
        const QCoreApplication *app = QCoreApplication::instance();
        if (app && made->thread() != app->thread())
            made->moveToThread(app->thread());
        return made;
    }();
    return *instance;
}

QString BackendPinning::pinnedHost() const
{
    return m_delegate ? m_delegate->pinnedHost() : QString();
}

QString BackendPinning::pinningFailure(const QNetworkReply *reply)
{
    return reply ? reply->property(failureProperty).toString() : QString();
}

QNetworkReply *BackendPinning::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    switch (m_mode) {
    case Mode::plain:
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    case Mode::refusing:
        return refuse(op, request,
            u"Backend certificate pinning is configured but the backend URL has no host; "
            "the request was not sent."_s);
    case Mode::pinned:
        break;
    }
    const QUrl url = request.url();
    if (m_delegate->isPinnedHost(url.host()) && !isTlsScheme(url.scheme()))
        return refuse(op, request, u"The backend host is pinned and takes only https; the request was not sent."_s);
    // Over HTTP/2, Qt before 6.5.7 / 6.7.3 can send a request before an abort() from encrypted()
    // takes effect (CVE-2024-39936), which would let a request out to an unpinned certificate.
    // HTTP/1.1 waits for the abort. Set on every request, so a redirect onto the host keeps it.
    QNetworkRequest pinnedRequest(request);
    pinnedRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A redirect Qt follows by itself is already queued when `redirected` arrives, and an abort
    // then does not stop it: every redirect waits for the check below instead.
    const QVariant asked = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const auto policy = asked.isValid() ? QNetworkRequest::RedirectPolicy(asked.toInt()) : redirectPolicy();
    if (policy != QNetworkRequest::ManualRedirectPolicy)
        pinnedRequest.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, pinnedRequest, outgoingData);
    reply->setProperty(callerRedirectPolicyProperty, int(policy));
    // Qt moves the reply's own URL before it announces a redirect; the hop's origin is kept here.
    reply->setProperty(currentUrlProperty, url);
    watch(reply);
    return reply;
}

void BackendPinning::watch(QNetworkReply *reply)
{
    // Connected before the caller can connect anything, so these run first.
    connect(reply, &QNetworkReply::encrypted, this, [this, reply] { check(reply); });
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &) {
        // An untrusted chain fails the pinned host whatever a later handler ignores.
        if (m_delegate->isPinnedHost(currentUrl(reply).host()))
            fail(reply, u"The backend's certificate chain is not trusted by the system."_s);
    });
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &url) {
        const QUrl from = currentUrl(reply);
        reply->setProperty(currentUrlProperty, url);
        reply->setProperty(checkedProperty, QVariant());
        if (m_delegate->isPinnedHost(url.host()) && !isTlsScheme(url.scheme())) {
            fail(reply, u"A redirect led to the pinned backend host over plain http."_s);
            return;
        }
        // The caller's own policy, as Qt would have applied it.
        switch (QNetworkRequest::RedirectPolicy(reply->property(callerRedirectPolicyProperty).toInt())) {
        case QNetworkRequest::UserVerifiedRedirectPolicy:
            return; // the caller allows it or not
        case QNetworkRequest::SameOriginRedirectPolicy:
            if (url.scheme() != from.scheme() || url.host() != from.host() || url.port() != from.port()) {
                fail(reply, u"A redirect led to another origin."_s);
                return;
            }
            break;
        case QNetworkRequest::ManualRedirectPolicy:
        case QNetworkRequest::NoLessSafeRedirectPolicy:
            if (isTlsScheme(from.scheme()) && !isTlsScheme(url.scheme())) {
                fail(reply, u"A redirect led from https to plain http."_s);
                return;
            }
            break;
        }
        Q_EMIT reply->redirectAllowed();
    });
    // A reused connection gives no new handshake; the headers of the response are the last
    // point before any body reaches the caller.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (!reply->property(checkedProperty).toBool())
            check(reply);
    });
}

void BackendPinning::check(QNetworkReply *reply)
{
    if (reply->isFinished() || !pinningFailure(reply).isEmpty())
        return;
    const QString host = currentUrl(reply).host();
    if (!m_delegate->isPinnedHost(host))
        return;
    const QSslConfiguration tls = reply->sslConfiguration();
    // Qt verified the chain and host name in the handshake unless verification was switched off;
    // a failed verification never gets here (sslErrors above).
    const QSslSocket::PeerVerifyMode verifyMode = tls.peerVerifyMode();
    const bool chainTrusted = verifyMode == QSslSocket::VerifyPeer || verifyMode == QSslSocket::AutoVerifyPeer;
    const QList<QSslCertificate> chain = tls.peerCertificateChain();
    switch (m_delegate->evaluate(host, chainTrusted, chain)) {
    case CertPinningDelegate::Disposition::defaultHandling:
    case CertPinningDelegate::Disposition::useCredential:
        reply->setProperty(checkedProperty, true);
        return;
    case CertPinningDelegate::Disposition::cancel:
        break;
    }
    if (!chainTrusted)
        fail(reply, u"Certificate verification is switched off for the pinned backend host."_s);
    else if (chain.isEmpty())
        fail(reply, u"The backend presented no certificate."_s);
    else
        fail(reply, u"The backend's certificate is not one of the pinned certificates of this build."_s);
}

void BackendPinning::fail(QNetworkReply *reply, const QString &reason)
{
    if (!pinningFailure(reply).isEmpty())
        return;
    reply->setProperty(failureProperty, reason);
    const std::optional<QSslCertificate> leaf
        = CertPinningDelegate::leaf(reply->sslConfiguration().peerCertificateChain());
    // The host and the digest of the presented certificate are public facts of the connection.
    qCWarning(Log::network, "event=backend_pin_rejected host=%s presented=%s reason=%s",
        qUtf8Printable(currentUrl(reply).host()), qUtf8Printable(leaf ? CertPinningPolicy::pinOf(*leaf) : u"none"_s),
        qUtf8Printable(reason));
    Q_EMIT pinningFailed(reply, reason);
    reply->abort();
}

QNetworkReply *BackendPinning::refuse(Operation op, const QNetworkRequest &request, const QString &reason)
{
    qCWarning(Log::network, "event=backend_request_refused host=%s reason=%s", qUtf8Printable(request.url().host()),
        qUtf8Printable(reason));
    auto *reply = new RefusedReply(op, request, reason, this);
    // From the event loop, as a transport failure comes, so the caller has connected by then.
    QTimer::singleShot(0, reply, [this, reply, reason] {
        Q_EMIT pinningFailed(reply, reason);
        reply->finish();
    });
    return reply;
}

} // namespace velmora

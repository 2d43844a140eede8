/*
 * Lets interceptors answer network requests in place of the network. The manager offers a request
 * to its interceptors in list order; the first to claim it fills an InterceptedReply, either
 * directly with `respond` or `fail` or by forwarding through a second, plain manager. A reply's
 * outcome is settled once: `respond`, `fail` and `abort` share the `m_delivered` flag, and the
 * first of them wins. Outcomes are stored at once but signalled later through the event loop, so
 * the caller has the reply in hand before its signals arrive. Extra facts, such as marks and error
 * identities, travel as request attributes.
 */
#include "RequestInterception.h"

#include <QHash>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A jar that keeps nothing: forwarded sign-in requests carry no cookie and store none.
class NoCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // Both directions are overridden, so nothing is sent and nothing is stored. An answer's
    // Set-Cookie header can still be read from its reply.
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Gives the verb as text, since a forwarded request is always sent as a custom one. An unknown
// operation gives an empty verb.
QByteArray methodOf(QNetworkAccessManager::Operation op, const QNetworkRequest &request)
{
    switch (op) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    case QNetworkAccessManager::CustomOperation:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return {};
}

QString messageOf(URLErrorCode code)
{
    // There is no default case, so the compiler can point out a code added to the enum without a
    // text here.
    switch (code) {
    case URLErrorCode::unknown:
        return u"The request failed for an unknown reason."_s;
    case URLErrorCode::cancelled:
        return u"The request was cancelled."_s;
    case URLErrorCode::badURL:
        return u"The request's address is not valid."_s;
    case URLErrorCode::unsupportedURL:
        return u"The request's address is not supported."_s;
    case URLErrorCode::timedOut:
        return u"The request timed out."_s;
    case URLErrorCode::cannotConnectToHost:
        return u"Could not connect to the server."_s;
    case URLErrorCode::networkConnectionLost:
        return u"The network connection was lost."_s;
    case URLErrorCode::badServerResponse:
        return u"The server's answer was not valid."_s;
    case URLErrorCode::userAuthenticationRequired:
        return u"The server requires authentication."_s;
    case URLErrorCode::cannotParseResponse:
        return u"The server's answer could not be read."_s;
    case URLErrorCode::dataLengthExceedsMaximum:
        return u"The request or its answer is too large."_s;
    }
    return {};
}

} // namespace

// The mapping is not one to one: an unreadable answer and one that is too large both become
// UnknownContentError, and only the message tells them apart.
QNetworkReply::NetworkError networkErrorOf(URLErrorCode code)
{
    switch (code) {
    case URLErrorCode::unknown:
        return QNetworkReply::UnknownNetworkError;
    case URLErrorCode::cancelled:
        return QNetworkReply::OperationCanceledError;
    case URLErrorCode::badURL:
        return QNetworkReply::ProtocolInvalidOperationError;
    case URLErrorCode::unsupportedURL:
        return QNetworkReply::ProtocolUnknownError;
    case URLErrorCode::timedOut:
        return QNetworkReply::TimeoutError;
    case URLErrorCode::cannotConnectToHost:
        return QNetworkReply::ConnectionRefusedError;
    case URLErrorCode::networkConnectionLost:
        return QNetworkReply::RemoteHostClosedError;
    case URLErrorCode::badServerResponse:
        return QNetworkReply::ProtocolFailure;
    case URLErrorCode::userAuthenticationRequired:
        return QNetworkReply::AuthenticationRequiredError;
    case URLErrorCode::cannotParseResponse:
        return QNetworkReply::UnknownContentError;
    case URLErrorCode::dataLengthExceedsMaximum:
        return QNetworkReply::UnknownContentError;
    }
    return QNetworkReply::UnknownNetworkError;
}

// Listed statuses have their own error and the others fall back to their family: 502 gives
// UnknownServerError, 422 gives UnknownContentError. Anything below 400, redirects included, is no
// error.
QNetworkReply::NetworkError networkErrorOfStatus(int status)
{
    switch (status) {
    case 400:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}

// Gives each key its own attribute number, in the order of first use: the first key gets User + 1,
// the second User + 2. The numbers hold only for the running process and must not be stored.
QNetworkRequest::Attribute RequestMarks::attribute(const QByteArray &key)
{
    static QMutex lock;
    static QHash<QByteArray, int> attributes;
    // Lookup and insertion share one lock; otherwise two threads could give different keys the
    // same number. Entries are never removed, so the table's size always leads to a free number.
    const QMutexLocker locker(&lock);
    const auto found = attributes.constFind(key);
    if (found != attributes.cend())
        return QNetworkRequest::Attribute(*found);
    const int next = QNetworkRequest::User + 1 + int(attributes.size());
    attributes.insert(key, next);
    return QNetworkRequest::Attribute(next);
}

// Only the presence of a value counts, so an attribute set to false would still read as a mark.
bool RequestMarks::isMarked(const QNetworkRequest &request, const QByteArray &key)
{
    return request.attribute(attribute(key)).isValid();
}

void RequestMarks::mark(QNetworkRequest &request, const QByteArray &key)
{
    request.setAttribute(attribute(key), true);
}

QNetworkRequest blockedRequest()
{
    QNetworkRequest request(QUrl(u"brindove-oauth-blocked://request"_s));
    request.setTransferTimeout(60'000);
    return request;
}

bool isBlockedRequest(const QNetworkRequest &request)
{
    return request.url().scheme() == u"brindove-oauth-blocked"_s;
}

InterceptedReply::InterceptedReply(const InterceptedRequest &request, QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request.request);
    setUrl(request.request.url());
    setOperation(QNetworkAccessManager::CustomOperation);
    // Nothing an interceptor answers is kept in a cache.
    setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    setAttribute(QNetworkRequest::SourceIsFromCacheAttribute, false);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    // The device must be open before anyone can read from it. Unbuffered, it leaves the body in
    // `m_body` alone, so `bytesAvailable` does not count bytes twice.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

InterceptedReply::~InterceptedReply() = default;

// This only labels the reply and does not end it; `fail` or `respond` is still needed. The label
// has to be there by the time the caller looks at the finished reply.
void InterceptedReply::setErrorIdentity(const QString &domain, int code)
{
    setAttribute(RequestMarks::attribute("velmora.error-domain"), domain);
    setAttribute(RequestMarks::attribute("velmora.error-code"), code);
}

// Takes any reply: one that was never labelled, such as a plain network reply, has no domain and
// gives none.
std::optional<std::pair<QString, int>> InterceptedReply::errorIdentity(const QNetworkReply &reply)
{
    const QVariant domain = reply.attribute(RequestMarks::attribute("velmora.error-domain"));
    if (!domain.isValid())
        return std::nullopt;
    return std::pair(domain.toString(), reply.attribute(RequestMarks::attribute("velmora.error-code")).toInt());
}

// Stores a complete HTTP answer; `deliver` announces it afterwards. A call after the outcome is
// settled is ignored.
void InterceptedReply::respond(int status, const QByteArray &reason, const QList<Header> &headers,
    const QByteArray &body, std::optional<std::pair<QNetworkReply::NetworkError, QString>> error)
{
    if (m_delivered)
        return;
    m_delivered = true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason);
    // `names` keeps the order and first spelling of the headers, while `combined` collects values
    // without regard to case. "Vary: a" followed by "vary: b" becomes "Vary: a, b".
    QList<QByteArray> names;
    QHash<QByteArray, QByteArray> combined;
    for (const auto &[name, value] : headers) {
        const QByteArray lower = name.toLower();
        if (!combined.contains(lower)) {
            names.append(name);
            combined.insert(lower, value);
        } else {
            // Cookies are joined by line breaks because a cookie's expiry date contains a comma
            // itself.
            combined[lower] += (lower == "set-cookie" ? "\n" : ", ") + value;
        }
    }
    for (const QByteArray &name : names)
        setRawHeader(name, combined.value(name.toLower()));
    m_body = body;
    // An error passed in goes before the one the status implies. Without it, a 404 becomes
    // ContentNotFoundError.
    if (error) {
        setError(error->first, error->second);
    } else if (const QNetworkReply::NetworkError statusError = networkErrorOfStatus(status);
               statusError != QNetworkReply::NoError) {
        setError(statusError, u"Server replied: %1"_s.arg(QString::fromLatin1(reason)));
    }
    // Queued, because an interceptor may answer while `createRequest` is still running, when the
    // caller has no reply to connect to yet.
    QMetaObject::invokeMethod(this, &InterceptedReply::deliver, Qt::QueuedConnection);
}

void InterceptedReply::fail(URLErrorCode code)
{
    fail(networkErrorOf(code), messageOf(code));
}

// Sets no HTTP status, and that absence is how `OAuthRequest::send` tells a failed request from an
// HTTP answer.
void InterceptedReply::fail(QNetworkReply::NetworkError error, const QString &message)
{
    if (m_delivered)
        return;
    m_delivered = true;
    setError(error, message);
    QMetaObject::invokeMethod(this, &InterceptedReply::deliver, Qt::QueuedConnection);
}

void InterceptedReply::deliver()
{
    // `abort` may have finished the reply while this call waited in the queue.
    if (isFinished())
        return;
    Q_EMIT metaDataChanged();
    if (!m_body.isEmpty()) {
        Q_EMIT readyRead();
        Q_EMIT downloadProgress(m_body.size(), m_body.size());
    }
    if (error() != QNetworkReply::NoError)
        Q_EMIT errorOccurred(error());
    // Set before the signal, so that a slot sees the reply as finished.
    setFinished(true);
    Q_EMIT finished();
}

// Ends the reply at once, with its signals sent from within the call rather than queued.
void InterceptedReply::abort()
{
    if (isFinished())
        return;
    const bool pending = !m_delivered;
    // Set before the hook runs: the hook aborts the forwarded request, whose finished handler must
    // find this outcome settled and not answer a second time.
    m_delivered = true;
    if (pending) {
        // The hook is taken out before it is called, so it cannot run twice. It is skipped once an
        // outcome is stored, as nothing is left to stop then.
        if (std::function<void()> hook = std::exchange(m_abortHook, {}))
            hook();
    }
    m_body.clear();
    m_offset = 0;
    setError(QNetworkReply::OperationCanceledError, u"Operation canceled"_s);
    Q_EMIT errorOccurred(QNetworkReply::OperationCanceledError);
    setFinished(true);
    Q_EMIT finished();
}

qint64 InterceptedReply::bytesAvailable() const
{
    // Counts what is still unread: a body of 100 bytes with 40 read gives 60.
    const qint64 held = isFinished() || m_delivered ? m_body.size() - m_offset : 0;
    return held + QNetworkReply::bytesAvailable();
}

qint64 InterceptedReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, qint64(m_body.size()) - m_offset);
    // 0 means nothing for now and -1 means the end. A finished body of 10 bytes read 4 at a time
    // gives 4, 4, 2 and then -1.
    if (count <= 0)
        return isFinished() ? -1 : 0;
    memcpy(data, m_body.constData() + m_offset, size_t(count));
    m_offset += count;
    return count;
}

RequestInterceptor::~RequestInterceptor() = default;

InterceptingNetworkAccessManager::InterceptingNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , m_forwarding(new QNetworkAccessManager(this))
{
    // The forwarding manager is a plain one, so a forwarded request is not offered to the
    // interceptors again and cannot loop.
    m_forwarding->setCookieJar(new NoCookieJar(m_forwarding));
    m_forwarding->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

InterceptingNetworkAccessManager::~InterceptingNetworkAccessManager() = default;

void InterceptingNetworkAccessManager::appendInterceptor(std::shared_ptr<RequestInterceptor> interceptor)
{
    m_interceptors.append(std::move(interceptor));
}

// The position decides who wins when several interceptors would claim the same request; this one
// is asked before those already there.
void InterceptingNetworkAccessManager::prependInterceptor(std::shared_ptr<RequestInterceptor> interceptor)
{
    m_interceptors.prepend(std::move(interceptor));
}

QNetworkReply *InterceptingNetworkAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    // The body is still empty when `claims` sees the request, so an interceptor has to decide by
    // the method and the request alone.
    InterceptedRequest offered { methodOf(op, request), request, {} };
    // Comes before the interceptors, so none of them can claim a blocked request.
    if (isBlockedRequest(request)) {
        auto *reply = new InterceptedReply(offered, this);
        reply->fail(URLErrorCode::unsupportedURL);
        return reply;
    }
    for (const std::shared_ptr<RequestInterceptor> &interceptor : std::as_const(m_interceptors)) {
        if (!interceptor->claims(offered))
            continue;
        // Only a claimed request's body is read here; the others go out with their device.
        if (outgoingData)
            offered.body = outgoingData->readAll();
        auto *reply = new InterceptedReply(offered, this);
        // From here the interceptor has to settle the reply through `respond`, `fail` or a
        // forward; otherwise it stays open until the caller aborts it.
        interceptor->start(std::move(offered), reply, *this);
        return reply;
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}

void InterceptingNetworkAccessManager::forward(const InterceptedRequest &request, InterceptedReply *reply)
{
    forwardThen(request, reply, [reply](QNetworkReply &forwarded) { relay(forwarded, reply); });
}

// Sends the request on and calls `done` with the finished reply, but only while the caller's reply
// is still waiting. The forwarded reply is deleted here afterwards, so `done` must take what it
// needs before it returns.
void InterceptingNetworkAccessManager::forwardThen(
    const InterceptedRequest &request, InterceptedReply *reply, std::function<void(QNetworkReply &)> done)
{
    QNetworkRequest outgoing = request.request;
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    outgoing.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    outgoing.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *forwarded = m_forwarding->sendCustomRequest(outgoing, request.method, request.body);
    // Reading pauses once one byte more than the cap is in, so an endless answer is never read on.
    forwarded->setReadBufferSize(maximumForwardedAnswerBytes + 1);
    // Guarded pointers, because either reply may be deleted while the other's handlers can still
    // run.
    const QPointer<InterceptedReply> target(reply);
    const QPointer<QNetworkReply> inFlight(forwarded);
    // Passes an abort of the caller's reply on to the request that is really on the network.
    reply->setAbortHook([inFlight] {
        if (inFlight)
            inFlight->abort();
    });
    connect(forwarded, &QNetworkReply::downloadProgress, reply, [target, inFlight](qint64 received, qint64 total) {
        if (received <= maximumForwardedAnswerBytes && total <= maximumForwardedAnswerBytes)
            return;
        // The caller hears of the size first, so a stricter limit of its own, like the one in
        // `OAuthRequest::send`, can abort the reply and report the excess its own way.
        if (target && !target->isDelivered())
            Q_EMIT target->downloadProgress(received, total);
        // The caller's own check may have aborted it already, and the forwarded reply with it.
        if (target && !target->isDelivered()) {
            target->setAbortHook({});
            // Failing the target before the forwarded reply is aborted keeps this error: the
            // finished handler below then finds the target settled and leaves it alone.
            target->fail(URLErrorCode::dataLengthExceedsMaximum);
        }
        if (inFlight && !inFlight->isFinished())
            inFlight->abort();
    });
    connect(forwarded, &QNetworkReply::finished, reply, [forwarded, target, done = std::move(done)] {
        forwarded->deleteLater();
        if (!target || target->isDelivered())
            return;
        // The forwarded request is over, so an abort during `done` has nothing left to stop.
        target->setAbortHook({});
        done(*forwarded);
    });
    // A reply that is gone leaves nobody for the answer.
    connect(reply, &QObject::destroyed, forwarded, [inFlight] {
        if (inFlight && !inFlight->isFinished())
            inFlight->abort();
    });
}

QList<InterceptedReply::Header> headersOf(const QNetworkReply &reply)
{
    QList<InterceptedReply::Header> headers;
    for (const QNetworkReply::RawHeaderPair &pair : reply.rawHeaderPairs())
        headers.append({ pair.first, pair.second });
    return headers;
}

// Copies a finished forwarded reply into the caller's, as a failure if no HTTP status came and as
// an answer otherwise.
void relay(QNetworkReply &forwarded, InterceptedReply *reply)
{
    const QVariant status = forwarded.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // A missing status is a failure even if the reply names no error, so an unknown one is put
        // in its place.
        reply->fail(
            forwarded.error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : forwarded.error(),
            forwarded.errorString());
        return;
    }
    // The error is kept beside the status: a 200 whose connection broke midway would otherwise
    // pass for a whole answer.
    std::optional<std::pair<QNetworkReply::NetworkError, QString>> error;
    if (forwarded.error() != QNetworkReply::NoError)
        error = std::pair(forwarded.error(), forwarded.errorString());
    reply->respond(status.toInt(), forwarded.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(),
        headersOf(forwarded), forwarded.readAll(), error);
}

} // namespace velmora

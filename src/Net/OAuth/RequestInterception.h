#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The failures an interceptor reports of its own (the URL-loading error codes the sign-in flows
// name), each surfacing as one fixed QNetworkReply error.
enum class URLErrorCode {
    unknown,
    cancelled,
    badURL,
    unsupportedURL,
    timedOut,
    cannotConnectToHost,
    networkConnectionLost,
    badServerResponse,
    userAuthenticationRequired,
    cannotParseResponse,
    dataLengthExceedsMaximum,
};
QNetworkReply::NetworkError networkErrorOf(URLErrorCode code);

// What Qt reports for an HTTP status of 400 and above (none below), so that a synthesised answer
// fails like a real one.
QNetworkReply::NetworkError networkErrorOfStatus(int status);

// Request marks: a named request attribute that says an interceptor has handled the request, so
// that no interceptor claims it twice. Any value counts as set.
namespace RequestMarks {
QNetworkRequest::Attribute attribute(const QByteArray &key);
bool isMarked(const QNetworkRequest &request, const QByteArray &key);
void mark(QNetworkRequest &request, const QByteArray &key);
} // namespace RequestMarks

// The request that stands for one that must never leave the machine: it fails locally.
QNetworkRequest blockedRequest();
bool isBlockedRequest(const QNetworkRequest &request);

// One request offered to the interceptors: its method, the request and its whole body.
struct InterceptedRequest
{
    QByteArray method;
    QNetworkRequest request;
    QByteArray body;
};

// A reply an interceptor answers itself: an HTTP/1.1 answer (status, headers in order, body)
// or a failure, delivered from the event loop, never cached. Aborting it runs the abort hook
// once (an interceptor cancels what it forwarded) and fails it as cancelled.
class InterceptedReply final : public QNetworkReply
{
    Q_OBJECT

public:
    using Header = std::pair<QByteArray, QByteArray>;

    InterceptedReply(const InterceptedRequest &request, QObject *parent = nullptr);
    ~InterceptedReply() override;

    // `error` keeps a forwarded reply's own error; otherwise the status's error as Qt gives it.
    void respond(int status, const QByteArray &reason, const QList<Header> &headers, const QByteArray &body,
        std::optional<std::pair<QNetworkReply::NetworkError, QString>> error = std::nullopt);
    void fail(URLErrorCode code);
    void fail(QNetworkReply::NetworkError error, const QString &message);
    void setAbortHook(std::function<void()> hook) { m_abortHook = std::move(hook); }
    // Names an interceptor's own failure (its error domain and code) for the OAuth client.
    void setErrorIdentity(const QString &domain, int code);
    static std::optional<std::pair<QString, int>> errorIdentity(const QNetworkReply &reply);
    bool isDelivered() const { return m_delivered; }

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    void deliver();

    QByteArray m_body;
    qint64 m_offset = 0;
    bool m_delivered = false;
    std::function<void()> m_abortHook;
};

class InterceptingNetworkAccessManager;

// One interceptor: claims requests and answers them. Interceptors are asked in order; the first
// that claims a request answers it.
class RequestInterceptor
{
public:
    virtual ~RequestInterceptor();
    virtual bool claims(const InterceptedRequest &request) const = 0;
    // Answers `reply` (now or later, from the event loop).
    virtual void start(InterceptedRequest request, InterceptedReply *reply, InterceptingNetworkAccessManager &network)
        = 0;
};

// The network of a sign-in session: every request is offered to its interceptors in order;
// unclaimed ones go out as usual. Interceptors forward through a second manager that keeps no
// cookies and follows no redirects. The blocked request fails locally.
class InterceptingNetworkAccessManager final : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit InterceptingNetworkAccessManager(QObject *parent = nullptr);
    ~InterceptingNetworkAccessManager() override;

    void appendInterceptor(std::shared_ptr<RequestInterceptor> interceptor);
    // Before every interceptor already installed.
    void prependInterceptor(std::shared_ptr<RequestInterceptor> interceptor);
    const QList<std::shared_ptr<RequestInterceptor>> &interceptors() const { return m_interceptors; }

    // The largest forwarded answer body: every forwarded request is a sign-in's, whose answers
    // are small.
    static constexpr qint64 maximumForwardedAnswerBytes = 64 * 1024;

    // Sends `request` through the forwarding manager and answers `reply` with what came back:
    // status, headers and body unchanged, or the same failure. Aborting `reply` aborts it.
    void forward(const InterceptedRequest &request, InterceptedReply *reply);
    // A forwarded request with its answer read whole, for interceptors that rewrite answers.
    // `done` runs once with the finished reply (deleted after it returns); aborting `reply`
    // aborts it and `done` never runs. An answer outgrowing maximumForwardedAnswerBytes is
    // aborted while it arrives, never held whole: `reply` first reports the overflow as its
    // download progress (so a caller's own size check sees it), then fails as too large.
    void forwardThen(
        const InterceptedRequest &request, InterceptedReply *reply, std::function<void(QNetworkReply &)> done);
    QNetworkAccessManager &forwarding() { return *m_forwarding; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    QList<std::shared_ptr<RequestInterceptor>> m_interceptors;
    QNetworkAccessManager *m_forwarding;
};

// The headers of a finished reply, in order, as they came.
QList<InterceptedReply::Header> headersOf(const QNetworkReply &reply);
// Passes a finished forwarded reply on to `reply` unchanged.
void relay(QNetworkReply &forwarded, InterceptedReply *reply);

} // namespace velmora

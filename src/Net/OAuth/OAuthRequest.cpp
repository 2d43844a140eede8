/*
 * Puts one request on the network and turns its end into an Answer or an exception. `send` first
 * moves to the main thread if the network object lives there, then starts the request and guards
 * it with a size check and two timers. Those guards cannot throw themselves: they set a flag and
 * abort the reply, and the code after the wait reads the flags. That is why the outcomes are
 * tested in a fixed order, with the flags ahead of the reply's own error.
 */
#include "Net/OAuth/OAuthRequest.h"

#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/OAuth/RequestInterception.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/NetworkAwait.h"
#include "Platform/Async/Task.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmora::OAuthRequest {

namespace {

// The network object serves requests only on its own thread; the application's live on the main one.
bool mustHopToTheMainThread(const QNetworkAccessManager &network)
{
    // Without an application object there is no main thread to hop to, so the answer is no.
    const QCoreApplication *application = QCoreApplication::instance();
    return network.thread() != QThread::currentThread() && application && network.thread() == application->thread();
}

} // namespace

QCoro::Task<Answer> send(TaskContext context, QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
    QByteArray body, Limits limits)
{
    context.checkCancellation();
    if (mustHopToTheMainThread(network)) {
        // The inner call runs on the network's own thread, so it does not hop again. The request
        // and body are copied into the lambda, but `network` is held by reference and must outlive
        // the exchange.
        co_return co_await async::runOn(
            mainExecutor(), context, [&network, request, verb, body, limits](TaskContext inner) {
                return send(inner, network, request, verb, body, limits);
            });
    }
    // A sign-in server's redirect, cookie or cached answer is never followed, kept or reused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *started = network.sendCustomRequest(request, verb, body);
    // Deletion is deferred because this coroutine may be resumed from within one of the reply's
    // own signals. It also covers the paths that throw.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        started, [](QNetworkReply *r) { r->deleteLater(); });
    // Shared with the handler, since the reply can outlive this coroutine's frame until its
    // deferred deletion.
    auto oversized = std::make_shared<bool>(false);
    const qint64 maximumBytes = limits.maximumBodyBytes;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
        [raw = reply.get(), oversized, maximumBytes](qint64 received, qint64 total) {
            // `total` is -1 while the length is unknown, so the received count is tested too. With
            // the default limit of 65536, a declared length of 70000 ends the request at the first
            // progress signal.
            if ((received > maximumBytes || total > maximumBytes) && !*oversized) {
                *oversized = true;
                raw->abort();
            }
        });
    // A server that trickles its answer is cut off at the deadline, a silent one sooner.
    auto late = std::make_shared<bool>(false);
    const auto expire = [raw = reply.get(), late] {
        if (!*late) {
            *late = true;
            raw->abort();
        }
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), expire);
    QObject::connect(&idle, &QTimer::timeout, reply.get(), expire);
    const std::chrono::milliseconds idleLimit = limits.idleLimit;
    // Each start replaces the running countdown, so only a pause as long as the idle limit expires
    // it; the deadline is not restarted. `idle` is captured by reference, which holds because it
    // is also the receiver of both connections.
    const auto stillMoving = [&idle, idleLimit] { idle.start(idleLimit); };
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &idle, stillMoving);
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &idle, stillMoving);
    deadline.start(limits.deadline);
    idle.start(idleLimit);
    co_await async::awaitReply(context, reply.get());
    context.checkCancellation();
    deadline.stop();
    idle.stop();

    const QString where = Http::displayURL(request.url());
    // An aborted reply may have no status, so testing this later would report a slow server as
    // unreachable.
    if (*late)
        throw URLTransportError(
            int(QNetworkReply::TimeoutError), u"%1 took too long to answer. Try again."_s.arg(where));
    const auto tooLarge = [&where] {
        return URLTransportError(
            int(QNetworkReply::UnknownContentError), u"The answer of %1 was too large. Try again later."_s.arg(where));
    };
    if (*oversized)
        throw tooLarge();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // A sign-in adapter of the network that refused the request names its refusal itself.
        if (const std::optional<std::pair<QString, int>> refusal = InterceptedReply::errorIdentity(*reply))
            throw DomainError(refusal->first, refusal->second, reply->errorString());
        throw URLTransportError(int(reply->error()), u"%1 could not be reached. Try again."_s.arg(where));
    }
    // An error of the connection (not of the HTTP status) after the head: what arrived is a part.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        throw URLTransportError(int(reply->error()),
            u"The answer of %1 was cut off before it ended: the connection broke. Try again."_s.arg(where));
    // Asks for one byte beyond the limit: with 65536, a body of exactly that size passes and one
    // of 65537 is refused.
    const QByteArray read = reply->read(maximumBytes + 1);
    if (read.size() > maximumBytes)
        throw tooLarge();
    co_return Answer { status.toInt(), read, reply->rawHeader("Retry-After") };
}

} // namespace velmora::OAuthRequest

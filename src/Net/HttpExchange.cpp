/*
 * Runs HTTP exchanges as coroutines and prepares the texts and path segments that go with them.
 * Both send() overloads and download() check for cancellation, move to the main thread if the
 * network object lives there, start the request and wait in async::awaitReply(). send() leaves it
 * to finish() to turn the buffered reply into an HttpReply, while download() empties the reply
 * into a device as it arrives. Flags set by the signal handlers are read before the reply's own
 * error, because an abort made here also appears as a network error.
 */
#include "Net/HttpExchange.h"

#include "Net/DomainError.h"
#include "Net/HttpJson.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/NetworkAwait.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/UnicodeText.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;

namespace velmora::Http {

namespace {

struct ReplyDeleter
{
    // Deferred deletion, because the waiting code may resume from inside one of the reply's own
    // signals, where a direct delete would destroy the sender.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

QCoro::Task<HttpReply> finish(TaskContext context, QNetworkReply *started)
{
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(started);
    // Shared with the handler rather than held by reference: the reply lives on until
    // deleteLater() runs, which can be after this coroutine's frame is gone.
    auto oversized = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
        [raw = reply.get(), oversized](qint64 received, qint64) {
            // `received` is the running total, so a body of exactly 16 MiB passes and one byte
            // more aborts. The flag is set first, as abort() can emit signals before it returns.
            if (received > maximumReplyBytes && !*oversized) {
                *oversized = true;
                raw->abort();
            }
        });
    co_await async::awaitReply(context, reply.get());
    context.checkCancellation();
    // Must come before the status check: an aborted reply may already carry status 200 and would
    // otherwise be returned with a partial body.
    if (*oversized)
        throw URLTransportError(int(QNetworkReply::OperationCanceledError), u"The server's reply was too large."_s);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is looked at before error() because Qt also reports a 404 as an error, and here
    // that is an ordinary reply.
    if (status.isValid())
        co_return HttpReply { status.toInt(), reply->readAll(), reply->rawHeader("Location"),
            reply->rawHeader("Retry-After") };
    if (reply->error() != QNetworkReply::NoError)
        throw URLTransportError(int(reply->error()), sanitizedErrorString(*reply));
    co_return HttpReply { std::nullopt, reply->readAll(), {}, {} };
}

// The network object serves requests only on its own thread; engines may call from theirs. The
// application's network objects live on the main thread, so the exchange hops there and back.
bool mustHopToMain(const QNetworkAccessManager &network)
{
    const QCoreApplication *application = QCoreApplication::instance();
    return network.thread() != QThread::currentThread() && application && network.thread() == application->thread();
}

} // namespace

QCoro::Task<HttpReply> send(
    TaskContext context, QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body)
{
    context.checkCancellation();
    if (mustHopToMain(network)) {
        // The request, verb and body are copied into the lambda, but the network object is only
        // referenced and must outlive the exchange. The inner send() finds itself on the network's
        // thread and goes straight to the request.
        co_return co_await async::runOn(mainExecutor(), context,
            [&network, request, verb, body](TaskContext inner) { return send(inner, network, request, verb, body); });
    }
    // The verb is compared case-sensitively. A GET with a body goes through sendCustomRequest(),
    // so its body is sent too.
    QNetworkReply *reply
        = verb == "GET" && body.isEmpty() ? network.get(request) : network.sendCustomRequest(request, verb, body);
    co_return co_await finish(context, reply);
}

QCoro::Task<HttpReply> send(
    TaskContext context, QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QIODevice *body)
{
    context.checkCancellation();
    if (mustHopToMain(network)) {
        co_return co_await async::runOn(mainExecutor(), context,
            [&network, request, verb, body](TaskContext inner) { return send(inner, network, request, verb, body); });
    }
    // The device is read while the exchange runs and stays the caller's; sendCustomRequest() does
    // not take ownership of it.
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    co_return co_await finish(context, reply);
}

QCoro::Task<StreamedReply> download(
    TaskContext context, QNetworkAccessManager &network, QNetworkRequest request, QIODevice *sink, qint64 limit)
{
    constexpr qint64 chunkBytes = 64 * 1024;
    constexpr qsizetype errorBodyBytes = 64 * 1024;
    context.checkCancellation();
    if (mustHopToMain(network)) {
        co_return co_await async::runOn(mainExecutor(), context, [&network, request, sink, limit](TaskContext inner) {
            return download(inner, network, request, sink, limit);
        });
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network.get(request));
    // With a bounded buffer Qt stops reading from the connection when it is full, so drain() has
    // to keep emptying it for the download to go on.
    reply->setReadBufferSize(chunkBytes);
    auto answer = std::make_shared<StreamedReply>();
    auto refusedWrite = std::make_shared<bool>(false);
    // Runs on every readyRead and once more after the wait. The check at its top makes later calls
    // do nothing once the limit or a failed write has ended the download.
    const auto drain = [raw = reply.get(), answer, refusedWrite, sink, limit] {
        if (answer->overLimit || *refusedWrite)
            return;
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool success = status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
        while (raw->bytesAvailable() > 0) {
            const QByteArray chunk = raw->read(chunkBytes);
            if (!success) {
                // With 60 KiB held, a 10 KiB chunk adds only its first 4 KiB. Reading continues
                // past the cap, since unread bytes would fill the buffer and stall the reply.
                answer->errorBody += chunk.left(errorBodyBytes - answer->errorBody.size());
                continue;
            }
            // A chunk that would cross the limit is dropped whole: with a limit of 100 and 90
            // bytes written, a chunk of 20 writes nothing and `bytes` stays 90. Reaching the limit
            // exactly is allowed.
            if (answer->bytes + chunk.size() > limit) {
                answer->overLimit = true;
                raw->abort();
                return;
            }
            // A short write counts as a refusal too; the device may then hold part of a chunk that
            // `bytes` does not include.
            if (sink->write(chunk) != chunk.size()) {
                *refusedWrite = true;
                raw->abort();
                return;
            }
            answer->bytes += chunk.size();
        }
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), drain);
    co_await async::awaitReply(context, reply.get());
    context.checkCancellation();
    // Picks up bytes still buffered when the reply finished. It follows the cancellation check, so
    // a cancelled download writes nothing more here.
    drain();
    if (*refusedWrite)
        throw Error(u"The download could not be stored."_s);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status error is the caller's to read; a connection lost before the end, or no answer at
    // all, is a transport failure (a cut body is never taken for the whole one).
    const bool transportFailed = reply->error() != QNetworkReply::NoError
        && (!status.isValid() || reply->error() < QNetworkReply::ContentAccessDenied);
    // Errors below ContentAccessDenied are connection and proxy failures: RemoteHostClosedError
    // throws even after a 200, while a 404's ContentNotFoundError is returned. overLimit is exempt
    // because its own abort() leaves OperationCanceledError.
    if (!answer->overLimit && transportFailed)
        throw URLTransportError(int(reply->error()), sanitizedErrorString(*reply));
    if (status.isValid())
        answer->status = status.toInt();
    answer->location = reply->rawHeader("Location");
    co_return *answer;
}

QString displayURL(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QString sanitizedErrorString(const QNetworkReply &reply)
{
    QString text = reply.errorString();
    const QUrl url = reply.url();
    const QString safe = displayURL(url);
    // The error text may hold the URL decoded or percent-encoded ("a b" or "a%20b"), so each form
    // is replaced. An empty one is skipped, since replacing an empty string would insert `safe`
    // between all characters.
    for (const QString &spelling : { url.toString(), QString::fromUtf8(url.toEncoded()), url.toDisplayString() }) {
        if (!spelling.isEmpty())
            text.replace(spelling, safe);
    }
    return text;
}

QByteArray makeBoundary(const QByteArray &prefix)
{
    return prefix + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

QString boundedMessage(const QString &text)
{
    constexpr qsizetype limit = 500;
    if (text.size() <= limit) // UTF-16 units never undercount characters
        return text;
    // 300 emoji take 600 UTF-16 units, so they fail the cheap test above but are still within the
    // limit.
    if (text::characterCount(text) <= limit)
        return text;
    return text::prefixCharacters(text, limit) + u"…"_s;
}

std::optional<QJsonObject> jsonObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // An empty object "{}" passes and is returned as such; empty input is a parse error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> nonEmptyStringMember(const QByteArray &json, const QString &key)
{
    const std::optional<QJsonObject> object = jsonObject(json);
    if (!object)
        return std::nullopt;
    const QJsonValue value = object->value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

QString flatErrorText(const QByteArray &json)
{
    const std::optional<QJsonObject> object = jsonObject(json);
    if (!object)
        return {};
    // One member of another type rejects the whole body: {"error":"denied","code":7} gives an
    // empty text, {"error":"denied","hint":"x"} gives "denied".
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (!it.value().isString())
            return {};
    }
    return boundedMessage(object->value(u"error"_s).toString());
}

std::optional<QString> safePathSegment(const QString &id)
{
    // \z matches only at the very end, whereas $ would also accept a trailing line break.
    static const QRegularExpression safe(u"\\A[A-Za-z0-9_-]+\\z"_s);
    if (id.isEmpty() || id.size() > 256 || !safe.match(id).hasMatch())
        return std::nullopt;
    return id;
}

std::optional<QString> encodedPathSegment(const QString &id)
{
    const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
    // Checking the decoded form as well catches "%2e%2e", which decodes to "..", and "a%2Fb",
    // which decodes to "a/b".
    for (const QString &form : { id, decoded }) {
        if (form.isEmpty() || form == u"."_s || form == u".."_s || form.contains(u'/') || form.contains(u'\\'))
            return std::nullopt;
    }
    // The id is encoded as given, not in its decoded form, so a "%" in it becomes "%25": "a%20b"
    // is sent as "a%2520b" and decodes back to the same id.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, "!"));
}

} // namespace velmora::Http

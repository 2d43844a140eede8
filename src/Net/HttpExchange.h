#pragma once

#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

namespace velmora {

// One answered request. `status` is absent when the answer was not an HTTP response.
struct HttpReply
{
    std::optional<int> status;
    QByteArray body;
    // The Location header as sent; empty without one.
    QByteArray location;
    // The Retry-After header as sent; empty without one.
    QByteArray retryAfter;

    bool isSuccess() const { return status && *status >= 200 && *status <= 299; }
};

namespace Http {

// Reply bodies beyond this are refused as a transport failure: a server that answers a chunk
// with megabytes of error page must not fill memory or a notice.
inline constexpr qint64 maximumReplyBytes = 16 * 1024 * 1024;

// Sends one request and waits for the whole answer. An HTTP response of any status is a reply;
// a failure before any response (no connection, time-out, an aborted or refused request, an
// oversized body) throws URLTransportError; cancelling `context` aborts the request and throws
// CancellationError. A network object of the main thread may be used from any thread (the
// exchange runs there); `body` must stay open until the call ends.
QCoro::Task<HttpReply> send(TaskContext context, QNetworkAccessManager &network, QNetworkRequest request,
    QByteArray verb, QByteArray body = {});
QCoro::Task<HttpReply> send(
    TaskContext context, QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QIODevice *body);

// One answer whose body went into a device as it arrived.
struct StreamedReply
{
    std::optional<int> status;
    QByteArray location; // the Location header as sent
    qint64 bytes = 0; // of a 2xx body, written to the device
    bool overLimit = false; // more than the limit arrived: the rest was never read
    QByteArray errorBody; // the start of a body outside 2xx, at most 64 KiB

    bool isSuccess() const { return status && *status >= 200 && *status <= 299; }
};

// Sends a GET and writes a 2xx body into `sink` while it arrives, through a small read buffer, so
// a large answer never sits in memory. Once more than `limit` bytes arrived the request is
// aborted, nothing past the limit is written and the reply says overLimit. A device that refuses
// a write throws Error; otherwise failures are those of send(). `sink` must stay open until the
// call ends.
QCoro::Task<StreamedReply> download(
    TaskContext context, QNetworkAccessManager &network, QNetworkRequest request, QIODevice *sink, qint64 limit);

// `url` as text for people: no query, fragment or user info.
QString displayURL(const QUrl &url);
// A reply's error text with every spelling of its URL replaced by displayURL(): a query may carry
// a key, and no logged or shown text does.
QString sanitizedErrorString(const QNetworkReply &reply);

// "velmora-" or another prefix followed by a new upper-case UUID (36 characters).
QByteArray makeBoundary(const QByteArray &prefix);

// A server's text for a notice: at most 500 characters, cut at a character boundary.
QString boundedMessage(const QString &text);

// The object's string member `key` when the bytes are a JSON object holding a non-empty one.
std::optional<QString> nonEmptyStringMember(const QByteArray &json, const QString &key);

// The "error" text, bounded, of a body that is a JSON object whose members are all strings;
// empty for any other body (a refusal of another shape is not read as a message).
QString flatErrorText(const QByteArray &json);

// An id from a reply as one path segment: letters, digits, "-" and "_" only (so nothing needs
// encoding and nothing can leave the segment); absent for anything else or an empty id.
std::optional<QString> safePathSegment(const QString &id);
// An id of another service's own alphabet as one path segment: every byte but letters, digits,
// "-", ".", "_", "~" and "!" percent-encoded. Absent for an empty id and for one that would still
// change the path once a server decodes it: holding "/" or a backslash before or after percent-decoding,
// or being "." or "..".
std::optional<QString> encodedPathSegment(const QString &id);

} // namespace Http

} // namespace velmora

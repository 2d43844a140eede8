#pragma once

#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace velmora {

// Splits a byte stream into lines as the bytes arrive. LF, CRLF and a lone CR end a line (a CR
// that ends one chunk and the LF that starts the next are one break). A line may grow to
// `maxLineBytes`; past that the stream is refused, so a peer can't fill memory with one line.
class EventStreamLineSplitter final
{
public:
    explicit EventStreamLineSplitter(qsizetype maxLineBytes);

    // Hands each completed line (without its break) to `onLine`, which returns false to stop.
    // Returns false when `onLine` stopped; throws EventStreamLineTooLong past the cap.
    bool feed(QByteArrayView bytes, const std::function<bool(QByteArrayView line)> &onLine);
    // The last line when the stream ended without a break after it.
    std::optional<QByteArray> finish();

private:
    QByteArray m_pending;
    qsizetype m_maxLineBytes;
    bool m_skipLineFeed = false;
};

// A line of an event stream, or the whole stream, grew past its cap.
class EventStreamLineTooLong final : public std::exception
{
public:
    const char *what() const noexcept override;
};

// One event of a server-sent event stream.
struct EventStreamEvent
{
    // The "event" field; empty for the default type ("message").
    QByteArray type;
    // The "data" lines, joined by "\n".
    QByteArray data;
    // The last "id" field seen on the stream so far.
    QByteArray id;
};

// Assembles the events of a server-sent event stream from its lines: "field: value" (one space
// after the colon dropped), comments from ":", data lines joined, a blank line completing the
// event. An event whose data grows past `maxDataBytes` throws EventStreamLineTooLong.
class EventStreamEventReader final
{
public:
    explicit EventStreamEventReader(qsizetype maxDataBytes);

    // The event this line completes; none for other lines and for an event without data.
    std::optional<EventStreamEvent> line(QByteArrayView line);

private:
    qsizetype m_maxDataBytes;
    QByteArray m_type;
    QByteArray m_data;
    QByteArray m_id;
    bool m_hasData = false;
};

// How one streamed exchange is bounded.
struct EventStreamOptions
{
    // Aborted when no byte arrives for this long (a long answer that keeps flowing is not cut).
    std::chrono::milliseconds inactivityTimeout { std::chrono::seconds(120) };
    qsizetype maxLineBytes = 1024 * 1024;
    // A streamed body past this is refused: no answer is that long.
    qint64 maxStreamBytes = 64 * 1024 * 1024;
    // An error body is read up to this many bytes; the rest is dropped.
    qsizetype maxBodyBytes = 1024 * 1024;
    // open() returns once the status and headers are in, not waiting for the first body bytes:
    // for a stream that may stay silent until it has something to say.
    bool opensAtHead = false;
};

// One request whose reply body is read incrementally, line by line, as the bytes arrive: the
// reader behind every model client's server-sent events. Use it on the network object's thread.
//
// Transport failures throw URLTransportError: its code is the QNetworkReply::NetworkError value
// (QNetworkReply::TimeoutError when the inactivity timeout ran out) and its text carries no
// URL query or user info. Cancelling the context aborts the request and throws
// CancellationError, never a timeout.
class EventStreamReply final
{
public:
    ~EventStreamReply();
    EventStreamReply(const EventStreamReply &) = delete;
    EventStreamReply &operator=(const EventStreamReply &) = delete;

    // Sends the request and waits for the response head (the first body bytes or the end).
    static QCoro::Task<std::unique_ptr<EventStreamReply>> open(TaskContext context, QNetworkAccessManager &network,
        QNetworkRequest request, QByteArray verb, QByteArray body, EventStreamOptions options = {});

    // The HTTP status; absent when the answer was not an HTTP response.
    std::optional<int> status() const;
    bool isSuccess() const;
    // The body bytes read so far.
    qint64 bytesRead() const { return m_bytesRead; }
    QByteArray header(const QByteArray &name) const;

    // Reads lines until `onLine` returns false (true is returned) or the body ends (false). An
    // error thrown by `onLine` ends the exchange and propagates. A body cut off by the peer
    // throws URLTransportError; a line or a body over its cap throws EventStreamLineTooLong.
    QCoro::Task<bool> readLines(TaskContext context, std::function<bool(QByteArrayView line)> onLine);
    // Hands each "data:" payload to `onPayload` until it returns false: the answer is complete.
    // A body that ends before that, an event stream or not, or a line over the cap, fails with
    // LLMError::badResponse of `source`: a cut-off answer is never a success.
    QCoro::Task<void> readAnswer(
        TaskContext context, QString source, std::function<bool(QByteArrayView payload)> onPayload);
    // The rest of the body as lines, each followed by "\n", cut at maxBodyBytes.
    QCoro::Task<QByteArray> readBodyLines(TaskContext context);
    // The rest of the body as sent; a body past maxStreamBytes throws EventStreamLineTooLong,
    // one cut off by the peer URLTransportError.
    QCoro::Task<QByteArray> readBody(TaskContext context);

private:
    EventStreamReply(QNetworkReply *reply, EventStreamOptions options);
    void armWatchdog();
    void throwIfFailed() const;

    QNetworkReply *m_reply;
    QTimer *m_watchdog;
    EventStreamOptions m_options;
    EventStreamLineSplitter m_splitter;
    std::shared_ptr<bool> m_timedOut;
    qint64 m_bytesRead = 0;
};

namespace EventStream {

// The network object lives on another thread than the caller: run the exchange there.
bool mustHopTo(const QNetworkAccessManager &network);
// The payload of a "data:" line: the line trimmed of spaces and tabs must start with "data:"
// (case-sensitive); the rest trimmed of spaces and tabs. None for any other line.
std::optional<QByteArrayView> dataPayload(QByteArrayView line);
// Answer lines carry an end marker on every route but the one that has none: a body that ends
// without it, an event stream or not, is cut off.
inline constexpr QByteArrayView doneMarker { "[DONE]" };

} // namespace EventStream

} // namespace velmora

#pragma once

#include <QByteArray>
#include <QList>
#include <QUrlQuery>

#include <utility>

namespace velmora::test {

// Header fields in wire order, names in the case they were written, duplicates kept.
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// First value of `name` (case-insensitive); a null QByteArray when absent.
QByteArray headerValue(const HttpHeaders &headers, QByteArrayView name);
bool hasHeader(const HttpHeaders &headers, QByteArrayView name);

// One HTTP request exactly as a loopback peer received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target; // request-target as sent: path and query
    QByteArray path; // target without the query, still percent-encoded
    QUrlQuery query;
    QByteArray version;
    HttpHeaders headers;
    HttpHeaders trailers; // after a chunked body
    QByteArray body; // chunked framing removed
    QByteArray raw; // every byte of the request, framing included
    int connection = -1; // index of the TCP connection that carried it, in accept order

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
    QList<QByteArray> headerValues(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const { return test::hasHeader(headers, name); }
    // True when a comma-separated header (Connection, Upgrade, Expect...) lists `token`.
    bool headerHasToken(QByteArrayView name, QByteArrayView token) const;
};

namespace detail {

// "OK" for 200 and so on; "Unknown" for codes without a registered phrase.
QByteArray standardReason(int status);

// Incremental HTTP/1.1 request parser: bytes may arrive split anywhere, even one at a time.
class HttpRequestParser final
{
public:
    enum class State { Head, Body, Complete, Failed };

    void append(QByteArrayView bytes) { m_buffer.append(bytes); }
    // Parses as far as the buffered bytes allow.
    State advance();
    State state() const { return m_state; }
    // The request being read; its head is valid from State::Body on.
    const RecordedRequest &current() const { return m_request; }
    // Call once Complete; the parser then starts on the next request with the leftover bytes.
    RecordedRequest take();
    // Bytes after the last complete request (frames following a WebSocket handshake).
    QByteArray takeBuffered();
    const QByteArray &error() const { return m_error; }

private:
    bool parseHead();
    bool parseChunked();
    State fail(QByteArray reason);
    void consume(qsizetype count);

    enum class ChunkState { Size, Data, DataEnd, Trailer };

    QByteArray m_buffer;
    RecordedRequest m_request;
    State m_state = State::Head;
    bool m_chunked = false;
    ChunkState m_chunkState = ChunkState::Size;
    qint64 m_remaining = 0;
    QByteArray m_error;
};

} // namespace detail

} // namespace velmora::test

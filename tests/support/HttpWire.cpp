/*
 * Turns the bytes of a connection into recorded HTTP/1.1 requests and answers case-insensitive
 * questions about their header fields. Bytes are appended to a buffer, and advance() moves through
 * Head and Body to Complete, or to Failed, picking up where the last call ran out of input. Parsed
 * bytes leave the buffer through consume(), which also copies them into the request's raw record.
 * Once a request is Complete, take() hands it over and keeps the rest of the buffer for the next
 * one, which is parsed at the next advance().
 */
#include "support/HttpWire.h"

#include <QByteArrayList>
#include <QHash>

#include <algorithm>

namespace velmora::test {

namespace {

// Anything longer is garbage rather than a request head; fail instead of buffering forever.
constexpr qsizetype MaxHeadBytes = 64 * 1024;

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

// Parses "Name: value" lines; a line starting with whitespace continues the previous value.
bool parseFields(QByteArrayView block, HttpHeaders &into)
{
    for (QByteArrayView line : block.toByteArray().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A folded line is joined to the previous value with one space, so "a: b" followed by "
        // c" yields "b c". With no field before it there is nothing to continue, and the block is
        // rejected.
        if (line.front() == ' ' || line.front() == '\t') {
            if (into.isEmpty())
                return false;
            into.back().second += ' ' + line.trimmed().toByteArray();
            continue;
        }
        // Rejects a line without a colon (-1) as well as one with an empty name (0).
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        into.append({ line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray() });
    }
    return true;
}

} // namespace

QByteArray headerValue(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool hasHeader(const HttpHeaders &headers, QByteArrayView name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &field) { return sameName(field.first, name); });
}

QList<QByteArray> RecordedRequest::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            values.append(value);
    }
    return values;
}

// Looks through every field of that name, so a token is found whether the list is in one header or
// spread over repeated ones. Items must match whole: "chunked;x=1" is not "chunked".
bool RecordedRequest::headerHasToken(QByteArrayView name, QByteArrayView token) const
{
    for (const QByteArray &value : headerValues(name)) {
        for (const QByteArray &item : value.split(',')) {
            if (sameName(item.trimmed(), token))
                return true;
        }
    }
    return false;
}

namespace detail {

QByteArray standardReason(int status)
{
    static const QHash<int, QByteArray> reasons { { 100, "Continue" }, { 101, "Switching Protocols" }, { 200, "OK" },
        { 201, "Created" }, { 202, "Accepted" }, { 204, "No Content" }, { 206, "Partial Content" },
        { 301, "Moved Permanently" }, { 302, "Found" }, { 303, "See Other" }, { 304, "Not Modified" },
        { 307, "Temporary Redirect" }, { 308, "Permanent Redirect" }, { 400, "Bad Request" }, { 401, "Unauthorized" },
        { 403, "Forbidden" }, { 404, "Not Found" }, { 405, "Method Not Allowed" }, { 408, "Request Timeout" },
        { 409, "Conflict" }, { 413, "Content Too Large" }, { 415, "Unsupported Media Type" },
        { 422, "Unprocessable Content" }, { 426, "Upgrade Required" }, { 429, "Too Many Requests" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
        { 503, "Service Unavailable" }, { 504, "Gateway Timeout" } };
    return reasons.value(status, QByteArrayLiteral("Unknown"));
}

// In Complete and Failed neither branch runs, so further calls just return the state until take()
// resets it.
HttpRequestParser::State HttpRequestParser::advance()
{
    // parseHead() returns false both for an incomplete head and for a bad one; m_state tells them
    // apart. A parsed head falls through to the body in the same call, so a request without a body
    // completes at once.
    if (m_state == State::Head && !parseHead())
        return m_state;
    if (m_state == State::Body) {
        if (m_chunked) {
            if (!parseChunked())
                return m_state;
        } else {
            // With 10 bytes due and 4 buffered, 4 are taken and 6 stay due. The minimum also keeps
            // the start of a following request out of this body.
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
            m_request.body.append(m_buffer.constData(), take);
            consume(take);
            m_remaining -= take;
            if (m_remaining > 0)
                return m_state;
        }
        m_state = State::Complete;
    }
    return m_state;
}

RecordedRequest HttpRequestParser::take()
{
    RecordedRequest request = std::move(m_request);
    // Assigning a fresh request clears what a move leaves behind, such as the connection index,
    // which goes back to -1. m_buffer is left alone because it may already hold the next request.
    m_request = {};
    m_state = State::Head;
    m_chunked = false;
    m_chunkState = ChunkState::Size;
    m_remaining = 0;
    return request;
}

QByteArray HttpRequestParser::takeBuffered()
{
    return std::exchange(m_buffer, {});
}

// Leaves the state at Head while the head is incomplete; false unless the head parsed.
bool HttpRequestParser::parseHead()
{
    // Clients may send stray line breaks between requests.
    qsizetype skip = 0;
    while (skip < m_buffer.size() && (m_buffer.at(skip) == '\r' || m_buffer.at(skip) == '\n'))
        ++skip;
    // Removed directly rather than through consume(), so these bytes do not show up in the
    // request's raw record.
    m_buffer.remove(0, skip);

    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > MaxHeadBytes)
            fail("request head too long");
        return false;
    }
    // `head` and `requestLine` point into m_buffer, so everything needed from them has to be
    // copied out before consume() below changes the buffer.
    const QByteArrayView head(m_buffer.constData(), end);
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArrayView requestLine = lineEnd < 0 ? head : head.first(lineEnd);
    // Exactly one space may separate the words: a doubled space produces an empty fourth word and
    // fails the count.
    const QList<QByteArray> words = requestLine.toByteArray().split(' ');
    if (words.size() != 3 || words[0].isEmpty() || words[1].isEmpty() || !words[2].startsWith("HTTP/")) {
        fail("malformed request line");
        return false;
    }
    m_request.method = words[0];
    m_request.target = words[1];
    m_request.version = words[2];
    if (lineEnd >= 0 && !parseFields(head.sliced(lineEnd + 2), m_request.headers)) {
        fail("malformed header field");
        return false;
    }

    // An absolute-form target (as sent to proxies) still routes on its path.
    QByteArray target = m_request.target;
    if (const qsizetype scheme = target.indexOf("://"); scheme > 0 && !target.startsWith('/')) {
        const qsizetype slash = target.indexOf('/', scheme + 3);
        target = slash < 0 ? QByteArrayLiteral("/") : target.sliced(slash);
    }
    // The fragment is cut before the query is split off, or it would end up in the last query
    // value.
    if (const qsizetype hash = target.indexOf('#'); hash >= 0)
        target.truncate(hash);
    const qsizetype question = target.indexOf('?');
    m_request.path = question < 0 ? target : target.first(question);
    if (question >= 0)
        m_request.query = QUrlQuery(QString::fromUtf8(target.sliced(question + 1)));

    consume(end + 4);

    // Chunked framing wins over Content-Length when both are present. With neither, m_remaining
    // keeps the 0 it starts with, which means an empty body.
    if (m_request.headerHasToken("Transfer-Encoding", "chunked")) {
        m_chunked = true;
    } else if (const QByteArray length = m_request.header("Content-Length"); !length.isNull()) {
        // A field that is present but empty is not null, so it gets here and fails the conversion
        // instead of counting as absent.
        bool ok = false;
        m_remaining = length.toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            fail("bad Content-Length");
            return false;
        }
    }
    m_state = State::Body;
    return true;
}

// False while more bytes are needed (or on failure).
bool HttpRequestParser::parseChunked()
{
    // Runs from state to state until bytes run out; m_chunkState and m_remaining hold the position
    // between calls. For "4\r\nWiki\r\n0\r\n\r\n" it reads size 4, appends "Wiki", checks the line
    // break, reads size 0 and ends in Trailer.
    while (true) {
        switch (m_chunkState) {
        case ChunkState::Size: {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0) {
                if (m_buffer.size() > MaxHeadBytes)
                    fail("chunk size line too long");
                return false;
            }
            QByteArray sizeText = m_buffer.first(eol);
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
                sizeText.truncate(semicolon); // chunk extensions carry nothing we need
            bool ok = false;
            // Sizes are hexadecimal, so "1a" means 26 bytes. The conversion accepts a minus sign,
            // hence the check for negatives.
            m_remaining = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || m_remaining < 0) {
                fail("bad chunk size");
                return false;
            }
            consume(eol + 2);
            m_chunkState = m_remaining == 0 ? ChunkState::Trailer : ChunkState::Data;
            break;
        }
        case ChunkState::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
            m_request.body.append(m_buffer.constData(), take);
            consume(take);
            m_remaining -= take;
            if (m_remaining > 0)
                return false;
            m_chunkState = ChunkState::DataEnd;
            break;
        }
        case ChunkState::DataEnd:
            // Waits for both bytes, since a lone '\r' is a line break cut in half and not yet an
            // error.
            if (m_buffer.size() < 2)
                return false;
            if (!m_buffer.startsWith("\r\n")) {
                fail("chunk not followed by CRLF");
                return false;
            }
            consume(2);
            m_chunkState = ChunkState::Size;
            break;
        case ChunkState::Trailer: {
            // Without trailer fields a single line break follows the zero chunk, so the blank-line
            // search below would not find its end.
            if (m_buffer.startsWith("\r\n")) {
                consume(2);
                return true;
            }
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            if (!parseFields(QByteArrayView(m_buffer).first(end), m_request.trailers)) {
                fail("malformed trailer");
                return false;
            }
            consume(end + 4);
            return true;
        }
        }
    }
}

HttpRequestParser::State HttpRequestParser::fail(QByteArray reason)
{
    m_error = std::move(reason);
    m_state = State::Failed;
    return m_state;
}

// Takes bytes from the front of the buffer and adds them to `raw` in wire order, framing included.
// Callers copy what they need first.
void HttpRequestParser::consume(qsizetype count)
{
    m_request.raw.append(m_buffer.constData(), count);
    m_buffer.remove(0, count);
}

} // namespace detail

} // namespace velmora::test

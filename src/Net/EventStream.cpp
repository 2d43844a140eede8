/*
 * Sends an HTTP request and hands on its answer while the body is still arriving. open() waits for
 * the head; then readLines() pushes the bytes through the line splitter, and readAnswer() and
 * readBodyLines() build on it, while readBody() takes the bytes unsplit. All of them drain the
 * same reply and add to one byte count, so what one has read is gone for the next. A watchdog
 * aborts a silent reply, which throwIfFailed() reports as a time-out. EventStreamEventReader
 * stands apart and assembles events from lines given to it.
 */
#include "Net/EventStream.h"

#include "Config/ConfigSelection.h"
#include "Net/DomainError.h"
#include "Net/HttpExchange.h"
#include "Net/LLMError.h"
#include "Platform/Async/NetworkAwait.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <cstring>

using namespace Qt::StringLiterals;

namespace velmora {

EventStreamLineSplitter::EventStreamLineSplitter(qsizetype maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{ }

const char *EventStreamLineTooLong::what() const noexcept
{
    return "event stream line too long";
}

// Calls onLine for each complete line, without its break, and keeps the unfinished rest for the
// next call: "data: a\r\nda" hands on "data: a" and keeps "da". False means onLine asked to stop;
// the bytes after that line are then not kept. The view given to onLine holds only during the
// call.
bool EventStreamLineSplitter::feed(QByteArrayView bytes, const std::function<bool(QByteArrayView)> &onLine)
{
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    // The last chunk ended in CR, so a LF opening this one belongs to the same break and must not
    // produce an empty line. An empty chunk leaves the question open.
    if (m_skipLineFeed && at != end) {
        if (*at == '\n')
            ++at;
        m_skipLineFeed = false;
    }
    while (at != end) {
        // The next break: LF or CR, whichever comes first.
        const char *lf = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        // The search for CR stops at the LF, so a CR found here is the earlier break.
        const char *cr = static_cast<const char *>(std::memchr(at, '\r', size_t((lf ? lf : end) - at)));
        const char *brk = cr ? cr : lf;
        if (!brk) {
            // Counts the kept part as well, so a line without a break cannot grow past the limit
            // over many chunks.
            if (m_pending.size() + (end - at) > m_maxLineBytes)
                throw EventStreamLineTooLong();
            m_pending.append(at, end - at);
            return true;
        }
        const qsizetype length = brk - at;
        if (m_pending.size() + length > m_maxLineBytes)
            throw EventStreamLineTooLong();
        bool more;
        if (m_pending.isEmpty()) {
            more = onLine(QByteArrayView(at, length));
        } else {
            m_pending.append(at, length);
            // The buffer is emptied before the callback runs, so a throw from it leaves no old
            // bytes to be joined to a later line.
            const QByteArray line = std::move(m_pending);
            m_pending = QByteArray();
            more = onLine(line);
        }
        at = brk + 1;
        if (*brk == '\r') {
            if (at == end)
                m_skipLineFeed = true;
            else if (*at == '\n')
                ++at;
        }
        if (!more)
            return false;
    }
    return true;
}

std::optional<QByteArray> EventStreamLineSplitter::finish()
{
    if (m_pending.isEmpty())
        return std::nullopt;
    QByteArray line = std::move(m_pending);
    m_pending = QByteArray();
    return line;
}

EventStreamEventReader::EventStreamEventReader(qsizetype maxDataBytes)
    : m_maxDataBytes(maxDataBytes)
{ }

// Returns an event only at the empty line that closes it: "event: x", "data: a", "data: b" and an
// empty line give type "x" and data "a\nb".
std::optional<EventStreamEvent> EventStreamEventReader::line(QByteArrayView line)
{
    if (line.isEmpty()) {
        // Without a data field there is no event; the type is cleared so that it does not pass to
        // the next one.
        if (!m_hasData) {
            m_type.clear();
            return std::nullopt;
        }
        // The id is copied rather than moved: it stays in force for later events until another id
        // field replaces it.
        EventStreamEvent event { std::move(m_type), std::move(m_data), m_id };
        m_type = QByteArray();
        m_data = QByteArray();
        m_hasData = false;
        return event;
    }
    if (line.front() == ':')
        return std::nullopt;
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView field = colon < 0 ? line : line.first(colon);
    // A line without a colon is a field name with an empty value. Only one space is dropped, so
    // "data:  x" keeps a leading space.
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);
    if (field == "data") {
        // The joining line feed counts too: "ab" held and "cd" added make 5. The flag decides, not
        // the size, since an empty data line is data as well.
        const qsizetype grown = m_data.size() + (m_hasData ? 1 : 0) + value.size();
        if (grown > m_maxDataBytes)
            throw EventStreamLineTooLong();
        if (m_hasData)
            m_data.append('\n');
        m_data.append(value);
        m_hasData = true;
    } else if (field == "event") {
        m_type = value.toByteArray();
    } else if (field == "id" && !value.contains('\0')) {
        m_id = value.toByteArray();
    }
    return std::nullopt;
}

namespace EventStream {

// False also for a manager on some third thread, and when there is no application object.
bool mustHopTo(const QNetworkAccessManager &network)
{
    const QCoreApplication *application = QCoreApplication::instance();
    return network.thread() != QThread::currentThread() && application && network.thread() == application->thread();
}

// Looser than the event reader: "  data:  x " gives "x". A bare "data:" gives an empty payload,
// any other field nothing. The result points into the caller's bytes.
std::optional<QByteArrayView> dataPayload(QByteArrayView line)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isBlank(line[start]))
        ++start;
    while (end > start && isBlank(line[end - 1]))
        --end;
    QByteArrayView trimmed = line.sliced(start, end - start);
    if (!trimmed.startsWith("data:"))
        return std::nullopt;
    trimmed = trimmed.sliced(5);
    start = 0;
    while (start < trimmed.size() && isBlank(trimmed[start]))
        ++start;
    return trimmed.sliced(start);
}

} // namespace EventStream

namespace {

// Errors of the network layer itself (no connection, time-out, TLS, a cut body); the codes from
// 100 up restate an HTTP status, which the callers read from the response.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && int(error) < 100;
}

} // namespace

// Takes over the reply, which the destructor aborts if unfinished and schedules for deletion. The
// timer is the reply's child.
EventStreamReply::EventStreamReply(QNetworkReply *reply, EventStreamOptions options)
    : m_reply(reply)
    , m_watchdog(new QTimer(reply))
    , m_options(options)
    , m_splitter(options.maxLineBytes)
    , m_timedOut(std::make_shared<bool>(false))
{
    m_watchdog->setSingleShot(true);
    // The flag is set before abort(), which by itself would look like an ordinary cancellation. It
    // is shared, so this slot needs no pointer to the EventStreamReply.
    QObject::connect(m_watchdog, &QTimer::timeout, reply, [reply, timedOut = m_timedOut]() {
        *timedOut = true;
        reply->abort();
    });
    // Any byte that arrives is activity; the watchdog counts silence, not the whole answer.
    QObject::connect(reply, &QIODevice::readyRead, m_watchdog, [this]() { armWatchdog(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, m_watchdog, [this]() { armWatchdog(); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, m_watchdog, [this]() { armWatchdog(); });
    armWatchdog();
}

EventStreamReply::~EventStreamReply()
{
    // The slots tied to the watchdog capture this object, so they are cut off before abort() can
    // emit signals.
    m_watchdog->stop();
    QObject::disconnect(m_reply, nullptr, m_watchdog, nullptr);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
}

void EventStreamReply::armWatchdog()
{
    // A timeout of zero or less turns the watchdog off. Starting a running timer begins its full
    // span again.
    if (m_options.inactivityTimeout.count() > 0 && !m_reply->isFinished())
        m_watchdog->start(m_options.inactivityTimeout);
}

void EventStreamReply::throwIfFailed() const
{
    if (*m_timedOut)
        throw URLTransportError(int(QNetworkReply::TimeoutError), u"The request timed out."_s);
    if (m_reply->isFinished() && isTransportError(m_reply->error()))
        throw URLTransportError(int(m_reply->error()), Http::sanitizedErrorString(*m_reply));
}

QCoro::Task<std::unique_ptr<EventStreamReply>> EventStreamReply::open(TaskContext context,
    QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
    EventStreamOptions options)
{
    context.checkCancellation();
    // A redirect comes back as a plain 3xx answer for the caller to judge.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *raw
        = verb == "GET" && body.isEmpty() ? network.get(request) : network.sendCustomRequest(request, verb, body);
    // Owned before the first suspension, so a cancellation or error below still aborts and
    // releases the reply.
    std::unique_ptr<EventStreamReply> reply(new EventStreamReply(raw, options));
    // The head has come once the body starts or the reply ends.
    if (options.opensAtHead)
        co_await async::awaitHead(context, raw);
    else
        co_await async::awaitReadable(context, raw);
    context.checkCancellation();
    // With a status the server has answered, and even a failing one is left to the caller; without
    // one, a transport error is thrown here.
    if (!reply->status())
        reply->throwIfFailed();
    co_return reply;
}

std::optional<int> EventStreamReply::status() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool EventStreamReply::isSuccess() const
{
    const std::optional<int> code = status();
    return code && *code >= 200 && *code <= 299;
}

QByteArray EventStreamReply::header(const QByteArray &name) const
{
    return m_reply->rawHeader(name);
}

// Gives true when onLine stopped the reading and false when the body ended by itself. Transport
// errors, exceeded limits, cancellation and whatever onLine throws come out as exceptions.
QCoro::Task<bool> EventStreamReply::readLines(TaskContext context, std::function<bool(QByteArrayView)> onLine)
{
    // Lines are handed on from the reply's readyRead itself, as each piece of the body arrives:
    // a resumed coroutine would wait behind every piece already queued on this thread, so under a
    // fast stream the first line would only come out once the whole burst had been queued.
    struct Pump
    {
        bool stopped = false;
        // Keeps a readyRead that arrives while a line is being handled from entering the splitter
        // again.
        bool draining = false;
        std::exception_ptr error;
    };
    auto pump = std::make_shared<Pump>();
    const auto drain = [this, pump, &onLine]() {
        if (pump->stopped || pump->error || pump->draining)
            return;
        pump->draining = true;
        try {
            char buffer[16 * 1024];
            while (m_reply->bytesAvailable() > 0) {
                const qint64 got = m_reply->read(buffer, sizeof buffer);
                if (got <= 0)
                    break;
                m_bytesRead += got;
                if (m_bytesRead > m_options.maxStreamBytes)
                    throw EventStreamLineTooLong();
                if (!m_splitter.feed(QByteArrayView(buffer, got), onLine)) {
                    pump->stopped = true;
                    break;
                }
            }
        } catch (...) {
            // Nothing may leave a slot: the reading task rethrows it.
            pump->error = std::current_exception();
        }
        pump->draining = false;
    };
    // Disconnects on every way out, exceptions included, because the slot refers to onLine in this
    // coroutine's frame.
    struct Disconnect
    {
        QMetaObject::Connection connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } connected { QObject::connect(m_reply, &QIODevice::readyRead, m_watchdog, drain) };

    // Bytes that arrived before the connection was made may bring no further signal.
    drain();
    while (true) {
        if (pump->error)
            std::rethrow_exception(pump->error);
        if (pump->stopped)
            co_return true;
        if (m_reply->isFinished() && m_reply->bytesAvailable() == 0) {
            // Checked before the unfinished last line goes out, so the tail of a broken transfer
            // is not passed on as a whole line.
            throwIfFailed();
            if (const std::optional<QByteArray> last = m_splitter.finish()) {
                if (!onLine(*last))
                    co_return true;
            }
            co_return false;
        }
        co_await async::awaitReadable(context, m_reply);
        context.checkCancellation();
        drain();
    }
}

// The answer counts as complete only once onPayload returns false. A body that ends before that,
// or passes a size limit, becomes a bad response naming `source`; transport errors and
// cancellation pass through unchanged.
QCoro::Task<void> EventStreamReply::readAnswer(
    TaskContext context, QString source, std::function<bool(QByteArrayView)> onPayload)
{
    bool complete = false;
    const auto onLine = [&](QByteArrayView line) {
        const std::optional<QByteArrayView> payload = EventStream::dataPayload(line);
        if (!payload || onPayload(*payload))
            return true;
        complete = true;
        return false;
    };
    try {
        co_await readLines(context, onLine);
    } catch (const EventStreamLineTooLong &) {
        throw LLMError::badResponse(source);
    }
    if (!complete)
        throw LLMError::badResponse(source);
}

// Rebuilds the body with a single LF after each line, the last one included. Passing a limit is no
// error here: the lines gathered so far are returned. With maxBodyBytes 10, "abcd" and "efgh" fill
// it exactly, and one more line, even an empty one, ends the reading.
QCoro::Task<QByteArray> EventStreamReply::readBodyLines(TaskContext context)
{
    QByteArray body;
    bool full = false;
    const auto collect = [&](QByteArrayView line) {
        if (body.size() + line.size() + 1 > m_options.maxBodyBytes) {
            full = true;
            return false;
        }
        body.append(line);
        body.append('\n');
        return true;
    };
    try {
        co_await readLines(context, collect);
    } catch (const EventStreamLineTooLong &) {
        full = true;
    }
    Q_UNUSED(full)
    co_return body;
}

// Returns the bytes unchanged. Its bound is maxStreamBytes, and unlike readBodyLines() it throws
// when that is passed, before reading the excess.
QCoro::Task<QByteArray> EventStreamReply::readBody(TaskContext context)
{
    QByteArray body;
    while (true) {
        const qint64 available = m_reply->bytesAvailable();
        if (available > 0) {
            m_bytesRead += available;
            if (m_bytesRead > m_options.maxStreamBytes)
                throw EventStreamLineTooLong();
            body.append(m_reply->read(available));
        }
        if (m_reply->isFinished() && m_reply->bytesAvailable() == 0) {
            throwIfFailed();
            co_return body;
        }
        co_await async::awaitReadable(context, m_reply);
        context.checkCancellation();
    }
}

} // namespace velmora

/*
 * Speaks the client side of MCP, JSON-RPC over HTTP: it connects, sends requests and returns their
 * results. connect agrees on a protocol version and session and falls back to the older HTTP+SSE
 * transport when the POST is refused; request, listTools and callTool work only after that. On the
 * current transport an answer comes in the POST's own reply, on the older one through a stream
 * whose reader, pumpStream, stores it in m_legacyAnswers and wakes the waiters with a signal.
 * Stream readers and background notices run in m_scope, which disconnect and the destructor close.
 */
#include "MCP/Client/MCPClient.h"

#include "Net/DomainError.h"
#include "Net/EventStream.h"
#include "Net/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr QByteArrayView sessionHeader = "Mcp-Session-Id";
constexpr QByteArrayView versionHeader = "MCP-Protocol-Version";
const QString foreignEndpoint = QStringLiteral("Endpoint of another origin");

// "0.5 s", "120 s".
QString secondsText(std::chrono::milliseconds wait)
{
    // Four significant digits without trailing zeros, so 1500 ms reads "1.5 s".
    return QString::number(double(wait.count()) / 1000.0, 'g', 4) + u" s"_s;
}

// The transport's texts for the statuses it explains itself; the connect's failure handling
// keys on them.
MCPClientError statusError(int status, bool carriedSession)
{
    switch (status) {
    case 400:
        return MCPClientError::internal(u"Bad request"_s);
    case 401:
        return MCPClientError::internal(u"Authentication required"_s);
    case 403:
        return MCPClientError::internal(MCPClientError::accessForbiddenDetail);
    case 404:
        // The protocol's sign that the server no longer knows the session.
        return MCPClientError::internal(carriedSession ? u"Session expired"_s : u"Endpoint not found"_s);
    case 405:
        return MCPClientError::internal(u"Method not allowed"_s);
    case 408:
        return MCPClientError::internal(u"Request timeout"_s);
    case 429:
        return MCPClientError::internal(u"Too many requests"_s);
    default:
        break;
    }
    // A 503 gives "Server error (HTTP 503)"; a status without a text of its own, such as 302,
    // falls through to the line below.
    if (status >= 500 && status <= 599)
        return MCPClientError::internal(u"Server error (HTTP %1)"_s.arg(status));
    return MCPClientError::internal(u"Unexpected HTTP status %1"_s.arg(status));
}

MCPClientError tooLarge()
{
    return MCPClientError::internal(u"Response too large"_s);
}

MCPClientError invalidResponse()
{
    return MCPClientError::internal(MCPClientError::invalidResponseDetail);
}

QByteArray mediaType(const EventStreamReply &reply)
{
    // Drops parameters and case, so "Application/JSON; charset=utf-8" compares equal to
    // "application/json". A missing header gives an empty type, which matches neither kind of
    // answer.
    QByteArray type = reply.header("Content-Type");
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    return type.trimmed().toLower();
}

// The request id a message names: an integer, also when written with a fraction or an exponent
// ("1.0", "1e0") as some servers' JSON writers do; none for a string or a number with a fraction.
std::optional<qint64> requestID(const MCPValue &id)
{
    if (const std::optional<qint64> integer = id.toInteger())
        return integer;
    const std::optional<double> number = id.toNumber();
    // Beyond 2^53 a double no longer tells neighbouring integers apart.
    constexpr double exact = 9007199254740992.0;
    // The comparison with the truncated value rejects 1.5 and also NaN, which equals nothing;
    // infinity passes it but fails the size limit. The cast below therefore stays in range.
    if (!number || std::trunc(*number) != *number || std::abs(*number) > exact)
        return std::nullopt;
    return qint64(*number);
}

bool isAnswerTo(const MCPValue &message, qint64 id)
{
    // A message with a method is a request from the server. Its id comes from the server's own
    // numbering and may equal one of ours, so it must not pass for an answer.
    const std::optional<MCPValue> messageID = message.member(u"id"_s);
    return messageID && requestID(*messageID) == id && !message.member(u"method"_s);
}

// The result of an answer, or its error thrown.
MCPValue resultOf(const MCPValue &answer)
{
    // An error wins over a result in the same message. A missing or non-integer code becomes 0 and
    // a missing message an empty text, for which MCPClientError::server writes its own wording.
    if (const std::optional<MCPValue> error = answer.member(u"error"_s)) {
        if (!error->isObject())
            throw invalidResponse();
        const qint64 code = error->member(u"code"_s).value_or(MCPValue()).toInteger().value_or(0);
        const QString message = error->member(u"message"_s).value_or(MCPValue()).toString().value_or(QString());
        throw MCPClientError::server(code, Http::boundedMessage(message));
    }
    const std::optional<MCPValue> result = answer.member(u"result"_s);
    if (!result)
        throw invalidResponse();
    return *result;
}

QByteArray message(const QString &method, const MCPValue &params, std::optional<qint64> id)
{
    MCPValue object = MCPValue::object();
    object.insert(u"jsonrpc"_s, u"2.0"_s);
    // A message without an id is a notification and gets no answer. Null params are left out
    // altogether, while an empty object is sent as it is.
    if (id)
        object.insert(u"id"_s, *id);
    object.insert(u"method"_s, method);
    if (!params.isNull())
        object.insert(u"params"_s, params);
    return object.toJson();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // An https URL without a port equals one that names 443, because the default is filled in on
    // both sides before comparing.
    const auto defaultPort = [](const QUrl &url) { return url.scheme() == u"https"_s ? 443 : 80; };
    return a.scheme().toLower() == b.scheme().toLower() && a.host().toLower() == b.host().toLower()
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

} // namespace

const QStringList &MCPClient::supportedProtocolVersions()
{
    // The first entry is the version initialize offers; the server may answer with any version in
    // the list.
    static const QStringList versions { protocolVersion, u"2025-03-26"_s, u"2024-11-05"_s };
    return versions;
}

// The text is what the error shows to a reader, while the detail is the bare phrase that code
// compares, as initialize does to recognise a refused POST.
MCPClientError::MCPClientError(Kind kind, QString detail, std::optional<qint64> code, QString text)
    : Error(std::move(text))
    , m_kind(kind)
    , m_detail(std::move(detail))
    , m_code(code)
{ }

MCPClientError MCPClientError::internal(const QString &detail)
{
    return MCPClientError(Kind::internal, detail, std::nullopt, u"Internal error: "_s + detail);
}

MCPClientError MCPClientError::server(qint64 code, const QString &message)
{
    // An empty message with code -32000 gives the text "Server error -32000"; the detail stays
    // empty.
    return MCPClientError(Kind::server, message, code, message.isEmpty() ? u"Server error %1"_s.arg(code) : message);
}

std::optional<MCPToolCallResult> MCPToolCallResult::fromResult(const MCPValue &result)
{
    if (!result.isObject())
        return std::nullopt;
    MCPToolCallResult call;
    // A result without content is valid and leaves the list empty; content that is not an array
    // makes the whole result invalid.
    if (const std::optional<MCPValue> content = result.member(u"content"_s)) {
        if (!content->isArray())
            return std::nullopt;
        static const QList<std::pair<QString, MCPContentBlock::Kind>> kinds {
            { u"text"_s, MCPContentBlock::Kind::text },
            { u"image"_s, MCPContentBlock::Kind::image },
            { u"audio"_s, MCPContentBlock::Kind::audio },
            { u"resource"_s, MCPContentBlock::Kind::resource },
            { u"resource_link"_s, MCPContentBlock::Kind::resourceLink },
        };
        for (const MCPValue &element : content->elements()) {
            MCPContentBlock block;
            block.raw = element;
            const QString type = element.member(u"type"_s).value_or(MCPValue()).toString().value_or(QString());
            // A block of an unlisted type is kept with its default kind and its raw value, so a
            // new kind of content does not fail the call.
            for (const auto &[name, kind] : kinds) {
                if (name == type)
                    block.kind = kind;
            }
            if (block.kind == MCPContentBlock::Kind::text) {
                // A text block must carry a string. One without it refuses the whole result, not
                // just the block.
                const std::optional<QString> text = element.member(u"text"_s).value_or(MCPValue()).toString();
                if (!text)
                    return std::nullopt;
                block.text = *text;
            }
            call.content.append(std::move(block));
        }
    }
    if (const std::optional<MCPValue> structured = result.member(u"structuredContent"_s);
        structured && !structured->isNull())
        call.structuredContent = *structured;
    // Null counts as absent here, as it does for the structured content. The inner test asks
    // whether the value is a boolean at all, not whether it is true: false is accepted, while the
    // string "true" refuses the result.
    if (const std::optional<MCPValue> isError = result.member(u"isError"_s); isError && !isError->isNull()) {
        if (!isError->toBool())
            return std::nullopt;
        call.isError = isError->toBool();
    }
    if (const std::optional<MCPValue> meta = result.member(u"_meta"_s))
        call.meta = *meta;
    return call;
}

MCPClient::MCPClient(QNetworkAccessManager &network, QUrl endpoint, MCPClientOptions options, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_endpoint(std::move(endpoint))
    , m_options(std::move(options))
    , m_scope(std::make_unique<TaskScope>())
{ }

MCPClient::~MCPClient()
{
    // The tasks in the scope capture this client by pointer, so the scope is closed first, while
    // the members they use still exist.
    m_scope->close();
}

QNetworkRequest MCPClient::makeRequest(const QUrl &url, bool eventStreamOnly) const
{
    QNetworkRequest request(url);
    if (eventStreamOnly) {
        request.setRawHeader("Accept", "text/event-stream");
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json, text/event-stream");
    }
    // Both headers depend on how far the connect has come: the first initialize POST carries
    // neither, and the notification that follows its answer carries the version and, if the server
    // gave one, the session id.
    if (!m_sessionID.isEmpty())
        request.setRawHeader(sessionHeader.toByteArray(), m_sessionID);
    if (m_initialized)
        request.setRawHeader(versionHeader.toByteArray(), m_protocolVersion);
    if (m_options.authorizer) {
        if (const std::optional<QString> authorization = m_options.authorizer->authorizationHeader(url))
            request.setRawHeader("Authorization", authorization->toUtf8());
    }
    // Runs last, so it sees the finished request and can replace any header set above.
    if (m_options.requestModifier)
        return m_options.requestModifier(std::move(request));
    return request;
}

MCPSetUpTimeLimitError::MCPSetUpTimeLimitError()
    : Error(u"The server did not finish setting up the connection in time. Try connecting again."_s)
{ }

template<typename T, typename Step> QCoro::Task<T> MCPClient::boundedBySetUp(TaskContext context, Step step)
{
    // A copy of the pointer, because finishSetUp may reset m_setUp while the step is suspended and
    // the deadline is still needed after it.
    const std::shared_ptr<PausableDeadline> deadline = m_setUp;
    const PausableDeadline::Step bounded = deadline->step(context);
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await step(bounded.context);
            co_return;
        } else {
            co_return co_await step(bounded.context);
        }
    } catch (...) {
        // Kept and rethrown below, so that every way the step can fail passes the same test. A
        // step that succeeds returns before that test, and a caller that was itself cancelled gets
        // the step's own exception and not the time limit.
        failure = std::current_exception();
    }
    // The limit, not how the step happened to end when it was cut off, is the failure.
    if (deadline->hasPassed() && !context.isCancelled())
        throw MCPSetUpTimeLimitError();
    std::rethrow_exception(failure);
}

QCoro::Task<void> MCPClient::connect(TaskContext context)
{
    // The deadline stays in place after connect returns: later requests, such as the first tool
    // listing, use up the same limit until finishSetUp is called.
    m_setUp = m_options.setUpDeadline ? m_options.setUpDeadline
                                      : std::make_shared<PausableDeadline>(m_options.setUpTimeLimit);
    co_await boundedBySetUp<void>(context, [this](TaskContext bounded) { return initialize(bounded); });
}

void MCPClient::finishSetUp()
{
    // Does nothing when no set-up is running, so it may be called twice. From here on request no
    // longer applies the set-up limit.
    if (m_setUp)
        m_setUp->finish();
    m_setUp.reset();
}

QCoro::Task<void> MCPClient::initialize(TaskContext context)
{
    MCPValue clientInfo = MCPValue::object();
    clientInfo.insert(u"name"_s, m_options.name);
    clientInfo.insert(u"version"_s, m_options.version);
    MCPValue params = MCPValue::object();
    params.insert(u"protocolVersion"_s, protocolVersion);
    params.insert(u"capabilities"_s, MCPValue::object());
    params.insert(u"clientInfo"_s, clientInfo);

    // Both transports use this id and body, so a fallback repeats exactly the same message.
    const qint64 id = ++m_nextID;
    const QByteArray body = message(u"initialize"_s, params, id);
    MCPValue result;
    std::optional<MCPClientError> refusal;
    try {
        result = co_await postRequest(context, id, body);
    } catch (const MCPClientError &error) {
        // Only 400, 404 and 405 lead to the older transport, and only if the options allow it.
        // Other failures, such as 401 or 500, end the connect unchanged.
        const bool refused = m_options.allowsLegacyEventStream && error.kind() == MCPClientError::Kind::internal
            && (error.detail() == u"Bad request"_s || error.detail() == u"Endpoint not found"_s
                || error.detail() == u"Method not allowed"_s);
        if (!refused)
            throw;
        // The fallback has to await, which C++ does not allow inside a handler, so the error is
        // kept and dealt with after it.
        refusal = error;
    }
    if (refusal) {
        // A server of the older HTTP+SSE transport refuses the POST: its stream names where to post.
        // When no such stream answers either, the POST's own refusal is the failure.
        m_sessionID.clear();
        // Set before the stream opens, because handleMessage stores answers only in this mode and
        // the stream's reader may start delivering at once. Each failure below takes it back.
        m_legacy = true;
        try {
            co_await openLegacyStream(context);
        } catch (const MCPClientError &error) {
            m_legacy = false;
            if (error.detail() == foreignEndpoint)
                throw;
            // The error for a foreign endpoint is passed on as it is, since it says more than the
            // POST's refusal would.
            throw *refusal;
        } catch (const URLTransportError &) {
            m_legacy = false;
            throw *refusal;
        } catch (...) {
            m_legacy = false;
            throw;
        }
        result = co_await legacyRequest(context, id, body);
    }
    if (!result.isObject())
        throw invalidResponse();
    // The server may answer with an older version it prefers; one this client does not speak ends
    // the connect, and the agreed one goes into every later request's header.
    const QString agreed = result.member(u"protocolVersion"_s).value_or(MCPValue()).toString().value_or(QString());
    if (!supportedProtocolVersions().contains(agreed))
        throw MCPClientError::internal(u"Unsupported protocol version"_s);
    m_protocolVersion = agreed.toLatin1();
    m_serverInfo = result.member(u"serverInfo"_s).value_or(MCPValue());
    m_serverCapabilities = result.member(u"capabilities"_s).value_or(MCPValue());
    // Set before the notification, so that this already carries the agreed version in its header
    // and postRequest stops taking session ids from replies.
    m_initialized = true;
    co_await notify(context, u"notifications/initialized"_s, MCPValue());
    // request refuses to run until here, so nothing goes out ahead of the initialized
    // notification. notify does not test this flag.
    m_connected = true;
    if (m_options.streaming && !m_legacy)
        co_await openEventStream(context);
}

QCoro::Task<void> MCPClient::disconnect(TaskContext context)
{
    // Read before the flags change. Only a session of the current transport is ended with a
    // DELETE.
    const bool hadSession = m_connected && !m_legacy && !m_sessionID.isEmpty();
    m_connected = false;
    m_eventStreamOpen = false;
    m_legacyStreamOpen = false;
    // Closed and replaced: the old scope's stream readers end, and the client has a fresh scope
    // for the tasks of a later connect.
    m_scope->close();
    m_scope = std::make_unique<TaskScope>();
    if (hadSession) {
        try {
            EventStreamOptions options;
            options.inactivityTimeout = std::chrono::seconds(5);
            auto reply = co_await EventStreamReply::open(
                context, m_network, makeRequest(m_endpoint, false), "DELETE", {}, options);
            Q_UNUSED(reply)
        } catch (const Error &) {
            // The server forgets idle sessions on its own.
        }
    }
    // Cleared only after the DELETE, whose headers makeRequest builds from these members.
    m_sessionID.clear();
    m_protocolVersion.clear();
    m_initialized = false;
}

QCoro::Task<MCPValue> MCPClient::request(
    TaskContext context, QString method, MCPValue params, std::optional<qint64> id, qint64 *answerBytes)
{
    context.checkCancellation();
    if (!m_connected)
        throw MCPClientError::internal(u"Client not connected"_s);
    // callTool passes an id it drew beforehand, so that it can name it in a cancellation; other
    // requests draw the next one here.
    const qint64 requestID = id ? *id : ++m_nextID;
    const QByteArray body = message(method, params, requestID);
    // During set-up the step runs under the shared limit. Either way answerBytes is written while
    // the request is suspended, so it must stay valid until the task ends.
    if (m_setUp) {
        co_return co_await boundedBySetUp<MCPValue>(context, [this, requestID, body, answerBytes](TaskContext bounded) {
            return m_legacy ? legacyRequest(bounded, requestID, body, answerBytes)
                            : postRequest(bounded, requestID, body, answerBytes);
        });
    }
    if (m_legacy)
        co_return co_await legacyRequest(context, requestID, body, answerBytes);
    co_return co_await postRequest(context, requestID, body, answerBytes);
}

QCoro::Task<MCPValue> MCPClient::postRequest(TaskContext context, qint64 id, QByteArray body, qint64 *answerBytes)
{
    EventStreamOptions options;
    options.inactivityTimeout = m_options.requestInactivityTimeout;
    options.maxLineBytes = maxEventBytes;
    options.maxStreamBytes = maxAnswerBytes;
    // Read before the POST, since the reply may set the session id. It decides whether a 404 means
    // an expired session or a wrong endpoint.
    const bool carriedSession = !m_sessionID.isEmpty();
    std::unique_ptr<EventStreamReply> reply = co_await openAuthorizedPost(context, m_endpoint, body, options);
    if (!reply->status())
        throw invalidResponse();
    if (!reply->isSuccess())
        throw statusError(*reply->status(), carriedSession);
    // Only the reply to initialize may set the session. An empty id passes the character test as
    // well and means no session, so makeRequest leaves the header out.
    if (!m_initialized) {
        const QByteArray session = reply->header(sessionHeader.toByteArray());
        // Visible ASCII only, as the protocol requires: the id goes back out in a header.
        const bool visible
            = std::all_of(session.cbegin(), session.cend(), [](char c) { return c >= 0x21 && c <= 0x7e; });
        if (visible)
            m_sessionID = session;
    }

    std::optional<MCPValue> answer;
    const QByteArray type = mediaType(*reply);
    try {
        if (type == "text/event-stream") {
            EventStreamEventReader events(maxEventBytes);
            // Returning true reads on, false stops. Events of another type and data that is not a
            // JSON object are skipped, and other messages sent ahead of the answer are handled on
            // the way.
            co_await reply->readLines(context, [&](QByteArrayView line) {
                const std::optional<EventStreamEvent> event = events.line(line);
                if (!event || (!event->type.isEmpty() && event->type != "message"))
                    return true;
                const std::optional<MCPValue> parsed = MCPValue::parse(event->data);
                if (!parsed || !parsed->isObject())
                    return true;
                if (isAnswerTo(*parsed, id)) {
                    answer = *parsed;
                    return false;
                }
                handleMessage(*parsed);
                return true;
            });
        } else if (type == "application/json") {
            const QByteArray bytes = co_await reply->readBody(context);
            const std::optional<MCPValue> parsed = MCPValue::parse(bytes);
            if (!parsed)
                throw invalidResponse();
            // A reply may be a single message or an array of them. The first match is the answer;
            // the remaining objects are handled like messages from a stream.
            const QList<MCPValue> messages = parsed->isArray() ? parsed->elements() : QList<MCPValue> { *parsed };
            for (const MCPValue &each : messages) {
                if (!answer && isAnswerTo(each, id))
                    answer = each;
                else if (each.isObject())
                    handleMessage(each);
            }
        }
    } catch (const EventStreamLineTooLong &) {
        throw tooLarge();
    }
    // A stream that ended without the answer counts as a closed connection. Any other reply
    // without one, including a successful reply of an unknown media type, is invalid.
    if (!answer)
        throw type == "text/event-stream" ? MCPClientError::internal(MCPClientError::connectionClosedDetail)
                                          : invalidResponse();
    // Also set when the answer is an error, because resultOf throws only afterwards.
    if (answerBytes)
        *answerBytes = reply->bytesRead();
    co_return resultOf(*answer);
}

QCoro::Task<std::unique_ptr<EventStreamReply>> MCPClient::openAuthorizedPost(
    TaskContext context, QUrl url, QByteArray body, EventStreamOptions options)
{
    const std::shared_ptr<OAuthRequestAuthorizer> authorizer = m_options.authorizer;
    int attempts = 0;
    while (true) {
        // Done before every attempt, and the request is built anew each time, so a retry carries
        // the authorization obtained by the sign-in.
        if (authorizer)
            co_await authorizer->prepareAuthorization(context, m_endpoint, &m_network);
        std::unique_ptr<EventStreamReply> reply
            = co_await EventStreamReply::open(context, m_network, makeRequest(url, false), "POST", body, options);
        const std::optional<int> status = reply->status();
        // With a maximum of one attempt there are at most two POSTs: the first refusal leads to a
        // sign-in, the second is returned. Refusals come back as replies, and the callers turn
        // them into errors.
        if (!authorizer || !status || (*status != 401 && *status != 403)
            || attempts >= authorizer->maximumAuthorizationAttempts())
            co_return reply;
        ++attempts;
        OAuthRequestAuthorizer::Headers headers;
        const QByteArray challenge = reply->header("WWW-Authenticate");
        if (!challenge.isEmpty())
            headers.append({ QByteArrayLiteral("WWW-Authenticate"), challenge });
        // The sign-in's own requests count against the set-up's clock; the sign-in stops it only
        // while the person is in the browser.
        const bool signedIn
            = co_await authorizer->handleChallenge(context, *status, headers, m_endpoint, std::nullopt, &m_network);
        // Not signed in again: the refusal stands as it came.
        if (!signedIn)
            co_return reply;
    }
}

QCoro::Task<void> MCPClient::post(TaskContext context, QUrl url, QByteArray body)
{
    EventStreamOptions options;
    options.inactivityTimeout = m_options.requestInactivityTimeout;
    options.maxStreamBytes = maxAnswerBytes;
    const bool carriedSession = !m_sessionID.isEmpty();
    std::unique_ptr<EventStreamReply> reply = co_await openAuthorizedPost(context, url, body, options);
    // Only the status matters: no answer is read from the body, since on the older transport it
    // comes on the stream and a notification has none.
    if (!reply->status())
        throw invalidResponse();
    if (!reply->isSuccess())
        throw statusError(*reply->status(), carriedSession && !m_legacy);
}

QCoro::Task<void> MCPClient::notify(TaskContext context, QString method, MCPValue params)
{
    // Goes out without testing m_connected, which initialize relies on while the connect is still
    // under way.
    co_await post(context, m_legacy ? m_legacyPostURL : m_endpoint, message(method, params, std::nullopt));
}

QCoro::Task<MCPValue> MCPClient::legacyRequest(TaskContext context, qint64 id, QByteArray body, qint64 *answerBytes)
{
    // Only answers a request still waits for are kept: a late one of a cancelled request is dropped.
    m_legacyWaiting.insert(id);
    // Clears both tables however the request ends, by answer, error or cancellation, so a late
    // answer finds no waiting id and is dropped.
    struct Done
    {
        MCPClient *client;
        qint64 id;
        ~Done()
        {
            client->m_legacyWaiting.remove(id);
            client->m_legacyAnswers.remove(id);
        }
    } done { this, id };
    // The id is registered before the POST because the answer can arrive on the stream while the
    // POST is still pending. It then lies ready and the loop below is skipped.
    co_await post(context, m_legacyPostURL, body);
    // The answer comes on the stream; a silent stream fails the request like a silent POST.
    bool timedOut = false;
    QTimer silence;
    silence.setSingleShot(true);
    // Emits the same signal as an arriving answer, so one await covers the answer, the end of the
    // stream, the time limit and cancellation. The timer starts once and other messages do not
    // restart it.
    QObject::connect(&silence, &QTimer::timeout, this, [this, &timedOut] {
        timedOut = true;
        Q_EMIT legacyMessageArrived();
    });
    silence.start(m_options.requestInactivityTimeout);
    // The answer is looked for first, so one that arrived just before the stream closed still
    // counts. The signal goes to all waiting requests, and each must test again whether it was
    // meant.
    while (!m_legacyAnswers.contains(id)) {
        if (!m_legacyStreamOpen)
            throw MCPClientError::internal(MCPClientError::connectionClosedDetail);
        if (timedOut)
            throw URLTransportError(int(QNetworkReply::TimeoutError),
                u"The request timed out: the server took it, but its event stream sent no answer for "_s
                    + secondsText(m_options.requestInactivityTimeout) + u"."_s);
        // Cancellation only wakes the await; the check after it is what throws.
        const CancellationHandler wake = context.onCancel(this, [this] { Q_EMIT legacyMessageArrived(); });
        co_await qCoro(this, &MCPClient::legacyMessageArrived);
        context.checkCancellation();
    }
    const MCPValue answer = m_legacyAnswers.take(id);
    // The stream's event is gone by now: its message as JSON stands for it.
    if (answerBytes)
        *answerBytes = answer.toJson().size();
    co_return resultOf(answer);
}

void MCPClient::cancelAfter(QTimer &deadline, const TaskContext &start)
{
    // Cancels the child context alone, which lets the openers tell a stream that started too late
    // from a cancelled caller. The timer belongs to the opener and goes with it, so it no longer
    // fires once the stream has started.
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, this, [start] { start.cancel(); });
    deadline.start(m_options.eventStreamStartTimeout);
}

QCoro::Task<std::unique_ptr<EventStreamReply>> MCPClient::openStream(TaskContext context)
{
    EventStreamOptions options;
    // A quiet stream is normal between messages: no inactivity limit, only the line cap.
    options.inactivityTimeout = std::chrono::milliseconds(0);
    options.maxLineBytes = maxEventBytes;
    // The total limit for answers would end a long-lived stream after enough messages, so none is
    // set here.
    options.maxStreamBytes = std::numeric_limits<qint64>::max();
    options.opensAtHead = true;
    co_return co_await EventStreamReply::open(context, m_network, makeRequest(m_endpoint, true), "GET", {}, options);
}

QCoro::Task<void> MCPClient::openLegacyStream(TaskContext context)
{
    // The deadline covers the wait for the endpoint event as well as the opening of the stream.
    const TaskContext start = context.child();
    QTimer deadline;
    cancelAfter(deadline, start);
    std::shared_ptr<EventStreamReply> reply;
    std::optional<QUrl> postURL;
    try {
        reply = co_await openStream(start);
        if (!reply->status())
            throw invalidResponse();
        if (!reply->isSuccess())
            throw statusError(*reply->status(), false);
        if (mediaType(*reply) != "text/event-stream")
            throw invalidResponse();
        EventStreamEventReader events(maxEventBytes);
        co_await reply->readLines(start, [&](QByteArrayView line) {
            const std::optional<EventStreamEvent> event = events.line(line);
            if (!event || event->type != "endpoint")
                return true;
            // The address may be relative: "/messages?id=7" is resolved against the endpoint and
            // keeps its scheme, host and port. Reading stops at this event, and the same reply is
            // then handed to pumpStream for the messages.
            postURL = m_endpoint.resolved(QUrl(QString::fromUtf8(event->data.trimmed())));
            return false;
        });
    } catch (const CancellationError &) {
        // Throws if the caller was cancelled. Otherwise the deadline ended the wait, and the error
        // is a timeout.
        context.checkCancellation();
        throw URLTransportError(int(QNetworkReply::TimeoutError), u"The request timed out."_s);
    } catch (const EventStreamLineTooLong &) {
        throw tooLarge();
    }
    if (!postURL)
        throw MCPClientError::internal(MCPClientError::connectionClosedDetail);
    // The stream may only send the messages to its own server.
    if (!postURL->isValid() || !sameOrigin(*postURL, m_endpoint))
        throw MCPClientError::internal(foreignEndpoint);
    m_legacyPostURL = *postURL;
    // Set before the reader is spawned: should the stream end at once, the reader's false must
    // come after this true, or requests would wait on a dead stream. The same order holds in
    // openEventStream.
    m_legacyStreamOpen = true;
    m_scope->spawn([this, reply](TaskContext streamContext) { return pumpStream(streamContext, reply, true); });
}

QCoro::Task<void> MCPClient::openEventStream(TaskContext context)
{
    const TaskContext start = context.child();
    QTimer deadline;
    cancelAfter(deadline, start);
    std::shared_ptr<EventStreamReply> reply;
    try {
        // The stream only adds notifications and requests from the server, so a transport error or
        // a late start returns quietly and leaves the connect successful.
        reply = co_await openStream(start);
    } catch (const CancellationError &) {
        // A stream that does not start in time is gone without: requests still get their answers.
        context.checkCancellation();
        co_return;
    } catch (const URLTransportError &) {
        co_return;
    }
    // 405: the server offers no stream of its own.
    if (!reply->isSuccess() || mediaType(*reply) != "text/event-stream")
        co_return;
    // Open before the reader starts, for the reader clears it again when the stream ends.
    m_eventStreamOpen = true;
    m_scope->spawn([this, reply](TaskContext streamContext) { return pumpStream(streamContext, reply, false); });
}

QCoro::Task<void> MCPClient::pumpStream(TaskContext context, std::shared_ptr<EventStreamReply> reply, bool legacy)
{
    // Reads until the stream ends. Data that is not a JSON object is skipped without closing the
    // stream.
    EventStreamEventReader events(maxEventBytes);
    try {
        co_await reply->readLines(context, [&](QByteArrayView line) {
            const std::optional<EventStreamEvent> event = events.line(line);
            if (!event || (!event->type.isEmpty() && event->type != "message"))
                return true;
            if (const std::optional<MCPValue> parsed = MCPValue::parse(event->data); parsed && parsed->isObject())
                handleMessage(*parsed);
            return true;
        });
    } catch (const CancellationError &) {
        // Cancellation skips the flags and signals below. disconnect has cleared the flags
        // already, and a reader that ends late must not clear those of a newer connection.
        throw;
    } catch (const std::exception &) {
        // A broken or oversized stream ends like a closed one.
    }
    if (legacy)
        m_legacyStreamOpen = false;
    else
        m_eventStreamOpen = false;
    // Sent after the flag is cleared, so that waiting legacy requests wake up, find the stream
    // closed and fail at once instead of running into their time limit.
    Q_EMIT legacyMessageArrived();
    Q_EMIT eventStreamClosed();
}

void MCPClient::handleMessage(const MCPValue &message)
{
    const std::optional<MCPValue> id = message.member(u"id"_s);
    const std::optional<QString> method = message.member(u"method"_s).value_or(MCPValue()).toString();
    // Both members make a request from the server, a method alone a notification and an id alone
    // an answer. Answers matter only on the older transport, as postRequest has already picked its
    // own out of the reply.
    if (method && id) {
        replyToServerRequest(*id, *method);
    } else if (method) {
        Q_EMIT notificationReceived(*method, message.member(u"params"_s).value_or(MCPValue()));
    } else if (id && m_legacy) {
        // The table is keyed by the parsed number, so an id written as 7.0 still finds request 7.
        // The answer is stored before the signal, since the woken request looks for it there.
        if (const std::optional<qint64> number = requestID(*id); number && m_legacyWaiting.contains(*number)) {
            m_legacyAnswers.insert(*number, message);
            Q_EMIT legacyMessageArrived();
        }
    }
}

void MCPClient::replyToServerRequest(const MCPValue &id, const QString &method)
{
    // The client offers no capabilities: a ping gets its empty answer, anything else "method not found".
    MCPValue answer = MCPValue::object();
    answer.insert(u"jsonrpc"_s, u"2.0"_s);
    // Sent back exactly as received, since the server may use a string here.
    answer.insert(u"id"_s, id);
    if (method == u"ping"_s) {
        answer.insert(u"result"_s, MCPValue::object());
    } else {
        MCPValue error = MCPValue::object();
        error.insert(u"code"_s, -32601);
        error.insert(u"message"_s, u"Method not found"_s);
        answer.insert(u"error"_s, error);
    }
    const QUrl url = m_legacy ? m_legacyPostURL : m_endpoint;
    // Callers are line callbacks that cannot await, so the reply goes out as a task of its own
    // with its own copy of the body. A failed POST is dropped and does not disturb the stream
    // being read.
    m_scope->spawn([this, url, body = answer.toJson()](TaskContext context) -> QCoro::Task<void> {
        try {
            co_await post(context, url, body);
        } catch (const Error &) { }
    });
}

QCoro::Task<MCPToolListPage> MCPClient::listTools(TaskContext context, std::optional<QString> cursor)
{
    MCPValue params = MCPValue::object();
    // Without a cursor this fetches the first page. The method reads one page per call, and the
    // caller continues with nextCursor.
    if (cursor)
        params.insert(u"cursor"_s, *cursor);
    qint64 bytes = 0;
    const MCPValue result = co_await request(context, u"tools/list"_s, params, std::nullopt, &bytes);
    const std::optional<MCPValue> tools = result.member(u"tools"_s);
    if (!result.isObject() || !tools || !tools->isArray())
        throw invalidResponse();
    MCPToolListPage page;
    page.bytes = bytes;
    page.tools = tools->elements();
    for (const MCPValue &tool : page.tools) {
        // One entry without a string name refuses the whole page, so every tool handed on has a
        // name.
        if (!tool.isObject() || !tool.member(u"name"_s).value_or(MCPValue()).isString())
            throw invalidResponse();
    }
    // A null cursor means the same as a missing one: this was the last page.
    if (const std::optional<MCPValue> next = result.member(u"nextCursor"_s); next && !next->isNull()) {
        if (!next->isString())
            throw invalidResponse();
        page.nextCursor = next->toString();
    }
    co_return page;
}

QCoro::Task<MCPToolCallResult> MCPClient::callTool(TaskContext context, QString name, std::optional<MCPValue> arguments,
    std::function<void(qint64)> onStarted, QString cancelReason)
{
    context.checkCancellation();
    // Drawn here rather than in request, so that the caller learns the id before anything is sent
    // and the cancellation notice can name it.
    const qint64 id = ++m_nextID;
    if (onStarted)
        onStarted(id);
    MCPValue params = MCPValue::object();
    params.insert(u"name"_s, name);
    // Absent arguments leave the member out, which is not the same message as one with an empty
    // object.
    if (arguments)
        params.insert(u"arguments"_s, *arguments);
    MCPValue result;
    try {
        // Only cancellation leads to a notice. Transport errors, server errors and an expired
        // set-up limit go to the caller as they are.
        result = co_await request(context, u"tools/call"_s, params, id);
    } catch (const CancellationError &) {
        // The server is told in the background; the caller never waits for it.
        m_scope->spawn(
            [this, id, cancelReason](TaskContext notice) { return cancelRequest(notice, id, cancelReason); });
        throw;
    }
    // A cancellation that came together with the answer still wins, but sends no notice, because
    // the server has already finished.
    context.checkCancellation();
    const std::optional<MCPToolCallResult> call = MCPToolCallResult::fromResult(result);
    if (!call)
        throw invalidResponse();
    co_return *call;
}

QCoro::Task<void> MCPClient::cancelRequest(TaskContext context, qint64 requestID, QString reason)
{
    MCPValue params = MCPValue::object();
    params.insert(u"requestId"_s, requestID);
    params.insert(u"reason"_s, reason);
    // The notice is a courtesy to the server: if it cannot be delivered, the error ends here, as
    // the caller has long had its cancellation.
    try {
        co_await notify(context, u"notifications/cancelled"_s, params);
    } catch (const Error &) { }
}

} // namespace velmora

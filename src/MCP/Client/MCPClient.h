#pragma once

#include "Models/MCP/MCPValue.h"
#include "Net/OAuth/OAuthRequestAuthorizer.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/PausableDeadline.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace velmora {

class EventStreamReply;
struct EventStreamOptions;

// A failure of the connector protocol itself. An internal error reads "Internal error: " and its
// detail: "Session expired" when a request that carried a session id got HTTP 404, and "Bad
// request", "Method not allowed", "Request timeout", "Too many requests" or "Endpoint not found"
// (404 without a session) for those statuses. A server's JSON-RPC error answer is a server error
// with the server's code and message. Transport failures stay URLTransportError.
class MCPClientError final : public Error
{
public:
    enum class Kind {
        internal,
        server,
    };

    // The details of an answer that could not be read and of a stream that ended before its answer.
    static inline const QString invalidResponseDetail = QStringLiteral("Invalid response");
    static inline const QString connectionClosedDetail = QStringLiteral("Connection closed");
    // The detail of a 403 that asked for no more scope: the server refuses the signed-in grant.
    static inline const QString accessForbiddenDetail = QStringLiteral("Access forbidden");

    static MCPClientError internal(const QString &detail);
    static MCPClientError server(qint64 code, const QString &message);

    Kind kind() const { return m_kind; }
    // The internal error's detail ("Session expired"); the server's message for a server error.
    const QString &detail() const { return m_detail; }
    std::optional<qint64> code() const { return m_code; }

private:
    MCPClientError(Kind kind, QString detail, std::optional<qint64> code, QString text);

    Kind m_kind;
    QString m_detail;
    std::optional<qint64> m_code;
};

// The connection's set-up (initialize, its notice, the event stream's start and the requests
// until MCPClient::finishSetUp()) outlasted its time limit, as with a server that only ever sends
// keep-alives. Not a sign-in failure: the credential stays.
class MCPSetUpTimeLimitError final : public Error
{
public:
    MCPSetUpTimeLimitError();
};

// One content block of a tool result; only the text of a text block is read, the others are
// kept as sent.
struct MCPContentBlock
{
    enum class Kind {
        text,
        image,
        audio,
        resource,
        resourceLink,
        other,
    };
    Kind kind = Kind::other;
    QString text;
    MCPValue raw;
};

// A "tools/call" result as the server sent it.
struct MCPToolCallResult
{
    QList<MCPContentBlock> content;
    std::optional<MCPValue> structuredContent;
    std::optional<bool> isError;
    std::optional<MCPValue> meta;

    static std::optional<MCPToolCallResult> fromResult(const MCPValue &result);
};

// One page of "tools/list": the tool descriptions as sent, and the cursor of the next page.
struct MCPToolListPage
{
    QList<MCPValue> tools;
    std::optional<QString> nextCursor;
    // Every byte of the page's answer as it came: the cursor, the tools and whatever else it held.
    qint64 bytes = 0;
};

struct MCPClientOptions
{
    QString name = QStringLiteral("Brindove");
    QString version = QStringLiteral("1.0.0");
    // Open the server's event stream (GET) once the session is up, when the server offers one.
    bool streaming = false;
    // How long the event stream may take to open before the client goes on without it.
    std::chrono::milliseconds eventStreamStartTimeout { std::chrono::seconds(10) };
    // A request is failed with a time-out when its answer stays silent this long.
    std::chrono::milliseconds requestInactivityTimeout { std::chrono::seconds(120) };
    // connect() and every request after it until finishSetUp() (the tool discovery) share this
    // one limit, however lively the server's stream; a challenge's sign-in counts too, but for
    // the time its person spends in the browser (the sign-in pauses the clock for that). Past it
    // they fail with MCPSetUpTimeLimitError.
    std::chrono::milliseconds setUpTimeLimit { std::chrono::seconds(60) };
    // The set-up's clock when the caller started it before the client (a refresh or a sign-in
    // before the transport spends from it too); else connect() starts one of setUpTimeLimit.
    std::shared_ptr<PausableDeadline> setUpDeadline;
    // Gives each request its Authorization value and prepares the credential before each POST
    // (where it may refresh); a 401 or 403 to a POST goes to its challenge handling, and the
    // request is sent again when that signed in, at most its number of attempts.
    std::shared_ptr<OAuthRequestAuthorizer> authorizer;
    // Applied to every request after the client set its own headers (the authorizer's included):
    // the authorization boundary.
    std::function<QNetworkRequest(QNetworkRequest)> requestModifier;
    // Fall back to the older HTTP+SSE transport when the server refuses the initialize POST with
    // 400, 404 or 405.
    bool allowsLegacyEventStream = true;
};

// An MCP client over streamable HTTP (JSON-RPC 2.0 POSTed, answered as JSON or as an event
// stream), with the older HTTP+SSE transport as a fallback. Main thread only; every request goes
// through the network object the caller gives, so its interceptors sit in front.
//
// Caps: a JSON answer body and an event stream answering one request at maxAnswerBytes (16 MiB),
// one event line and one event's data at maxEventBytes (16 MiB); past them the request fails with
// "Internal error: Response too large".
class MCPClient final : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maxAnswerBytes = 16 * 1024 * 1024;
    static constexpr qsizetype maxEventBytes = 16 * 1024 * 1024;
    // The version asked for at initialize, and those a server may answer with instead.
    static inline const QString protocolVersion = QStringLiteral("2025-06-18");
    static const QStringList &supportedProtocolVersions();

    MCPClient(QNetworkAccessManager &network, QUrl endpoint, MCPClientOptions options = {}, QObject *parent = nullptr);
    ~MCPClient() override;
    Q_DISABLE_COPY_MOVE(MCPClient)

    // The "initialize" exchange and the "notifications/initialized" notice; then the server's
    // event stream when streaming. Throws MCPClientError, URLTransportError or CancellationError.
    QCoro::Task<void> connect(TaskContext context);
    // Ends the set-up's time limit: the requests from now on are bounded by their own silence only.
    void finishSetUp();
    // Ends the session (a DELETE to the server, when it gave one) and every stream; idempotent.
    QCoro::Task<void> disconnect(TaskContext context);

    QCoro::Task<MCPToolListPage> listTools(TaskContext context, std::optional<QString> cursor = std::nullopt);
    // Calls the tool; `onStarted` learns the request id before the request leaves. Cancelling
    // `context` drops the answer, sends "notifications/cancelled" with `cancelReason` for that
    // id in the background, and throws CancellationError.
    QCoro::Task<MCPToolCallResult> callTool(TaskContext context, QString name, std::optional<MCPValue> arguments,
        std::function<void(qint64 requestID)> onStarted = {}, QString cancelReason = QStringLiteral("Read cancelled"));
    // Sends "notifications/cancelled" for a request; errors are dropped.
    QCoro::Task<void> cancelRequest(TaskContext context, qint64 requestID, QString reason);

    bool isConnected() const { return m_connected; }
    bool usesLegacyTransport() const { return m_legacy; }
    bool hasEventStream() const { return m_eventStreamOpen; }
    const QByteArray &sessionID() const { return m_sessionID; }
    const MCPValue &serverInfo() const { return m_serverInfo; }
    const MCPValue &serverCapabilities() const { return m_serverCapabilities; }
    // The version the server agreed to; empty before the session is up.
    const QByteArray &agreedProtocolVersion() const { return m_protocolVersion; }

Q_SIGNALS:
    // A notification the server sent ("notifications/tools/list_changed", ...).
    void notificationReceived(const QString &method, const MCPValue &params);
    // The server's event stream or the legacy stream closed.
    void eventStreamClosed();
    // Wakes the waits of the older transport's requests; internal.
    void legacyMessageArrived();

private:
    // Runs one step of the set-up under its time limit; a step that ends after the limit passed
    // fails with MCPSetUpTimeLimitError, whatever it failed with.
    template<typename T, typename Step> QCoro::Task<T> boundedBySetUp(TaskContext context, Step step);
    QCoro::Task<void> initialize(TaskContext context);
    // `answerBytes`, when given, learns the size of the answer as it came.
    QCoro::Task<MCPValue> request(TaskContext context, QString method, MCPValue params, std::optional<qint64> id = {},
        qint64 *answerBytes = nullptr);
    QCoro::Task<MCPValue> postRequest(TaskContext context, qint64 id, QByteArray body, qint64 *answerBytes = nullptr);
    // The POST of a request, signed in again through the authorizer when it asks for that.
    QCoro::Task<std::unique_ptr<EventStreamReply>> openAuthorizedPost(
        TaskContext context, QUrl url, QByteArray body, EventStreamOptions options);
    QCoro::Task<MCPValue> legacyRequest(TaskContext context, qint64 id, QByteArray body, qint64 *answerBytes = nullptr);
    QCoro::Task<void> notify(TaskContext context, QString method, MCPValue params);
    QCoro::Task<void> post(TaskContext context, QUrl url, QByteArray body);
    QCoro::Task<std::unique_ptr<EventStreamReply>> openStream(TaskContext context);
    // Cancels `start` once the event stream's start-up time is over.
    void cancelAfter(QTimer &deadline, const TaskContext &start);
    QCoro::Task<void> openLegacyStream(TaskContext context);
    QCoro::Task<void> openEventStream(TaskContext context);
    QCoro::Task<void> pumpStream(TaskContext context, std::shared_ptr<EventStreamReply> reply, bool legacy);
    QNetworkRequest makeRequest(const QUrl &url, bool eventStreamOnly) const;
    // A message the server sent outside an answer being read: a notification, a request to
    // answer, or (legacy, resumed streams) an answer to a waiting request.
    void handleMessage(const MCPValue &message);
    void replyToServerRequest(const MCPValue &id, const QString &method);

    QNetworkAccessManager &m_network;
    QUrl m_endpoint;
    MCPClientOptions m_options;
    qint64 m_nextID = 0;
    QByteArray m_sessionID;
    QByteArray m_protocolVersion;
    bool m_initialized = false;
    bool m_connected = false;
    bool m_legacy = false;
    bool m_eventStreamOpen = false;
    QUrl m_legacyPostURL;
    bool m_legacyStreamOpen = false;
    MCPValue m_serverInfo;
    MCPValue m_serverCapabilities;
    // Answers of the legacy transport by request id, until their request takes them.
    QHash<qint64, MCPValue> m_legacyAnswers;
    QSet<qint64> m_legacyWaiting;
    // From connect() to finishSetUp().
    std::shared_ptr<PausableDeadline> m_setUp;
    // The event streams and the background notices; closed first on destruction.
    std::unique_ptr<TaskScope> m_scope;
};

} // namespace velmora

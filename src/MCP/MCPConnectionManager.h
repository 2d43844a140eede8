#pragma once

#include "Models/GroundingRound.h"
#include "Models/Integrations/TeamService.h"
#include "Models/MCP/ConnectorReadContext.h"
#include "Models/MCP/ConnectorReadReceipt.h"
#include "Models/MCP/FirefliesTranscript.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Models/MCP/MCPFetchedDocument.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/MCP/MCPTool.h"
#include "Models/TasksArtifact.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Settings/UserDefaults.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QProperty>

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class MCPToolCalling;
class Sleeper;

// The reader a model may call in the middle of an answer to read from connected apps. The
// connector subsystem fills in the servers, tools and calls it offers.
struct AgenticReadExecutor
{
    QStringList servers;
    std::function<bool()> isCurrentContext;
    QStringList receiptRedactionTerms;
};

// The connector connection manager as the store sees it: its account context, its grounding
// cache scope and the leases it hands out. Main thread only; the store holds it weakly.
class MCPConnectionManager : public QObject
{
    Q_OBJECT

public:
    // `defaults` holds the muted-apps list that research and grounding leave out.
    explicit MCPConnectionManager(UserDefaults defaults, QObject *parent = nullptr);
    ~MCPConnectionManager() override;

    // Identity of this manager object, unique in the process: a lease names the manager it was
    // taken from by it, so a replacement at the same address never passes for the old one.
    quint64 objectIdentity() const { return m_objectIdentity; }

    bool accountContextActivated = false;
    MCPTokenAccountScope tokenAccountScope = MCPTokenAccountScope::unavailable();
    quint64 accountContextRevision = 0;
    quint64 groundingCacheScope = 0;
    // The generation of the connector tokens of the current scope; none until it is known.
    std::optional<quint64> tokenGeneration;
    // Raised whenever the connected tools change.
    QProperty<quint64> capabilityRevision { 0 };
    // Invoked when the credential boundary becomes usable again; the store installs its own.
    std::function<void()> credentialBoundaryDidBecomeHealthy;

    // Throws MCPConnectionError::credentialStateUnavailable when the account context is not
    // activated, the scope has no storage namespace or the token generation is not known yet.
    virtual MCPAccountLease captureAccountLease() const;
    // The account a lease was taken under is still this manager's: activated, the same scope and
    // no full account change since. The token generation is not compared.
    bool isAccountCurrent(const MCPAccountLease &lease) const;
    // The server's provider connection revision; 0 when it has none.
    quint64 providerRevision(const QString &serverID) const;
    virtual std::optional<AgenticReadExecutor> makeAgenticReadExecutor();
    virtual bool isPendingReadRequestCurrent(const MCPReadRequestLease &lease) const;

    // The connectors the manager knows and those the user authorised. The connector subsystem
    // fills them in; until then there are none and every read below is refused.
    QList<MCPServerDescriptor> servers;
    QSet<QString> authorizedServerIDs;
    // The server is connected or authorised, so its connector is to be used.
    virtual bool prefersMCP(const QString &serverID) const;
    // A pending read of a listed server under the current connector account; throws when the
    // server cannot be read now.
    virtual MCPReadRequestLease captureReadRequestLease(const QString &serverID, bool acceptsOverrideTransport) const;
    virtual bool isPendingReadRequestCurrent(const MCPReadRequestLease &lease, bool acceptsOverrideTransport) const;
    // The connection of a pending read; throws when the request is no longer current.
    virtual QCoro::Task<MCPConnectionLease> resolveReadConnectionLease(TaskContext context, QString serverID,
        MCPReadRequestLease request, bool allowSilentConnect, bool acceptsOverrideTransport);
    virtual bool isResolvedReadConnectionCurrent(const MCPConnectionLease &connection,
        const MCPReadRequestLease &readRequest, bool acceptsOverrideTransport) const;
    // The transcript of the meeting nearest `near` (within `within` seconds when given) on the
    // meeting-notes connector.
    virtual QCoro::Task<FirefliesTranscript> firefliesTranscript(TaskContext context, std::optional<QDateTime> near,
        std::optional<double> within, MCPReadRequestLease requiredReadRequestLease);
    // The servers that count for research and grounding: connected or authorised, in list order;
    // then without those the user muted ("mcp:" + id in the muted-apps list, read at each call).
    QList<MCPServerDescriptor> researchableServersIncludingMuted() const;
    QList<MCPServerDescriptor> researchableServers() const;
    // The researchable trackers the task write-back can file into: a known tracker whose listed
    // tools include one that creates an issue or task.
    QList<MCPServerDescriptor> writebackTargets() const;

    // What a caller of a grounding round may add: team services in place of the configured ones,
    // the search that reads a team service (none: team services are not read), and hooks awaited
    // on the main thread before a team service's read and before a server's read is prepared.
    struct GroundingRoundHooks
    {
        std::optional<QList<TeamService>> teamServicesOverride;
        std::function<QCoro::Task<std::optional<QString>>(TaskContext, TeamService, QString query, int cap)>
            teamSearchOverride;
        std::function<QCoro::Task<void>(TaskContext, TeamService)> beforeTeamResearch;
        std::function<QCoro::Task<void>(TaskContext, MCPServerDescriptor)> beforeMCPResearch;
    };
    // One grounding round for `goal`: the snippets read and one row per source considered. Never
    // throws; an account lease that stops being current (the given one, else the one taken at the
    // start) empties the whole result. `limitTo` absent allows every server, an empty set none.
    virtual QCoro::Task<GroundingRound> groundingSnippets(TaskContext context, QString goal,
        std::optional<QSet<QString>> limitTo, bool includeTeam, int maxCharsPerSource, std::optional<int> maxSources,
        std::optional<MCPAccountLease> requiredAccountLease, GroundingRoundHooks hooks = {},
        std::optional<QString> originalQuery = std::nullopt);
    // Identifies the whiteboard read a prompt would make: changes with the call's board choice.
    virtual QString miroGroundingIdentity(const QString &query) const;
    // The listed tool a grounding read of the server calls: a preferred search tool, else the
    // first one with a query argument, only ever one that is safe to call without asking; the
    // whiteboard only through its board reader. None when no listed tool qualifies.
    std::optional<MCPTool> researchTool(const QString &serverID) const;
    // What bounds each grounding read to 8 seconds; the system's sleeper when null.
    Sleeper *groundingSleeper = nullptr;

    // Connections, cached tools and leased writes (answer actions and task write-back).
    enum class ConnectionState {
        disconnected,
        connecting,
        connected,
        failed,
        disconnecting,
    };
    QHash<QString, ConnectionState> states;
    // Each server's listed tools, in discovery order.
    QHash<QString, QList<MCPTool>> toolCache;
    // The revision of each server's provider connection; 0 when it has none.
    QHash<QString, quint64> providerRevisions;
    // The transport of the tool calls; no server has a live client without one.
    std::shared_ptr<MCPToolCalling> toolCaller;
    virtual bool isConnected(const QString &serverID) const;
    // The call's read context of a server: the one stored for the current call while the
    // server's connection is still the one it was stored under.
    virtual std::optional<ConnectorReadContext> opportunityReadContext(const QString &serverID) const;
    bool hasLiveClient(const QString &serverID) const;
    // The connector account lease, then a connected server with (unless accepted without) a live
    // client; throws accountChanged or reviewedConnectionChanged.
    virtual MCPConnectionLease captureConnectionLease(
        const MCPServerDescriptor &server, bool acceptsOverrideTransport) const;
    virtual bool isCurrent(
        const MCPConnectionLease &lease, bool requiresConnected, bool acceptsOverrideTransport) const;
    // Throws reviewedConnectionChanged unless the scope is current and the server connected (with
    // a live client unless accepted without).
    virtual void requireReviewedConnection(
        const MCPServerDescriptor &server, quint64 scope, bool acceptsOverrideTransport) const;
    // Checks the given scope, account lease and connection lease, then calls the tool. A call that
    // returned is never turned into a failure afterwards: the write has happened.
    virtual QCoro::Task<QString> callToolText(TaskContext context, MCPServerDescriptor server, QString tool,
        QJsonObject arguments, std::optional<quint64> requiredConnectionScope,
        std::optional<MCPAccountLease> requiredAccountLease, std::optional<MCPConnectionLease> requiredConnectionLease,
        QString telemetryContext);
    // The notes connector ("notion") is connected and lists a page-creating tool.
    bool canExportToNotion() const;
    // Creates one page on the notes connector under the lease the export was reviewed with; the
    // tool's reply text. Throws notConnected without the connector, reviewedConnectionChanged for
    // a lease of another server or one no longer current, toolFailed without a usable tool.
    virtual QCoro::Task<QString> createNotionPage(
        TaskContext context, QString title, QString content, MCPConnectionLease requiredConnectionLease);
    // Reads one page of the notes connector by its link or id through the server's page-fetch
    // tool, under the lease (one taken now when none is given). Throws notConnected ("not in the
    // catalog") without the connector, reviewedConnectionChanged for a lease of another server or
    // one no longer current, toolFailed without a fetch tool or for a page without readable text,
    // and connectionChanged when the lease stopped being current during the call.
    virtual QCoro::Task<MCPFetchedDocument> notionFetchDocument(
        TaskContext context, QString urlOrID, std::optional<MCPConnectionLease> requiredConnectionLease);
    // The listed tool of the connector imports: the first wanted name a listed tool bears exactly,
    // else the first listed tool whose name holds one of them, only ever one safe to call unasked.
    // Under the given (else a fresh) account lease, and the given connection lease while it holds;
    // without one a server that is not connected is connected first. Throws the account and
    // lease failures before looking at the tools, notConnected without listed tools (with the
    // failure text of a failed server), toolFailed when none matches.
    QCoro::Task<MCPTool> requireTool(TaskContext context, MCPServerDescriptor server, QStringList named,
        std::optional<MCPAccountLease> accountLease, std::optional<MCPConnectionLease> requiredConnectionLease);
    // Files one work item through the server's task-creation tool under the same checks.
    virtual QCoro::Task<QString> createTrackerItem(TaskContext context, TasksArtifact::Item item,
        MCPServerDescriptor server, QJsonObject extra, std::optional<quint64> requiredConnectionScope,
        std::optional<MCPConnectionLease> requiredConnectionLease);

    // --- Connecting and disconnecting at the user's request -------------------------------------

    // Each server's failure text while its state is `failed`.
    QHash<QString, QString> failureTexts;
    // The last read per server that returned a result under a still-current connection lease
    // during the current call.
    QHash<QString, ConnectorReadReceipt> verifiedConnectorReads;
    // The call the connector read selections belong to; none before the first.
    std::optional<QString> opportunityCallID;
    // A new call id becomes the call scope, empties the read selections and drops the
    // whiteboard's read receipt; the same id changes nothing.
    void beginOpportunityCall(const QString &callID);
    // Stores what the call may read from a connected server, with the connection lease taken now.
    // Refused (false) for another call than the current one, an invalid analytics report, a
    // server without a connection lease, or a required lease that differs from it.
    bool setOpportunityReadContext(const ConnectorReadContext &context, const MCPServerDescriptor &server,
        const QString &callID, std::optional<MCPConnectionLease> requiredConnectionLease = std::nullopt);

    // The connector account, the server and its provider revision for a user's connect or
    // disconnect, whatever the server's state; throws MCPConnectionError::credentialStateUnavailable
    // when the account is not ready.
    MCPLifecycleActionLease captureLifecycleActionLease(const MCPServerDescriptor &server) const;
    bool isCurrent(const MCPLifecycleActionLease &lease) const;
    // Signs in to one server and lists its tools; none in a build without connector sign-in.
    std::function<QCoro::Task<QList<MCPTool>>(TaskContext, MCPServerDescriptor)> signIn;
    // Connects the server under the lease, or leaves a connect already running for it alone.
    // Progress and result go to `states` (a refusal or failure as `failed` with its text), the
    // tools to `toolCache`. Never throws but CancellationError.
    QCoro::Task<void> connectServer(TaskContext context, MCPServerDescriptor server, MCPLifecycleActionLease lease);
    // Under a current lease: cancels a connect in flight, drops the tools and the stored sign-in
    // and publishes the server as disconnected.
    void disconnectServer(const MCPServerDescriptor &server, const MCPLifecycleActionLease &lease);

    // --- The backend's sign-in broker ---------------------------------------------------------

    // Asks the backend's sign-in broker which catalogue providers it signs in for (provider
    // ids); none when no broker is configured.
    std::function<QCoro::Task<QStringList>(TaskContext)> brokerProviders;
    // The time the reuse of a broker answer is measured with; the system's clock when null.
    Clock *clock = nullptr;
    // Asks the broker and lists the catalogue connectors it offers in `servers` (sorted by id,
    // before the custom servers, in place of a self-signed entry of the same id). Without
    // `force`, an answer under 300 s old for the same connector account is kept and a request
    // already running for it is joined. A failed request changes nothing. Never throws but
    // CancellationError.
    QCoro::Task<void> refreshBrokerAvailability(TaskContext context, bool force);
    int brokerRequestCount() const { return m_brokerRequestCount; }

Q_SIGNALS:
    // The published connection state changed: states, tools, sign-ins, read receipts or the
    // server list.
    void publishedStateChanged();

private:
    void applyBrokerOffers(const QStringList &providerIDs);

    quint64 m_objectIdentity;
    UserDefaults m_defaults;
    // One per connect in flight: its generation and the context a disconnect cancels.
    struct ConnectAttempt
    {
        quint64 generation = 0;
        TaskContext context;
    };
    QHash<QString, ConnectAttempt> m_connects;
    struct ReadSelection
    {
        ConnectorReadContext context;
        QString callID;
        MCPConnectionLease connection;
    };
    QHash<QString, ReadSelection> m_readSelections;
    quint64 m_connectGeneration = 0;
    struct BrokerRequest
    {
        MCPAccountLease account;
        std::shared_ptr<TaskHandle<QStringList>> handle;
    };
    std::optional<BrokerRequest> m_brokerRequest;
    struct BrokerAnswer
    {
        MCPAccountLease account;
        std::chrono::milliseconds at;
    };
    std::optional<BrokerAnswer> m_brokerAnswer;
    QList<MCPServerDescriptor> m_brokerServers;
    int m_brokerRequestCount = 0;
};

} // namespace velmora

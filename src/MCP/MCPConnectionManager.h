#pragma once

#include "MCP/AgenticReadExecutor.h"
#include "MCP/ConnectorTelemetry.h"
#include "MCP/MCPConnectionBoundAuthorizer.h"
#include "MCP/MCPFailureDiagnostics.h"
#include "MCP/MCPGenerationLedgers.h"
#include "MCP/MCPPublished.h"
#include "MCP/MCPResultCache.h"
#include "Models/GroundingRound.h"
#include "Models/Integrations/TeamService.h"
#include "Models/MCP/ConnectorOAuthBrokerProvider.h"
#include "Models/MCP/ConnectorReadContext.h"
#include "Models/MCP/ConnectorReadReceipt.h"
#include "Models/MCP/FirefliesTranscript.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/MCP/MCPConnectionError.h"
#include "Models/MCP/MCPFetchedDocument.h"
#include "Models/MCP/MCPLeases.h"
#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/MCP/MCPTool.h"
#include "Models/MCP/MCPToolInventorySnapshot.h"
#include "Models/MCP/OpportunityReadSelection.h"
#include "Models/TasksArtifact.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Settings/UserDefaults.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QSet>
#include <QUuid>

class QNetworkAccessManager;

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QProperty>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class ConnectorOAuthBrokerService;
class ConnectorOAuthBrokerSession;
class ConnectorTelemetry;
class KeychainStore;
class KestromSessionPersistence;
class MCPClient;
class MCPConnectionFixture;
class MCPKeychainTokenStorage;
class MCPLiveOAuthRetirementBoundary;
class MCPTokenPersistenceLane;
class MCPToolCalling;
class NotificationCenter;
class SerialExecutor;
class SlackTokenInterceptor;
class Sleeper;

// The connector connection manager: the single owner of every connector connection, the
// account its credentials belong to and the revisions leases check. Main thread only, no locks;
// its tasks re-check their leases after every await. The store holds it weakly.
class MCPConnectionManager : public QObject
{
    Q_OBJECT

public:
    // A server's connection state, equal by kind and payload.
    class ConnectionState
    {
    public:
        enum class Kind {
            disconnected,
            connecting,
            connected,
            failed,
            disconnecting,
        };
        ConnectionState() = default;
        // The session is open and tool discovery finished with `toolCount` tools.
        static ConnectionState connected(int toolCount) { return ConnectionState(Kind::connected, toolCount, {}); }
        // The whole user text shown in the server's row.
        static ConnectionState failed(QString text) { return ConnectionState(Kind::failed, 0, std::move(text)); }
        static ConnectionState disconnected() { return ConnectionState(); }
        static ConnectionState connecting() { return ConnectionState(Kind::connecting, 0, {}); }
        static ConnectionState disconnecting() { return ConnectionState(Kind::disconnecting, 0, {}); }

        Kind kind() const { return m_kind; }
        bool isConnected() const { return m_kind == Kind::connected; }
        int toolCount() const { return m_toolCount; }
        // The failure text of a failed state; empty for the others.
        const QString &failureText() const { return m_failureText; }
        bool operator==(const ConnectionState &) const = default;

    private:
        ConnectionState(Kind kind, int toolCount, QString failureText)
            : m_kind(kind)
            , m_toolCount(toolCount)
            , m_failureText(std::move(failureText))
        { }
        Kind m_kind = Kind::disconnected;
        int m_toolCount = 0;
        QString m_failureText;
    };

    using ConnectionAttemptOverride = std::function<QCoro::Task<QList<MCPTool>>(TaskContext, MCPServerDescriptor)>;
    using ToolCallOverride = std::function<QCoro::Task<QString>(
        TaskContext, MCPServerDescriptor, QString toolName, std::optional<QJsonObject> arguments)>;
    using DisconnectAttemptOverride = std::function<QCoro::Task<void>(TaskContext, MCPServerDescriptor)>;
    using AccountScopeProvider = std::function<MCPTokenAccountScope()>;

    // What the manager is built with; every member but the token store may be left absent and
    // takes its default then (see the constructor).
    struct Dependencies
    {
        std::shared_ptr<KeychainStore> tokenStore;
        std::optional<bool> deferTokenStoreAccess;
        // The default center when null.
        NotificationCenter *notificationCenter = nullptr;
        ConnectionAttemptOverride connectionAttemptOverride;
        ToolCallOverride toolCallOverride;
        DisconnectAttemptOverride disconnectAttemptOverride;
        std::shared_ptr<ConnectorTelemetry> connectorTelemetry;
        AccountScopeProvider accountScopeProvider;
        std::shared_ptr<MCPTokenGenerationLedger> tokenGenerationLedger;
        std::shared_ptr<MCPProviderGenerationLedger> providerGenerationLedger;
        std::optional<QList<MCPServerDescriptor>> customServers;
        std::shared_ptr<ConnectorOAuthBrokerService> connectorOAuthBroker;
        std::optional<bool> waitsForAccountRestore;
        // The user-defaults store of the custom servers and the muted-apps list.
        std::optional<UserDefaults> defaults;
        // Read by the default scope provider: `unavailable` until the stored account session has
        // been read; none counts as read.
        std::shared_ptr<const KestromSessionPersistence> accountSessionPersistence;
        // The live clients' tool transport until the connect pipeline keeps its own clients.
        std::shared_ptr<MCPToolCalling> toolTransport;
        // Connects without an override or sign-in through the manager's own clients: the
        // server's MCP session, its sign-in and its tool discovery.
        bool connectsLive = false;
        // The backend the hosted sign-in redirect is on; the build's when empty.
        std::function<QString()> backendBaseURL;
        // Shows a sign-in page; the default browser when empty.
        std::function<void(const QUrl &)> signInOpener;
        // Answers Slack's user-token method for "slack" sign-ins; Slack's own host when null.
        std::shared_ptr<SlackTokenInterceptor> slackTokenInterceptor;
        // How long a live connect's set-up (its session and tool discovery) may take; the client's
        // default when none.
        std::optional<std::chrono::milliseconds> setUpTimeLimit;
    };

    // As at launch with only the system keychain: waits for the account restore, on the shared
    // ledgers, deferring keychain access, with a broker client and the live telemetry. With a
    // scope provider and no waiting flag the provider's scope is activated at once; with neither
    // and another store the manager starts signed out locally. Resumes the clean-ups the ledgers
    // still list.
    explicit MCPConnectionManager(Dependencies dependencies, QObject *parent = nullptr);
    ~MCPConnectionManager() override;

    // Identity of this manager object, unique in the process: a lease names the manager it was
    // taken from by it, so a replacement at the same address never passes for the old one.
    quint64 objectIdentity() const { return m_objectIdentity; }

    // --- Published values -----------------------------------------------------------------------

    MCPPublished<QHash<QString, ConnectionState>> states;
    MCPPublished<QList<MCPServerDescriptor>> customServers;
    MCPPublished<QSet<QString>> authorizedServerIDs;
    // Raised whenever what the connectors can do may have changed.
    MCPPublished<quint64> capabilityRevision { 0 };
    // The last read per server that returned a result under a still-current connection lease
    // during the current call.
    MCPPublished<QHash<QString, ConnectorReadReceipt>> verifiedConnectorReads;
    // At most one read choice per server, for the call it was made in (see opportunityCallID).
    MCPPublished<QHash<QString, OpportunityReadSelection>> opportunityReadSelections;
    // The pre-registered providers the backend's broker offers now, by provider id.
    MCPPublished<QHash<QString, ConnectorOAuthBrokerProvider>> brokerProviderConfigurations;

    // Every server the user can see and connect, built on each read: the built-in catalog, the
    // pre-registered providers (HubSpot and Zoom only when the broker offers them), the broker's
    // valid catalogued offers sorted by id (with the broker's client id), then the custom servers.
    QList<MCPServerDescriptor> servers() const;
    // The state of one server; disconnected when it has none.
    ConnectionState state(const QString &serverID) const { return states->value(serverID); }

    bool accountContextActivated() const { return m_accountContextActivated; }
    const MCPTokenAccountScope &tokenAccountScope() const { return m_tokenAccountScope; }
    quint64 accountContextRevision() const { return m_accountContextRevision; }
    quint64 groundingCacheScope() const { return m_groundingCacheScope; }
    // The generation of the connector tokens of the current scope; none until it is known.
    std::optional<quint64> tokenGeneration() const { return m_tokenGeneration; }
    // Each server's listed tools, in discovery order.
    const QHash<QString, QList<MCPTool>> &toolCache() const { return m_toolCache; }
    const QHash<QString, MCPToolInventorySnapshot::DiscoveryProgress> &toolDiscoveryProgress() const
    {
        return m_toolDiscoveryProgress;
    }
    const QHash<QString, QDateTime> &toolDiscoveryCompletedAt() const { return m_toolDiscoveryCompletedAt; }
    // Connected servers in the order of servers().
    QList<MCPServerDescriptor> connectedServers() const;

    // Invoked when the credential boundary becomes usable again; the store installs its own.
    void setCredentialBoundaryDidBecomeHealthy(std::function<void()> callback)
    {
        m_credentialBoundaryDidBecomeHealthy = std::move(callback);
    }
    const std::function<void()> &credentialBoundaryDidBecomeHealthy() const
    {
        return m_credentialBoundaryDidBecomeHealthy;
    }

    // Throws MCPConnectionError::credentialStateUnavailable when the account context is not
    // activated, the scope has no storage namespace or the token generation is not known yet.
    virtual MCPAccountLease captureAccountLease() const;
    // The account a lease was taken under is still this manager's: activated, the same scope and
    // no full account change since. The token generation is not compared.
    bool isAccountCurrent(const MCPAccountLease &lease) const;
    // The server's provider connection revision; 0 when it has none.
    quint64 providerRevision(const QString &serverID) const;
    // A snapshot of what an answer may read: the connected, unmuted servers of the present account
    // with listed tools, and a read that re-checks, around each step, that none of it has changed.
    // None when connected-apps grounding is off, the account can't be leased or no server is left.
    virtual std::optional<AgenticReadExecutor> makeAgenticReadExecutor();
    virtual bool isPendingReadRequestCurrent(const MCPReadRequestLease &lease) const;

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
    // meeting-notes connector, read under the request's connection (a request taken now when
    // none is given). Never the meeting list in its place: without a meeting to fetch, or a
    // transcript tool that answers, it throws toolFailed.
    virtual QCoro::Task<FirefliesTranscript> firefliesTranscript(TaskContext context, std::optional<QDateTime> near,
        std::optional<double> within, std::optional<MCPReadRequestLease> requiredReadRequestLease = std::nullopt);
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
    // Identifies the whiteboard read a prompt would make: changes with the call, its board choice
    // and the board links written in the prompt.
    virtual QString miroGroundingIdentity(const QString &query) const;
    // The one-line setup status of the whiteboard server: whether its board reader can read the
    // board chosen for the call, or what stands in the way. Never empty.
    QString miroSetupReason(const MCPServerDescriptor &server) const;
    // The listed tool a grounding read of the server calls: a preferred search tool, else the
    // first one with a query argument, only ever one that is safe to call without asking; the
    // whiteboard only through its board reader. None when no listed tool qualifies.
    std::optional<MCPTool> researchTool(const QString &serverID) const;
    // What bounds each grounding read to 8 seconds; the system's sleeper when null.
    Sleeper *groundingSleeper() const { return m_groundingSleeper; }
    // The grounding reads' texts and each server's failure breaker; emptied whenever the
    // grounding cache scope advances.
    MCPResultCache &groundingCache() const { return *m_groundingCache; }

    // --- Connections, cached tools and leased writes (answer actions and task write-back) -------
    virtual bool isConnected(const QString &serverID) const;
    // The call's read context of a server: the one stored for the current call while the
    // server's connection is still the one it was stored under.
    virtual std::optional<ConnectorReadContext> opportunityReadContext(const QString &serverID) const;
    bool hasLiveClient(const QString &serverID) const;
    // Tool calls go through an installed override in place of live clients (tests, the gallery).
    bool hasToolCallOverride() const { return static_cast<bool>(m_dependencies.toolCallOverride); }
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
    // Checks the given scope, account lease and connection lease, then calls the tool: over the
    // server's live client (a server without one is connected silently first, unless a scope or a
    // connection lease was given) or the installed override. The account and the connection are
    // checked again once it returned: a call whose account or connection moved meanwhile fails
    // with accountChanged or connectionChanged (reviewedConnectionChanged for a required
    // connection lease), also over a tool error and also for a reviewed call that succeeded. A
    // session the server dropped takes the connection down (MCPSessionEstablishment::Expired). One telemetry record
    // per call, with what the caller knows of it (`telemetryContext`, its request id drawn when
    // it has none). The blocks of a live client's result that are not text are left out, or with
    // `NonText::refused` fail the call with nonTextImportResult (after the checks above and a tool
    // error); the other transports carry text alone.
    enum class NonText { leftOut, refused };
    virtual QCoro::Task<QString> callToolText(TaskContext context, MCPServerDescriptor server, QString tool,
        QJsonObject arguments, std::optional<quint64> requiredConnectionScope,
        std::optional<MCPAccountLease> requiredAccountLease, std::optional<MCPConnectionLease> requiredConnectionLease,
        ConnectorTelemetryContext telemetryContext, NonText nonText = NonText::leftOut);
    // A one-click import or a read the model asked for: only a tool the import policy accepts,
    // and only while the server's cached tools still list it (else toolFailed, without calling
    // the server); then callToolText under the connection lease, when one is given.
    QCoro::Task<QString> callImportToolText(TaskContext context, MCPServerDescriptor server, MCPTool tool,
        QJsonObject arguments, std::optional<MCPConnectionLease> requiredConnectionLease = std::nullopt,
        NonText nonText = NonText::leftOut);
    // Where a read under the lease came from: the server and the namespace of the lease's account.
    // Throws connectionChanged for a lease of another server, one no longer current with the
    // server connected (on a live client, unless the override transport is accepted), or an
    // account scope without a namespace.
    MCPContextProvenance contextProvenance(
        const MCPServerDescriptor &server, const MCPConnectionLease &lease, bool acceptsOverrideTransport = true) const;
    // The notes connector ("notion") is connected and lists a page-creating tool.
    bool canExportToNotion() const;
    // Creates one page on the notes connector under the lease the export was reviewed with; the
    // tool's reply text. Throws notConnected without the connector, reviewedConnectionChanged for
    // a lease of another server or one no longer current, toolFailed without a usable tool.
    virtual QCoro::Task<QString> createNotionPage(
        TaskContext context, QString title, QString content, MCPConnectionLease requiredConnectionLease);
    // Reads one page of the notes connector by its link or id through the server's page-fetch
    // tool, found as requireTool finds it, under the lease (one taken now when none is given);
    // the title is the page's leading heading. Throws notConnected ("not in the catalog") without
    // the connector, reviewedConnectionChanged for a lease of another server or one no longer
    // current, requireTool's failures, toolFailed for a page without readable text, and
    // connectionChanged when the lease stopped being current during the call.
    virtual QCoro::Task<MCPFetchedDocument> notionFetchDocument(
        TaskContext context, QString urlOrID, std::optional<MCPConnectionLease> requiredConnectionLease);
    // The listed tool of the connector imports: the first wanted name a listed tool bears exactly,
    // else the first listed tool whose name holds one of them, only ever one safe to call unasked.
    // Under the given (else a fresh) account lease, and the given connection lease while it holds;
    // without one a server that is not connected is connected first. Throws the account and
    // lease failures before looking at the tools, notConnected without listed tools (with the
    // failure text of a failed server), toolFailed when none matches.
    // With `exactNamesOnly`, a listed tool counts only by one of the wanted names exactly.
    QCoro::Task<MCPTool> requireTool(TaskContext context, MCPServerDescriptor server, QStringList named,
        std::optional<MCPAccountLease> accountLease, std::optional<MCPConnectionLease> requiredConnectionLease,
        bool exactNamesOnly = false);
    // Files one work item through the server's task-creation tool, only under a lease of that
    // server still current while it is connected (a write must never land in another account),
    // and under the reviewed scope when one is given. Without a scope, a server that is not
    // connected is connected first; without a lease, the write is bound to that connection.
    virtual QCoro::Task<QString> createTrackerItem(TaskContext context, TasksArtifact::Item item,
        MCPServerDescriptor server, QJsonObject extra, std::optional<quint64> requiredConnectionScope,
        std::optional<MCPConnectionLease> requiredConnectionLease);

    // --- Connecting and disconnecting at the user's request -------------------------------------

    // The call the connector read selections belong to; none before the first.
    const std::optional<QString> &opportunityCallID() const { return m_opportunityCallID; }
    // A new call id becomes the call scope, empties the read selections and drops the
    // whiteboard's read receipt; the same id changes nothing.
    void beginOpportunityCall(const QString &callID);
    // Stores what the call may read from a connected server, with the connection lease taken now.
    // Refused (false) for another call than the current one, an invalid analytics report, a
    // whiteboard choice that names no board, a server without a connection lease, or a required
    // lease that differs from it. A new whiteboard choice drops the whiteboard's read receipt.
    bool setOpportunityReadContext(const ConnectorReadContext &context, const MCPServerDescriptor &server,
        const QString &callID, std::optional<MCPConnectionLease> requiredConnectionLease = std::nullopt);

    // The connector account, the server and its provider revision for a user's connect or
    // disconnect, whatever the server's state; throws MCPConnectionError::credentialStateUnavailable
    // when the account is not ready.
    MCPLifecycleActionLease captureLifecycleActionLease(const MCPServerDescriptor &server) const;
    bool isCurrent(const MCPLifecycleActionLease &lease) const;
    // Signs in to one server and lists its tools; none in a build without connector sign-in.
    void setSignIn(ConnectionAttemptOverride signIn) { m_signIn = std::move(signIn); }
    // Connects the server under the lease, or leaves a connect already running for it alone.
    // Progress and result go to `states` (a refusal or failure as `failed` with its text), the
    // tools to `toolCache`. Never throws but CancellationError.
    // `userInitiated` false for the silent connects of tool calls and imports: their failures
    // never count as the user's own attempts.
    QCoro::Task<void> connectServer(
        TaskContext context, MCPServerDescriptor server, MCPLifecycleActionLease lease, bool userInitiated = true);
    // Ends the server's connection at the user's request (under the lease, when one is given) and
    // throws its stored sign-in away: retired in the ledger first (failed with the credential-state
    // text when that cannot be recorded), then the connection dropped, a connect in flight
    // cancelled and waited for, and the keychain row deleted before the server is published as
    // disconnected. Never throws.
    QCoro::Task<void> disconnectServer(
        MCPServerDescriptor server, std::optional<MCPLifecycleActionLease> lease = std::nullopt);

    // --- The backend's sign-in broker ---------------------------------------------------------

    // Asks the broker which providers it serves and publishes them in
    // `brokerProviderConfigurations`. Without `force`, an answer under 300 s old for the same
    // connector account and a non-empty list is kept; a request running for the same account is
    // joined either way, and its result applied once. A failed request keeps the list and is
    // asked again next time. A provider whose configuration changed or left loses its
    // connection, its stored credential and its broker session. Nothing without a broker. Never
    // throws but CancellationError.
    QCoro::Task<void> refreshBrokerAvailability(TaskContext context, bool force);
    // The broker session a brokered server's sign-in sends its token requests through, made on
    // first demand under the current account and kept until the server's provider connection
    // changes; none for a server the broker does not sign in for. Throws
    // ConnectorOAuthBrokerService::Failure (unavailable) when the broker does not offer the
    // server as described, or the account lease's error.
    std::shared_ptr<ConnectorOAuthBrokerSession> brokerOAuthSession(const MCPServerDescriptor &server);
    int brokerRequestCount() const { return m_brokerRequestCount; }

    // --- Custom servers -------------------------------------------------------------------------

    // The stored list; a server that does not decode or whose endpoint is not accepted is left
    // out, the others kept.
    QList<MCPServerDescriptor> loadCustomServers() const;
    void saveCustomServers(const QList<MCPServerDescriptor> &servers);
    // Validates and stores a server the user typed in ("custom-" and 8 lower-case hex digits);
    // none when validation rejects it (the sheet shows the rejection itself).
    std::optional<MCPServerDescriptor> addCustomServer(
        const QString &name, const QString &urlString, const std::optional<QString> &clientID = std::nullopt);
    // Disconnects and forgets a custom server. It leaves the list only once its credential is
    // retired; when that cannot be recorded it stays, failed with the credential-state text.
    void removeCustomServer(const QString &serverID);

    // --- Persisted authorization ----------------------------------------------------------------

    // The launch's start before the stored account session is read: a device where no account's
    // connector credentials are kept starts as its local user, so what needs no keyring works
    // meanwhile; one that keeps an account's stays unevaluated, so nothing of that account is
    // retired, until the session's change notice evaluates it.
    void startLocallyUnlessAnAccountIsKept();
    // The launch's entry, with the launch restore's verdict on the account credential state:
    // nothing at all when it cannot be trusted; else the scan below, then the store's
    // credential-boundary callback when the account can hold credentials.
    QCoro::Task<void> loadPersistedAuthorization(bool credentialStateIsAuthoritative);
    // Learns which servers hold a stored sign-in for the current account without connecting
    // any: the keychain rows are read off the main thread (a caller while a scan runs joins it),
    // and the result is published only while that account is still the current one: the
    // authorized servers, and damaged or unreadable rows as failed states. Never throws.
    QCoro::Task<void> loadPersistedAuthorization();
    bool persistedAuthorizationLoaded() const { return m_persistedAuthorizationLoaded; }
    // Reads again the rows the last scan could not read (a keyring that was locked then) and
    // publishes what they hold now; nothing when every row was read. Never throws.
    QCoro::Task<void> rereadUnreadableAuthorization();
    // The credential bytes the last published scan found, by server.
    const QHash<QString, QByteArray> &restoredTokenData() const { return m_restoredTokenData; }
    // Clean-ups of older credential formats not yet known to have succeeded.
    qsizetype runningCredentialGarbageCollections() const { return m_credentialGarbageCollectionTasks.size(); }

    // --- Account context changes ----------------------------------------------------------------

    // Compares the current account with the one the manager works for. The same account keeps
    // everything (a new session of it only invalidates the grounding cache); another account, or
    // no token generation held, drops every connection, state and pending connect of the old one
    // and retires its credentials. The first call always takes the full path.
    void handleAccountContextChanged();
    // Invalidates the reads cached for grounding; with `publishCapabilityChange` observers also
    // learn that what the connectors can do may have changed.
    void advanceGroundingCacheScope(bool publishCapabilityChange);

    // --- Credential retirement ------------------------------------------------------------------

    // A background clean-up of one debt: the keychain rows go, then (on the main thread) the
    // ledger's debt is cleared when this is still the debt's latest clean-up.
    struct CredentialRetirement
    {
        QUuid id;
        std::shared_ptr<TaskHandle<bool>> task;
    };
    void scheduleCredentialRetirement(const MCPTokenGenerationLedger::RetiredGeneration &retired,
        QList<std::shared_ptr<MCPKeychainTokenStorage>> drain);
    CredentialRetirement scheduleProviderCredentialCleanup(
        const MCPProviderGenerationLedger::RetiredCredential &retired,
        QList<std::shared_ptr<MCPKeychainTokenStorage>> drain);
    // Retires the server's stored credential in the provider ledger (absent values are the
    // manager's current ones); false when nothing could be retired.
    bool retireStoredCredential(const QString &serverID,
        std::optional<MCPTokenAccountScope> accountScope = std::nullopt,
        std::optional<quint64> generation = std::nullopt, std::optional<quint64> accountRevision = std::nullopt,
        std::optional<quint64> ifProviderGenerationIs = std::nullopt);
    // Invalidates what the server's connection has built up, without touching the account.
    void advanceProviderConnectionRevision(const QString &serverID);
    // Removes and retires the token storages of the scope; the retired ones.
    QList<std::shared_ptr<MCPKeychainTokenStorage>> retireTokenStorages(const MCPTokenAccountScope &scope);
    // The clean-ups running per debt.
    qsizetype runningCredentialRetirements() const { return m_credentialRetirements.size(); }
    qsizetype runningProviderCredentialCleanups() const { return m_providerCredentialRetirements.size(); }

    // --- Token storages -------------------------------------------------------------------------

    // The storage id under which a server's credential row, write lane and provider generation
    // are kept.
    static QString tokenStorageID(const QString &serverID) { return serverID; }
    // The server's token storage for the current account, created on first use with the row's
    // shared lane and the delete-failure handler; none while the account has no namespace or
    // generation, or the provider ledger cannot be read.
    std::shared_ptr<MCPKeychainTokenStorage> tokenStorage(
        const QString &serverID, std::optional<QByteArray> initialTokenData = std::nullopt);
    // Deletes one server's stored credential for one account and set of generations, each absent
    // value standing for the current one; does nothing without a namespace or generation, and for
    // an account that is no longer current unless its storage is still registered.
    void clearStoredToken(const QString &serverID, std::optional<MCPTokenAccountScope> accountScope = std::nullopt,
        std::optional<quint64> generation = std::nullopt, std::optional<quint64> providerGeneration = std::nullopt,
        std::optional<quint64> accountRevision = std::nullopt);

    // --- Session loss and learned connect choices ------------------------------------------------

    // Takes down the published connection of `client` whose session was lost and shows
    // `failureDescription`; false, changing nothing, when that client is no longer the one the
    // server's current account and provider connection published. The grant and its stored
    // credential stay.
    QCoro::Task<bool> handlePublishedSessionRecoveryFailure(QString serverID, MCPTokenAccountScope accountScope,
        quint64 generation, quint64 providerGeneration, quint64 accountRevision, quint64 providerRevision,
        std::shared_ptr<MCPClient> client, QString failureDescription);
    // A live connection whose provider demanded a new sign-in: its credential retired (through the
    // connection's boundary, else the ledger), the connection and authorization dropped, the
    // server failed with the re-authorization text. Changes nothing visible once the account,
    // generation or provider connection moved on.
    void handleLiveOAuthReauthorizationRequired(const QString &serverID, const MCPTokenAccountScope &accountScope,
        quint64 generation, quint64 providerGeneration, quint64 accountRevision, quint64 providerRevision,
        MCPLiveOAuthRetirementBoundary &retirementBoundary);
    // A server whose first streamed connection needed a session rebind connects without the
    // event stream from then on, for the manager's life.
    void noteServerEventStreamRebind(const MCPServerDescriptor &server, bool attemptZeroStreamed);
    const QSet<QString> &learnedNonStreamingServerIDs() const { return m_learnedNonStreamingServerIDs; }
    // Servers whose client registration refused the hosted redirect; they register the loopback
    // one from then on.
    const QSet<QString> &hostedRedirectRefusedServerIDs() const { return m_hostedRedirectRefusedServerIDs; }
    // The connection-bound authorizer's hooks of a storage, each holding it weakly:
    // `commitPendingRetirement` records the connection's pending provider retirement (true when
    // it did), `reauthorize` runs the manager's handling of a credential that needs signing in
    // again.
    static MCPConnectionBoundAuthorizer::Hooks authorizerHooks(const std::shared_ptr<MCPKeychainTokenStorage> &storage,
        std::function<bool()> commitPendingRetirement, std::function<QCoro::Task<void>()> reauthorize);
    // Every outgoing request of a connection through its authorizer's boundary; the blocked
    // request once the authorizer is gone.
    static std::function<QNetworkRequest(const QNetworkRequest &)> requestModifier(
        std::weak_ptr<MCPConnectionBoundAuthorizer> authorizer);

    // --- Client construction --------------------------------------------------------------------

    // One connect attempt's connected client, the token storage it signs in with and the
    // connection-bound authorizer every one of its requests passes.
    struct ClientConnection
    {
        std::shared_ptr<MCPClient> client;
        std::shared_ptr<MCPKeychainTokenStorage> tokenStorage;
        std::shared_ptr<MCPConnectionBoundAuthorizer> authorizer;
    };
    // Builds and connects the server's client for the current account: its token storage
    // (registered, reused by later attempts of the same key), a restored credential checked
    // before anything uses it (refused: retired, then credentialPersistenceFailed), the sign-in
    // client prepared before any transport and bound to this connection. A first sign-in is
    // followed by a second client built from the credential once it is durable. Throws
    // credentialStateUnavailable without an account namespace, CancellationError when the
    // account moved meanwhile, or the client's own error.
    QCoro::Task<ClientConnection> makeClient(
        TaskContext context, MCPServerDescriptor server, bool streaming, std::optional<QByteArray> initialTokenData);
    // makeClient, once more with the loopback redirect when the provider's client registration
    // refused the hosted one (the server then registers the loopback redirect for the manager's
    // life); the second try only while the server is still connecting under the same account.
    QCoro::Task<ClientConnection> makeClientFallingBackToLoopback(
        TaskContext context, MCPServerDescriptor server, bool streaming, std::optional<QByteArray> initialTokenData);
    // The keychain work (durable-credential waits, saved sign-in scans) of every manager; never the
    // main thread. It lives as long as the process and is never joined: a keyring call can block
    // for the bus's whole time-out, and neither a manager's end nor a quit may wait on one. Its
    // jobs own what they touch.
    static SerialExecutor &credentialWorker();

    // --- Tool inventory -------------------------------------------------------------------------

    // The document of what the manager knows about every catalog connector, from its caches only:
    // pretty-printed, keys sorted. Main thread.
    QByteArray toolInventoryJSON(const QDateTime &capturedAt) const;

Q_SIGNALS:
    // The published connection state changed: states, tools, sign-ins, read receipts or the
    // server list.
    void publishedStateChanged();

private:
    // What an answer's read executor was built from.
    struct AgenticReadSnapshot
    {
        std::optional<QString> callID;
        MCPAccountLease account;
        QHash<QString, MCPReadRequestLease> leases;
        QHash<QString, QList<MCPTool>> tools;
        QList<MCPServerDescriptor> servers;
    };
    // The servers an executor may offer now under `account`, with their leases and tools.
    AgenticReadSnapshot offeredReads(const MCPAccountLease &account) const;
    bool isSnapshotCurrent(const AgenticReadSnapshot &snapshot) const;
    // The live tool of a leased read, checked against the snapshot; throws connectionChanged.
    MCPTool verifiedReadTool(const AgenticReadSnapshot &snapshot, const MCPServerDescriptor &server,
        const QString &tool, const MCPValue &arguments, const std::optional<MCPConnectionLease> &connection) const;
    QCoro::Task<QString> leasedRead(TaskContext context, std::shared_ptr<const AgenticReadSnapshot> snapshot,
        MCPServerDescriptor server, QString tool, std::optional<MCPValue> arguments);

    using BrokerAvailability = std::optional<QList<ConnectorOAuthBrokerProvider>>;
    void applyBrokerAvailability(BrokerAvailability providers);
    // Drops what a brokered server's connection and credential built after its provider changed.
    void invalidateBrokeredServer(const QString &serverID);
    // The session's lease, registration and provider still hold.
    bool isBrokerSessionCurrent(
        const MCPConnectionLease &lease, const QUuid &sessionID, const ConnectorOAuthBrokerProvider &provider) const;

    // The outcome of reading one source for grounding.
    struct ConnectorRead
    {
        GroundingReadState state = GroundingReadState::notRead;
        std::optional<GroundingSnippet> snippet;
    };
    // One server's grounding read through its research tool: a fresh cached text spares the call,
    // an open breaker calls nothing, a failed or late call falls back to a stale text. Never
    // throws but for cancellation; a read whose cache scope moved ends notRead.
    // The whiteboard server goes to researchMiro instead.
    QCoro::Task<ConnectorRead> researchOne(TaskContext context, MCPServerDescriptor server, QString goal,
        QString originalQuery, int cap, MCPTool tool, MCPConnectionLease connectionLease, quint64 cacheScope);
    // The whiteboard's grounding read: the one board the prompt may read (its single board link,
    // else the board chosen for the call, else the one board a search of the goal finds), read
    // within 8 seconds in all, cached behind the same breaker. Dropped (notRead) as soon as the
    // scope, the call's board choice, the prompt's board links, the connection or the app's mute
    // changes. Never throws but for cancellation.
    QCoro::Task<ConnectorRead> researchMiro(TaskContext context, MCPServerDescriptor server, QString goal,
        QString originalQuery, int cap, MCPTool tool, MCPConnectionLease connectionLease, quint64 cacheScope);

    // Keys of the token storages and their lanes.
    struct TokenStorageKey
    {
        QString serverID;
        MCPTokenAccountScope accountScope;
        quint64 generation = 0;
        quint64 providerGeneration = 0;
        quint64 accountRevision = 0;
        bool operator==(const TokenStorageKey &) const = default;
    };
    friend size_t qHash(const TokenStorageKey &key, size_t seed)
    {
        return qHashMulti(seed, key.serverID, key.accountScope.storageNamespace().value_or(QString()), key.generation,
            key.providerGeneration, key.accountRevision);
    }
    std::shared_ptr<MCPKeychainTokenStorage> tokenStorage(
        const TokenStorageKey &key, std::optional<QByteArray> initialTokenData);
    void publishState(const QString &serverID, ConnectionState state);
    // A storage's row that could not be deleted: retired in the ledger under the storage's own
    // account; while that account is current, the server's connection and authorization go and
    // it fails with the text that asks for a new connect.
    void handleTokenDeleteFailure(const QString &serverID, const MCPTokenAccountScope &accountScope,
        quint64 accountRevision, quint64 providerGeneration, const QString &account);
    // What a withdrawn credential takes with it: the authorization, the restored data, the cached
    // tools and the live client; the server fails with `failure` (the credential-state text when
    // none), and what the connectors can do changes when it was usable.
    void withdrawServer(const QString &serverID, std::optional<QString> failure, bool wasUsable);

    friend class MCPConnectionFixture;

    // What the stored credential's read refused a connect with before it began: the server's
    // whole failure text.
    struct StoredCredentialRefusal
    {
        QString text;
    };
    // One connect attempt: the account and generations its connect entry read, and what it takes
    // when it begins (`begun`): its provider revision, read right after advancing it, and its
    // telemetry.
    struct ConnectAttemptRecord
    {
        QString serverID;
        MCPTokenAccountScope accountScope;
        quint64 generation = 0;
        quint64 providerGeneration = 0;
        quint64 accountRevision = 0;
        bool begun = false;
        quint64 providerRevision = 0;
        double startedAt = 0;
        QString requestID;
        int retryCount = 0;
        int sessionRecoveries = 0;
    };
    // Begins the attempt without suspending: a new provider connection (the leases of the earlier
    // one lapse), the grounding cache's scope moved, the server published as connecting.
    void beginConnectAttempt(ConnectAttemptRecord &attempt);
    // The begun attempt is still the server's connect under its account, generations and
    // provider revision.
    bool isConnectionAttemptCurrent(const ConnectAttemptRecord &attempt) const;
    // The attempt's account is still the manager's and the server still connecting; the
    // generations are not compared.
    bool isConnectionAttemptAccountCurrent(const ConnectAttemptRecord &attempt) const;
    // The connect pipeline: the stored credential read afresh (the attempt begins only once it
    // allows a connect), then the override when one is given, otherwise makeClient and the tool
    // discovery, with one recovery of a session the server dropped meanwhile.
    QCoro::Task<QList<MCPTool>> connectPipeline(TaskContext context, MCPServerDescriptor server,
        std::shared_ptr<ConnectAttemptRecord> attempt, ConnectionAttemptOverride override);
    QCoro::Task<QList<MCPTool>> connectPipelineAttempt(TaskContext context, MCPServerDescriptor server,
        std::shared_ptr<ConnectAttemptRecord> attempt, std::optional<QByteArray> initialTokenData);
    // One connection's client: the one built from the stored credential, or (with none usable)
    // the one that signed in.
    QCoro::Task<ClientConnection> makeClientOnce(TaskContext context, MCPServerDescriptor server, bool streaming,
        std::optional<QByteArray> initialTokenData, bool &signedIn);

    QString backendBaseURL() const;

    Dependencies m_dependencies;
    std::shared_ptr<QNetworkAccessManager> m_network;
    // The network of "slack" connections and sign-ins, its token adapter first; made once, at the
    // first one.
    std::shared_ptr<QNetworkAccessManager> slackNetwork();
    std::shared_ptr<QNetworkAccessManager> m_slackNetwork;
    // The live clients, by server id.
    QHash<QString, ClientConnection> m_clients;
    // The failed connect's text, with what its rule does to the saved sign-in: retiring it and
    // dropping the authorization, or remembering a user's dropped session.
    void handleFailure(const MCPServerDescriptor &server, const std::exception_ptr &error, bool preserveAuthorization,
        bool userInitiated, std::optional<MCPFailureDiagnostics::Answer> diagnostic);
    // What the server answers a fresh session start with its stored token, for a connect that
    // failed with one of the generic transport texts; none otherwise.
    QCoro::Task<std::optional<MCPFailureDiagnostics::Answer>> diagnoseGenericTransportFailure(
        TaskContext context, std::exception_ptr error, MCPServerDescriptor server);
    // The servers whose user connect lost its session once; a second loss retires the grant.
    QSet<QString> m_expiredSetupServerIDs;
    // Removes the server's live client; its session is ended in the background.
    void dropClient(const QString &serverID);
    // Ends a client's session in the background, keeping the network object alive meanwhile.
    void endSession(std::shared_ptr<MCPClient> client);
    void endSessions(QList<std::shared_ptr<MCPClient>> clients);
    // loadPersistedAuthorization whose waits (the broker, the scan) `context` can end; the scan
    // itself runs on.
    QCoro::Task<void> loadPersistedAuthorization(TaskContext context);
    // What a disconnect captured and retired before its first suspension.
    struct DisconnectRetirement
    {
        MCPTokenAccountScope scope;
        quint64 generation = 0;
        quint64 accountRevision = 0;
        MCPProviderGenerationLedger::Retirement retirement;
    };
    // Retires the server's stored credential for the current account; none when the account,
    // its token generation or the ledger cannot record it (the server is then published as
    // failed with the credential-state text).
    std::optional<DisconnectRetirement> retireForDisconnect(const QString &serverID);
    std::optional<DisconnectRetirement> retireForDisconnectIfPossible(const QString &serverID);
    // `context` cancelled leaves at once where it waits on a connect or a keychain clean-up; both
    // go on.
    QCoro::Task<void> finishDisconnect(
        MCPServerDescriptor server, DisconnectRetirement retired, TaskContext context = TaskContext());
    // Resumes once `task` has finished, or with CancellationError as soon as `context` is
    // cancelled; the task runs on either way.
    static QCoro::Task<void> finishedUnlessCancelled(TaskContext context, AnyTaskHandle task);
    std::shared_ptr<KeychainStore> m_tokenStore;
    bool m_defersTokenStoreAccess = false;
    NotificationCenter *m_notificationCenter = nullptr;
    AccountScopeProvider m_accountScopeProvider;
    // Set when the launch started as the local user before the stored session was read; the
    // default provider then answers that user, not an unknown account, until the read.
    std::shared_ptr<std::atomic<bool>> m_startedLocally = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<MCPTokenGenerationLedger> m_tokenGenerationLedger;
    std::shared_ptr<MCPProviderGenerationLedger> m_providerGenerationLedger;
    std::shared_ptr<ConnectorTelemetry> m_connectorTelemetry;
    std::shared_ptr<ConnectorOAuthBrokerService> m_connectorOAuthBroker;
    std::optional<quint64> m_accountContextObserver;
    bool m_accountContextActivated = false;
    MCPTokenAccountScope m_tokenAccountScope = MCPTokenAccountScope::unavailable();
    std::optional<quint64> m_tokenGeneration;
    quint64 m_accountContextRevision = 0;
    quint64 m_lastAccountLifecycleRevision = 0;
    quint64 m_groundingCacheScope = 0;
    std::optional<QString> m_opportunityCallID;
    std::function<void()> m_credentialBoundaryDidBecomeHealthy;
    ConnectionAttemptOverride m_signIn;
    Clock *m_clock = nullptr;
    Sleeper *m_groundingSleeper = nullptr;
    std::unique_ptr<MCPResultCache> m_groundingCache;
    // The servers a test or the gallery lists in place of the catalog's two first groups.
    std::optional<QList<MCPServerDescriptor>> m_catalogOverride;
    QHash<QString, quint64> m_providerConnectionRevisions;
    QHash<QString, QList<MCPTool>> m_toolCache;
    QHash<QString, MCPToolInventorySnapshot::DiscoveryProgress> m_toolDiscoveryProgress;
    QHash<QString, QDateTime> m_toolDiscoveryCompletedAt;
    QHash<TokenStorageKey, std::shared_ptr<MCPKeychainTokenStorage>> m_tokenStorages;
    QHash<QString, std::shared_ptr<MCPTokenPersistenceLane>> m_tokenPersistenceLanes;
    // Keyed by namespace and generation, and by the retired row's account name.
    QHash<QString, CredentialRetirement> m_credentialRetirements;
    QHash<QString, CredentialRetirement> m_providerCredentialRetirements;
    QHash<QString, QByteArray> m_restoredTokenData;
    QSet<QString> m_hostedRedirectRefusedServerIDs;
    QSet<QString> m_learnedNonStreamingServerIDs;
    // One scan of the keychain rows of the current token generation.
    struct AuthorizationRestore
    {
        QHash<QString, QByteArray> tokens;
        QSet<QString> corruptServerIDs;
        QSet<QString> unavailableServerIDs;
    };
    struct AuthorizationCandidate
    {
        QString serverID;
        QString storageID;
        quint64 providerGeneration = 0;
    };
    static AuthorizationRestore scanPersistedAuthorization(const QList<AuthorizationCandidate> &candidates,
        const MCPTokenAccountScope &scope, quint64 generation, const KeychainStore &store);
    void applyPersistedAuthorization(
        AuthorizationRestore restore, const MCPTokenAccountScope &scope, quint64 generation, quint64 revision);
    std::shared_ptr<TaskHandle<AuthorizationRestore>> m_persistedAuthorizationLoadTask;
    bool m_persistedAuthorizationLoaded = false;
    // The servers whose rows the last published scan of this account could not read; a later scan
    // reads only these and adds what it finds to what is already published.
    QSet<QString> m_unreadableAuthorizationIDs;
    QHash<QUuid, std::shared_ptr<TaskHandle<bool>>> m_credentialGarbageCollectionTasks;
    QHash<QString, bool> m_authorizationOverrides;
    QHash<QString, int> m_connectionRetryCounts;

    quint64 m_objectIdentity;
    UserDefaults m_defaults;
    // One per connect in flight: its generation and the context a disconnect cancels.
    struct ConnectAttempt
    {
        quint64 generation = 0;
        TaskContext context;
        // The attempt's work, which a second connect of the server joins.
        std::shared_ptr<TaskHandle<QList<MCPTool>>> work;
    };
    QHash<QString, ConnectAttempt> m_connects;
    quint64 m_connectGeneration = 0;
    std::optional<MCPAccountLease> m_brokerAvailabilityLease;
    std::shared_ptr<TaskHandle<BrokerAvailability>> m_brokerAvailabilityTask;
    std::optional<QUuid> m_brokerAvailabilityRequestID;
    std::optional<std::chrono::milliseconds> m_brokerAvailabilityCheckedAt;
    QHash<QString, std::shared_ptr<ConnectorOAuthBrokerSession>> m_brokerOAuthSessions;
    int m_brokerRequestCount = 0;
    // The manager's own background tasks; last, so it closes before any other member goes.
    TaskScope m_tasks;
};

} // namespace velmora

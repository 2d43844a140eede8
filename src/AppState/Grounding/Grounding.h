#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Config/ConfigEnvironment.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/GroundingRound.h"
#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/CalendarAgenda.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/GoogleLinkedDocumentReference.h"
#include "Models/Integrations/GoogleLinkedDocuments.h"
#include "Models/Integrations/GoogleService.h"
#include "Models/Integrations/MicrosoftLinkedDocumentReference.h"
#include "Models/Integrations/MicrosoftService.h"
#include "Models/Integrations/TeamService.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/PromptWorkflow.h"
#include "Models/QuickPrompt.h"
#include "Models/WorkflowStep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

struct AppStateAssistantState;
struct AppStateContextState;
struct ImportedContextFile;
struct SavedSession;
struct UpcomingMeeting;
class Clock;
class DevCallDiagnostics;
class LLMGateway;
class Sleeper;
class MCPConnectionManager;
class PromptResearchSession;
class UserDefaults;
namespace DecisionLogService {
struct Backend;
}

namespace appstate {

class GoogleWorkspace;
class LiveAnswer;
class StoreTestSeam;

// What the grounding reads and the workflow designs reach of the rest of the store.
struct GroundingContext
{
    // What a read's snippets and the cache's entries are stamped with.
    Clock &clock;
    UserDefaults &defaults;
    // The grant and leases the Google reads are made under, and the services they may read.
    GoogleWorkspace &googleWorkspace;
    // The answer the trace rows and the notes belong to: its run generation, stage and text.
    LiveAnswer &liveAnswer;
    // The store's switches (connected apps, the ledger, muted apps), the call's exchanges and the
    // designed prompt sources; the call's context files, dismissed meetings and connections.
    const AppStateAssistantState &assistant;
    const AppStateContextState &contextState;
    // The account lease checks.
    std::function<std::optional<AccountOperationContext>(bool includeMCP)> captureAccount;
    std::function<bool(const AccountOperationContext &, bool requireGroundingScope)> accountIsCurrent;
    std::function<bool(const AccountBoundModelLease &)> modelLeaseIsCurrent;
    // The store's model, and the one bound to an account's lease.
    std::function<std::shared_ptr<LLMGateway>()> model;
    std::function<std::shared_ptr<LLMGateway>(const AccountBoundModelLease &, const AccountOperationContext &)>
        accountModel;
    // The signed-in account's backend token.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext, bool forceRefresh)> accountToken;
    // The decision ledger the store files to, and whether a backend is configured.
    std::function<DecisionLogService::Backend()> ledgerBackend;
    std::function<bool(const Config::Environment &)> ledgerConfigured;
    // The connector manager; none until the app hands one in.
    std::function<MCPConnectionManager *()> connectorManager;
    // The call's goal, its transcript as one text and its prompt form cut to `cap`.
    std::function<QString()> callGoal;
    std::function<QString()> transcriptText;
    std::function<QString(qsizetype cap)> promptTranscript;
    // The transcript's last characters, without formatting the whole call.
    std::function<QString(qsizetype characters)> transcriptTail;
    // The trace writer: a plan replaces the trace; a step of an app is updated in place.
    std::function<void(const QList<WorkflowStep> &)> installPlan;
    std::function<void(const QString &appID, const std::optional<QString> &label, WorkflowStep::Status status,
        const std::optional<QString> &detail, const std::optional<QString> &tool)>
        updateStep;
    // The readers the store was built with (an empty one: the built-in read, or none).
    std::function<QCoro::Task<QList<LedgerDecision>>(TaskContext, QString base, QString token)> ledgerReader;
    std::function<QCoro::Task<FetchedDocument>(TaskContext, MicrosoftLinkedDocumentReference, QString accessToken)>
        microsoftDocumentReader;
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> microsoftAccessToken;
    std::function<QCoro::Task<CalendarAgenda>(TaskContext, QString accessToken, QSet<QString> excluding)>
        googleAgendaReader;
    std::function<QCoro::Task<FetchedDocument>(TaskContext, GoogleLinkedDocumentReference, QString accessToken)>
        googleDocumentReader;
    // Reads a downloaded Drive file to text; none: such hits yield nothing.
    std::function<QCoro::Task<QString>(TaskContext, QString path)> downloadedFileImporter;
    // The team sources a workflow takes as configured, in place of the app's own.
    std::optional<QList<TeamService>> teamServices;
    // What a rebuild of the prompts' workflows writes: the designs and their apps, and the
    // connected glossary's proposals and review flag, which the store keeps as the clarification,
    // the research session and the glossary review read or write them too.
    StoreProperty<QHash<QString, PromptWorkflow>> &designedPromptWorkflows;
    StoreProperty<QHash<QString, QList<WorkflowApp>>> &promptWorkflowSources;
    int &connectedGlossaryGeneration;
    StoreProperty<QList<ConnectedGlossarySuggestion>> &connectedGlossarySuggestions;
    StoreProperty<std::optional<QString>> &connectedGlossarySuggestionMessage;
    StoreProperty<ConnectedGlossarySuggestionStatus> &connectedGlossarySuggestionStatus;
    StoreProperty<bool> &glossaryReviewPending;
    // The glossary review's tallies, the keys the user dismissed and the run that is active.
    StoreProperty<int> &connectedGlossaryAcceptedCount;
    StoreProperty<int> &connectedGlossaryRejectedCount;
    QSet<QString> &connectedGlossaryRejectedKeys;
    std::optional<QUuid> &connectedGlossaryActiveRunID;
    // The excerpts a glossary run reads in place of the app's own (automation); empty: none.
    std::function<QCoro::Task<QList<GroundingSnippet>>(TaskContext)> connectedGlossarySources;
    // What a glossary run waits on (its read and model deadlines), the model lease it ranks
    // under, the per-call diagnostics its request goes to, and the test hooks awaited before the
    // lease is taken, before the apps are read and before the model is called.
    Sleeper &sleeper;
    std::function<QCoro::Task<std::optional<AccountBoundModelLease>>(TaskContext, AccountOperationContext)>
        captureModelLease;
    std::function<std::shared_ptr<DevCallDiagnostics>()> diagnostics;
    std::function<QCoro::Task<void>()> beforeGlossaryModelLeaseCapture;
    std::function<QCoro::Task<void>()> beforeGlossarySourceTransport;
    std::function<QCoro::Task<void>()> beforeGlossaryRankerTransport;
    // Whether a call records, and the user's own prompts.
    std::function<bool()> isRecording;
    std::function<QList<QuickPrompt>()> customPrompts;
    // The developer build's synthetic glossary sources may be loaded.
};

// One recent grounding outcome by query key.
struct GroundingCacheEntry
{
    QDateTime at;
    QList<GroundingSnippet> snippets;
    GroundingReadState ledgerRead = GroundingReadState::notRead;
    QList<GroundingSourceRead> connectorReads;
    QList<GoogleLinkedDocuments::DocumentRead> linkedDocumentReads;
};

// A request's context after its grounding pass: the base with the reads and what was not read.
struct GroundedRequest
{
    QString context;
    QList<GroundingSnippet> snippets;
    std::optional<GroundingReadState> ledgerGap;
    QList<GroundingSourceRead> connectorGaps;
    QList<GoogleLinkedDocuments::DocumentRead> linkedDocumentGaps;
};

// A model review step of a plan: its label, app and tool.
struct WorkflowPlanReview
{
    QString label;
    WorkflowApp app;
    std::optional<QString> tool;
};

// What an answer is grounded in besides the transcript, and the workflow that says so: the
// derived search query, the ledger, connected-app, Google Workspace and Microsoft 365 reads of a
// request's grounding pass with the gaps it must disclose, the two-minute cache of its outcome,
// the notes under an answer, and the plans, app lists and texts of the prompts' workflows. Its
// reads run in the tasks of the runs that ask for them, so it starts none of its own.
class Grounding final : public StoreArea
{
public:
    explicit Grounding(GroundingContext context);
    ~Grounding();

    // The outcomes of the last 120 seconds' passes, by query key.
    const QHash<QString, GroundingCacheEntry> &cache() const { return m_cache; }
    // What the latest pass could not read: the ledger, the selected apps and linked documents.
    const StoreProperty<std::optional<GroundingReadState>> &ledgerGap() const { return m_ledgerGap; }
    const StoreProperty<QList<GroundingSourceRead>> &connectorGaps() const { return m_connectorGaps; }
    const StoreProperty<QList<GoogleLinkedDocuments::DocumentRead>> &linkedDocumentGaps() const
    {
        return m_linkedDocumentGaps;
    }
    // Forgets every cached outcome (the apps or the workspace changed).
    void clearCache() { m_cache.clear(); }

    // A short search query from the recent transcript by a fast model; none for the goal
    // strategy, a short transcript, a stale account or lease, a failed call or an unusable reply.
    QCoro::Task<std::optional<QString>> deriveGroundingQuery(TaskContext context, QueryStrategy strategy,
        std::optional<AccountOperationContext> requiredAccountContext,
        std::optional<AccountBoundModelLease> modelLease);
    // The team's recent decisions as one snippet, and how the read went.
    QCoro::Task<LedgerGroundingRead> ledgerGroundingSnippet(TaskContext context, qsizetype cap,
        std::optional<AccountOperationContext> requiredAccountContext,
        Config::Environment environment = Config::Environment::current());
    // Where linked documents are looked for: the goal, the query, the context files, the transcript.
    QStringList linkedDocumentTexts(const QString &query) const;
    // Microsoft 365 documents linked in the call. The readable ones among `services` that the
    // call's texts link to, read with the Microsoft grant (3 per service, each service's text cut
    // to `cap`) into snippets, with one read per attempted document; empty when no service is
    // readable or nothing is linked, and one signedOut read per service without a token.
    QCoro::Task<GroundingRound> microsoftGroundingSnippets(
        TaskContext context, QSet<MicrosoftService> services, QString query, qsizetype cap);
    // A fresh Microsoft Graph access token of the current grant; none without a grant.
    QCoro::Task<std::optional<QString>> freshMicrosoftAccessToken(TaskContext context);
    // The requestable Microsoft services the stored grant covers, in case order; none while not
    // connected or below scope version 1.
    QList<MicrosoftService> grantedMicrosoftServices() const;
    // One grounding read of Google Workspace under the lease (one that requires a grant is
    // captured when none is given): the calendar event, the call's linked documents and, where
    // available, a Drive search, each snippet cut to `cap` characters, with one row per service
    // asked for. Never throws but for cancellation; empty when the workspace or grant moved.
    QCoro::Task<GroundingRound> googleGroundingSnippets(TaskContext context, QSet<GoogleService> services,
        QString query, qsizetype cap, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease);
    // Up to 8 snippets of the reads of the last 120 seconds, rendered; empty when none.
    QString cachedGroundingDigest() const;
    // Whether the connector grounding scope work was read under still holds: always without
    // connectors; else the same scope as the connector manager's, or no scope and no manager.
    bool scopeIsCurrent(const AccountOperationContext &context, const std::optional<quint64> &recordedScope) const;

    // The grounding pass of a request for its workflow: reads the sources it names under the
    // account, writes their trace rows while `runGeneration` is the live answer's, publishes the
    // gaps and caches the outcome for 120 seconds. Empty when nothing is read or the account or
    // workspace moved. `maxSources` none is the default budget of 4.
    QCoro::Task<QList<GroundingSnippet>> groundingSnippets(TaskContext context, PromptWorkflow workflow,
        QString promptID, QString query, int runGeneration, std::optional<int> maxSources, bool deriveQuery,
        std::optional<AccountOperationContext> requiredAccountContext, std::optional<AccountBoundModelLease> modelLease,
        std::shared_ptr<PromptResearchSession> session);
    QCoro::Task<GroundedRequest> groundRequest(TaskContext context, PromptWorkflow workflow, QString promptID,
        QString query, QString baseContext, int runGeneration, AccountOperationContext account,
        AccountBoundModelLease lease, std::shared_ptr<PromptResearchSession> session);
    // The base context, the reads, and what could not be read, one blank line apart.
    QString groundedPromptContext(const QString &base, const QList<GroundingSnippet> &snippets,
        std::optional<GroundingReadState> ledgerGap, const QList<GroundingSourceRead> &connectorGaps,
        const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps) const;
    // Adds the note in italics under a non-empty answer that does not hold it yet.
    void appendAnswerSurfaceNote(const std::optional<QString> &note);
    // The ledger note, the connected-app note, then the linked-document note, after an answer.
    void appendAnswerSurfaceNotes(std::optional<GroundingReadState> ledgerRead,
        const QList<GroundingSourceRead> &connectorGaps, const QList<GroundingSnippet> &contributing,
        const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps);

    // Lays out a run's plan: search terms when derived, one read per app, composition, then the
    // optional validation, review and write-back steps, all pending.
    void installPromptWorkflowPlan(const std::optional<PromptWorkflow> &workflow, const QString &composition,
        const std::optional<QString> &validation, const std::optional<WorkflowPlanReview> &aiReview,
        const std::optional<std::pair<QString, WorkflowApp>> &writeback);
    // Writes what the grounding reads found (or why not) into each app's step.
    void finishGroundingTrace(const QList<WorkflowApp> &apps, const QList<GroundingSnippet> &snippets, bool cached,
        GroundingReadState ledgerRead, const QList<GroundingSourceRead> &connectorReads,
        const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentReads);
    // The apps a workflow reads, in trace order.
    QList<WorkflowApp> workflowApps(const PromptWorkflow &workflow) const;
    std::optional<QString> workflowToolName(const WorkflowApp &app) const;
    // The prompt's workflow with the relevant connected servers added, and the apps it reads.
    std::pair<PromptWorkflow, QList<WorkflowApp>> designWorkflow(const QuickPrompt &prompt) const;
    QString workflowSummary(const QuickPrompt &prompt) const;
    // "You mentioned ..." from a concrete hook in the recent transcript, for a prompt not yet asked.
    std::optional<QString> promptReason(const QuickPrompt &prompt) const;
    // The same for several prompts, reading the transcript once.
    QList<std::optional<QString>> promptReasons(const QList<QuickPrompt> &prompts) const;
    // Designs every quick and custom prompt's workflow again (a later prompt with the same id
    // replaces an earlier one) after forgetting the cache; the connected glossary's proposals start
    // over unless a run of it is active, and its review waits for an authorised app outside a call.
    void rebuildPromptWorkflows();

    // --- The connected glossary: terms from the connected apps for the user to review ---
    // The readable sources: 1 with injected excerpts; else the researchable, unmuted connector
    // servers, the Google services grounding reads and the configured team services.
    int connectedGlossarySourceCount() const;
    // Connected apps are on, a source is readable, and no run is loading.
    bool canGenerateConnectedGlossarySuggestions() const;
    const StoreProperty<std::optional<ConnectedGlossarySuggestionMetrics>> &connectedGlossarySuggestionMetrics() const
    {
        return m_glossaryMetrics;
    }
    // A listed suggestion's identity: its term folded, trimmed and with white space runs made one.
    static QString connectedGlossaryKey(const ConnectedGlossarySuggestion &suggestion);
    // Adds the suggestion's term to "transcription.glossary" and drops it from the list. False,
    // with the reason as the message, when it is not listed, already in the vocabulary, would not
    // be one term there (blank, over 80 characters, holding a separator) or the vocabulary is full;
    // a listed one leaves the list then too.
    bool acceptConnectedGlossarySuggestion(const QString &key);
    // Drops the suggestion and remembers its key so that later runs leave it out.
    bool rejectConnectedGlossarySuggestion(const QString &key);
    void rejectAllConnectedGlossarySuggestions();
    // After the user edited the vocabulary: drops the suggestions it now holds and forgets the
    // cached run, so that the next run starts afresh.
    void noteConnectedGlossaryManualEdit(const QString &vocabulary);
    // Proposes the terms of the call's attached context (the files prompts see) that are neither in
    // the glossary (`existingGlossary`, the saved one when none is given) nor already listed or
    // dismissed; each names the first three files it occurs in. Appended to the list, turning an
    // idle review ready. Synchronous: it reads nothing the store does not hold.
    void proposeGlossaryFromContextFiles(
        const QList<ImportedContextFile> &files, const std::optional<QString> &existingGlossary);
    // Proposes the companies behind the attendees' e-mail domains of `meetings`, in meeting and
    // attendee order, at most 12, skipping glossary terms, rejected and already listed terms.
    void proposeGlossaryFromAttendeeDomains(const QList<UpcomingMeeting> &meetings);
    // Proposes the terms that recur (twice or more) in a saved call's transcript of over 200
    // characters, at most 12, skipping glossary, rejected and listed terms.
    void proposeGlossaryFromPastTranscript(const SavedSession &session, const std::optional<QString> &existingGlossary);
    // Proposes the terms of the excerpts a grounding read just brought, at most 12, skipping the
    // same; reads nothing and never waits.
    void proposeGlossaryFromConnectedSnippets(
        const QList<GroundingSnippet> &snippets, const std::optional<QString> &existingGlossary);
    // Forgets the whole review, for work of another account: a running generation publishes
    // nothing more, and the list, tallies, dismissed keys and cached run start over.
    void resetConnectedGlossarySuggestionReview();
    // Starts a run under the account (and connector lease) of this moment; nothing when none can
    // be captured. Its outcome is published as the status, list, message and metrics.
    void startConnectedGlossarySuggestionGeneration();
    // A development aid for the automation hooks: ranks two synthetic excerpts locally and
    // publishes them for review; true when a term was found. Builds without the developer switch
    // return false at once and change nothing.
    QCoro::Task<bool> debugLoadConnectedGlossaryFixture(TaskContext context);
    // The same as a task of the area's; `onFinished` learns whether any term was put up.
    void debugLoadConnectedGlossaryFixture(std::function<void(bool loaded)> onFinished);

    // Cancels what the area runs and waits for it to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    // Whether the area still stands, for a read that resumes after a wait.
    struct Alive
    {
        std::weak_ptr<const bool> token;
        explicit operator bool() const { return !token.expired(); }
    };
    Alive alive() const { return Alive { m_alive }; }

    // The last run's outcome, reused for five minutes while its key holds.
    struct GlossaryRunCache
    {
        QString key;
        QDateTime at;
        QList<ConnectedGlossarySuggestion> suggestions;
        ConnectedGlossarySuggestionMetrics metrics;
    };
    QCoro::Task<void> generateConnectedGlossarySuggestions(TaskContext context, ConnectedGlossaryRequestLease lease);
    // The excerpts of one run: the injected ones, else read now for the query from the connected
    // apps (at most 3 sources), then Google's grounding services for the places left.
    QCoro::Task<QList<GroundingSnippet>> readGlossarySources(
        TaskContext context, AccountOperationContext account, QString query);
    QString connectedGlossaryVocabulary() const;
    // One accepted or rejected term, for the call's diagnostics.
    void recordGlossaryReview(const QVariantMap &fields) const;
    // The term keys of the glossary's terms (`existingGlossary`, else the saved glossary).
    QSet<QString> glossaryKeys(const std::optional<QString> &existingGlossary) const;
    // Appends the candidates whose term keys are not listed yet, in order, first one winning;
    // turns an idle review ready when any was added.
    void mergeGlossaryProposals(const QList<ConnectedGlossarySuggestion> &candidates);
    QList<ConnectedGlossarySuggestion> unreviewedSuggestions(
        const QList<ConnectedGlossarySuggestion> &suggestions, const QString &vocabulary) const;

    GroundingContext m_context;
    QHash<QString, GroundingCacheEntry> m_cache;
    StoreProperty<std::optional<ConnectedGlossarySuggestionMetrics>> m_glossaryMetrics;
    std::optional<GlossaryRunCache> m_glossaryCache;
    // The developer switch: the fixture loads, and a run's prompts and terms go to the call
    // diagnostics, only with it on.
    bool m_developerAids;
    StoreProperty<std::optional<GroundingReadState>> m_ledgerGap;
    StoreProperty<QList<GroundingSourceRead>> m_connectorGaps;
    StoreProperty<QList<GoogleLinkedDocuments::DocumentRead>> m_linkedDocumentGaps;
    // Expires with the area: a read that resumes after it went touches nothing.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora

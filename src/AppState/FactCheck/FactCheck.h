#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Config/LLMModel.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AI/FactCheckOutcome.h"
#include "Models/AIExchange.h"
#include "Models/FactClaim.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/PromptWorkflow.h"
#include "Models/WorkflowStep.h"
#include "Platform/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class BackgroundLLMQueue;
class Clock;
class LLMGateway;
class Sleeper;
class PromptResearchSession;
class UserDefaults;
struct AppStateAssistantState;

namespace appstate {

class LiveAnswer;
class StoreTestSeam;
class TranscriptionRoute;

// Stand-ins for the research, prompt-context, trace and grounding pieces the check takes from the
// store. Each empty one is the store's own piece.
struct FactCheckCollaborators
{
    // Binds a research session of the question to the check's task.
    std::function<TaskContext(TaskContext, const QString &question)> bindResearchSession;
    // The call's context text for a query.
    std::function<QString(const QString &query)> promptContext;
    // The workflow of a prompt id.
    std::function<std::optional<PromptWorkflow>(const QString &promptID)> designedWorkflow;
    // Plans the trace.
    std::function<void(const std::optional<PromptWorkflow> &, const QString &composition)> installPlan;
    // The skill query for an extra text.
    std::function<QString(const QString &extra)> bundledSkillQuery;
    // Grounding reads of the workflow.
    std::function<QCoro::Task<QList<GroundingSnippet>>(
        TaskContext, PromptWorkflow, QString query, int generation, AccountOperationContext, AccountBoundModelLease)>
        groundingSnippets;
    // The context with the snippets and the read gaps.
    std::function<QString(const QString &context, const QList<GroundingSnippet> &)> groundedPromptContext;
    // The research pass of the bound session over the request's gateway: its rendered evidence,
    // empty when there is none.
    std::function<QCoro::Task<QString>(TaskContext, std::shared_ptr<LLMGateway>, LLMModel)> researchEvidence;
    // The user's text for an error.
    std::function<QString(const std::exception_ptr &)> explain;
};

// What the fact check reaches of the rest of the store: the live answer it runs as, what the
// guidance and the connector scope are read from, and the store's pieces of an answer run.
struct FactCheckContext
{
    LiveAnswer &liveAnswer;
    // The session's transcription language, for the skills' language.
    const TranscriptionRoute &route;
    // The call's framing (role, recording kind), the connector manager and the trace.
    const AppStateAssistantState &assistant;
    Clock &clock;
    // The selected model and the role guidance are read from these settings.
    UserDefaults &defaults;
    // The fact-check service the claims come from.
    std::function<QCoro::Task<FactCheckOutcome>(TaskContext, FactCheckProviderRequest, LLMModel)> provider;
    // The account work starts under (with the connector account when `includeMCP`), and whether
    // it still holds (with the grounding scope when `requireGroundingScope`).
    std::function<std::optional<AccountOperationContext>(bool includeMCP)> captureAccount;
    std::function<bool(const AccountOperationContext &account, bool requireGroundingScope)> accountIsCurrent;
    // A research session for the question, and the answer's session from here on.
    std::function<std::shared_ptr<PromptResearchSession>(const QString &question, const QString &promptID)>
        makeResearchSession;
    std::function<void(std::shared_ptr<PromptResearchSession>)> setResearchSession;
    // Ends the running AI work as superseded and opens the check's live answer.
    std::function<void(
        const QString &question, const QString &promptID, const QDateTime &at, const QString &modelSelectionID)>
        beginAnswer;
    // Gives the answer in progress its terminal status.
    std::function<void(AIExchangeStatus status, const QDateTime &at)> terminalizeAnswer;
    // The answer's failure strip; none clears it.
    std::function<void(std::optional<AssistantFailure>)> setFailure;
    // The call's recent transcript (at most `cap` characters), its goal, and its theme's guidance.
    std::function<QString(qsizetype cap)> recentTranscript;
    std::function<QString()> callGoal;
    std::function<std::optional<QString>()> themeGuidance;
    // The store's pieces the collaborators stand in for.
    std::function<QString(const QString &query)> promptContext;
    std::function<std::optional<PromptWorkflow>(const QString &promptID)> designedWorkflow;
    std::function<void(const std::optional<PromptWorkflow> &, const QString &composition)> installPlan;
    std::function<QString(const QString &extra)> skillQuery;
    std::function<QCoro::Task<QList<GroundingSnippet>>(TaskContext, PromptWorkflow, QString promptID, QString query,
        int generation, AccountOperationContext, AccountBoundModelLease, std::shared_ptr<PromptResearchSession>)>
        groundingSnippets;
    std::function<QString(const QString &context, const QList<GroundingSnippet> &)> groundedPromptContext;
    // A model lease bound to the account (a managed token required), whether it still holds, and
    // the gateway of one request under it.
    std::function<QCoro::Task<std::optional<AccountBoundModelLease>>(TaskContext, AccountOperationContext)>
        captureModelLease;
    // The live check's lease: a managed token only where its model is reached through the backend.
    std::function<QCoro::Task<std::optional<AccountBoundModelLease>>(TaskContext, AccountOperationContext)>
        captureLiveModelLease;
    std::function<bool(const AccountBoundModelLease &)> leaseIsCurrent;
    std::function<std::shared_ptr<LLMGateway>(const AccountBoundModelLease &, const AccountOperationContext &,
        const std::shared_ptr<PromptResearchSession> &)>
        gateway;

    // --- The live check of a recording ---
    // Every wait of the live check sleeps here.
    Sleeper &sleeper;
    // The background model jobs of every watch; the live check holds its "factcheck" key.
    std::shared_ptr<BackgroundLLMQueue> queue;
    // In place of both the first delay and the interval.
    std::optional<quint64> liveDelayNanosecondsForTesting;
    std::function<bool()> isRecording;
    // The call on screen; a new call ends the live check.
    std::function<QUuid()> callID;
    // The whole transcript as one text, and its number of lines.
    std::function<QString()> transcriptText;
    std::function<qsizetype()> transcriptLineCount;
    // Whether any automatic watch may run for this kind of recording.
    std::function<bool()> automaticCopilotEnabled;
    // The recording type's prompt guidance with the counterpart roles line.
    std::function<QString()> recordingContextGuidance;
    // The Google Workspace context and the saved-call history of this moment, and whether the
    // history one still holds.
    std::function<GoogleWorkspaceContextLease()> workspaceLease;
    std::function<MeetingHistoryLease()> historyLease;
    std::function<bool(const MeetingHistoryLease &)> historyLeaseIsCurrent;
    // Awaited before past-call history is read; empty in the app.
    std::function<QCoro::Task<void>(QString watch)> beforeHistory;
};

// The fact check: the sheet's state (whether a check runs, whether the sheet shows, the claims,
// the error and the web lane's report), the on-demand check's run and the live check of a
// recording. The on-demand run is a live answer with prompt id "factcheck": it runs in the live
// answer's run slot, so a newer answer supersedes it and the store closes it with the live
// answer's runs. The live check runs in the task the watches' starter spawns under the store's
// lifetime; the area has no tasks of its own.
class FactCheck final : public StoreArea
{
public:
    explicit FactCheck(FactCheckContext context);
    ~FactCheck();

    const StoreProperty<bool> &checking() const { return m_checking; }
    const StoreProperty<bool> &sheetShown() const { return m_sheetShown; }
    const StoreProperty<QList<FactClaim>> &claims() const { return m_claims; }
    const StoreProperty<std::optional<QString>> &error() const { return m_error; }
    const StoreProperty<std::optional<FactCheckWebSearchOutcome>> &search() const { return m_search; }

    // Checks the call's claims, optionally with a web search, as a live answer; while one runs
    // only shows its sheet.
    void run(const std::optional<QString> &originatingPrompt, bool searchWeb);
    // Opens the sheet over the claims it holds, without a new check.
    void showSheet();
    // The running AI work was superseded or cancelled: no check runs and the sheet closes.
    void endRun();
    // The sheet was closed, by its own button or by the window: a running check goes on.
    void dismissSheet();
    // The claims go; with them the error, and with both the web lane's report.
    void clearClaims();
    void clearResults();
    void clearResultsAndSearch();
    // A saved call's claims.
    void restoreClaims(QList<FactClaim> claims);

    // The live check of the recording: a pass 25 s and 300 s after the start, then every 300 s,
    // each checking the recent transcript against the call's context without a web search. Passes
    // act only while the call records; the loop ends when cancelled, at a new call or at another
    // history owner. A pass that went stale while it waited changes nothing.
    QCoro::Task<void> liveLoop(TaskContext context);

private:
    friend class StoreTestSeam;

    struct RunInputs;
    QCoro::Task<void> runBody(TaskContext context, RunInputs inputs);
    // Ends the check of `generation`, unless a newer run took over.
    void finish(int generation);
    // Every write of the claims goes here, so a live pass sees that they changed under it.
    void setClaims(QList<FactClaim> claims);
    // The role, theme, recording-context and skill guidance of a check.
    std::optional<QString> checkGuidance(const QString &skillQuery) const;
    QCoro::Task<void> livePass(TaskContext context);

    FactCheckContext m_context;
    FactCheckCollaborators m_collaborators;
    StoreProperty<bool> m_checking { false };
    StoreProperty<bool> m_sheetShown { false };
    StoreProperty<QList<FactClaim>> m_claims;
    StoreProperty<std::optional<QString>> m_error;
    StoreProperty<std::optional<FactCheckWebSearchOutcome>> m_search;
    quint64 m_claimsRevision = 0;
};

} // namespace appstate

} // namespace velmora

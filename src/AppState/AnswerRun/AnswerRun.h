#pragma once

#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Config/LLMModel.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AI/BlindSpotResearchHandoff.h"
#include "Models/AIExchange.h"
#include "Models/GroundingSourceRead.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Models/PromptWorkflow.h"
#include "Models/WorkflowStep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class Clock;
class PromptResearchSession;
class Sleeper;
class TranscriptLines;
class UserDefaults;

namespace appstate {

class AccountScope;
class DecisionLedger;
class FactCheck;
class Grounding;
class LiveAnswer;
class ModelAccess;
class PromptRuns;
class RecordingSession;
class Research;
class StoreTestSeam;
class StructuredButtons;
class TranscriptionRoute;

// What a grounded answer reads before it is written, and what the answer surface says of it.
struct AnswerGrounding
{
    QString additionalContext;
    QList<GroundingSnippet> snippets;
    std::optional<GroundingReadState> ledgerGap;
    QList<GroundingSourceRead> connectorGaps;
    std::optional<QString> linkedDocumentNote;
};

// What a finished answer hands to the follow-up work.
struct AnswerFollowUpRequest
{
    QString request;
    QString material;
    QString output;
    LLMModel model;
    AccountOperationContext requiredAccountContext;
    AccountBoundModelLease lease;
    std::optional<quint64> groundingScope;
    bool connectorManagerWasAbsent = false;
};

// Stand-ins for the answer run's neighbours; an unset one is the store's own piece (the grounding
// pass, the workflow plan, explain, the surface notes, the skill query, the recording guidance and
// the follow-up scheduling).
struct AnswerRunCollaborators
{
    std::function<QCoro::Task<AnswerGrounding>(
        TaskContext context, PromptWorkflow workflow, QString promptID, QString query, QString promptContext)>
        ground;
    std::function<void(const std::optional<PromptWorkflow> &workflow, const QString &composition,
        const std::optional<std::pair<QString, WorkflowApp>> &aiReview)>
        installPlan;
    std::function<void(const QString &note)> appendSurfaceNote;
    std::function<QString(const std::exception_ptr &error)> explain;
    std::function<QString(const QString &extra)> skillQuery;
    std::function<std::optional<QString>()> recordingContextGuidance;
    std::function<void(AnswerFollowUpRequest request)> scheduleFollowUps;
};

// What the answer run reaches of the rest of the store: the areas an answer runs through and
// reads, the call's framing, and the store's operations around the live answer.
struct AnswerRunContext
{
    LiveAnswer &liveAnswer;
    const AccountScope &accountScope;
    ModelAccess &modelAccess;
    Grounding &grounding;
    Research &research;
    DecisionLedger &decisionLedger;
    // The failure routes a retry repeats besides the answer's own.
    FactCheck &factCheck;
    StructuredButtons &structuredButtons;
    const PromptRuns &promptRuns;
    const RecordingSession &recording;
    // The session's transcription language, for the skills' language.
    const TranscriptionRoute &route;
    Clock &clock;
    // The stream's flush waits on it.
    Sleeper &sleeper;
    UserDefaults &defaults;
    // The call's framing, the Socratic switches, the cards, the connector manager, the failure and
    // the last run, read-only; the setters below write the ones the run changes.
    const AppStateAssistantState &assistant;
    const TranscriptLines &transcript;
    const QUuid &callID;
    std::function<void(std::optional<AssistantFailure>)> setFailure;
    std::function<void(std::optional<AppStateAssistantState::AssistantRunInputs>)> setLastRun;
    std::function<void(int)> setSocraticExchanges;
    std::function<void(bool)> setSocraticBrokenOut;
    std::function<void(std::optional<QString>)> setSocraticNotice;
    // The one-shot full-context request is spent by the run that used it.
    std::function<void()> clearFullContextRequest;
    // The research session a request makes when none is given, a prompt's designed workflow and
    // the call's context text for a query.
    std::function<std::shared_ptr<PromptResearchSession>(const QString &question,
        const std::optional<QString> &promptID, const std::optional<BlindSpotResearchHandoff> &handoff)>
        makeResearchSession;
    std::function<std::optional<PromptWorkflow>(const QString &promptID)> designedWorkflow;
    std::function<QString(const QString &query)> promptContext;
    // The live answer's lifecycle: ends running AI work, opens the new answer, clears what the
    // previous one left (starting the stream under the session) and gives an answer its end.
    std::function<void(AIExchangeStatus status, const QDateTime &at)> supersedeActiveAI;
    std::function<void(const QString &prompt, const std::optional<QString> &promptID,
        const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
        const std::optional<QString> &modelSelectionID)>
        beginAnswer;
    std::function<void(std::shared_ptr<PromptResearchSession> session)> resetAnswerSurface;
    std::function<void(std::optional<AIExchangeStatus> status, const QDateTime &at)> terminalizeAnswer;
    // One record of the call's diagnostics log; the live transcript as one text; the save of the
    // call after an answer outside a recording.
    std::function<void(const QString &event, const QVariantMap &fields)> diagnostic;
    std::function<QString()> transcriptText;
    std::function<void()> saveCall;
};

// One assistant answer about the running call, and the retry of a failed request by its route.
// The answer's task runs in the live answer's run slot, so a newer answer supersedes it and the
// store closes it with the live answer's runs; the stream's flush runs in this area's scope,
// which the store closes next.
class AnswerRun final : public StoreArea
{
public:
    explicit AnswerRun(AnswerRunContext context);
    ~AnswerRun();

    // Streams one answer about the call under the account it starts for (kept for retry first).
    // The research session given is used as it is; without one the run makes its own. A card's
    // hand-off of another call starts nothing.
    void run(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
        const std::optional<QString> &promptID, const std::optional<QString> &echo,
        std::shared_ptr<PromptResearchSession> session = {},
        const std::optional<BlindSpotResearchHandoff> &handoff = std::nullopt);
    // Repeats the failed request by its route; false, changing nothing, when it may not.
    bool retryFailure();
    // The failure strip's Dismiss: the failure goes, whatever its route.
    void dismissFailure();
    // Ends the answer with the account failure: the context could not be taken or held.
    void failForAccount(const std::optional<AccountOperationContext> &account,
        AssistantFailure::RetryRoute route = AssistantFailure::RetryRoute::lastAssistantRun());
    // The live answer started or stopped streaming: its trace begins, or finishes and the answer
    // gets its terminal status.
    void streamingChanged();

    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    struct Snapshot;
    // The body of `run` under its session.
    void runWithResearch(const QString &prompt, const QList<QByteArray> &images, const std::optional<QString> &skillID,
        const std::optional<QString> &promptID, const std::optional<QString> &echo,
        std::shared_ptr<PromptResearchSession> session, const std::optional<BlindSpotResearchHandoff> &handoff);
    QCoro::Task<void> streamAnswer(TaskContext context, std::shared_ptr<Snapshot> run);
    bool isCurrent(const Snapshot &run, bool checkGeneration, const std::optional<AccountBoundModelLease> &lease) const;
    void finish(const Snapshot &run, const std::optional<AccountBoundModelLease> &lease, bool failed);
    // The prompt to send: Socratic mode asks back on free-form prompts until its limit.
    QString applyingSocraticMode(const QString &prompt, const std::optional<QString> &promptID);
    // The guidance for the kind of recording the user chose or the store detected; none when empty.
    std::optional<QString> recordingContextGuidance() const;

    AnswerRunContext m_context;
    AnswerRunCollaborators m_collaborators;
    // The stream's usage reports may arrive from another thread after the store went.
    std::shared_ptr<AnswerRun *const> m_alive;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

#pragma once

#include "AppState/AccountModelAccess.h"
#include "AppState/AppStateRecords.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/StoreArea.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AIExchange.h"
#include "Models/PromptWorkflow.h"
#include "Models/StructuredArtifact.h"
#include "Platform/Async/Task.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class LLMGateway;
class MCPConnectionManager;
class PromptResearchSession;
class UserDefaults;

namespace StructuredButtonService {
enum class Kind;
}

namespace appstate {

class DecisionLedger;
class LiveAnswer;
class RecordingSession;
class Research;
class StoreTestSeam;
class TranscriptionRoute;

// Inputs of the last summary or tasks button run, kept for its own retry route.
struct StructuredButtonRunInputs
{
    QString promptID;
    StructuredButtonService::Kind kind;
    std::optional<QString> originatingPrompt;
    QUuid callID;
    AccountOperationContext account;
};

// What a button run's grounding reads gave: the context the draft sees, the snippets read and the
// ledger, connector and linked-document gaps to disclose under the answer.
using StructuredButtonGrounding = GroundedRequest;

// Reads grounding for a designed workflow (workflow, prompt id, query, run generation, account,
// lease, base context); none runs the store's grounding pass.
using StructuredButtonGroundingSource
    = std::function<QCoro::Task<StructuredButtonGrounding>(TaskContext, PromptWorkflow, QString promptID, QString query,
        int generation, AccountOperationContext, AccountBoundModelLease, QString context)>;

// What the buttons reach of the rest of the store: the answer a run is, the account and its model
// lease, the research session, context text and workflow of the request, its grounding, the
// call's framing and transcript, and the store's answer lifecycle and saved call.
struct StructuredButtonsContext
{
    Clock &clock;
    // The selected models, the role guidance and the transcription language are read from these.
    UserDefaults &defaults;
    // The account a run starts under, its model lease, the gateway and their checks.
    AccountModelAccess access;
    // The gateway of the run's requests under the lease, carrying its research session.
    std::function<std::shared_ptr<LLMGateway>(const AccountBoundModelLease &, const AccountOperationContext &,
        const std::shared_ptr<PromptResearchSession> &)>
        researchGateway;
    // The answer the run streams into: its generation, stage, trace, text and follow-ups.
    LiveAnswer &liveAnswer;
    // The plan, the grounding pass, the notes under the answer and the connector scope's check.
    Grounding &grounding;
    // The request's research session, context text and designed workflow.
    const Research &research;
    // The bundled skills' query.
    const DecisionLedger &decisionLedger;
    // A run that ends outside a recording saves the call.
    const RecordingSession &recording;
    // The session's transcription language, for the skills' language.
    const TranscriptionRoute &route;
    // The call a run belongs to, its goal, its theme's and the user's role guidance source, and
    // its transcript as one text and in its prompt form cut to `cap`.
    std::function<QUuid()> callID;
    std::function<QString()> callGoal;
    std::function<std::optional<QString>()> themeGuidance;
    std::function<std::optional<QString>()> userRoleID;
    std::function<QString()> transcriptText;
    // The draft's transcript, its lines labelled as the system text names them.
    std::function<QString(qsizetype cap)> promptTranscript;
    // The connector manager whose grounding scope a run records; none until the app hands one in.
    std::function<MCPConnectionManager *()> connectorManager;
    // Ends the running AI work with `status`, then opens the run's live answer.
    std::function<void(AIExchangeStatus status, const QDateTime &at)> supersedeActiveAI;
    std::function<void(const QString &prompt, const QString &promptID, const QUuid &id, const QDateTime &at,
        const QString &modelSelectionID)>
        beginAnswer;
    // Clears what the previous answer left and starts streaming under the run's session.
    std::function<void(std::shared_ptr<PromptResearchSession>)> resetAnswerSurface;
    // Ends the answer with the account failure, retried by the button's own route.
    std::function<void(const AccountOperationContext &)> failForAccount;
    // The answer's failure strip; none clears it.
    std::function<void(std::optional<AssistantFailure>)> setFailure;
    // A summary's open questions become the call's.
    std::function<void(QStringList)> setOpenQuestions;
    std::function<void(const QString &event, const QVariantMap &fields)> diagnostic;
    // Saves the live call.
    std::function<void()> saveCall;
};

// The summary and tasks buttons: their run (one draft as JSON, a check against the whole
// transcript, at most one targeted repair, a local downgrade of what still fails, and the
// artefact's Markdown with a footer that says which of these happened), their last run's inputs for
// the retry route, the artefact last published and the grounding stand-in. A run is a live answer:
// it runs in the live answer's run slot, so a newer answer supersedes it and the store closes it
// with the live answer's runs; the area has no tasks of its own.
class StructuredButtons final : public StoreArea
{
public:
    explicit StructuredButtons(StructuredButtonsContext context);
    ~StructuredButtons();

    const StoreProperty<std::optional<StructuredArtifact>> &artifact() const { return m_artifact; }
    const std::optional<StructuredButtonRunInputs> &lastRun() const { return m_lastRun; }
    const StructuredButtonGroundingSource &groundingSource() const { return m_groundingSource; }

    // Runs the button; a failed run is retried by `retry`, never by replaying a typed question.
    void run(
        const QString &promptID, StructuredButtonService::Kind kind, const std::optional<QString> &originatingPrompt);
    // Repeats the last run when it is still this call's and account's; false, changing nothing, otherwise.
    bool retry();

    void clearArtifact();

private:
    friend class StoreTestSeam;

    // Everything a run needs, captured as it starts and never changed afterwards.
    struct Run;
    // Every wait is followed by the currency tests, so a superseded run or one of another account
    // leaves the store alone.
    QCoro::Task<void> runTask(TaskContext context, std::shared_ptr<const Run> run);

    StructuredButtonsContext m_context;
    std::optional<StructuredButtonRunInputs> m_lastRun;
    StructuredButtonGroundingSource m_groundingSource;
    StoreProperty<std::optional<StructuredArtifact>> m_artifact;
    // Expires with the area: a run that resumes after it went touches nothing.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace appstate

} // namespace velmora

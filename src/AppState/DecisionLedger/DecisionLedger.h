#pragma once

#include "AI/DecisionLogService.h"
#include "AppState/AccountModelAccess.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/AI/AssistantFailure.h"
#include "Models/AI/CapturedDecision.h"
#include "Models/AI/DecisionDraftOrigin.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/AIExchange.h"
#include "Models/GroundingSourceRead.h"
#include "Models/PromptWorkflow.h"
#include "Models/SavedFollowUp.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class Clock;
class LLMGateway;
class PromptResearchSession;
class UserDefaults;

namespace appstate {

class Grounding;
class LiveAnswer;
class StoreTestSeam;
class TranscriptionRoute;

// Inputs of the last decision-capture run, kept for retry.
struct LogDecisionRunInputs
{
    std::optional<QString> originatingPrompt;
    QUuid callID;
    AccountOperationContext account;
};

// What the decisions ledger reaches of the rest of the store.
struct DecisionLedgerContext
{
    // Where the ledger's requests go.
    DecisionLogService::Backend backend;
    // Reads the recent decisions in place of the ledger service (base URL, token); empty: the
    // service.
    std::function<QCoro::Task<QList<LedgerDecision>>(TaskContext, QString base, QString token)> reader;
    // What a local row's times and the request's start are read from.
    Clock &clock;
    // The settings the local model server's address, the catalogue, the selected model and the
    // role guidance live in.
    UserDefaults &defaults;
    // The account work starts under and its checks, and the model lease of the decision's capture.
    AccountModelAccess access;
    // The account's access token for the backend; none when there is none.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessToken;
    // The window's error line; none clears it.
    std::function<void(std::optional<QString>)> showError;
    // The call's goal and its recent transcript (at most `cap` characters), for the skill query.
    std::function<QString()> callGoal;
    std::function<QString(qsizetype cap)> recentTranscript;
    // The same with its lines labelled by speaker, as the capture reads it.
    std::function<QString(qsizetype cap)> labelledTranscript;
    // The call in the workspace.
    std::function<QUuid()> callID;

    // The decision log request runs as the live answer: its text, stages, trace and follow-up
    // chips; the grounding pass reads for it and plans its trace; the session's language picks
    // the skills' language.
    LiveAnswer &liveAnswer;
    Grounding &grounding;
    const TranscriptionRoute &route;
    // The answer's lifecycle around the run: the one on screen set aside, the request's answer
    // opened and its surface reset under the research session.
    std::function<void(AIExchangeStatus status, const QDateTime &at)> supersedeAnswer;
    std::function<void(const QString &prompt, const std::optional<QString> &promptID, const QUuid &id,
        const QDateTime &at, const std::optional<QString> &modelSelectionID)>
        beginAnswer;
    std::function<void(std::shared_ptr<PromptResearchSession> session)> resetAnswerSurface;
    // What the capture reads: the research session of the request, the call's context text, the
    // designed workflow of a prompt, the call theme's and the user role's guidance.
    std::function<std::shared_ptr<PromptResearchSession>(const QString &question, const QString &promptID)>
        makeResearchSession;
    std::function<QString(const QString &query)> promptContext;
    std::function<std::optional<PromptWorkflow>(const QString &promptID)> designedWorkflow;
    std::function<std::optional<QString>()> themeGuidance;
    std::function<std::optional<QString>()> userRoleID;
    // The connector manager's grounding scope; none without a manager.
    std::function<std::optional<quint64>()> groundingScope;
    // The gateway of the capture under the lease, wrapped for the research session.
    std::function<std::shared_ptr<LLMGateway>(const AccountBoundModelLease &, const AccountOperationContext &,
        const std::shared_ptr<PromptResearchSession> &)>
        gateway;
    // The failure strip, the call's efficiency follow-up, and the saved call: saved after the
    // request when no recording runs, marked edited once a decision is filed.
    std::function<void(std::optional<AssistantFailure>)> setFailure;
    std::function<void(std::optional<SavedFollowUp>)> setFollowUp;
    std::function<bool()> isRecording;
    std::function<void()> saveCall;
    std::function<void()> callEdited;
    // Whether the store is shutting down: nothing more is shown, kept or saved then.
    std::function<bool()> storeClosing;
};

// The store's copy of the team's decision ledger: the rows it read (ordered by revision, applied
// only under the account they started for), the decisions kept locally when no ledger could be
// reached, the ids filed during this call, the edit sheet's fields and its save, the goal
// contracts' field order, the review the decision log request waits on and the inputs of its
// last run, and that run: the model drafts the decision just made, the user reviews it and the
// confirmed decision is filed to the ledger or kept locally. The run is the live answer's, so it
// runs in the live answer's scope, which the store closes before this area goes.
class DecisionLedger final : public StoreArea
{
public:
    explicit DecisionLedger(DecisionLedgerContext context);
    ~DecisionLedger();

    const StoreProperty<QList<LedgerDecision>> &ledgerDecisions() const { return m_decisions; }
    const StoreProperty<GroundingReadState> &ledgerReadState() const { return m_readState; }
    const StoreProperty<bool> &ledgerLoading() const { return m_loading; }
    const StoreProperty<QList<LedgerDecision>> &locallyCapturedDecisions() const { return m_locallyCaptured; }
    const QSet<QString> &decisionIDsFiledThisCall() const { return m_filedThisCall; }
    const StoreProperty<std::optional<LedgerDecision>> &editingLedgerDecision() const { return m_editing; }
    // Names the edit sheet that is open: every opening and closing makes a new one, and a save's
    // outcome reaches the fields only while the edit it started under is still open.
    const StoreProperty<quint64> &ledgerEditToken() const { return m_editToken; }
    const StoreProperty<bool> &ledgerEditSaving() const { return m_editSaving; }
    const StoreProperty<std::optional<QString>> &ledgerEditError() const { return m_editError; }
    const StoreProperty<QHash<QString, QStringList>> &efficiencyFieldOrder() const { return m_fieldOrder; }
    // The draft the review sheet shows; present exactly while a review waits.
    const StoreProperty<std::optional<CapturedDecision>> &pendingDecisionReview() const { return m_pendingReview; }
    // Where that draft came from, so the sheet says why a blank one is blank.
    const StoreProperty<DecisionDraftOrigin> &decisionReviewOrigin() const { return m_reviewOrigin; }
    bool decisionReviewWaits() const { return m_reviewContinuation.has_value(); }
    // Names the review that waits (each request gets its own); 0 before the first.
    const StoreProperty<quint64> &decisionReviewID() const { return m_reviewID; }
    // The teams to choose from when the account lists several and none is chosen for it yet;
    // empty otherwise. Filing keeps the decision locally until the user chooses.
    const StoreProperty<QList<DecisionLogService::Team>> &ledgerTeamChoice() const { return m_teamChoice; }
    // Files the account's later decisions under `teamID`, one of the teams offered.
    void chooseLedgerTeam(const QString &teamID);
    const std::optional<LogDecisionRunInputs> &lastLogDecisionRun() const { return m_lastLogDecisionRun; }
    // Where the ledger's requests go.
    const DecisionLogService::Backend &backend() const { return m_context.backend; }
    // A backend is set for the ledger (its base URL is not blank).
    bool configured() const;

    // Reads the team's ledger again in a task of the area, under the account current at this
    // call; nothing happens when none can be captured.
    void startLedgerRefresh(bool quiet);
    // Reads the team's ledger in a task of the area under the account current when it starts,
    // once `after` has finished: a read asked for while another runs is dropped, so an overtaken
    // read is let unwind first. Cancelling the handle ends the read and changes nothing.
    AnyTaskHandle startLedgerReadAfter(AnyTaskHandle after, bool quiet);
    // Reloads the team's ledger under `requiredContext` (the current account when none); a quiet
    // reload leaves no error text. A reload overtaken by a newer one writes nothing.
    QCoro::Task<void> refreshLedger(
        TaskContext context, bool quiet, std::optional<AccountOperationContext> requiredContext);
    // Keeps a confirmed decision that could not be filed, as a local ledger row stamped with the
    // time in `zone` (this computer's).
    void noteDecisionCapturedLocally(
        const CapturedDecision &decision, const QTimeZone &zone = QTimeZone::systemTimeZone());
    // The ledger took the decision under `id` during this call.
    void noteDecisionFiled(const QString &id);
    // A new call starts: nothing is filed during it yet.
    void forgetDecisionsFiledThisCall();
    // Fills the goal contracts' field order once; failures leave it empty for a retry.
    QCoro::Task<void> loadEfficiencyContracts(TaskContext context);
    // The goal, the recent transcript and `extra`, for ranking decision skills.
    QString bundledSkillQuery(const std::optional<QString> &extra) const;
    // Re-reads the local model server's models into the catalogue; failures change nothing.
    void refreshLocalModels();
    // Shows the draft for review and waits for the user's verdict: the decision to file, or none
    // when dismissed. A review still waiting ends as dismissed first.
    QCoro::Task<std::optional<CapturedDecision>> reviewDecisionBeforeFiling(
        TaskContext context, CapturedDecision draft, DecisionDraftOrigin origin);
    // Ends the waiting review with `decision` (none = dismissed); resumes it at most once.
    void resumeDecisionReview(const std::optional<CapturedDecision> &decision);
    // The review sheet's answer to the review `reviewID`: nothing happens once another review has
    // taken its place, so a sheet closing late never answers the one shown after it.
    void answerDecisionReview(quint64 reviewID, const std::optional<CapturedDecision> &decision);
    // Opens the edit sheet on a filed (or locally kept) decision, without the last edit's error.
    void openLedgerDecisionEdit(const LedgerDecision &decision);
    // Closes the edit sheet named `editToken` and stops its save; a later outcome of that save
    // changes nothing. A token of an edit no longer open changes nothing either.
    void cancelLedgerDecisionEdit(quint64 editToken);
    // Saves the user's edit of a filed decision; the outcome arrives in the edit fields while the
    // edit it was made in stays open.
    void saveLedgerDecisionEdit(const QString &id, const QString &title, const std::optional<QString> &statement,
        const QString &status, const std::optional<QString> &rationale);
    // Captures the decision just made from the call, has it reviewed and files it to the ledger,
    // or keeps it locally when no ledger can be reached (kept for retry first).
    void runLogDecision(const std::optional<QString> &originatingPrompt);

    // Cancels the reloads, saves and model reads and lets them unwind; they report into the store.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    // Opens the request's answer and starts its run under `account` (LogDecisionRun.cpp).
    void startLogDecisionRun(const std::optional<QString> &originatingPrompt, const AccountOperationContext &account);
    // `transcript` is what the call said so far; `labelledTranscript` the same as the capture reads it.
    QCoro::Task<void> logDecisionTask(TaskContext context, int generation, AccountOperationContext account,
        QString transcript, QString labelledTranscript, QString goal, QString groundingQuery, QString baseContext,
        std::optional<QString> extraGuidance, std::optional<PromptWorkflow> workflow,
        std::shared_ptr<PromptResearchSession> session);

    DecisionLedgerContext m_context;
    StoreProperty<QList<LedgerDecision>> m_decisions;
    StoreProperty<GroundingReadState> m_readState { GroundingReadState::notRead };
    StoreProperty<bool> m_loading { false };
    quint64 m_refreshRevision = 0;
    StoreProperty<QList<LedgerDecision>> m_locallyCaptured;
    QSet<QString> m_filedThisCall;
    StoreProperty<std::optional<LedgerDecision>> m_editing;
    StoreProperty<quint64> m_editToken { 0 };
    AnyTaskHandle m_editSave;
    StoreProperty<bool> m_editSaving { false };
    StoreProperty<std::optional<QString>> m_editError;
    StoreProperty<QHash<QString, QStringList>> m_fieldOrder;
    StoreProperty<std::optional<CapturedDecision>> m_pendingReview;
    StoreProperty<DecisionDraftOrigin> m_reviewOrigin { DecisionDraftOrigin::drafted };
    StoreProperty<QList<DecisionLogService::Team>> m_teamChoice;
    // The owner the offered teams were listed for.
    QString m_teamChoiceOwner;
    std::optional<CheckedContinuation<std::optional<CapturedDecision>>> m_reviewContinuation;
    StoreProperty<quint64> m_reviewID { 0 };
    std::optional<LogDecisionRunInputs> m_lastLogDecisionRun;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

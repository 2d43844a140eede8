#pragma once

#include "AI/DecisionLogService.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/AI/CapturedDecision.h"
#include "Models/AI/LedgerDecision.h"
#include "Models/GroundingSourceRead.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Clock;
class UserDefaults;

namespace appstate {

class StoreTestSeam;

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
    // What a local row's times are read from.
    Clock &clock;
    // The settings the local model server's address and the catalogue live in.
    UserDefaults &defaults;
    // The account work starts under (with the connector account when `includeMCP`), and whether
    // it still holds.
    std::function<std::optional<AccountOperationContext>(bool includeMCP)> captureAccount;
    std::function<bool(const AccountOperationContext &account, bool requireGroundingScope)> accountIsCurrent;
    // The account's access token for the backend; none when there is none.
    std::function<QCoro::Task<std::optional<QString>>(TaskContext)> accessToken;
    // The window's error line; none clears it.
    std::function<void(std::optional<QString>)> showError;
    // The call's goal and its recent transcript (at most `cap` characters), for the skill query.
    std::function<QString()> callGoal;
    std::function<QString(qsizetype cap)> recentTranscript;
    // The call in the workspace.
    std::function<QUuid()> callID;
    // The store's capture-and-file run of the decision just made, under `account`.
    std::function<void(const std::optional<QString> &originatingPrompt, const AccountOperationContext &account)>
        logDecision;
};

// The store's copy of the team's decision ledger: the rows it read (ordered by revision, applied
// only under the account they started for), the decisions kept locally when no ledger could be
// reached, the ids filed during this call, the edit sheet's fields and its save, the goal
// contracts' field order, the review the decision log request waits on and the inputs of its
// last run. The capture-and-file run itself stays with the store, which it reaches all over; it
// calls these operations.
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
    const StoreProperty<bool> &ledgerEditSaving() const { return m_editSaving; }
    const StoreProperty<std::optional<QString>> &ledgerEditError() const { return m_editError; }
    const StoreProperty<QHash<QString, QStringList>> &efficiencyFieldOrder() const { return m_fieldOrder; }
    // The draft the review sheet shows; present exactly while a review waits.
    const StoreProperty<std::optional<CapturedDecision>> &pendingDecisionReview() const { return m_pendingReview; }
    bool decisionReviewWaits() const { return m_reviewContinuation.has_value(); }
    const std::optional<LogDecisionRunInputs> &lastLogDecisionRun() const { return m_lastLogDecisionRun; }

    // Reads the team's ledger again in a task of the area (refreshLedger under the current account).
    void startLedgerRefresh(bool quiet);
    // Reloads the team's ledger under `requiredContext` (the current account when none); a quiet
    // reload leaves no error text. A reload overtaken by a newer one writes nothing.
    QCoro::Task<void> refreshLedger(
        TaskContext context, bool quiet, std::optional<AccountOperationContext> requiredContext);
    // Keeps a confirmed decision that could not be filed, as a local ledger row.
    void noteDecisionCapturedLocally(const CapturedDecision &decision);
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
        TaskContext context, CapturedDecision draft);
    // Ends the waiting review with `decision` (none = dismissed); resumes it at most once.
    void resumeDecisionReview(const std::optional<CapturedDecision> &decision);
    // Saves the user's edit of a filed decision; the outcome arrives in the edit fields.
    void saveLedgerDecisionEdit(const QString &id, const QString &title, const std::optional<QString> &statement,
        const QString &status, const std::optional<QString> &rationale);
    // Captures the decision just made from the call, has it reviewed and files it to the ledger,
    // or keeps it locally when no ledger can be reached (kept for retry first).
    void runLogDecision(const std::optional<QString> &originatingPrompt);

    // Cancels the reloads, saves and model reads and lets them unwind; they report into the store.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    bool configured() const;

    DecisionLedgerContext m_context;
    StoreProperty<QList<LedgerDecision>> m_decisions;
    StoreProperty<GroundingReadState> m_readState { GroundingReadState::notRead };
    StoreProperty<bool> m_loading { false };
    quint64 m_refreshRevision = 0;
    StoreProperty<QList<LedgerDecision>> m_locallyCaptured;
    QSet<QString> m_filedThisCall;
    StoreProperty<std::optional<LedgerDecision>> m_editing;
    StoreProperty<bool> m_editSaving { false };
    StoreProperty<std::optional<QString>> m_editError;
    StoreProperty<QHash<QString, QStringList>> m_fieldOrder;
    StoreProperty<std::optional<CapturedDecision>> m_pendingReview;
    std::optional<CheckedContinuation<std::optional<CapturedDecision>>> m_reviewContinuation;
    std::optional<LogDecisionRunInputs> m_lastLogDecisionRun;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

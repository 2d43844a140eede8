#pragma once

#include "AI/LocalServerTurns.h"
#include "AppState/AccountModelAccess.h"
#include "AppState/AppStateRuns.h"
#include "AppState/StoreArea.h"
#include "Models/AI/PromptActivityTracker.h"
#include "Models/AIExchange.h"
#include "Models/PromptActivitySnapshot.h"
#include "Models/QuickPrompt.h"
#include "Models/WorkflowStep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace velmora {

struct LLMModel;
class TranscriptEntry;
class UserDefaults;

namespace appstate {

class StoreTestSeam;

// The answer on screen, as one value: what was asked, what came back so far, and how it ended.
struct LiveAnswerValue
{
    QString text;
    QString prompt;
    // The typed question shown while its clarification is assessed, before the answer starts.
    std::optional<QString> submittedPromptPreview;
    std::optional<QUuid> id;
    std::optional<QString> promptID;
    std::optional<QString> echo;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> completedAt;
    std::optional<AIExchangeStatus> status;
    std::optional<QString> modelID;
    // The title the answer's document export settled on, kept for the next export of it.
    std::optional<QString> exportTitle;

    bool isInProgress() const { return status == AIExchangeStatus::inProgress; }
    friend bool operator==(const LiveAnswerValue &, const LiveAnswerValue &) = default;
};

// What the live answer needs of the rest of the store.
struct LiveAnswerContext
{
    // The model an answer names when its run gives no selection of its own.
    std::function<QString()> selectedModelID;
    // The terms a trace's activity snapshot keeps out of what it shows and saves.
    std::function<QStringList()> redactionTerms;
    // One record of the call's diagnostics log.
    std::function<void(const QString &event, const QVariantMap &fields)> diagnostic;

    // Follow-ups: the selected model their fast model follows, and the account they are asked under.
    const UserDefaults &defaults;
    AccountModelAccess access;
    // Whether the connector grounding scope an answer was read under still holds.
    std::function<bool(const AccountOperationContext &, const std::optional<quint64> &scope)> groundingScopeIsCurrent;
    // The call history's owner and revision: an answer's chips land only while both are the same.
    std::function<QString()> historyOwnerID;
    std::function<quint64()> historyRevision;
    // Awaited before the follow-up request reads the history; none outside tests.
    // The store's hook itself, read when a request runs (a test may set it after construction).
    const std::function<QCoro::Task<void>(QString label)> &beforeHistoryProvider;
    // Plans the write actions of the answer just finished.
    std::function<void()> refreshActions;
    // What the dock's chips are picked from: the transcript, the call's exchanges, the recording.
    std::function<QList<TranscriptEntry>()> transcript;
    const StoreProperty<QList<AIExchange>> &history;
    std::function<bool()> isRecording;
};

// The one live answer and the run that writes it: the answer value, whether it is streaming and
// at which stage, the run's task and its generation (bumped whenever a run is superseded, so a
// stale run sees it is no longer current after each suspension); the answer's trace (its steps,
// activity and research tracker) and its follow-up chips with the task that asks for them.
class LiveAnswer final : public StoreArea
{
public:
    explicit LiveAnswer(LiveAnswerContext context);
    ~LiveAnswer();

    const StoreProperty<LiveAnswerValue> &answer() const { return m_answer; }
    const StoreProperty<bool> &streaming() const { return m_streaming; }
    const StoreProperty<std::optional<QString>> &stage() const { return m_stage; }
    const std::optional<AnyTaskHandle> &run() const { return m_run; }
    // Whether a run is held (started and not yet superseded): what run() holds, published.
    const StoreProperty<bool> &hasRun() const { return m_hasRun; }
    int runGeneration() const { return m_runGeneration; }

    // The trace of the answer on screen: its steps, the activity shown with them, the research
    // tracker's view of them, and the answer id and run generation the trace belongs to.
    const StoreProperty<QList<WorkflowStep>> &workflowSteps() const { return m_steps; }
    const StoreProperty<std::optional<PromptActivitySnapshot>> &activity() const { return m_activity; }
    const PromptActivityTracker &activityTracker() const { return m_activityTracker; }
    const std::optional<std::pair<QUuid, int>> &activityOwner() const { return m_activityOwner; }
    // The id the next recorded step takes after, and whether a plan was laid out in advance.
    int stepSeq() const { return m_stepSeq; }
    bool tracePreplanned() const { return m_tracePreplanned; }
    // The answer's follow-up chips, the last ones a new run set aside, and the task asking for them.
    const StoreProperty<QList<QuickPrompt>> &followUpPrompts() const { return m_followUps; }
    const QList<QuickPrompt> &carriedFollowUpPrompts() const { return m_carriedFollowUps; }
    const std::optional<AnyTaskHandle> &followUpTask() const { return m_followUpTask; }

    // A new answer to `prompt`: its identity and start, in progress, with no failure kept. The
    // text stays until the run's surface is reset, so the previous answer can still be archived.
    void start(const QString &prompt, const std::optional<QString> &promptID, const std::optional<QString> &echo,
        const QUuid &id, const QDateTime &promptedAt, const std::optional<QString> &modelSelectionID);
    void setText(const QString &text);
    void appendText(const QString &text);
    // Ends the answer in progress with `status` (resolved from its text when none) at `at`; the
    // status it ended with, none when no answer was in progress.
    std::optional<AIExchangeStatus> finish(std::optional<AIExchangeStatus> status, const QDateTime &at);
    void setSubmittedPromptPreview(const std::optional<QString> &preview);
    void setExportTitle(const QString &title);
    // The answer a saved call kept: its text and prompt, ended as its text says, no run identity.
    void restore(const QString &savedText, const QString &prompt, const std::optional<QString> &exportTitle);
    void clear();

    void setStreaming(bool streaming);
    void setStage(const std::optional<QString> &stage);
    // The user's turn on the local server, held from now. A new answer takes it before the one
    // running is superseded and hands it to its run: the old answer's end then lets no background
    // request out before the new one's.
    static LocalServerTurns::UserTurn holdUserTurn() { return LocalServerTurns::shared()->holdForUser(); }
    // Starts the answer's run in the area's own scope; a run still held is the caller's to supersede.
    // The answer is the user's own request: on the local server it goes before background work.
    // `turn` is held until the run's first request takes it over, or the run ends without one.
    template<typename F> void startRun(F &&body, LocalServerTurns::UserTurn turn = {})
    {
        m_run = m_tasks.spawn(
            [body = std::forward<F>(body), turn = std::make_shared<LocalServerTurns::UserTurn>(std::move(turn))](
                TaskContext context) mutable -> QCoro::Task<void> {
                const std::shared_ptr<LocalServerTurns::UserTurn> held = std::move(turn);
                co_await body(LocalServerTurns::forUser(context, *held));
            });
        publish(m_hasRun, true);
    }
    // Cancels the run, forgets it and moves to the next generation.
    void supersedeRun();
    // Cancels every run and waits for them to unwind; the store calls it before it goes.
    void closeRuns() { m_tasks.close(); }

    // A trace for the answer now streaming: none when the trace already is this answer's and
    // run's (streaming again keeps it); else an empty one showing `origin`. Whether it began.
    bool beginTrace(const std::optional<PromptActivitySnapshot::Origin> &origin);
    // A plan replaces the trace; its stages then move the running mark between its open steps.
    void installWorkflowPlan(const QList<WorkflowStep> &steps);
    // Moves a planned stage to running, or appends it as a new running step.
    void recordWorkflowStage(const QString &stage);
    // The first step of that app (and label, when given); details and tools only when given.
    void updateWorkflowStep(const QString &appID, const std::optional<QString> &label, WorkflowStep::Status status,
        const std::optional<QString> &detail, const std::optional<QString> &tool);
    // Every open step fails; one without a detail gets this one.
    void failWorkflowInFlight(const QString &detail);
    // Open steps an interruption leaves: pending ones skipped, running ones cancelled.
    void closeInterruptedSteps();
    // One edit of the trace's rows; the research tracker's edits pass `followLargestID` so the
    // next recorded step follows the largest id.
    void editWorkflowSteps(const std::function<void(QList<WorkflowStep> &)> &edit);
    void editResearchTrace(
        const std::function<void(QList<WorkflowStep> &, PromptActivityTracker &)> &edit, bool followLargestID);
    // The trace a saved call kept, its open steps closed as interrupted.
    void restoreTrace(const std::optional<PromptActivitySnapshot> &activity);
    void setActivity(const std::optional<PromptActivitySnapshot> &activity);
    // The trace's steps with the activity's sources and origin, redacted; none when empty.
    std::optional<PromptActivitySnapshot> currentActivity() const;
    // The trace, its activity and the follow-up chips go.
    void clearTrace();

    // After a finished answer: refreshes its write actions and asks the fast model for follow-up
    // chips in the background (local chips when it gives none), published only while the answer's
    // account, grounding scope, lease and history still hold.
    void scheduleFollowUps(const QString &request, const QString &material, const QString &output,
        const std::optional<LLMModel> &model, const AccountOperationContext &requiredAccountContext,
        const AccountBoundModelLease &modelLease, std::optional<quint64> resolvedGroundingScope);
    // The prompt dock's live chips for the current call.
    QList<QuickPrompt> dockChips() const;
    // Starts the follow-up request in the area's scope, cancelling the one before.
    template<typename F> void startFollowUps(F &&body) { restartRun(m_tasks, m_followUpTask, std::forward<F>(body)); }
    void stopFollowUps();
    void setFollowUpPrompts(const QList<QuickPrompt> &prompts);
    // A new run's surface: the chips shown are carried aside (when any) and cleared.
    void carryFollowUpPrompts();
    void forgetCarriedFollowUpPrompts() { m_carriedFollowUps.clear(); }

private:
    friend class StoreTestSeam;

    template<typename Change> void change(Change &&edit)
    {
        LiveAnswerValue next = m_answer.value();
        std::forward<Change>(edit)(next);
        publish(m_answer, std::move(next));
    }

    LiveAnswerContext m_context;
    StoreProperty<LiveAnswerValue> m_answer;
    // Observed by the store: a new trace when it turns on, the trace finished when it turns off.
    StoreProperty<bool> m_streaming { false };
    StoreProperty<std::optional<QString>> m_stage;
    std::optional<AnyTaskHandle> m_run;
    StoreProperty<bool> m_hasRun { false };
    int m_runGeneration = 0;

    void logStep(const WorkflowStep &step);

    StoreProperty<QList<WorkflowStep>> m_steps;
    int m_stepSeq = 0;
    bool m_tracePreplanned = false;
    StoreProperty<std::optional<PromptActivitySnapshot>> m_activity;
    PromptActivityTracker m_activityTracker;
    std::optional<std::pair<QUuid, int>> m_activityOwner;
    StoreProperty<QList<QuickPrompt>> m_followUps;
    QList<QuickPrompt> m_carriedFollowUps;
    std::optional<AnyTaskHandle> m_followUpTask;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

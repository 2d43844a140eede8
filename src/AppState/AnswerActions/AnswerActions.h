#pragma once

#include "AppState/AccountModelAccess.h"
#include "AppState/StoreArea.h"
#include "Models/AI/AnswerActionItemResult.h"
#include "Models/AI/AnswerActionPlanner.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AnswerActionDispatching;
class MCPConnectionManager;
struct AnswerActionDispatchRequest;
struct AnswerActionLiveConnection;
struct MCPTool;
class UserDefaults;

namespace appstate {

class GoogleWorkspace;
class LiveAnswer;
class StoreTestSeam;

// What the answer actions reach of the rest of the store.
struct AnswerActionsContext
{
    // The answer the offers are planned from and the staged fields are filled with.
    const LiveAnswer &liveAnswer;
    // A commit reports only while the workspace context it started under holds.
    const GoogleWorkspace &googleWorkspace;
    // The muted apps and the selected model.
    const UserDefaults &defaults;
    AccountModelAccess access;
    // The connector manager the offers come from and write through; none until the app hands it in.
    std::function<MCPConnectionManager *()> connectorManager;
    // Performs the writes in place of the manager when the store was built with one.
    std::shared_ptr<AnswerActionDispatching> dispatcher;
    // The call's goal the model proposes against, and its title a staged write is named after.
    std::function<QString()> callGoal;
    std::function<QString()> meetingTitle;
    // The error toast.
    std::function<void(const QString &)> showError;
};

// The write actions offered under the live answer: the offers (planned from the connectors'
// cached tools, merged with a fast model's proposals), the one staged for the user's review, and
// its commit with the result it reports. The proposal and commit run in the area's tasks.
class AnswerActions final : public StoreArea
{
public:
    explicit AnswerActions(AnswerActionsContext context);
    ~AnswerActions();

    const StoreProperty<QList<AnswerActionPlanner::Action>> &actions() const { return m_actions; }
    // The write staged for review, the id of the one being committed, and what the last said.
    const StoreProperty<std::optional<PendingAnswerAction>> &pending() const { return m_pending; }
    const StoreProperty<std::optional<QString>> &running() const { return m_running; }
    const StoreProperty<std::optional<QString>> &result() const { return m_result; }
    // Each kept item of the last per-item commit and whether it was filed; set with result(),
    // emptied when a commit starts.
    const StoreProperty<QList<AnswerActionItemResult>> &itemResults() const { return m_itemResults; }
    // Bumped by every commit and reset, so a commit overtaken writes nothing back.
    quint64 runRevision() const { return m_runRevision; }
    // The model's arguments of each proposed offer, by action id.
    const QHash<QString, QHash<QString, QString>> &proposedArguments() const { return m_proposedArguments; }
    const std::optional<AnyTaskHandle> &proposalTask() const { return m_proposalTask; }

    // Plans the offers for the live answer and asks the fast model for proposals in the
    // background; none without an answer or a connector manager.
    void refresh();
    // Stages the offer for review when its tool is still connected and offerable; the error
    // toast says why not.
    void prepare(const AnswerActionPlanner::Action &action);
    void applyConfirmEdits(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items);
    // The confirm sheet was dismissed.
    void dismissPending();
    // The confirm sheet's Create: the edits, then the commit in a task of the area.
    void confirm(const QHash<QString, QString> &fields, const QList<TasksArtifact::Item> &items);
    QCoro::Task<void> commit(TaskContext context);
    // The line under the answer (an export says where its file went there too).
    void showResult(const std::optional<QString> &result);
    // The offers and the result go; what is staged or committing stays.
    void clearOffers();
    // Everything goes: the proposal stops, an overtaken commit writes nothing back.
    void reset();

    // Cancels the area's tasks and lets them unwind; they report into the store.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    void scheduleProposals(const QString &answer, const QList<AnswerActionPlanner::ToolCapability> &capabilities);
    QHash<QString, QString> stagedFields(
        const AnswerActionPlanner::Action &action, const MCPTool &tool, const QList<TasksArtifact::Item> &items) const;
    QString stagedTitle() const;
    QCoro::Task<QString> dispatch(TaskContext context, AnswerActionDispatchRequest request,
        std::optional<AnswerActionLiveConnection> liveConnection);
    bool liveConnectionHolds(const AnswerActionLiveConnection &connection) const;

    AnswerActionsContext m_context;
    StoreProperty<QList<AnswerActionPlanner::Action>> m_actions;
    StoreProperty<std::optional<PendingAnswerAction>> m_pending;
    StoreProperty<std::optional<QString>> m_running;
    StoreProperty<std::optional<QString>> m_result;
    StoreProperty<QList<AnswerActionItemResult>> m_itemResults;
    quint64 m_runRevision = 0;
    QHash<QString, QHash<QString, QString>> m_proposedArguments;
    std::optional<AnyTaskHandle> m_proposalTask;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

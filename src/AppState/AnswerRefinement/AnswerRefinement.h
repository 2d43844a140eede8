#pragma once

#include "AppState/AccountModelAccess.h"
#include "AppState/StoreArea.h"
#include "Models/AI/AnswerRefine.h"
#include "Models/AIExchange.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class UserDefaults;

namespace appstate {

class GoogleWorkspace;
class LiveAnswer;
class StoreTestSeam;

// What the answer refinement reaches of the rest of the store.
struct AnswerRefinementContext
{
    // The live answer: its text is rewritten in place, and nothing is rewritten while it streams.
    LiveAnswer &liveAnswer;
    // The call's archived exchanges, as the store publishes them, and how a rewrite replaces them.
    const StoreProperty<QList<AIExchange>> &history;
    std::function<void(QList<AIExchange>)> setHistory;
    // A rewrite lands only while the workspace context it started under holds.
    const GoogleWorkspace &googleWorkspace;
    // The selected model the fast rewrite model follows.
    const UserDefaults &defaults;
    AccountModelAccess access;
    // The error toast.
    std::function<void(const QString &)> showError;
};

// Rewriting a finished answer (the live one or an archived exchange) shorter or fuller through the
// account's model, one rewrite at a time, and undoing the last rewrite of each answer. The
// rewrite runs in the area's task.
class AnswerRefinement final : public StoreArea
{
public:
    explicit AnswerRefinement(AnswerRefinementContext context);
    ~AnswerRefinement();

    // The answer being rewritten; none while idle.
    const StoreProperty<std::optional<AnswerRefine::Target>> &refiningTarget() const { return m_target; }
    // The last rewrite of each answer, for its undo.
    const StoreProperty<QHash<AnswerRefine::Target, RefineUndo>> &undo() const { return m_undo; }
    const std::optional<AnyTaskHandle> &task() const { return m_task; }

    std::optional<QString> answerText(const AnswerRefine::Target &target) const;
    std::optional<QString> promptID(const AnswerRefine::Target &target) const;
    void setAnswerText(const QString &text, const AnswerRefine::Target &target);
    bool canRefine(const AnswerRefine::Target &target) const;
    std::optional<QString> unavailableReason(const AnswerRefine::Target &target) const;
    bool canRevert(const AnswerRefine::Target &target) const;
    // Starts the rewrite, or says in the error toast why it cannot start.
    void refine(AnswerRefine::Kind kind, const AnswerRefine::Target &target);
    void revert(const AnswerRefine::Target &target);
    // A deleted exchange's undo goes with it.
    void forgetExchange(const QUuid &id);
    // The rewrite stops and writes nothing back; every undo goes.
    void reset();

    // Cancels the rewrite and lets it unwind.
    void closeTasks() { m_tasks.close(); }

private:
    // An earlier exchange that did not end as a whole answer.
    bool stoppedBeforeItsEnd(const AnswerRefine::Target &target) const;
    friend class StoreTestSeam;

    QCoro::Task<void> rewrite(TaskContext context, AccountOperationContext account, quint64 revision,
        AnswerRefine::Kind kind, QString before, GoogleWorkspaceContextLease workspace, AnswerRefine::Target target);

    AnswerRefinementContext m_context;
    StoreProperty<std::optional<AnswerRefine::Target>> m_target;
    StoreProperty<QHash<AnswerRefine::Target, RefineUndo>> m_undo;
    std::optional<AnyTaskHandle> m_task;
    // Bumped by every rewrite and reset, so a rewrite overtaken writes nothing back.
    quint64 m_revision = 0;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

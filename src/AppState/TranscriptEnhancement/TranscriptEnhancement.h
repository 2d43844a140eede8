#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

namespace appstate {

class StoreTestSeam;

// What the transcript enhancement needs of the rest of the store.
struct TranscriptEnhancementContext
{
    // Whether `lease` still names this call, workspace revision, idle recording and connection
    // account; the read request itself is not checked.
    std::function<bool(const TaskContext &context, const FirefliesWorkspaceLease &lease)> baseLeaseIsCurrent;
    // As baseLeaseIsCurrent, and the lease's pending read request is still the connection's.
    std::function<bool(const TaskContext &context, const FirefliesWorkspaceLease &lease)> leaseIsCurrent;
};

// The enhancement of the saved transcript with the linked note-taking service: the one run (its
// task and id, published as pending), the enhancement and import slots and the leases holding them
// (published as flags), the workspace revision every lease carries and the note the last
// enhancement left. The fetch, the merge and what they publish stay with the store, which runs
// them inside this area's run and slots.
class TranscriptEnhancement final : public StoreArea
{
public:
    explicit TranscriptEnhancement(TranscriptEnhancementContext context);
    ~TranscriptEnhancement();

    const StoreProperty<bool> &enhancing() const { return m_enhancing; }
    const StoreProperty<bool> &importing() const { return m_importing; }
    // Whether a run's task is held, for the post-call controls.
    const StoreProperty<bool> &pending() const { return m_pending; }
    const StoreProperty<std::optional<QString>> &note() const { return m_note; }
    bool hasTask() const { return m_task.has_value(); }
    bool runIsCurrent(QUuid runID) const { return m_runID == runID; }
    // The run is current and `lease` still holds, its read request included.
    bool runIsCurrent(const TaskContext &context, QUuid runID, const FirefliesWorkspaceLease &lease) const
    {
        return runIsCurrent(runID) && m_context.leaseIsCurrent(context, lease);
    }
    quint64 workspaceRevision() const { return m_workspaceRevision; }

    // Starts a run of `body` under this area's tasks; the run ends when the body does, unless a
    // later run or a cancellation superseded it.
    void startRun(std::function<QCoro::Task<void>(TaskContext context, QUuid runID)> body);
    // Takes a slot for `lease` while it is current and the slot free. An enhancement whose
    // provider is already resolved needs only the base lease.
    bool beginEnhancement(const TaskContext &context, const FirefliesWorkspaceLease &lease, bool providerResolved);
    bool beginImport(const TaskContext &context, const FirefliesWorkspaceLease &lease);
    // Frees the slot when `lease` still holds it.
    void finishEnhancement(const FirefliesWorkspaceLease &lease);
    void finishImport(const FirefliesWorkspaceLease &lease);
    // Ends every run, enhancement and import and makes their leases stale.
    void cancel();
    void setNote(std::optional<QString> note);

    // Cancels the run and waits for it to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    void finishRun(QUuid runID);

    TranscriptEnhancementContext m_context;
    StoreProperty<bool> m_enhancing { false };
    StoreProperty<bool> m_importing { false };
    StoreProperty<bool> m_pending { false };
    StoreProperty<std::optional<QString>> m_note;
    std::optional<TaskHandle<void>> m_task;
    std::optional<QUuid> m_runID;
    quint64 m_workspaceRevision = 0;
    std::optional<FirefliesWorkspaceLease> m_enhancingLease;
    std::optional<FirefliesWorkspaceLease> m_importLease;
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

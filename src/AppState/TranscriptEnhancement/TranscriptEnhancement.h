#pragma once

#include "AI/TranscriptEnhancementService.h"
#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class LLMGateway;
class MCPConnectionManager;
class Sleeper;
struct ImportedContextFile;

namespace appstate {

class RecordingSession;
class StoreTestSeam;

// What the transcript enhancement needs of the rest of the store.
struct TranscriptEnhancementContext
{
    // What the automatic road's attempts wait on.
    Sleeper &sleeper;
    // The call's status and times: an enhancement runs only after the call.
    const RecordingSession &recording;
    // The connected apps' manager the note-taking service is reached through; none when absent.
    std::function<MCPConnectionManager *()> connections;
    // The call the store shows now, its lines and context files.
    std::function<QUuid()> sessionID;
    std::function<QList<TranscriptEntry>()> transcript;
    std::function<QList<ImportedContextFile>()> contextFiles;
    // An enhancement's result: the transcript becomes `lines` (when given) and the call's context
    // files `files`; then, after the note, the call is saved.
    std::function<void(std::optional<QList<TranscriptEntry>> lines, QList<ImportedContextFile> files)> rewriteCall;
    std::function<void()> saveCall;
    // The error the user sees; none clears it.
    std::function<void(std::optional<QString> message)> showError;
    // The account session of the moment for a request with connected apps, the model lease
    // taken under it (none when stale or without a token) and whether that lease still holds.
    std::function<std::optional<AccountOperationContext>()> captureAccount;
    std::function<QCoro::Task<std::optional<AccountBoundModelLease>>(TaskContext, AccountOperationContext)>
        captureModelLease;
    std::function<bool(const AccountBoundModelLease &)> modelLeaseIsCurrent;
    // What the merge is told of the call, the connected-apps setting, the model gateway (one
    // without in-answer reads) and the model.
    std::function<QString()> callGoal;
    std::function<QString()> callDigest;
    std::function<bool()> useConnectedApps;
    std::function<std::shared_ptr<LLMGateway>()> gateway;
    std::function<LLMModel()> model;
    // In place of the connector's fetch and the model's merge, and awaited before the merge.
    std::function<QCoro::Task<FirefliesTranscript>(TaskContext, std::optional<QDateTime>, std::optional<double>)>
        fetchOverride;
    std::function<QCoro::Task<TranscriptEnhancementResult>(
        TaskContext, QList<TranscriptEntry>, FirefliesTranscript, QDateTime, QString, QString, QList<GroundingSnippet>)>
        mergeOverride;
    std::function<QCoro::Task<void>(TaskContext)> beforeMerge;
};

// The enhancement of the saved transcript with the linked note-taking service: the one run (its
// task and id, published as pending), the enhancement and import slots and the leases holding them
// (published as flags), the workspace revision every lease carries and the note the last
// enhancement left; and its three roads (the automatic attempts after a call, the user's request,
// an import), each of which fetches the meeting's transcript under a workspace lease, merges it
// with the call's lines by a model and publishes both as call context. Every step re-checks the
// call, the account, the connection and the transcript; stale work publishes nothing.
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
    quint64 workspaceRevision() const { return m_workspaceRevision; }

    // The note-taking service lease still holds: the task runs on, the same call and workspace
    // revision, the recording idle, and the same connector manager with the read lease's account
    // (or still no manager when the lease names none). The read request itself is not checked.
    bool baseLeaseIsCurrent(const TaskContext &context, const FirefliesWorkspaceLease &lease) const;
    // The base check and the manager's own check of the pending read.
    bool leaseIsCurrent(const TaskContext &context, const FirefliesWorkspaceLease &lease) const;

    // Whether the user may ask for an enhancement now: a source, lines, an idle call, no slot taken.
    bool canEnhance() const;
    // The automatic road: attempts 5, 10, 20 and 40 minutes after the call, until one publishes.
    void scheduleEnhance();
    // The user's request: one attempt now.
    void enhanceNow();
    // The import road: the lease an import runs under, none when it may not run, and the run.
    std::optional<FirefliesWorkspaceLease> captureImportLease();
    QCoro::Task<void> importAndEnhance(TaskContext context, std::optional<FirefliesWorkspaceLease> requiredLease);

    // Ends every run, enhancement and import and makes their leases stale.
    void cancel();
    void setNote(std::optional<QString> note);

    // Cancels the run and waits for it to unwind; the store calls it before it goes.
    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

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
    bool runIsCurrent(QUuid runID) const { return m_runID == runID; }
    // The run is current and `lease` still holds, its read request included.
    bool runIsCurrent(const TaskContext &context, QUuid runID, const FirefliesWorkspaceLease &lease) const
    {
        return runIsCurrent(runID) && leaseIsCurrent(context, lease);
    }
    void finishRun(QUuid runID);

    FirefliesWorkspaceLease currentLease() const;
    bool providerLeaseIsCurrent(
        const TaskContext &context, const FirefliesTranscript &transcript, const FirefliesWorkspaceLease &lease) const;
    // True only when a merge or a summary-only outcome was published.
    QCoro::Task<bool> enhance(
        TaskContext context, bool automatic, std::optional<FirefliesWorkspaceLease> expectedLease);
    QCoro::Task<FirefliesTranscript> fetch(TaskContext context, std::optional<QDateTime> near,
        std::optional<double> within, FirefliesWorkspaceLease lease);
    QCoro::Task<bool> apply(
        TaskContext context, FirefliesTranscript transcript, bool automatic, FirefliesWorkspaceLease lease);
    // Publishes the note-taking transcript (and the merge) as call context; the merged lines
    // replace the transcript unless partial. False, changing nothing, when stale.
    bool publishContext(const TaskContext &context, const FirefliesTranscript &transcript,
        const std::optional<TranscriptEnhancementResult> &result, const std::optional<QString> &note,
        const QList<TranscriptEntry> &whisperSnapshot, const FirefliesWorkspaceLease &lease);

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
    // Expires when the area goes: an import awaited by a task outside the area's scope sees so.
    std::shared_ptr<const bool> m_alive { std::make_shared<const bool>(true) };
    TaskScope m_tasks;
};

} // namespace appstate

} // namespace velmora

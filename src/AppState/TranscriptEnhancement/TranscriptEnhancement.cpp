// The run and the slots of the transcript enhancement: a slot is taken only under a current
// lease and freed only by the lease that took it; a cancellation bumps the workspace revision so
// every lease taken before it is stale.

#include "TranscriptEnhancement.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "MCP/MCPConnectionManager.h"

#include <QScopeGuard>

namespace velmora::appstate {

// Keeps enhancement and import work tied to the call, account and connection it began with.
// `startRun` gives each run a fresh id, a begin method stores the caller's lease with its slot,
// and the matching finish method must be given an equal lease to free it. Finishing late is
// harmless to newer work, because a run id or lease that no longer matches changes nothing.
TranscriptEnhancement::TranscriptEnhancement(TranscriptEnhancementContext context)
    : m_context(std::move(context))
{ }

TranscriptEnhancement::~TranscriptEnhancement() = default;

bool TranscriptEnhancement::baseLeaseIsCurrent(const TaskContext &context, const FirefliesWorkspaceLease &lease) const
{
    if (context.isCancelled() || m_context.sessionID() != lease.sessionID || m_workspaceRevision != lease.revision
        || m_context.recording.status().value().kind != RecordingStatus::idle)
        return false;
    const MCPConnectionManager *const manager = m_context.connections();
    if (!lease.connectionManagerID)
        return manager == nullptr && !lease.readRequestLease;
    // The manager's identity has to match, so a replacement makes the lease stale. The last test
    // also protects the lines below, which dereference the read lease.
    if (!manager || manager->objectIdentity() != *lease.connectionManagerID || !lease.readRequestLease)
        return false;
    // Scope and revision must both match: the same account scope at revision 4 fails a lease taken
    // at revision 3.
    return manager->accountContextActivated()
        && manager->tokenAccountScope() == lease.readRequestLease->account.accountScope
        && manager->accountContextRevision() == lease.readRequestLease->account.accountRevision;
}

bool TranscriptEnhancement::leaseIsCurrent(const TaskContext &context, const FirefliesWorkspaceLease &lease) const
{
    if (!baseLeaseIsCurrent(context, lease))
        return false;
    const MCPConnectionManager *const manager = m_context.connections();
    return !lease.readRequestLease || (manager && manager->isPendingReadRequestCurrent(*lease.readRequestLease));
}

void TranscriptEnhancement::startRun(std::function<QCoro::Task<void>(TaskContext context, QUuid runID)> body)
{
    const QUuid runID = QUuid::createUuid();
    // Replacing the id is what supersedes an older run: its `finishRun` no longer matches and
    // leaves the new task alone.
    m_runID = runID;
    // The scope closes before this area goes, so the run may hold `this`.
    m_task = m_tasks.spawn([this, runID, body = std::move(body)](TaskContext context) -> QCoro::Task<void> {
        // The guard runs however the body ends, by return, by exception or by the coroutine being
        // destroyed.
        const auto finish = qScopeGuard([this, runID] { finishRun(runID); });
        co_await body(context, runID);
    });
    publish(m_pending, true);
}

bool TranscriptEnhancement::beginEnhancement(
    const TaskContext &context, const FirefliesWorkspaceLease &lease, bool providerResolved)
{
    if (!baseLeaseIsCurrent(context, lease))
        return false;
    // A lease without a connector has no pending read to check, so the base check is enough for
    // it.
    if (!providerResolved && lease.connectionManagerID && (!lease.readRequestLease || !leaseIsCurrent(context, lease)))
        return false;
    if (m_enhancing.value())
        return false;
    publish(m_enhancing, true);
    m_enhancingLease = lease;
    return true;
}

bool TranscriptEnhancement::beginImport(const TaskContext &context, const FirefliesWorkspaceLease &lease)
{
    if (!baseLeaseIsCurrent(context, lease))
        return false;
    // An import has no shortcut for a resolved provider: with a connector, its read request must
    // still be current.
    if (lease.connectionManagerID && (!lease.readRequestLease || !leaseIsCurrent(context, lease)))
        return false;
    if (m_importing.value())
        return false;
    publish(m_importing, true);
    m_importLease = lease;
    return true;
}

void TranscriptEnhancement::finishEnhancement(const FirefliesWorkspaceLease &lease)
{
    // An empty slot equals no lease, so a second finish, or one after `cancel`, does nothing.
    if (m_enhancingLease != lease)
        return;
    publish(m_enhancing, false);
    m_enhancingLease.reset();
}

void TranscriptEnhancement::finishImport(const FirefliesWorkspaceLease &lease)
{
    if (m_importLease != lease)
        return;
    publish(m_importing, false);
    m_importLease.reset();
}

void TranscriptEnhancement::finishRun(QUuid runID)
{
    if (m_runID != runID)
        return;
    m_task.reset();
    publish(m_pending, false);
    m_runID.reset();
}

void TranscriptEnhancement::cancel()
{
    // Bumped first, so whatever reacts to the publishing below already finds the old leases stale:
    // at revision 8, one taken at 7 fails the base check.
    ++m_workspaceRevision;
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    publish(m_pending, false);
    // With the id cleared, a cancelled run that unwinds later cannot end a newer one.
    m_runID.reset();
    publish(m_enhancing, false);
    publish(m_importing, false);
    m_enhancingLease.reset();
    m_importLease.reset();
}

void TranscriptEnhancement::setNote(std::optional<QString> note)
{
    publish(m_note, std::move(note));
}

} // namespace velmora::appstate

// The owner boundary: a running call keeps the account that started it, work bound to the
// previous account ends, and a lost session ends after the call stopped.

#include "AccountSession.h"

#include "Config/ConfigCredentials.h"

#include <QPointer>

namespace velmora::appstate {

namespace {

// The credential cache still holds exactly the session a deferred tail was started for.
bool stillHolds(const KestromSession &session)
{
    const std::optional<KestromSession> current = Config::kestromSessionSnapshot().session;
    return current && current->accessToken == session.accessToken && current->refreshToken == session.refreshToken;
}

void runStep(const std::function<void()> &step)
{
    if (step)
        step();
}

} // namespace

void AccountSession::afterBoundaryTask(
    std::optional<AnyTaskHandle> task, std::optional<QString> captured, std::function<void()> then)
{
    m_tasks.spawn([this, task = std::move(task), captured = std::move(captured), then = std::move(then)](
                      TaskContext context) -> QCoro::Task<void> {
        if (task)
            co_await task->wait();
        // The area goes with the store: its scope cancels this tail first.
        if (context.isCancelled())
            co_return;
        if (m_context.expiringOwnerID && m_context.setExpiringOwnerID && m_context.expiringOwnerID() == captured)
            m_context.setExpiringOwnerID(std::nullopt);
        then();
    });
}

void AccountSession::stopAtBoundary(std::function<void()> then)
{
    AccountSessionContext &store = m_context;
    // A stop already under way is the one awaited; no second stop starts.
    std::optional<AnyTaskHandle> stop = store.stopTask ? store.stopTask() : std::nullopt;
    if (!stop && store.status.value().kind != RecordingStatus::stopping && store.beginStop)
        stop = store.beginStop();
    if (store.setStatus)
        store.setStatus(RecordingStatus::stopping);
    const std::optional<QString> captured = store.currentSessionOwnerAccountID;
    if (store.setExpiringOwnerID)
        store.setExpiringOwnerID(captured);
    afterBoundaryTask(std::move(stop), captured, std::move(then));
}

void AccountSession::freezeLiveOutboundForOwnerBoundary()
{
    runStep(m_context.invalidateTranscriptPolish);
    runStep(m_context.closeLiveAudioGate);
    runStep(m_context.supersedeActiveAI);
    runStep(m_context.invalidateBlindSpotWork);
    runStep(m_context.cancelLiveWatchTasks);
    runStep(m_context.stopGoalSuggestion);
    runStep(m_context.cancelDigest);
    runStep(m_context.cancelFirefliesEnhance);
}

void AccountSession::cancelStartForAlreadyAdoptedAccount(const KestromSession &session, const QString &nextOwnerID)
{
    AccountSessionContext &store = m_context;
    freezeLiveOutboundForOwnerBoundary();
    const std::optional<QString> captured = store.currentSessionOwnerAccountID;
    if (store.setExpiringOwnerID)
        store.setExpiringOwnerID(captured);
    const std::optional<AnyTaskHandle> start = store.startTask ? store.startTask() : std::nullopt;
    if (!start) {
        if (store.persistCurrentSession)
            store.persistCurrentSession(false);
        // Nothing is starting any more: without leaving the status, the session would come
        // back to this boundary again and again.
        if (store.setStatus)
            store.setStatus(RecordingStatus::idle);
        if (store.evictWorkspaceIfUnauthorized)
            store.evictWorkspaceIfUnauthorized(nextOwnerID);
        if (store.setExpiringOwnerID)
            store.setExpiringOwnerID(std::nullopt);
        applySession(session, true);
        return;
    }
    start->cancel();
    if (store.persistCurrentSession)
        store.persistCurrentSession(false);
    if (store.evictWorkspaceIfUnauthorized)
        store.evictWorkspaceIfUnauthorized(nextOwnerID);
    // The status stays starting until the start has unwound.
    afterBoundaryTask(start, captured, [this, session, nextOwnerID] {
        if (!stillHolds(session))
            return;
        if (m_context.setStatus)
            m_context.setStatus(RecordingStatus::idle);
        if (m_context.evictWorkspaceIfUnauthorized)
            m_context.evictWorkspaceIfUnauthorized(nextOwnerID);
        applySession(session, true);
    });
}

void AccountSession::forceStopForAlreadyAdoptedAccount(const KestromSession &session, const QString &nextOwnerID)
{
    AccountSessionContext &store = m_context;
    freezeLiveOutboundForOwnerBoundary();
    if (store.retireManagedAudioRouteForAccountBoundary)
        store.retireManagedAudioRouteForAccountBoundary(false);
    stopAtBoundary([this, session, nextOwnerID] {
        // A stop that left the call in progress would lead straight back here.
        if (!stillHolds(session) || callInProgress())
            return;
        if (m_context.evictWorkspaceIfUnauthorized)
            m_context.evictWorkspaceIfUnauthorized(nextOwnerID);
        applySession(session, true);
    });
}

void AccountSession::supersedeAccountBoundWork(bool preservingOwnInCallWork)
{
    AccountSessionContext &store = m_context;
    runStep(store.cancelPromptDictation);
    runStep(store.invalidateTranscriptPolish);
    runStep(store.retireAccountDeletionBarrierIfAccountChanged);
    runStep(store.invalidateSyncedMeetingDeletion);
    if (store.retireManagedAudioRouteForAccountBoundary)
        store.retireManagedAudioRouteForAccountBoundary(true);
    runStep(store.discardRetainedAudio);
    runStep(store.resetGroundingAndLedger);
    runStep(store.resetConnectedGlossarySuggestionReview);
    runStep(store.stopGoalSuggestion);
    runStep(store.invalidateBlindSpotWork);
    runStep(store.cancelFirefliesEnhance);
    runStep(store.invalidateFirefliesMeetingPicker);
    if (!preservingOwnInCallWork)
        runStep(store.resetCallAnalysisProfile);
    if (store.clearGoogleGroundedAssistantState)
        store.clearGoogleGroundedAssistantState(preservingOwnInCallWork);
}

void AccountSession::handleSessionExpired()
{
    AccountSessionContext &store = m_context;
    const RecordingStatus::Kind kind = store.status.value().kind;
    const bool live = kind == RecordingStatus::recording || kind == RecordingStatus::paused;
    if (!live && kind != RecordingStatus::stopping) {
        runStep(store.finishSessionExpired);
        return;
    }
    freezeLiveOutboundForOwnerBoundary();
    stopAtBoundary([this] {
        // A session adopted meanwhile wins.
        if (!Config::kestromSessionSnapshot().session)
            runStep(m_context.finishSessionExpired);
    });
}

} // namespace velmora::appstate

// The owner boundary: a running call keeps the account that started it, work bound to the
// previous account ends, and a lost session ends after the call stopped.

#include "AccountSession.h"

#include "Config/CredentialMemoryCache.h"

#include <QPointer>

namespace velmora::appstate {

namespace {

std::optional<KestromSession> cachedSession()
{
    return Config::credentialCache().withLock([](const CredentialMemoryCache::State &state) { return state.kestrom; });
}

// The credential cache still holds exactly the session a deferred tail was started for.
bool stillHolds(const KestromSession &session)
{
    const std::optional<KestromSession> current = cachedSession();
    return current && current->accessToken == session.accessToken && current->refreshToken == session.refreshToken;
}

void run(const std::function<void()> &step)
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

void AccountSession::freezeLiveOutboundForOwnerBoundary()
{
    run(m_context.invalidateTranscriptPolish);
    run(m_context.closeLiveAudioGate);
    run(m_context.supersedeActiveAI);
    run(m_context.invalidateBlindSpotWork);
    run(m_context.cancelLiveWatchTasks);
    run(m_context.stopGoalSuggestion);
    run(m_context.cancelDigest);
    run(m_context.cancelFirefliesEnhance);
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
    // A stop already under way is the one awaited; no second stop starts.
    std::optional<AnyTaskHandle> stop = store.stopTask ? store.stopTask() : std::nullopt;
    if (!stop && store.status.value().kind != RecordingStatus::stopping && store.beginStop)
        stop = store.beginStop();
    if (store.setStatus)
        store.setStatus(RecordingStatus::stopping);
    const std::optional<QString> captured = store.currentSessionOwnerAccountID;
    if (store.setExpiringOwnerID)
        store.setExpiringOwnerID(captured);
    afterBoundaryTask(stop, captured, [this, session, nextOwnerID] {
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
    run(store.cancelPromptDictation);
    run(store.invalidateTranscriptPolish);
    run(store.retireAccountDeletionBarrierIfAccountChanged);
    run(store.invalidateSyncedMeetingDeletion);
    if (store.retireManagedAudioRouteForAccountBoundary)
        store.retireManagedAudioRouteForAccountBoundary(true);
    run(store.discardRetainedAudio);
    run(store.resetGroundingAndLedger);
    run(store.resetConnectedGlossarySuggestionReview);
    run(store.stopGoalSuggestion);
    run(store.invalidateBlindSpotWork);
    run(store.cancelFirefliesEnhance);
    run(store.invalidateFirefliesMeetingPicker);
    if (!preservingOwnInCallWork)
        run(store.resetCallAnalysisProfile);
    if (store.clearGoogleGroundedAssistantState)
        store.clearGoogleGroundedAssistantState(preservingOwnInCallWork);
}

void AccountSession::handleSessionExpired()
{
    AccountSessionContext &store = m_context;
    const RecordingStatus::Kind kind = store.status.value().kind;
    const bool live = kind == RecordingStatus::recording || kind == RecordingStatus::paused;
    if (!live && kind != RecordingStatus::stopping) {
        run(store.finishSessionExpired);
        return;
    }
    freezeLiveOutboundForOwnerBoundary();
    std::optional<AnyTaskHandle> stop = store.stopTask ? store.stopTask() : std::nullopt;
    if (!stop && live && store.beginStop)
        stop = store.beginStop();
    if (store.setStatus)
        store.setStatus(RecordingStatus::stopping);
    const std::optional<QString> captured = store.currentSessionOwnerAccountID;
    if (store.setExpiringOwnerID)
        store.setExpiringOwnerID(captured);
    afterBoundaryTask(stop, captured, [this] {
        // A session adopted meanwhile wins.
        if (!cachedSession())
            run(m_context.finishSessionExpired);
    });
}

} // namespace velmora::appstate

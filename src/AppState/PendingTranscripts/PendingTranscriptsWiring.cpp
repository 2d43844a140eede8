// What the pending transcripts reach of the store: the call on screen and its one way to take
// new lines, the saved calls, the route's readiness and the post-call passes' engine.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/Readiness/Readiness.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Persistence/SessionStore.h"

namespace velmora {

appstate::PendingTranscriptsContext appstate::StoreWiring::pendingTranscriptsContext(AppState *store)
{
    const std::shared_ptr<SessionStore> &sessions = store->m_savedCalls->sessionStore();
    return appstate::PendingTranscriptsContext {
        .clock = store->storeClockRef(),
        .defaults = store->userDefaults(),
        // Beside the saved calls' folder.
        .folder = (sessions ? sessions->root() : SessionStore::dataDirectory() + QStringLiteral("/Sessions"))
            + QStringLiteral(" Audio"),
        .status = store->m_recording->status(),
        .transcriptionState = store->m_route->transcriptionState(),
        .callID = store->currentSessionID,
        .transcript = store->transcript,
        .landOnShownCall =
            [store](QList<TranscriptEntry> lines) {
                store->transcript = std::move(lines);
                return store->m_savedCalls->save(false) == appstate::SaveOutcome::written;
            },
        .savedCalls = *store->m_savedCalls,
        .makeEngine = store->m_dependencies.localFinalPassServiceFactory,
        // The readiness is built last; it is asked only once the store runs.
        .modelOnDisk = [store](const QString &model) { return store->m_readiness->modelOnDisk(model); },
    };
}

} // namespace velmora

// What the context import reaches of the store: the call-context fields, the composer's pending
// images, the account scope and the transcription settings and services of a media attach.

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreWiring.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Audio/MediaTranscoder.h"
#include "Transcription/TranscriptionService.h"

namespace velmora {

// Binds the context import to one store, field by field and callback by callback. Fields such as
// the context files, the import count and the last error are bound as references, so the import
// and the rest of the store read and write the same values. The other areas are reached through
// lambdas that hold the store pointer and look the area up when called, while the composer is
// dereferenced right here and must already exist. The store has to outlive the returned context
// and every copy of its callbacks.
appstate::ContextImportContext appstate::StoreWiring::contextImportContext(AppState *store)
{
    return appstate::ContextImportContext {
        .defaults = store->userDefaults(),
        .clock = store->storeClockRef(),
        .currentSessionID = store->currentSessionID,
        .contextFiles = store->contextFiles,
        .contextImporting = store->contextImporting,
        .contextImportingCount = store->contextImportingCount,
        .attaching = store->attaching,
        .lastError = store->lastError,
        .composer = *store->m_composer,
        .clearContextFolders = [store] { store->m_contextFolders->clearContextFolders(); },
        .contextNotes = store->contextNotes,
        .appliedAccountContextSet = store->appliedAccountContextSet,
        .pendingAIDialogChoice = store->pendingAIDialogChoice,
        .promptVisibleFiles = [store] { return store->m_accountScope->allContextFiles(); },
        .meetingNotesForPrompt = [store] { return store->m_callContext->meetingNotesForPrompt(); },
        .invalidateMeetingHistoryWork = [store] { store->m_workspace->invalidateMeetingHistoryWork(); },
        .refreshContextGlossarySuggestions =
            [store] {
                store->m_grounding->proposeGlossaryFromContextFiles(
                    store->m_accountScope->allContextFiles(), std::nullopt);
            },
        .captureAccount = [store] { return store->m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [store](const appstate::AccountOperationContext &account) {
                // The flag has to match the one given to captureOperationContext above, since the
                // context being checked was captured without a connector lease.
                return store->m_accountScope->operationContextIsCurrent(account, false);
            },
        .mediaSettings =
            [store] {
                const auto &active = store->m_route->activeRecordingSettings();
                // Both conditions are needed: a live session without frozen settings falls through
                // to the configured ones, and so do frozen settings left after the session ended.
                // The result is a copy, so a batch keeps its settings even if the store's change
                // while it runs.
                if (store->m_recording->isSessionLive() && active)
                    return *active;
                return RecordingSettingsSnapshot::configured(store->userDefaults());
            },
        .makeTranscriber =
            [store](const RecordingSettingsSnapshot &settings, const appstate::AccountOperationContext &account) {
                std::shared_ptr<const ManagedAudioAuthorization> authorization;
                // Only the server engine gets an authorization, made for the account the batch was
                // captured under; for any other engine the pointer passed on stays null.
                if (settings.engine == TranscriptionEngine::server)
                    authorization = std::make_shared<const ManagedAudioAuthorization>(
                        store->m_engineSelection->managedAudioAuthorization(account));
                return store->m_engineSelection->makeTranscriptionService(settings.engine, settings.language,
                    settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled,
                    settings.localSpeakerDiarizationEnabled, std::nullopt, std::move(authorization), false);
            },
        .extractWAV = [store](TaskContext context, QUrl url) -> QCoro::Task<QByteArray> {
            // The override, when set, replaces the transcoder entirely and receives only the URL,
            // not the task context. Otherwise the context moves into the transcoder, and a URL
            // that is not a local file reaches it as an empty path.
            if (store->m_dependencies.hooks.mediaWAVExtractorOverride)
                co_return co_await store->m_dependencies.hooks.mediaWAVExtractorOverride(url);
            co_return co_await MediaTranscoder::extractWAV(std::move(context), url.toLocalFile());
        },
    };
}

} // namespace velmora

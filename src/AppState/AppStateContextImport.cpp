// What the context import reaches of the store: the call-context fields, the composer's pending
// images, the account scope and the transcription settings and services of a media attach.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/Composer/Composer.h"
#include "AppState/ContextFolders/ContextFolders.h"
#include "AppState/ContextImport/ContextImport.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Audio/MediaTranscoder.h"
#include "Transcription/TranscriptionService.h"

namespace velmora {

// Wires the context import to the store by bundling settings, the clock, call-context fields and
// callbacks into one value. The callbacks capture the store and run their lookup when called, so
// they see its state at that moment and must not be called once the store is gone. For a media
// attach the pieces fit in a chain: mediaSettings gives a snapshot, makeTranscriber builds the
// service from that snapshot and a captured account, and extractWAV supplies the audio.
appstate::ContextImportContext AppState::contextImportContext()
{
    // Designated initializers must follow the order in which the struct declares its members, so a
    // new field goes at its declared position.
    return appstate::ContextImportContext {
        .defaults = userDefaults(),
        .clock = storeClockRef(),
        .contextFiles = contextFiles,
        .contextImporting = contextImporting,
        .contextImportingCount = contextImportingCount,
        .attaching = attaching,
        .lastError = lastError,
        .composer = *m_composer,
        .clearContextFolders = [this] { m_contextFolders->clearContextFolders(); },
        .contextNotes = contextNotes,
        .appliedAccountContextSet = appliedAccountContextSet,
        .pendingAIDialogChoice = pendingAIDialogChoice,
        .promptVisibleFiles = [this] { return m_accountScope->allContextFiles(); },
        .meetingNotesForPrompt = [this] { return m_callContext->meetingNotesForPrompt(); },
        .invalidateMeetingHistoryWork = [this] { m_workspace->invalidateMeetingHistoryWork(); },
        .refreshContextGlossarySuggestions
        = [this] { m_grounding->proposeGlossaryFromContextFiles(m_accountScope->allContextFiles(), std::nullopt); },
        .captureAccount = [this] { return m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [this](const appstate::AccountOperationContext &account) {
                // Takes a context from captureAccount, so that work which has waited can be
                // checked against the account it began under.
                return m_accountScope->operationContextIsCurrent(account, false);
            },
        .mediaSettings =
            [this] {
                const auto &active = m_route->activeRecordingSettings();
                // Both conditions are needed: without a live session, or with one that has no
                // active settings, the snapshot is read from the user defaults instead.
                if (m_recording->isSessionLive() && active)
                    return *active;
                return RecordingSettingsSnapshot::configured(userDefaults());
            },
        .makeTranscriber =
            [this](const RecordingSettingsSnapshot &settings, const appstate::AccountOperationContext &account) {
                // Stays null for engines other than the server. For the server it is built from
                // the account passed in, not from a fresh capture.
                std::shared_ptr<const ManagedAudioAuthorization> authorization;
                if (settings.engine == TranscriptionEngine::server)
                    authorization = std::make_shared<const ManagedAudioAuthorization>(
                        m_engineSelection->managedAudioAuthorization(account));
                return m_engineSelection->makeTranscriptionService(settings.engine, settings.language,
                    settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled,
                    settings.localSpeakerDiarizationEnabled, std::nullopt, std::move(authorization), false);
            },
        .extractWAV = [this](TaskContext context, QUrl url) -> QCoro::Task<QByteArray> {
            // The override gets the URL alone and bypasses the transcoder. Context and URL are
            // by-value parameters, so the coroutine keeps its own copies while it waits.
            if (m_dependencies.hooks.mediaWAVExtractorOverride)
                co_return co_await m_dependencies.hooks.mediaWAVExtractorOverride(url);
            co_return co_await MediaTranscoder::extractWAV(std::move(context), url.toLocalFile());
        },
    };
}

} // namespace velmora

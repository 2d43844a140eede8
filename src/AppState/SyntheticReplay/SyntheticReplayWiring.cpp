// What the replay's lease reads of the store: the call's identity, its recording and everything a
// user or another subsystem may have put into it.

#include "AppState/AppState.h"
#include "AppState/StoreWiring.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/Composer/Composer.h"
#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/SyntheticReplay/SyntheticReplay.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "BuildSettings.h"
#include "Config/Config.h"
#include "Models/QuickPrompt.h"
#include "Platform/Async/Clock.h"
#include "Platform/BuildInfo.h"
#include "Transcription/TranscriptionEngineFactory.h"
#include "Transcription/TranscriptionService.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// Builds the set of values and callbacks through which a replay reaches the store. The gate, the
// fixture and the build's identity are copied once, when this function runs; settings, call state
// and account are asked for again at each callback, so a lease check sees the call as it is then.
// Work goes the other way through the chunk dispatch and the start time. Most callbacks hold the
// plain `store` pointer, which keeps nothing alive, so the context must not be used after the
// store is gone.
appstate::SyntheticReplayContext appstate::StoreWiring::syntheticReplayContext(AppState *store)
{
    // Designated initializers have to follow the order in which the struct declares its members,
    // so a new callback takes the same place here as there. One left out still compiles as an
    // empty std::function, and calling that throws std::bad_function_call.
    return appstate::SyntheticReplayContext {
        .gateOpen = BuildSettings::liveTestHooksEnabled,
        .fixture = { QString::fromLatin1(SyntheticCallReplayService::fixtureID),
            QString::fromLatin1(SyntheticCallReplayService::fixtureSHA256) },
        .commit = BuildInfo::installed().commit,
        .build = BuildInfo::installed().build,
        .configuredSettings = [store] { return RecordingSettingsSnapshot::configured(store->userDefaults()); },
        .chunkSeconds = [] { return Config::transcriptionChunkSeconds(); },
        .makeRecognizer = [store](const RecordingSettingsSnapshot &settings) -> std::shared_ptr<TranscriptionService> {
            // An injected factory stands in for the engine factory, as for the live route.
            if (!store->m_route->usesDefaultTranscriptionServiceFactory())
                return store->m_dependencies.transcriptionServiceFactory(TranscriptionEngine::local, settings.language,
                    settings.glossary, settings.localModel, std::nullopt);
            // Speaker labelling as it is set now, not as the frozen settings hold it.
            return TranscriptionEngineFactory::make(store->userDefaults(), TranscriptionEngine::local,
                settings.language, settings.glossary, settings.localModel, settings.parakeetRussianDriftGuardEnabled,
                Config::localSpeakerDiarizationEnabled(store->userDefaults()));
        },
        .dispatch =
            [store](TaskContext context, QByteArray wav, SyntheticCallReplayLease lease,
                std::shared_ptr<TranscriptionService> recognizer, QDateTime capturedAt) {
                // Copied out before the call below because the order in which arguments are
                // initialised is unspecified: reading `lease.generation` beside `std::move(lease)`
                // could read a lease already moved from.
                const int generation = lease.generation;
                // The generation is the one the lease was taken under, not the recording's present
                // one, so a chunk sent late still carries the number of the call it was cut for.
                // The lambda is a plain function handing back the road's task, not a coroutine
                // with a frame of its own.
                return store->m_chunkRoad->dispatchTranscription(context, std::move(wav), TranscriptSource::system,
                    generation, std::move(recognizer), TranscriptionEngine::local, capturedAt, std::nullopt,
                    std::move(lease));
            },
        .transcriptionReady
        = [store] { return store->m_route->transcriptionState().value().kind == TranscriptionState::ready; },
        .groundingRevision = [store] { return store->syntheticCallReplayGroundingRevision; },
        .now = [store] { return store->storeClockRef().now(); },
        .call =
            [store] {
                // References are enough here: nothing suspends before the return, and the record
                // handed back holds its own copies, so later edits of the call do not change a
                // check in progress.
                const std::optional<QByteArray> &notes = store->m_callContext->meetingNotesRTF().value();
                // Text and prompt id are both taken from this one value, so they describe the same
                // answer.
                const LiveAnswerValue &answer = store->m_liveAnswer->answer().value();
                // Status and tasks are reported apart because neither implies the other here: an
                // idle status with a start task still held gives `idle` true and `startOrStopTask`
                // true, and a reader has to look at both. Meeting notes count only when they hold
                // bytes, so an absent value and an empty array both give false.
                return SyntheticReplayCall {
                    .sessionID = store->currentSessionID,
                    .chunkGeneration = store->m_recording->chunkGeneration(),
                    .statusRevision = store->m_recording->statusRevision(),
                    .idle = store->m_recording->status().value().kind == RecordingStatus::idle,
                    .startOrStopTask
                    = store->m_recording->startTask().has_value() || store->m_recording->stopTask().has_value(),
                    .finalPassOrDiarizationTask
                    = store->m_finalPass->task().has_value() || store->m_finalPass->diarizationTask().has_value(),
                    .viewingRestoredSession = store->m_workspace->isViewingRestoredSession().value(),
                    .streaming = store->m_liveAnswer->streaming().value(),
                    .attaching = store->attaching.value(),
                    .contextImporting = store->contextImporting.value(),
                    .transcript = store->transcript.value(),
                    .answerText = answer.text,
                    .answerPromptID = answer.promptID,
                    .assistantHistoryEmpty = store->aiHistory.value().isEmpty(),
                    .pendingDecisionReview = store->m_decisionLedger->pendingDecisionReview().value(),
                    .clarificationPending = store->m_composer->pendingClarification().value().has_value(),
                    .contextInEffect = !store->m_accountScope->allContextFiles().isEmpty(),
                    .contextNotes = store->contextNotes.value(),
                    .imagesPending = !store->m_composer->pendingImages().value().isEmpty(),
                    .meetingTitle = store->meetingTitle.value(),
                    .callGoal = store->callGoal.value(),
                    .effectiveCallGoal = store->effectiveCallGoal(),
                    .meetingNotes = notes && !notes->isEmpty(),
                    .connectedAppsGrounding = store->useConnectedAppsInPrompts.value(),
                    .ledgerGrounding = store->groundLedger.value(),
                };
            },
        .captureAccount = [store] { return store->m_accountScope->captureOperationContext(false); },
        .accountIsCurrent =
            [store](const AccountOperationContext &account) {
                // The flag is false here as it is in `captureAccount`, so an account is checked on
                // the same terms on which it was captured; change the two together.
                return store->m_accountScope->operationContextIsCurrent(account, false);
            },
        .setRecordingStartedAt = [store](const QDateTime &at) { store->m_recording->setStartedAt(at); },
        .describeCall =
            [store] {
                // Starts from the defaults, and a field is set only where the store has something
                // to report; what is not assigned below reaches the caller as the default.
                SyntheticCallReplayService::CallMetadata metadata;
                // Each count is read under its track's own lock: the capture threads update it.
                if (store->micCaptureDiagnostics)
                    metadata.microphoneBufferCount = store->micCaptureDiagnostics->snapshot().bufferCount;
                // Tested apart from the microphone: with only one track's diagnostics present, the
                // other count keeps its default.
                if (store->systemCaptureDiagnostics)
                    metadata.systemBufferCount = store->systemCaptureDiagnostics->snapshot().bufferCount;
                // The kind comes from the user's selection together with the detected context.
                // When the two resolve to nothing, the field is left unset rather than given a
                // guess.
                if (const auto kind
                    = store->recordingContextSelection.value().resolvedKind(store->detectedRecordingContext.value()))
                    metadata.recordingContext = kind->rawValue();
                metadata.answerStyle = store->answerStyle.value().rawValue();
                // The structured route runs only for the built-in prompt, its text not adapted.
                const QList<QuickPrompt> &prompts = QuickPrompts::all();
                // Both iterators come from the one list bound above, as a search and its end test
                // need the same container.
                const auto logDecision = std::find_if(prompts.cbegin(), prompts.cend(),
                    [](const QuickPrompt &prompt) { return prompt.id == u"logdecision"_s; });
                // Without the built-in prompt the end iterator must not be dereferenced, and the
                // flag keeps its default.
                if (logDecision != prompts.cend()) {
                    // Adapting for the current recording may change the prompt, so the result is
                    // compared with the built-in one by id and by exact text. The same id with one
                    // added sentence gives false.
                    const QuickPrompt adapted = store->m_promptRuns->promptForCurrentRecording(*logDecision);
                    metadata.logDecisionUsesStructuredRoute
                        = adapted.id == logDecision->id && adapted.prompt == logDecision->prompt;
                }
                // Needs both the custom role chosen and some text saved for it. A missing setting
                // becomes an empty string and a text of spaces is trimmed to one, so both give
                // false; text left over while another role is chosen is not even read.
                metadata.customRoleGuidancePresent = store->userRoleID.value() == u"custom"_s
                    && !store->userDefaults()
                            .string(u"skills.userCustomRole"_s)
                            .value_or(QString())
                            .trimmed()
                            .isEmpty();
                // Taken once, at the time of the same clock that `now` gives the replay, so the
                // configured flags and the task flags below describe one moment.
                const auto watches = store->m_liveWatches->liveWatchActivity(store->storeClockRef().now());
                metadata.brainstormConfigured = watches.brainstormConfigured;
                metadata.agendaConfigured = watches.agendaConfigured;
                metadata.factCheckConfigured = watches.factCheckConfigured;
                metadata.rhetoricConfigured = watches.rhetoricConfigured;
                metadata.facilitationConfigured = watches.facilitationConfigured;
                // One running watch is enough: with only the agenda task active this is true, and
                // the metadata does not say which watch it was. A watch that is configured but has
                // no task running shows only in its own flag above.
                metadata.automaticWatchTaskActive = watches.brainstormTaskActive || watches.agendaTaskActive
                    || watches.factCheckTaskActive || watches.rhetoricTaskActive || watches.facilitationTaskActive;
                // Read from the user defaults at each call, not from the settings frozen for the
                // run, so a switch changed during a replay shows in the next metadata.
                metadata.liveSummaryConfigured = Config::liveSummaryEnabled(store->userDefaults());
                metadata.transcriptPolishConfigured = Config::transcriptPolishEnabled(store->userDefaults());
                // A held timer counts as well as a request in flight, so polish that is only
                // scheduled is already reported as active.
                metadata.transcriptPolishTaskActive
                    = store->m_livePolish->inFlight() || store->m_livePolish->timer().has_value();
                return metadata;
            },
    };
}

} // namespace velmora

// The store's recording start: from a start request to a running call, and the undoing of a
// start that did not get there. Every step after a suspension re-checks that the start task runs
// on and that its account is still the live one.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/SavedCalls/SavedCalls.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioRoute.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/MicrophoneCapture.h"
#include "Audio/Permissions.h"
#include "Audio/SessionAudioRecorder.h"
#include "Audio/SystemAudioCapture.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/DeepgramStreamer.h"
#include "Models/Glossary.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/PromptDictation.h"
#include "Transcription/SpeechQualityMonitor.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString kSyncedCopiesPending
    = u"Finish deleting synced meeting copies before starting a new call. Connect to the "
      u"internet and try again."_s;

} // namespace

QString appstate::recordingOwnerID(const std::optional<QString> &accountScopeID)
{
    const QString scope = accountScopeID ? text::trimmed(*accountScopeID) : QString();
    return scope.isEmpty() ? u"local-device"_s : u"account:"_s + scope;
}

QDateTime AppState::recordingNow() const
{
    return storeClockRef().now();
}

QCoro::Task<void> AppState::startRecording(TaskContext context, appstate::RecordingStartRequest request)
{
    QPointer<AppState> self(this);
    // Re-read after every suspension: the task runs on, the store exists and the account is the
    // one the start was scheduled for.
    auto accountCurrent = [&] { return self && m_accountScope->operationContextIsCurrent(request.account, false); };
    auto current = [&] { return accountCurrent() && !context.isCancelled(); };

    // 1. A call that is starting, recording, paused or stopping is left alone. (Starting a new
    // call over a paused one would reset it while its captures still run.)
    const auto initial = m_recording->status().value().kind;
    if (initial != appstate::RecordingStatus::idle && initial != appstate::RecordingStatus::error)
        co_return;
    if (!accountCurrent())
        co_return;
    // 3. Owner check.
    const QString ownerID = appstate::recordingOwnerID(request.account.accountScopeID);
    if (ownerID.startsWith(u"account:"_s) && ownerID.size() > 8) {
        const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(ownerID, userDefaults());
        if (read.corrupt || !read.state.accountPurgeOperationIDs.isEmpty()) {
            m_meetingSync->resumePendingPurge(ownerID);
            refuseRecordingStart(kSyncedCopiesPending);
            co_return;
        }
    }
    // The reset below replaces the workspace, so the call in it must be safe on disk first (its
    // stop's save may have failed). When it cannot be saved, nothing is started and the save's
    // failure stays shown.
    if (!m_savedCalls->save(false)) {
        refuseRecordingStart(lastError.value().value_or(u"Couldn't save this meeting."_s));
        co_return;
    }
    m_route->setRecordingAccountContext(request.account);
    m_route->setRecordingManagedAudioAuthorization(std::make_shared<const ManagedAudioAuthorization>(
        m_engineSelection->managedAudioAuthorization(request.account)));
    m_route->setActiveSessionUsesManagedAudio(false);
    m_route->setManagedAudioRouteRetirementRequired(false);
    if (dictation)
        dictation->cancel();
    m_finalPass->cancel();
    m_transcriptEnhancement->cancel();
    liveAudioCaptureGate->setAccepting(true);
    m_recording->setStatus(appstate::RecordingStatus::starting);
    lastError = std::nullopt;
    if (m_dependencies.hooks.startRecordingSettleOverride) {
        try {
            co_await m_dependencies.hooks.startRecordingSettleOverride(context);
        } catch (const CancellationError &) {
        } catch (const Error &) {
            // A failing test hook ends the start like a cancellation.
            context.cancel();
        }
    }
    if (!current()) {
        if (self)
            abortRecordingStart(true);
        co_return;
    }
    // 9. A stop time left from the previous call would make the chunk road drop this call's lines.
    m_recording->setStoppedAt(std::nullopt);
    qCInfo(Log::audio, "record start — %s", qUtf8Printable(AudioRoute::describeOutputLevel()));
    m_recording->setOrigin(
        m_recording->pendingPracticeRecording().value() ? RecordingOrigin::practice : RecordingOrigin::ordinary);
    if (m_dependencies.analytics)
        m_dependencies.analytics(AnalyticsEvent::recordingIntent(m_recording->origin()));

    // 11, 12. Microphone: on Linux no prompt exists, so the check is the authorization itself.
    Permission microphone = Permission::denied;
    try {
        microphone = m_dependencies.hooks.microphonePermissionOverride
            ? co_await m_dependencies.hooks.microphonePermissionOverride(context)
            : co_await Permissions::requestMicrophone(context);
    } catch (const CancellationError &) { }
    if (!current()) {
        if (self)
            abortRecordingStart(true);
        co_return;
    }
    if (microphone != Permission::granted) {
        refuseRecordingStart(u"Microphone access denied. Open "_s + PlatformWording::microphoneSettings()
            + u", choose a microphone Brindove can open, then quit and reopen the app."_s);
        co_return;
    }

    // 13, 14. System audio: a first answer of no is asked once more (the nearest thing to the
    // request), and that second answer is what counts and what analytics hears.
    bool systemAudio = false;
    try {
        auto check = [&]() -> QCoro::Task<bool> {
            co_return m_dependencies.hooks.screenRecordingPermissionOverride
                ? co_await m_dependencies.hooks.screenRecordingPermissionOverride(context)
                : co_await Permissions::screenRecordingAuthorized(context);
        };
        const bool preflight = co_await check();
        systemAudio = preflight;
        if (!preflight && current()) {
            systemAudio = co_await check();
            if (m_dependencies.analytics)
                m_dependencies.analytics(AnalyticsEvent::permissionResult(AnalyticsEvent::PermissionKind::systemAudio,
                    systemAudio ? AnalyticsEvent::PermissionOutcome::granted
                                : AnalyticsEvent::PermissionOutcome::denied));
        }
    } catch (const CancellationError &) { }
    if (!current()) {
        if (self)
            abortRecordingStart(true);
        co_return;
    }
    if (!systemAudio) {
        refuseRecordingStart(u"System audio can't be captured: "_s + PlatformWording::soundServer()
            + u" offers no output to record. Check that it runs with an output device, then quit and "
              u"reopen the app."_s);
        co_return;
    }

    // 15. The call's settings.
    const double chunkSeconds = Config::transcriptionChunkSeconds();
    const RecordingSettingsSnapshot snapshot = m_engineSelection->recordingSettingsAtBoundary();
    const TranscriptionEngine engine = snapshot.engine;
    m_route->setActiveSessionUsesManagedAudio(m_engineSelection->transcriptionEngineUsesManagedAudio(engine));
    if (!(m_route->selectedTranscriptionEngine().value() == engine)) {
        m_route->setSelectedTranscriptionEngine(engine);
        m_route->setPendingEngineChange(std::nullopt);
    }
    // 16. Retention of the far side's audio for the post-call passes.
    const bool serverEligible = Config::llmViaBackend() && kestromConnected.value();
    const bool assembly = m_finalPass->hasAssemblyAI() && snapshot.assemblyDiarization;
    const bool retainAudio = engine == TranscriptionEngine::local
        ? (snapshot.postStopFinalPassEnabled || serverEligible || assembly)
        : assembly;

    m_route->setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(snapshot));
    std::optional<QString> preparationFailure;
    try {
        co_await m_engineSelection->prepareTranscriberForRecording(context, engine, snapshot.language,
            snapshot.glossary, snapshot.localModel, snapshot.parakeetRussianDriftGuardEnabled,
            snapshot.localSpeakerDiarizationEnabled, m_route->recordingManagedAudioAuthorization());
    } catch (const CancellationError &) {
    } catch (const Error &error) {
        preparationFailure = error.userMessage();
    }
    // A transcriber that could not be prepared ends the start before anything of the previous
    // call is cleared (its retained audio still serves the post-call passes).
    if (preparationFailure && current()) {
        try {
            co_await retireStartTranscriber(TaskContext());
        } catch (const CancellationError &) { }
        if (!self)
            co_return;
        m_route->setActiveRecordingSettings({});
        liveAudioCaptureGate->setAccepting(false);
        refuseRecordingStart(u"Failed to start capture: "_s + *preparationFailure);
        co_return;
    }
    if (!current()) {
        if (!self)
            co_return;
        try {
            co_await retireStartTranscriber(TaskContext());
        } catch (const CancellationError &) { }
        if (self) {
            m_route->setActiveRecordingSettings({});
            abortRecordingStart(true);
        }
        co_return;
    }

    // 19. Per-call state.
    m_route->setActiveSessionEngine(engine);
    SpeechQualityMonitor::shared().clear();
    m_recording->setSpeechQualityIsPoor(false);
    m_route->setActiveSessionLanguage(snapshot.language);
    m_engineSelection->watchPinnedLanguage(snapshot.language);
    if (engine == TranscriptionEngine::local)
        m_engineSelection->prepareLocalModel();
    else
        m_route->setTranscriptionState(appstate::TranscriptionState::ready);
    m_retainedAudio->discard();
    m_finalPass->closeInterval();
    systemCaptureDiagnostics->reset();
    m_recording->setMicrophoneNamingGap(std::nullopt);
    m_recording->resetIdleGuard();
    m_recording->resetStaleTrackReports();
    micCaptureDiagnostics->reset();

    // 20. The token runs one ahead: the reset of step 26 brings the chunk generation up to it.
    auto token = std::make_shared<RecordingGenerationToken>(m_recording->chunkGeneration() + 1, recordingNow());
    m_recording->setGenerationToken(token);

    // 21. The route.
    std::shared_ptr<TranscriptionRouteLease> lease;
    if (engine == TranscriptionEngine::deepgram && m_dependencies.transcriptionEngineAvailability
        && m_dependencies.transcriptionEngineAvailability(TranscriptionEngine::deepgram)) {
        m_route->setActiveChunkRouteLease({});
        m_cloudStream->startDeepgram(chunkSeconds, token, snapshot.language, Glossary::terms(snapshot.glossary),
            nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        lease = std::make_shared<TranscriptionRouteLease>();
        m_route->setActiveChunkRouteLease(lease);
        const double overlap = appstate::boundedSeconds(u"1.5"_s, 1.5, 5);
        const double slack = appstate::boundedSeconds(u"0"_s, 0, 3);
        m_route->setSystemChunker(
            std::make_shared<AudioChunkBuffer>(chunkSeconds, u"system"_s, overlap, slack, liveAudioCaptureGate,
                m_chunkRoad->liveChunkHandler(
                    TranscriptSource::system, m_route->transcriber(), engine, token, lease, nullptr)));
        m_route->systemChunker()->setVadThreshold(0.0025f);
        m_route->setMicChunker(
            std::make_shared<AudioChunkBuffer>(chunkSeconds, u"mic"_s, overlap, slack, liveAudioCaptureGate,
                m_chunkRoad->liveChunkHandler(
                    TranscriptSource::mic, m_route->transcriber(), engine, token, lease, nullptr)));
        appstate::attachLocalSpeakerAudio(m_route->systemChunker().get(), m_route->transcriber());
    }

    std::exception_ptr captureFailure;
    try {
        // 22, 23. System audio first, then the microphone.
        if (!current())
            throw CancellationError();
        QPointer<AppState> weak(this);
        systemCapture->onStopped = [weak](const Error &error) {
            const QString message = error.userMessage();
            // The capture's thread: the store is only looked at on the main thread.
            [[maybe_unused]] const bool posted = async::postToMainThread(
                weak, [message](AppState &state) { state.noteSystemCaptureStopped(Error(message)); });
        };
        co_await startSystemCapture(
            context, appstate::systemBufferCallback(systemCaptureDiagnostics, m_route->systemChunker()));
        if (!current())
            throw CancellationError();
        micCapture->onStopped = [weak](const Error &error) {
            const QString message = error.userMessage();
            // The capture's thread: the store is only looked at on the main thread.
            [[maybe_unused]] const bool posted = async::postToMainThread(
                weak, [message](AppState &state) { state.noteMicrophoneCaptureStopped(Error(message)); });
        };
        co_await startMicrophoneCapture(context, snapshot.microphoneNoiseSuppression,
            microphoneBufferCallback(micCaptureDiagnostics, m_route->micChunker()));
        if (!accountCurrent())
            throw CancellationError();
        if (m_route->micChunker()) {
            const bool voiceProcessing = m_dependencies.hooks.captureStandIns
                ? m_dependencies.hooks.captureStandIns->voiceProcessingActive
                : micCapture->voiceProcessingActive();
            m_route->micChunker()->setVadThreshold(voiceProcessing ? 0.0025f : 0.015f);
        }
        if (!current())
            throw CancellationError();
    } catch (...) {
        captureFailure = std::current_exception();
    }
    if (captureFailure) {
        if (!self)
            std::rethrow_exception(captureFailure);
        // The undo must run to its end even when this task was cancelled.
        co_await failRecordingStart(TaskContext(), request, captureFailure);
        co_return;
    }

    // 26. The previous call is cleared; this moves the chunk generation up to the token's.
    const bool preservingAssistantDialog = (!currentSessionOwnerAccountID || *currentSessionOwnerAccountID == ownerID)
        && transcript.value().isEmpty() && !m_recording->startedAt() && !isViewingRestoredSession.value();
    resetForNewRecording(ownerID, true, preservingAssistantDialog);

    // 27. Whatever the reset closed, the call records from here.
    liveAudioCaptureGate->setAccepting(true);
    const QDateTime now = recordingNow();
    m_recording->begin(now);
    if (retainAudio) {
        beginSessionAudioRetention(m_route->systemChunker(), now);
        if (engine == TranscriptionEngine::local && snapshot.postStopFinalPassEnabled)
            m_finalPass->openInterval(now);
    }
    m_recording->setUsedAI(false);
    m_recording->setStatus(appstate::RecordingStatus::recording);
    if (m_dependencies.analytics)
        m_dependencies.analytics(AnalyticsEvent::recordingStartedSuccessfully(m_recording->origin()));
    m_recording->noteRecordedSession(currentSessionID);
    offerPreparedContextIfNeeded();
    {
        QPointer<AppState> weak(this);
        const QUuid sessionID = currentSessionID;
        m_lifetime.spawn([weak, sessionID](TaskContext detection) -> QCoro::Task<void> {
            if (weak)
                co_await weak->detectVisibleRecordingContext(detection, sessionID);
        });
    }
    beginCallDiagnostics(snapshot);
    applyEngineChangeQueuedDuringStart();
    startRecordingLoops();
}

void AppState::abortRecordingStart(bool closeGate)
{
    if (closeGate)
        liveAudioCaptureGate->setAccepting(false);
    m_recording->setStatus(appstate::RecordingStatus::idle);
    m_route->forgetRecordingAccount();
}

void AppState::refuseRecordingStart(const QString &message)
{
    lastError = message;
    m_recording->setStatus(appstate::RecordingStatus::makeError(message));
    m_route->forgetRecordingAccount();
}

QCoro::Task<void> AppState::retireStartTranscriber(TaskContext context)
{
    if (!m_route->managesTranscriberLifecycle() || !m_route->transcriber())
        co_return;
    QPointer<AppState> self(this);
    const std::shared_ptr<TranscriptionService> prepared = m_route->transcriber();
    // Forgotten first, so nothing hands it work while it shuts down and the next start builds a
    // fresh one instead of reusing a retired service.
    m_route->dropTranscriber();
    try {
        co_await prepared->shutdown(context);
    } catch (const Error &error) {
        qCWarning(Log::audio, "record start — transcriber shutdown failed: %s", qUtf8Printable(error.userMessage()));
    }
    Q_UNUSED(self);
}

QCoro::Task<void> AppState::startSystemCapture(TaskContext context, std::function<void(const AudioBuffer &)> onBuffer)
{
    if (m_dependencies.hooks.captureStandIns && m_dependencies.hooks.captureStandIns->startSystem)
        co_await m_dependencies.hooks.captureStandIns->startSystem(context, std::move(onBuffer));
    else
        co_await systemCapture->start(context, std::move(onBuffer));
}

QCoro::Task<void> AppState::startMicrophoneCapture(
    TaskContext context, bool noiseSuppression, std::function<void(const AudioBuffer &)> onBuffer)
{
    if (m_dependencies.hooks.captureStandIns && m_dependencies.hooks.captureStandIns->startMicrophone)
        co_await m_dependencies.hooks.captureStandIns->startMicrophone(context, noiseSuppression, std::move(onBuffer));
    else
        co_await micCapture->start(context, noiseSuppression, std::move(onBuffer));
}

QCoro::Task<void> AppState::stopCapturesAfterFailedStart(TaskContext context)
{
    if (m_dependencies.hooks.captureStandIns && m_dependencies.hooks.captureStandIns->stopMicrophone)
        m_dependencies.hooks.captureStandIns->stopMicrophone();
    else
        micCapture->stop();
    if (m_dependencies.hooks.captureStandIns && m_dependencies.hooks.captureStandIns->stopSystem)
        co_await m_dependencies.hooks.captureStandIns->stopSystem(context);
    else
        co_await systemCapture->stop(context);
}

QCoro::Task<void> AppState::failRecordingStart(
    TaskContext context, const appstate::RecordingStartRequest &request, std::exception_ptr error)
{
    QPointer<AppState> self(this);
    const bool silent = !m_accountScope->operationContextIsCurrent(request.account, false) || isCancellation(error);
    // 2. The token now disagrees with the store: chunks of this start still in flight are dropped.
    const int generationBefore = m_recording->chunkGeneration();
    if (m_recording->generationToken())
        m_recording->generationToken()->abandon();
    m_recording->advanceChunkGeneration();
    m_recording->setGenerationToken(nullptr);
    // Nothing of this start may take audio or chunks any more: the gate closes and the route
    // lease stops admitting (both stayed open in the bare undo).
    liveAudioCaptureGate->setAccepting(false);
    if (m_route->activeChunkRouteLease()) {
        std::const_pointer_cast<TranscriptionRouteLease>(m_route->activeChunkRouteLease())->close({});
        m_route->setActiveChunkRouteLease({});
    }
    co_await stopCapturesAfterFailedStart(context);
    if (!self)
        co_return;
    m_route->finishStreamers();
    m_route->clearPendingDeepgramPrevious();
    m_route->setSystemChunker({});
    m_route->setMicChunker({});
    // The transcriber prepared for this call holds queued chunks of it: release them, and retire
    // it when the store owns it.
    if (m_route->transcriber()) {
        const std::shared_ptr<TranscriptionService> prepared = m_route->transcriber();
        try {
            co_await prepared->cancelPendingTranscriptions(context, generationBefore + 2);
        } catch (const Error &) { }
        if (!self)
            co_return;
    }
    co_await retireStartTranscriber(context);
    if (!self)
        co_return;
    m_retainedAudio->discard();
    m_finalPass->closeInterval();
    m_recording->setStartedAt(std::nullopt);
    m_recording->setElapsed(RecordingElapsed {});
    m_route->setActiveSessionEngine({});
    m_route->setActiveSessionLanguage({});
    m_engineSelection->endPinnedLanguageWatch();
    m_route->setActiveRecordingSettings({});
    m_route->forgetRecordingAccount();
    m_recording->stopTicking();
    audioMeter->reset();
    provisional = QMap<TranscriptSource::Value, QString> {};
    if (silent) {
        lastError = std::nullopt;
        m_recording->setStatus(appstate::RecordingStatus::idle);
        co_return;
    }
    const QString message = u"Failed to start capture: "_s + userErrorDescription(error, u"Unknown error"_s);
    qCWarning(Log::audio, "record start failed — %s", qUtf8Printable(message));
    lastError = message;
    m_recording->setStatus(appstate::RecordingStatus::makeError(message));
}

void AppState::beginCallDiagnostics(const RecordingSettingsSnapshot &snapshot)
{
    if (!devCallDiagnostics)
        return;
    const QVariantMap watches {
        { u"blindSpot"_s, blindSpotsEnabled.value() },
        { u"agenda"_s, agendaCheckingEnabled.value() },
        { u"factCheck"_s, liveFactCheckingEnabled.value() },
        { u"rhetoric"_s, rhetoricWatchEnabled.value() },
        { u"facilitation"_s, facilitationWatchEnabled.value() },
    };
    const QVariantMap fields {
        { u"recordingStartedAt"_s,
            m_recording->startedAt() ? QVariant(double(m_recording->startedAt()->toMSecsSinceEpoch()) / 1000.0)
                                     : QVariant(0) },
        { u"activeTranscriptionEngine"_s, snapshot.engine.rawValue() },
        { u"language"_s, m_route->activeSessionLanguage().value_or(snapshot.language) },
        { u"selectedModel"_s, Config::selectedModelID(userDefaults()) },
        { u"recordingContextSelection"_s, recordingContextSelection.value().mode.rawValue() },
        { u"recordingContext"_s, effectiveRecordingContextLabel() },
        { u"connectedAppsGrounding"_s, useConnectedAppsInPrompts.value() },
        { u"watchSettings"_s, watches },
    };
    devCallDiagnostics->begin(currentSessionID.toString(QUuid::WithoutBraces).toUpper(), fields);
}

void AppState::applyEngineChangeQueuedDuringStart()
{
    const std::optional<TranscriptionEngine> pending = m_route->pendingEngineChange().value();
    if (!pending)
        return;
    if (m_route->activeSessionEngine() && *pending == *m_route->activeSessionEngine()) {
        m_route->setPendingEngineChange(std::nullopt);
        return;
    }
    if (m_route->activeRecordingSettings() && m_route->activeSessionEngine()) {
        const TranscriptionEngine previous = *m_route->activeSessionEngine();
        const RecordingSettingsSnapshot replacing = *m_route->activeRecordingSettings();
        if (switchActiveTranscriptionEngine(*pending, replacing, previous)) {
            m_route->setActiveSessionEngine(*pending);
            RecordingSettingsSnapshot switched
                = m_route->activeRecordingSettings() ? *m_route->activeRecordingSettings() : replacing;
            switched.engine = *pending;
            m_route->setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(switched));
        } else {
            UserDefaults defaults = userDefaults();
            Config::setTranscriptionEngineValue(previous, defaults);
            m_route->setSelectedTranscriptionEngine(previous);
            lastError = u"Couldn't switch this call to "_s + pending->displayLabel() + u". It is still using "_s
                + previous.displayLabel() + u"."_s;
        }
    }
    m_route->setPendingEngineChange(std::nullopt);
}

void AppState::startRecordingLoops()
{
    QPointer<AppState> weak(this);
    auto restart = [](std::optional<AnyTaskHandle> &task) {
        if (task) {
            task->cancel();
            task.reset();
        }
    };
    m_recording->startTicking();
    startBrainstorming();
    using Loop = QCoro::Task<void> (AppState::*)(TaskContext);
    const struct
    {
        std::optional<AnyTaskHandle> *task;
        bool enabled;
        Loop body;
    } loops[] = {
        { &agendaTask, Config::agendaCheckerEnabled(userDefaults()), &AppState::agendaLoop },
        { &factCheckLoopTask, Config::factCheckDuringCallsEnabled(userDefaults()), &AppState::factCheckLoop },
        { &rhetoricLoopTask, Config::rhetoricDuringCallsEnabled(userDefaults()), &AppState::rhetoricLoop },
        { &facilitationLoopTask, Config::facilitationDuringCallsEnabled(userDefaults()), &AppState::facilitationLoop },
    };
    for (const auto &loop : loops) {
        restart(*loop.task);
        if (!loop.enabled)
            continue;
        const Loop body = loop.body;
        *loop.task = m_lifetime.spawn([weak, body](TaskContext context) -> QCoro::Task<void> {
            if (weak)
                co_await (weak.data()->*body)(context);
        });
    }
    startGoalSuggestion();
    startTitleSuggestion();
    m_savedCalls->startAutosave();
    startDigestLoop();
}

} // namespace velmora

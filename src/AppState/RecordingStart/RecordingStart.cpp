// The recording start: from a start request to a running call, and the undoing of a start that
// did not get there. Every step after a suspension re-checks that the start task runs on and that
// its account is still the live one.

#include "RecordingStart.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/AppStateHelpers.h"
#include "AppState/ChunkRoad/ChunkRoad.h"
#include "AppState/CloudStream/CloudStream.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "AppState/TranscriptLines.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioRoute.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/MicrophoneCapture.h"
#include "Audio/Permissions.h"
#include "Audio/SystemAudioCapture.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Models/Glossary.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/PromptDictation.h"
#include "Transcription/RecordingSettingsSnapshot.h"
#include "Transcription/SpeechQualityMonitor.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Shown both when a purge is still outstanding and when the stored purge state cannot be read.
const QString kSyncedCopiesPending
    = u"Finish deleting synced meeting copies before starting a new call. Connect to the "
      u"internet and try again."_s;

} // namespace

// Surrounding spaces are trimmed before the scope is judged: " abc " gives "account:abc", while a
// missing scope or one of spaces alone gives "local-device". The result is therefore never a bare
// "account:".
QString recordingOwnerID(const std::optional<QString> &accountScopeID)
{
    const QString scope = accountScopeID ? text::trimmed(*accountScopeID) : QString();
    return scope.isEmpty() ? u"local-device"_s : u"account:"_s + scope;
}

// m_receiver holds nothing but a pointer back to this object. Coroutines and capture callbacks
// keep weak copies of it and test those before touching a member, so its lifetime stands for the
// lifetime of the store.
RecordingStart::RecordingStart(RecordingStartContext context)
    : m_context(std::move(context))
    , m_receiver(std::make_shared<RecordingStart *>(this))
{ }

RecordingStart::~RecordingStart()
{
    // The destructor body runs before the members are destroyed, so a start that resumes
    // afterwards sees an expired receiver and stays away from m_context.
    m_receiver.reset();
}

QDateTime RecordingStart::recordingNow() const
{
    return m_context.clock.now();
}

// A start that does not succeed ends in one of three ways. abortRecordingStart goes quietly back
// to idle, refuseRecordingStart shows a message, and failRecordingStart undoes the session once
// the chunk token and route exist. Pick the one that matches how far the start has got; the first
// two stop no captures and release no transcriber.
QCoro::Task<void> RecordingStart::startRecording(TaskContext context, RecordingStartRequest request)
{
    const Receiver self = m_receiver;
    // Re-read after every suspension: the task runs on, the store exists and the account is the
    // one the start was scheduled for.
    auto accountCurrent
        = [&] { return !self.expired() && m_context.accountScope.operationContextIsCurrent(request.account, false); };
    // The expiry test inside accountCurrent comes first and short-circuits, because both lambdas
    // reach m_context through this. Use current() where a cancelled task should stop, and
    // accountCurrent() where only the account and the store matter.
    auto current = [&] { return accountCurrent() && !context.isCancelled(); };

    // 1. A call that is starting, recording, paused or stopping is left alone. (Starting a new
    // call over a paused one would reset it while its captures still run.)
    const auto initial = m_context.recording.status().value().kind;
    // The error status counts as free, so a refused or failed start can be tried again without a
    // reset in between.
    if (initial != RecordingStatus::idle && initial != RecordingStatus::error)
        co_return;
    if (!accountCurrent())
        co_return;
    // 3. Owner check.
    const QString ownerID = recordingOwnerID(request.account.accountScopeID);
    // The prefix "account:" is 8 characters long, so this asks for at least one character of scope
    // after it. A "local-device" owner skips the check and can start with no synced copies to wait
    // for.
    if (ownerID.startsWith(u"account:"_s) && ownerID.size() > 8) {
        const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(ownerID, m_context.defaults);
        // A corrupt state is treated like a pending purge, since it cannot show that nothing is
        // left to delete. The purge is resumed before the refusal, so a later attempt may find it
        // finished.
        if (read.corrupt || !read.state.accountPurgeOperationIDs.isEmpty()) {
            m_context.resumePendingPurge(ownerID);
            refuseRecordingStart(kSyncedCopiesPending);
            co_return;
        }
    }
    // The reset below replaces the workspace, so the call in it must be safe on disk first (its
    // stop's save may have failed). When it cannot be saved, nothing is started and the save's
    // failure stays shown.
    if (!m_context.saveCall()) {
        refuseRecordingStart(m_context.contextState.lastError.value().value_or(u"Couldn't save this meeting."_s));
        co_return;
    }
    // From here on the route carries the account of this start, so each way out that does not
    // reach recording has to call forgetRecordingAccount; the abort, refuse and fail helpers do
    // so.
    m_context.route.setRecordingAccountContext(request.account);
    m_context.route.setRecordingManagedAudioAuthorization(std::make_shared<const ManagedAudioAuthorization>(
        m_context.engineSelection.managedAudioAuthorization(request.account)));
    // Both flags may still describe the previous call. The first gets its real value once the
    // engine of this call is known.
    m_context.route.setActiveSessionUsesManagedAudio(false);
    m_context.route.setManagedAudioRouteRetirementRequired(false);
    if (m_context.dictation)
        m_context.dictation->cancel();
    m_context.finalPass.cancel();
    m_context.transcriptEnhancement.cancel();
    m_context.captureGate->setAccepting(true);
    // Set before the first suspension: a second request arriving while this one waits finds the
    // status starting and returns at the top.
    m_context.recording.setStatus(RecordingStatus::starting);
    m_context.setLastError(std::nullopt);
    if (m_context.hooks.startRecordingSettleOverride) {
        try {
            co_await m_context.hooks.startRecordingSettleOverride(context);
        } catch (const CancellationError &) {
        } catch (const Error &) {
            // A failing test hook ends the start like a cancellation.
            context.cancel();
        }
    }
    if (!current()) {
        // With the store gone there is no status left to put back, and abortRecordingStart would
        // touch destroyed members.
        if (!self.expired())
            abortRecordingStart(true);
        co_return;
    }
    // 9. A stop time left from the previous call would make the chunk road drop this call's lines.
    m_context.recording.setStoppedAt(std::nullopt);
    qCInfo(Log::audio, "record start — %s", qUtf8Printable(AudioRoute::describeOutputLevel()));
    // The origin is fixed before analytics reads it, so the intent event and the later success
    // event report the same value.
    m_context.recording.setOrigin(
        m_context.recording.pendingPracticeRecording().value() ? RecordingOrigin::practice : RecordingOrigin::ordinary);
    if (m_context.analytics)
        m_context.analytics(AnalyticsEvent::recordingIntent(m_context.recording.origin()));

    // 11, 12. Microphone: on Linux no prompt exists, so the check is the authorization itself.
    Permission microphone = Permission::denied;
    // A cancelled request leaves the answer at denied. That is why current() is tested before the
    // permission below: the other order would show a cancelled start as a microphone error.
    try {
        microphone = m_context.hooks.microphonePermissionOverride
            ? co_await m_context.hooks.microphonePermissionOverride(context)
            : co_await Permissions::requestMicrophone(context);
    } catch (const CancellationError &) { }
    if (!current()) {
        if (!self.expired())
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
        // The lambda is a coroutine and reads its captures through the closure object, so it is
        // kept in a named local that outlives both awaits. A temporary closure would be gone when
        // the coroutine resumes.
        auto check = [&]() -> QCoro::Task<bool> {
            co_return m_context.hooks.screenRecordingPermissionOverride
                ? co_await m_context.hooks.screenRecordingPermissionOverride(context)
                : co_await Permissions::screenRecordingAuthorized(context);
        };
        const bool preflight = co_await check();
        systemAudio = preflight;
        // A first answer of yes is final and sends no event. With no followed by yes, the start
        // goes on and analytics hears granted; with no twice, it hears denied and the start is
        // refused.
        if (!preflight && current()) {
            systemAudio = co_await check();
            if (m_context.analytics)
                m_context.analytics(AnalyticsEvent::permissionResult(AnalyticsEvent::PermissionKind::systemAudio,
                    systemAudio ? AnalyticsEvent::PermissionOutcome::granted
                                : AnalyticsEvent::PermissionOutcome::denied));
        }
    } catch (const CancellationError &) { }
    if (!current()) {
        if (!self.expired())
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
    // The settings are read once and this copy is used for the rest of the start, so a change made
    // in the meantime cannot mix two configurations within one call.
    const RecordingSettingsSnapshot snapshot = m_context.engineSelection.recordingSettingsAtBoundary();
    const TranscriptionEngine engine = snapshot.engine;
    m_context.route.setActiveSessionUsesManagedAudio(
        m_context.engineSelection.transcriptionEngineUsesManagedAudio(engine));
    // If the shown selection differs from the engine in the snapshot, the snapshot wins and a
    // change queued earlier is dropped. A change queued after this point survives until
    // applyEngineChangeQueuedDuringStart.
    if (!(m_context.route.selectedTranscriptionEngine().value() == engine)) {
        m_context.route.setSelectedTranscriptionEngine(engine);
        m_context.route.setPendingEngineChange(std::nullopt);
    }
    // 16. Retention of the far side's audio for the post-call passes.
    const bool serverEligible = Config::llmViaBackend() && m_context.contextState.kestromConnected.value();
    const bool assembly = m_context.finalPass.hasAssemblyAI() && snapshot.assemblyDiarization;
    // The local engine keeps audio if any of the three passes may want it; other engines keep it
    // for the assembly pass alone. For example, with the backend connected and the other two off,
    // a local call retains audio and a Deepgram call does not.
    const bool retainAudio = engine == TranscriptionEngine::local
        ? (snapshot.postStopFinalPassEnabled || serverEligible || assembly)
        : assembly;

    m_context.route.setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(snapshot));
    // The failure is carried out of the handler as text because C++ does not allow co_await inside
    // a catch block, and the undo below has to wait for the transcriber to shut down.
    std::optional<QString> preparationFailure;
    try {
        co_await m_context.engineSelection.prepareTranscriberForRecording(context, engine, snapshot.language,
            snapshot.glossary, snapshot.localModel, snapshot.ownModelPath, snapshot.parakeetRussianDriftGuardEnabled,
            snapshot.localSpeakerDiarizationEnabled, m_context.route.recordingManagedAudioAuthorization());
    } catch (const CancellationError &) {
    } catch (const Error &error) {
        preparationFailure = error.userMessage();
    }
    // A transcriber that could not be prepared ends the start before anything of the previous
    // call is cleared (its retained audio still serves the post-call passes).
    if (preparationFailure && current()) {
        // A fresh TaskContext keeps the shutdown independent of the start task, so cancelling that
        // task does not cut it short.
        try {
            co_await retireStartTranscriber(TaskContext());
        } catch (const CancellationError &) { }
        if (self.expired())
            co_return;
        m_context.route.setActiveRecordingSettings({});
        m_context.captureGate->setAccepting(false);
        refuseRecordingStart(u"Failed to start capture: "_s + *preparationFailure);
        co_return;
    }
    // Preparation may have left a transcriber behind even though the start is no longer wanted, so
    // it is retired before the abort. The expiry test is repeated after that await, since the
    // store can go away during it.
    if (!current()) {
        if (self.expired())
            co_return;
        try {
            co_await retireStartTranscriber(TaskContext());
        } catch (const CancellationError &) { }
        if (!self.expired()) {
            m_context.route.setActiveRecordingSettings({});
            abortRecordingStart(true);
        }
        co_return;
    }

    // 19. Per-call state.
    m_context.route.setActiveSessionEngine(engine);
    SpeechQualityMonitor::shared().clear();
    m_context.recording.setSpeechQualityIsPoor(false);
    m_context.route.setActiveSessionLanguage(snapshot.language);
    m_context.engineSelection.watchPinnedLanguage(snapshot.language);
    // The local model has its own preparation, started here. The other engines have nothing to
    // load and are marked ready at once.
    if (engine == TranscriptionEngine::local)
        m_context.engineSelection.prepareLocalModel();
    else
        m_context.route.setTranscriptionState(TranscriptionState::ready);
    m_context.retainedAudio.discard();
    m_context.finalPass.closeInterval();
    m_context.systemCaptureDiagnostics->reset();
    m_context.recording.setMicrophoneNamingGap(std::nullopt);
    m_context.recording.resetIdleGuard();
    m_context.recording.resetStaleTrackReports();
    m_context.micCaptureDiagnostics->reset();

    // 20. The token runs one ahead: the reset of step 26 brings the chunk generation up to it.
    auto token = std::make_shared<RecordingGenerationToken>(m_context.recording.chunkGeneration() + 1, recordingNow());
    m_context.recording.setGenerationToken(token);

    // 21. The route.
    std::shared_ptr<TranscriptionRouteLease> lease;
    // Deepgram is streamed only when an availability check is supplied and says yes. In every
    // other case, an unavailable Deepgram included, the call takes the chunked route below.
    if (engine == TranscriptionEngine::deepgram && m_context.engineAvailability
        && m_context.engineAvailability(TranscriptionEngine::deepgram)) {
        m_context.route.setActiveChunkRouteLease({});
        m_context.cloudStream.startDeepgram(chunkSeconds, token, snapshot.language, Glossary::terms(snapshot.glossary),
            nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        // Both chunkers share one lease and one token, so closing that lease or abandoning that
        // token affects the system and microphone tracks together. The lease is also stored on the
        // route, which is where failRecordingStart finds it.
        lease = std::make_shared<TranscriptionRouteLease>();
        m_context.route.setActiveChunkRouteLease(lease);
        const double overlap = boundedSeconds(u"1.5"_s, 1.5, 5);
        // A second of slack lets both ends of a seam find a pause: a chunk cut through a word decodes
        // only the part of its sentence it holds.
        const double slack = boundedSeconds(u"1"_s, 1, 3);
        m_context.route.setSystemChunker(
            std::make_shared<AudioChunkBuffer>(chunkSeconds, u"system"_s, overlap, slack, m_context.captureGate,
                m_context.chunkRoad.liveChunkHandler(
                    TranscriptSource::system, m_context.route.transcriber(), engine, token, lease, nullptr)));
        m_context.route.systemChunker()->setVadThreshold(0.0025f);
        m_context.route.setMicChunker(
            std::make_shared<AudioChunkBuffer>(chunkSeconds, u"mic"_s, overlap, slack, m_context.captureGate,
                m_context.chunkRoad.liveChunkHandler(
                    TranscriptSource::mic, m_context.route.transcriber(), engine, token, lease, nullptr)));
        attachLocalSpeakerAudio(m_context.route.systemChunker().get(), m_context.route.transcriber());
    }

    // Kept as an exception_ptr so that the awaited undo can run outside the handler with the
    // original error intact, whatever its type.
    std::exception_ptr captureFailure;
    try {
        // 22, 23. System audio first, then the microphone.
        if (!current())
            throw CancellationError();
        const Receiver weak = m_receiver;
        // Installed before the capture starts, so a stop reported during the start is not lost.
        // The message is copied out because the error reference need not outlive the callback, and
        // a new Error is made from it on the main thread. Only the weak receiver is captured,
        // never this.
        m_context.systemCapture->onStopped = [weak](const Error &error) {
            const QString message = error.userMessage();
            // The capture's thread: the store is only looked at on the main thread.
            [[maybe_unused]] const bool posted = async::postToMainThread(
                weak, [message](RecordingStart *area) { area->noteSystemCaptureStopped(Error(message)); });
        };
        co_await startSystemCapture(
            context, systemBufferCallback(m_context.systemCaptureDiagnostics, m_context.route.systemChunker()));
        if (!current())
            throw CancellationError();
        m_context.micCapture->onStopped = [weak](const Error &error) {
            const QString message = error.userMessage();
            // The capture's thread: the store is only looked at on the main thread.
            [[maybe_unused]] const bool posted = async::postToMainThread(
                weak, [message](RecordingStart *area) { area->noteMicrophoneCaptureStopped(Error(message)); });
        };
        co_await startMicrophoneCapture(context, snapshot.microphoneNoiseSuppression,
            microphoneBufferCallback(m_context.micCaptureDiagnostics, m_context.route.micChunker()));
        if (!accountCurrent())
            throw CancellationError();
        // Whether voice processing is active is read after the microphone has started, so this
        // threshold cannot be set along with the system one. With it the microphone uses the same
        // 0.0025 as the system track, without it 0.015, six times as high. A route without a
        // microphone chunker skips the step.
        if (m_context.route.micChunker()) {
            const bool voiceProcessing = m_context.hooks.captureStandIns
                ? m_context.hooks.captureStandIns->voiceProcessingActive
                : m_context.micCapture->voiceProcessingActive();
            m_context.route.micChunker()->setVadThreshold(voiceProcessing ? 0.0025f : 0.015f);
        }
        if (!current())
            throw CancellationError();
    } catch (...) {
        captureFailure = std::current_exception();
    }
    if (captureFailure) {
        // Nothing can be undone on a destroyed store, so the failure is passed on to whoever runs
        // the task.
        if (self.expired())
            std::rethrow_exception(captureFailure);
        // The undo must run to its end even when this task was cancelled.
        co_await failRecordingStart(TaskContext(), request, captureFailure);
        co_return;
    }

    // 26. The previous call is cleared; this moves the chunk generation up to the token's.
    const std::optional<QString> &owner = m_context.contextState.currentSessionOwnerAccountID;
    // The assistant dialog survives only if the workspace is still unused: no owner or the same
    // one, no transcript lines, no start time and no restored session on view. A single transcript
    // line is enough to have it cleared. This is worked out before the reset because owner is a
    // reference into the state being reset.
    const bool preservingAssistantDialog = (!owner || *owner == ownerID) && m_context.transcript.value().isEmpty()
        && !m_context.recording.startedAt() && !m_context.isViewingRestoredSession();
    m_context.resetForNewRecording(ownerID, true, preservingAssistantDialog);

    // 27. Whatever the reset closed, the call records from here.
    m_context.captureGate->setAccepting(true);
    // One timestamp serves the call start, the kept audio, the retained audio and the final-pass
    // interval. Separate clock reads would shift them against each other.
    const QDateTime now = recordingNow();
    m_context.recording.begin(now);
    if (m_context.keepCallAudio)
        m_context.keepCallAudio(now, snapshot);
    if (retainAudio) {
        beginSessionAudioRetention(m_context.route.systemChunker(), now);
        // Retention alone does not open an interval. A local call that keeps audio just for the
        // assembly pass has the final pass left closed.
        if (engine == TranscriptionEngine::local && snapshot.postStopFinalPassEnabled)
            m_context.finalPass.openInterval(now);
    }
    m_context.recording.setUsedAI(false);
    m_context.recording.setStatus(RecordingStatus::recording);
    if (m_context.analyticsOnce)
        m_context.analyticsOnce(AnalyticsEvent::of(AnalyticsEvent::Kind::firstRecording));
    if (m_context.analytics)
        m_context.analytics(AnalyticsEvent::recordingStartedSuccessfully(m_context.recording.origin()));
    m_context.recording.noteRecordedSession(m_context.contextState.currentSessionID);
    m_context.offerPreparedContext();
    {
        // The ID is taken now and handed to the detection, which runs in the scope of the store
        // and can outlast this start task. Its result thus stays tied to the session it was
        // started for.
        const QUuid sessionID = m_context.contextState.currentSessionID;
        m_context.storeLifetime.spawn(
            [detect = m_context.detectVisibleRecordingContext, sessionID](
                TaskContext detection) -> QCoro::Task<void> { co_await detect(detection, sessionID); });
    }
    // Diagnostics begin before a queued engine change is applied, so they record the engine the
    // call was prepared with.
    beginCallDiagnostics(snapshot);
    applyEngineChangeQueuedDuringStart();
    startRecordingLoops();
}

// Leaves the last error as it is, since a cancelled start or a changed account is not reported to
// the user.
void RecordingStart::abortRecordingStart(bool closeGate)
{
    if (closeGate)
        m_context.captureGate->setAccepting(false);
    m_context.recording.setStatus(RecordingStatus::idle);
    m_context.route.forgetRecordingAccount();
}

// The message goes to both the last error and the status. The account is forgotten so that the
// next attempt sets its own.
void RecordingStart::refuseRecordingStart(const QString &message)
{
    m_context.setLastError(message);
    m_context.recording.setStatus(RecordingStatus::makeError(message));
    m_context.route.forgetRecordingAccount();
}

// Does nothing when the route does not manage the lifecycle of its transcriber; that service stays
// in place for the next call. After the await no member is touched, so callers have to test for
// themselves whether the store still exists.
QCoro::Task<void> RecordingStart::retireStartTranscriber(TaskContext context)
{
    if (!m_context.route.managesTranscriberLifecycle() || !m_context.route.transcriber())
        co_return;
    // This copy keeps the service alive through the shutdown once the route has let go of it.
    const std::shared_ptr<TranscriptionService> prepared = m_context.route.transcriber();
    // Forgotten first, so nothing hands it work while it shuts down and the next start builds a
    // fresh one instead of reusing a retired service.
    m_context.route.dropTranscriber();
    try {
        co_await prepared->shutdown(context);
    } catch (const Error &error) {
        qCWarning(Log::audio, "record start — transcriber shutdown failed: %s", qUtf8Printable(error.userMessage()));
    }
}

QCoro::Task<void> RecordingStart::startSystemCapture(
    TaskContext context, std::function<void(const AudioBuffer &)> onBuffer)
{
    if (m_context.hooks.captureStandIns && m_context.hooks.captureStandIns->startSystem)
        co_await m_context.hooks.captureStandIns->startSystem(context, std::move(onBuffer));
    else
        co_await m_context.systemCapture->start(context, std::move(onBuffer));
}

QCoro::Task<void> RecordingStart::startMicrophoneCapture(
    TaskContext context, bool noiseSuppression, std::function<void(const AudioBuffer &)> onBuffer)
{
    if (m_context.hooks.captureStandIns && m_context.hooks.captureStandIns->startMicrophone)
        co_await m_context.hooks.captureStandIns->startMicrophone(context, noiseSuppression, std::move(onBuffer));
    else
        co_await m_context.micCapture->start(context, noiseSuppression, std::move(onBuffer));
}

// Stops in the reverse order of the start. The microphone stops without suspending, so it is
// already off when the system capture is awaited. Members are read up to that await and not after
// it.
QCoro::Task<void> RecordingStart::stopCapturesAfterFailedStart(TaskContext context)
{
    if (m_context.hooks.captureStandIns && m_context.hooks.captureStandIns->stopMicrophone)
        m_context.hooks.captureStandIns->stopMicrophone();
    else
        m_context.micCapture->stop();
    if (m_context.hooks.captureStandIns && m_context.hooks.captureStandIns->stopSystem)
        co_await m_context.hooks.captureStandIns->stopSystem(context);
    else
        co_await m_context.systemCapture->stop(context);
}

QCoro::Task<void> RecordingStart::failRecordingStart(
    TaskContext context, const RecordingStartRequest &request, std::exception_ptr error)
{
    const Receiver self = m_receiver;
    // Decided before anything is undone. A cancellation or a changed account ends in idle with no
    // message, even if the capture also reported an error; everything else is shown.
    const bool silent
        = !m_context.accountScope.operationContextIsCurrent(request.account, false) || isCancellation(error);
    // 2. The token now disagrees with the store: chunks of this start still in flight are dropped.
    const int generationBefore = m_context.recording.chunkGeneration();
    // Advancing the generation is not enough by itself, because the token runs one ahead: with the
    // generation at 4 the token holds 5, and a generation moved to 5 would match it. Abandoning
    // the token does not depend on the numbers.
    if (m_context.recording.generationToken())
        m_context.recording.generationToken()->abandon();
    m_context.recording.advanceChunkGeneration();
    m_context.recording.setGenerationToken(nullptr);
    // Nothing of this start may take audio or chunks any more: the gate closes and the route
    // lease stops admitting (both stayed open in the bare undo).
    m_context.captureGate->setAccepting(false);
    // The cloud stream route has no lease here. The route hands its lease out as const, so the
    // cast is needed to close it.
    if (m_context.route.activeChunkRouteLease()) {
        std::const_pointer_cast<TranscriptionRouteLease>(m_context.route.activeChunkRouteLease())->close({});
        m_context.route.setActiveChunkRouteLease({});
    }
    co_await stopCapturesAfterFailedStart(context);
    if (self.expired())
        co_return;
    m_context.route.finishStreamers();
    m_context.route.clearPendingDeepgramPrevious();
    // The chunkers go only after both captures have been stopped, since the capture callbacks were
    // built on them.
    m_context.route.setSystemChunker({});
    m_context.route.setMicChunker({});
    // The transcriber prepared for this call holds queued chunks of it: release them, and retire
    // it when the store owns it.
    if (m_context.route.transcriber()) {
        const std::shared_ptr<TranscriptionService> prepared = m_context.route.transcriber();
        try {
            // This start used generationBefore + 1 for its token, so the number passed is one
            // above it: 4 before the start, 5 in the token, 6 here. An error is swallowed because
            // the rest of the undo still has to run. It comes before the retirement, which takes
            // the transcriber off the route.
            co_await prepared->cancelPendingTranscriptions(context, generationBefore + 2);
        } catch (const Error &) { }
        if (self.expired())
            co_return;
    }
    co_await retireStartTranscriber(context);
    if (self.expired())
        co_return;
    m_context.retainedAudio.discard();
    m_context.finalPass.closeInterval();
    m_context.recording.setStartedAt(std::nullopt);
    m_context.recording.setElapsed(RecordingElapsed {});
    m_context.route.setActiveSessionEngine({});
    m_context.route.setActiveSessionLanguage({});
    // Ends the watch begun by watchPinnedLanguage in the per-call setup, which would otherwise
    // outlast the failed start.
    m_context.engineSelection.endPinnedLanguageWatch();
    m_context.route.setActiveRecordingSettings({});
    m_context.route.forgetRecordingAccount();
    m_context.recording.stopTicking();
    m_context.audioMeter->reset();
    publish(m_context.provisional, QMap<TranscriptSource::Value, QString> {});
    // The status changes last. During the awaits above it is still starting, which keeps a new
    // start from running into a half-finished undo.
    if (silent) {
        m_context.setLastError(std::nullopt);
        m_context.recording.setStatus(RecordingStatus::idle);
        co_return;
    }
    const QString message = u"Failed to start capture: "_s + userErrorDescription(error, u"Unknown error"_s);
    qCWarning(Log::audio, "record start failed — %s", qUtf8Printable(message));
    m_context.setLastError(message);
    m_context.recording.setStatus(RecordingStatus::makeError(message));
}

void RecordingStart::beginCallDiagnostics(const RecordingSettingsSnapshot &snapshot)
{
    if (!m_context.devCallDiagnostics)
        return;
    const QVariantMap watches = m_context.watchSwitches();
    // The start time is written as seconds with a fraction, so 1500 ms become 1.5, and as 0 when
    // there is none. The language of the running session takes precedence over the one in the
    // snapshot.
    const QVariantMap fields {
        { u"recordingStartedAt"_s,
            m_context.recording.startedAt()
                ? QVariant(double(m_context.recording.startedAt()->toMSecsSinceEpoch()) / 1000.0)
                : QVariant(0) },
        { u"activeTranscriptionEngine"_s, snapshot.engine.rawValue() },
        { u"language"_s, m_context.route.activeSessionLanguage().value_or(snapshot.language) },
        { u"selectedModel"_s, Config::selectedModelID(m_context.defaults) },
        { u"recordingContextSelection"_s, m_context.assistant.recordingContextSelection.value().mode.rawValue() },
        { u"recordingContext"_s, m_context.recordingContextLabel() },
        { u"connectedAppsGrounding"_s, m_context.assistant.useConnectedAppsInPrompts.value() },
        { u"watchSettings"_s, watches },
    };
    m_context.devCallDiagnostics->beginCall(
        m_context.contextState.currentSessionID.toString(QUuid::WithoutBraces).toUpper(), fields);
}

// Handles an engine picked while the start was still under way. The change is tried once: whatever
// the outcome, nothing stays pending afterwards.
void RecordingStart::applyEngineChangeQueuedDuringStart()
{
    const std::optional<TranscriptionEngine> pending = m_context.route.pendingEngineChange().value();
    if (!pending)
        return;
    // The choice came back to the engine already in use, so there is nothing to switch.
    if (m_context.route.activeSessionEngine() && *pending == *m_context.route.activeSessionEngine()) {
        m_context.route.setPendingEngineChange(std::nullopt);
        return;
    }
    if (m_context.route.activeRecordingSettings() && m_context.route.activeSessionEngine()) {
        const TranscriptionEngine previous = *m_context.route.activeSessionEngine();
        // Held by value because the switch may replace the settings on the route. After a success
        // the engine is written into whatever settings the route then holds, with this copy as the
        // fallback.
        const RecordingSettingsSnapshot replacing = *m_context.route.activeRecordingSettings();
        if (m_context.switchActiveEngine(*pending, replacing, previous)) {
            m_context.route.setActiveSessionEngine(*pending);
            RecordingSettingsSnapshot switched
                = m_context.route.activeRecordingSettings() ? *m_context.route.activeRecordingSettings() : replacing;
            switched.engine = *pending;
            m_context.route.setActiveRecordingSettings(std::make_shared<const RecordingSettingsSnapshot>(switched));
        } else {
            // The switch failed, so the stored setting and the shown selection both go back to the
            // engine that is still running. Otherwise they would name an engine this call does not
            // use.
            UserDefaults defaults = m_context.defaults;
            Config::setTranscriptionEngineValue(previous, defaults);
            m_context.route.setSelectedTranscriptionEngine(previous);
            m_context.setLastError(u"Couldn't switch this call to "_s + pending->displayLabel()
                + u". It is still using "_s + previous.displayLabel() + u"."_s);
        }
    }
    m_context.route.setPendingEngineChange(std::nullopt);
}

// Called as the last step of a successful start, so the failure paths have none of these loops to
// stop.
void RecordingStart::startRecordingLoops()
{
    m_context.startTicking();
    m_context.startBrainstorming();
    m_context.startAgendaChecking();
    m_context.startFactCheckLoop();
    m_context.startRhetoricLoop();
    m_context.startFacilitationLoop();
    m_context.startGoalSuggestion();
    m_context.startTitleSuggestion();
    m_context.startAutosave();
    m_context.startDigestLoop();
}

} // namespace velmora::appstate

// What surrounds the recording start: the consent, the scheduled start with its account barriers,
// the practice call, retention of the call's audio, the capture checks, the capture callbacks and
// the notes of a track that stopped on its own.

#include "RecordingStart.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/AppStateHelpers.h"
#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/StoreRules/RecordingRules.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Audio/AudioChunkBuffer.h"
#include "Audio/AudioLevel.h"
#include "Audio/AudioTrackDiagnostics.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/Permissions.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// The owner of the signed-in account, read from the credential cache; none when signed out.
std::optional<QString> currentAccountOwner()
{
    // Without a cached session there is no owner, and the two barriers keyed by owner below are
    // skipped.
    return LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
}

} // namespace

void RecordingStart::beginRecordingIfConsented()
{
    // Only a stored Boolean true is the user's affirmation, as the setup panel reads it.
    if (m_context.defaults.boolean(u"consent.recording"_s).value_or(false))
        scheduleRecordingStart();
    else
        m_context.recording.setShowRecordingConsent(true);
}

void RecordingStart::confirmRecordingConsent()
{
    // The consent is stored before the start is attempted, so it stays given even when a barrier
    // then refuses the start, and the next beginRecordingIfConsented goes straight to scheduling.
    m_context.defaults.setBool(u"consent.recording"_s, true);
    m_context.recording.setShowRecordingConsent(false);
    scheduleRecordingStart();
}

void RecordingStart::postponeRecordingConsent()
{
    // Nothing is written to the defaults, so the next request to record shows the sheet again.
    m_context.recording.setShowRecordingConsent(false);
}

std::optional<TaskHandle<void>> RecordingStart::scheduleRecordingStart()
{
    // A second request during a start joins the task under way. This comes before the barriers, so
    // joining neither reports a refusal nor advances the serial.
    if (m_context.recording.startTask())
        return m_context.recording.startTask();
    // Holds for signed-out users too, as it doesn't depend on an owner.
    if (m_context.contextState.accountDeletionInProgress.value()) {
        m_context.setLastError(u"Wait for account deletion to finish before starting a call."_s);
        return std::nullopt;
    }
    if (const std::optional<QString> owner = currentAccountOwner()) {
        // With no check installed the attempt counts as none, and the start goes on to the
        // journal.
        const AccountDeletionAttempt attempt = m_context.accountDeletionAttemptCheck
            ? m_context.accountDeletionAttemptCheck(*owner)
            : AccountDeletionAttempt::none;
        // Records that can't be read refuse the start instead of passing as none, because an
        // unfinished deletion could not be ruled out.
        if (attempt == AccountDeletionAttempt::recordsUnavailable) {
            m_context.setLastError(
                u"Account deletion recovery is unavailable. Recording and sign-out are blocked for this "
                u"account until access to "_s
                + PlatformWording::keyring() + u" is restored."_s);
            return std::nullopt;
        }
        if (attempt == AccountDeletionAttempt::pending) {
            m_context.setLastError(
                u"Account deletion is unfinished for this account. Reopen Settings and finish deletion before "
                u"recording or signing out."_s);
            return std::nullopt;
        }
    }
    if (const std::optional<QString> owner = currentAccountOwner()) {
        const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(*owner, m_context.defaults);
        // Tested before the state is used: an unreadable journal must not pass for one with no
        // purges left.
        if (read.corrupt) {
            // No connection repairs a journal that does not read; its reset in Settings does.
            m_context.setLastError(u"Brindove can't read its saved-call deletion journal. Reset it in Settings → "
                                   u"Account & Privacy, then start the call again."_s);
            return std::nullopt;
        }
        // One unfinished purge operation is enough to refuse. The purge is resumed first, so
        // asking again later can succeed once its list is empty; this request is not queued and
        // has to be repeated.
        if (!read.state.accountPurgeOperationIDs.isEmpty()) {
            m_context.resumePendingPurge(*owner);
            m_context.setLastError(
                u"Finish deleting synced meeting copies before starting a new call. Connect to the internet "
                u"and try again."_s);
            return std::nullopt;
        }
    }
    if (m_context.deletingSyncedMeetings()) {
        m_context.setLastError(u"Wait for synced meeting deletion to finish before starting a call."_s);
        return std::nullopt;
    }
    // The account is fixed here, at the request, and travels in it to startRecording, which can
    // then notice a change of account while it runs. Without a context the start ends here, and
    // this method sets no message.
    const std::optional<AccountOperationContext> account = m_context.accountScope.captureOperationContext(false);
    if (!account)
        return std::nullopt;
    // 7. The task clears its own handle when it ends, unless a newer start replaced it meanwhile.
    const Receiver weak = m_receiver;
    // With serial 1 running and a newer start at 2, the first task finds 2 on its way out and
    // leaves the handle alone; clearing it would let a third start run beside the second.
    const quint64 serial = ++m_startRecordingSerial;
    RecordingStartRequest request { *account };
    auto task = m_context.storeLifetime.spawn([weak, request, serial](TaskContext context) -> QCoro::Task<void> {
        // Locks the receiver afresh at each use, because the area can go while the task is
        // suspended. The raw pointer it returns must not be kept across a co_await.
        auto area = [&weak]() -> RecordingStart * {
            const std::shared_ptr<RecordingStart *> alive = weak.lock();
            return alive ? *alive : nullptr;
        };
        std::exception_ptr failure;
        try {
            if (area() && area()->m_context.hooks.recordingStartBeforeTaskBody)
                co_await area()->m_context.hooks.recordingStartBeforeTaskBody(context);
            if (area())
                co_await area()->startRecording(context, request);
        } catch (...) {
            // Held instead of passed straight on, so that a failed start also clears its handle
            // below. A handle left behind would make later requests join a finished task. The
            // rethrow at the end still lets the task finish as failed.
            failure = std::current_exception();
        }
        if (area() && area()->m_startRecordingSerial == serial)
            area()->m_context.recording.setStartTask(std::nullopt);
        if (failure)
            std::rethrow_exception(failure);
    });
    // Storing the handle is what makes the test at the top hold for the next request.
    m_context.recording.setStartTask(task);
    return task;
}

void RecordingStart::beginPracticeRecording()
{
    m_context.recording.setPendingPracticeRecording(true);
    // A title of spaces alone counts as untitled and is replaced, while one the user typed is
    // kept. Recording itself is not started here.
    if (text::trimmed(m_context.assistant.meetingTitle.value()).isEmpty())
        m_context.setMeetingTitle(u"Practice recording"_s);
    m_context.navigation.showScreen(AppScreen::live);
}

void RecordingStart::beginSessionAudioRetention(
    const std::shared_ptr<AudioChunkBuffer> &chunker, const QDateTime &start)
{
    // Speaker results still being worked out belong to the audio that begin is about to replace,
    // so they are invalidated first.
    m_context.finalPass.invalidateDiarization();
    // One snapshot supplies both the account scope and the revision, so the two stamps describe
    // the same moment. When signed out the scope is empty but the revision is still stamped.
    const Config::KestromSessionSnapshot account = Config::kestromSessionSnapshot();
    m_context.retainedAudio.begin(
        start, account.session ? account.session->accountScopeID() : std::nullopt, account.lifecycleRevision);
    // 6. A retention begun during a pause leaves the gate to the resume.
    const auto kind = m_context.recording.status().value().kind;
    if (kind == RecordingStatus::starting || kind == RecordingStatus::recording)
        m_context.captureGate->setAccepting(true);
    // 7. Only the far side is retained.
    if (chunker)
        m_context.retainedAudio.retainFrom(*chunker);
}

QCoro::Task<void> RecordingStart::refreshPermissionStatus(TaskContext context)
{
    // Kept in the coroutine's own frame, since the area may be gone after either await. It is
    // tested after each one, before m_context is touched again.
    const Receiver self = m_receiver;
    const Permission microphone = m_context.hooks.microphonePermissionOverride
        ? co_await m_context.hooks.microphonePermissionOverride(context)
        : co_await Permissions::requestMicrophone(context);
    if (self.expired())
        co_return;
    m_context.recording.setMicGranted(microphone == Permission::granted);
    const bool screen = m_context.hooks.screenRecordingPermissionOverride
        ? co_await m_context.hooks.screenRecordingPermissionOverride(context)
        : co_await Permissions::screenRecordingAuthorized(context);
    if (self.expired())
        co_return;
    m_context.recording.setScreenRecordingGranted(screen);
    // Either proof is enough: with screen recording refused but the stored flag true, the screen
    // flag becomes false and the system capture flag true.
    m_context.recording.setSystemCaptureGranted(screen || m_context.defaults.boolValue(u"audio.tapCaptureProven"_s));
}

std::function<void(const AudioBuffer &)> systemBufferCallback(
    std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker)
{
    // The callback owns what it uses and touches no area, so a buffer that arrives late still
    // finds live objects. With no chunker only the diagnostics see the buffer.
    return [diagnostics = std::move(diagnostics), chunker = std::move(chunker)](const AudioBuffer &buffer) {
        diagnostics->record(buffer);
        if (chunker)
            chunker->append(buffer);
    };
}

std::function<void(const AudioBuffer &)> RecordingStart::microphoneBufferCallback(
    std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker)
{
    // The gate is copied along with the other pointers, because m_context belongs to the main
    // thread and this lambda runs on the capture thread.
    return [weak = Receiver(m_receiver), diagnostics = std::move(diagnostics), chunker = std::move(chunker),
               gate = m_context.micLevelUpdateGate](const AudioBuffer &buffer) {
        diagnostics->record(buffer);
        if (chunker)
            chunker->append(buffer);
        // Placed after the append, so a refusal costs only a meter update: of 100 buffers in a
        // second all 100 reach the chunker and at most 20 move the meter.
        if (!gate->admitNow())
            return;
        // Worked out before posting, so just a number crosses threads and the buffer need not
        // outlive this call.
        const double level = AudioLevel::scaled(AudioLevel::rawRMS(buffer));
        // Capture thread: the store is only looked at on the main thread.
        [[maybe_unused]] const bool posted = async::postToMainThread(weak, [level](RecordingStart *area) {
            // Checked when the posted call runs, since the store may have dropped the meter after
            // the buffer came in.
            if (area->m_context.audioMeter)
                area->m_context.audioMeter->update(level);
        });
    };
}

void RecordingStart::noteSystemCaptureStopped(const Error &error)
{
    // Outside a live call a track may stop as a matter of course, and a notice would then be
    // misleading.
    if (!m_context.isSessionLive())
        return;
    m_context.engineSelection.recordEngineTransition(
        u"system-capture"_s, u"system-capture-stopped"_s, error.userMessage());
    // Only the first letter is raised, to open the sentence: "this computer" would become "This
    // computer". The error's own message goes to the transition record above and not into the
    // notice.
    m_context.route.setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice {
        PlatformWording::thisComputer().left(1).toUpper() + PlatformWording::thisComputer().mid(1)
            + u" stopped capturing everyone else's audio — your microphone is still recording. Stop and start the "
              u"call to bring it back."_s,
        TranscriptionPerformanceNotice::Action::makeNone() });
}

void RecordingStart::noteMicrophoneCaptureStopped(const Error &error)
{
    if (!m_context.isSessionLive())
        return;
    // The same pair as for system audio: the cause goes into the record, and the user gets fixed
    // advice with no action attached.
    m_context.engineSelection.recordEngineTransition(u"microphone"_s, u"microphone-stopped"_s, error.userMessage());
    m_context.route.setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice {
        u"Your microphone stopped after an audio-device change and could not be restarted — everyone else is still "
        u"being recorded. Stop and start the call to bring your own voice back."_s,
        TranscriptionPerformanceNotice::Action::makeNone() });
}

} // namespace velmora::appstate

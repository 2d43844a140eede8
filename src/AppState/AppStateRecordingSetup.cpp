// What surrounds the recording start in the store: the consented and scheduled start with its
// account barriers, the practice call, the appearance, retention of the call's audio, the capture
// checks, the capture callbacks and the notes of a track that stopped on its own.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"

#include "AppState/EngineSelection/EngineSelection.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/MeetingSync/MeetingSync.h"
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
#include "Audio/SessionAudioRecorder.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Context/LiveHistoryContextService.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Async/ThreadHop.h"
#include "Platform/Audio/AudioBuffer.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

#include <atomic>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The owner of the signed-in account, read from the credential cache; none when signed out.
std::optional<QString> currentAccountOwner()
{
    return LiveHistoryContextService::accountOwnerID(Config::credentialCache().kestromSessionSnapshot().session);
}

} // namespace

// When consent is stored this goes on to scheduleRecordingStart and drops the handle it returns,
// so a refused start shows here only through lastError. Without consent nothing is scheduled and
// only the consent prompt is raised.
void AppState::beginRecordingIfConsented()
{
    if (userDefaults().boolValue(u"consent.recording"_s))
        scheduleRecordingStart();
    else
        m_recording->setShowRecordingConsent(true);
}

// Runs the barriers from cheapest to most specific and returns none at the first that refuses. All
// of them come before the serial is raised and the task spawned, so a refused start leaves no
// handle behind and does not disturb the bookkeeping of an earlier task.
std::optional<TaskHandle<void>> AppState::scheduleRecordingStart()
{
    // A second request while a start is under way joins it: the caller gets the same handle, and
    // neither the barriers nor lastError are touched.
    if (m_recording->startTask())
        return m_recording->startTask();
    if (accountDeletionInProgress.value()) {
        lastError = u"Wait for account deletion to finish before starting a call."_s;
        return std::nullopt;
    }
    if (const std::optional<QString> owner = currentAccountOwner()) {
        // The check is an optional dependency. Without one the attempt counts as none and the
        // later barriers decide.
        const appstate::AccountDeletionAttempt attempt = m_dependencies.accountDeletionAttemptCheck
            ? m_dependencies.accountDeletionAttemptCheck(*owner)
            : appstate::AccountDeletionAttempt::none;
        // Kept apart from a pending deletion because the remedy differs: here access to the
        // keyring must come back, there the user must finish the deletion in Settings.
        if (attempt == appstate::AccountDeletionAttempt::recordsUnavailable) {
            lastError = u"Account deletion recovery is unavailable. Recording and sign-out are blocked for this "
                        u"account until access to "_s
                + PlatformWording::keyring() + u" is restored."_s;
            return std::nullopt;
        }
        if (attempt == appstate::AccountDeletionAttempt::pending) {
            lastError = u"Account deletion is unfinished for this account. Reopen Settings and finish deletion before "
                        u"recording or signing out."_s;
            return std::nullopt;
        }
    }
    if (const std::optional<QString> owner = currentAccountOwner()) {
        const MeetingDeletionOutbox::StateRead read = MeetingDeletionOutbox::readState(*owner, userDefaults());
        // An outbox that cannot be read properly blocks the start just as one with purge
        // operations left does. Only an intact state with an empty list passes.
        if (read.corrupt || !read.state.accountPurgeOperationIDs.isEmpty()) {
            // The purge is set going again before the refusal, so that trying again, as the
            // message asks, has a chance to find the list empty.
            m_meetingSync->resumePendingPurge(*owner);
            lastError = u"Finish deleting synced meeting copies before starting a new call. Connect to the internet "
                        u"and try again."_s;
            return std::nullopt;
        }
    }
    if (m_meetingSync->deletingSyncedMeetings().value()) {
        lastError = u"Wait for synced meeting deletion to finish before starting a call."_s;
        return std::nullopt;
    }
    // Captured before the spawn, so the request carries the account as it stands at this call and
    // not as it stands when the task body gets to run. This refusal leaves lastError as it was.
    const std::optional<appstate::AccountOperationContext> account = m_accountScope->captureOperationContext(false);
    if (!account)
        return std::nullopt;
    // 7. The task clears its own handle when it ends, unless a newer start replaced it meanwhile.
    QPointer<AppState> weak(this);
    // Marks which start owns the stored handle. If the task with serial 1 is still unwinding when
    // a new start takes serial 2, its check at the end compares 2 with 1 and leaves the newer
    // handle alone.
    const quint64 serial = ++m_startRecordingSerial;
    appstate::RecordingStartRequest request { *account };
    auto task = m_lifetime.spawn([weak, request, serial](TaskContext context) -> QCoro::Task<void> {
        // The exception is held back so that the handle is cleared on failure as well as on
        // success, and is rethrown afterwards for whoever awaits the task.
        std::exception_ptr failure;
        try {
            if (weak && weak->m_dependencies.hooks.recordingStartBeforeTaskBody)
                co_await weak->m_dependencies.hooks.recordingStartBeforeTaskBody(context);
            // Tested again because the hook above may suspend, and the store can be destroyed
            // meanwhile.
            if (weak)
                co_await weak->startRecording(context, request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (weak && weak->m_startRecordingSerial == serial)
            weak->recording().setStartTask(std::nullopt);
        if (failure)
            std::rethrow_exception(failure);
    });
    m_recording->setStartTask(task);
    return task;
}

// Starts no capture itself: it leaves a pending mark on the recording area and opens the live
// screen.
void AppState::beginPracticeRecording()
{
    m_recording->setPendingPracticeRecording(true);
    // A title the user typed is kept. One made only of spaces trims to empty and is replaced.
    if (text::trimmed(meetingTitle.value()).isEmpty())
        meetingTitle = u"Practice recording"_s;
    m_navigation->showScreen(AppScreen::live);
}

void AppState::setAppearance(AppAppearance appearance)
{
    appAppearance = appearance;
    UserDefaults defaults = userDefaults();
    Config::setAppAppearance(appearance, defaults);
    if (m_dependencies.appearanceApplier)
        m_dependencies.appearanceApplier(appearance);
}

// Without a chunker the retention is still begun, but nothing is attached here to feed it.
void AppState::beginSessionAudioRetention(const std::shared_ptr<AudioChunkBuffer> &chunker, const QDateTime &start)
{
    // Speaker labelling belongs to the audio held so far, so it is invalidated before a new
    // retention begins.
    m_finalPass->invalidateDiarization();
    // One snapshot supplies both the scope and the lifecycle revision. Two separate reads could
    // pair the scope of one account with the revision of another.
    const Config::KestromSessionSnapshot account = Config::kestromSessionSnapshot();
    m_retainedAudio->begin(
        start, account.session ? account.session->accountScopeID() : std::nullopt, account.lifecycleRevision);
    // 6. A retention begun during a pause leaves the gate to the resume.
    const auto kind = m_recording->status().value().kind;
    if (kind == appstate::RecordingStatus::starting || kind == appstate::RecordingStatus::recording)
        liveAudioCaptureGate->setAccepting(true);
    // 7. Only the far side is retained.
    if (chunker)
        m_retainedAudio->retainFrom(*chunker);
}

// Asks for the microphone first and the screen second. Each wait can outlast the store, so the
// pointer is tested after both before a member is touched.
QCoro::Task<void> AppState::refreshPermissionStatus(TaskContext context)
{
    QPointer<AppState> self(this);
    const Permission microphone = m_dependencies.hooks.microphonePermissionOverride
        ? co_await m_dependencies.hooks.microphonePermissionOverride(context)
        : co_await Permissions::requestMicrophone(context);
    if (!self)
        co_return;
    // Published before the screen answer is awaited, so a slow second answer does not hold it
    // back. A permission in a state other than granted counts as not granted.
    m_recording->setMicGranted(microphone == Permission::granted);
    const bool screen = m_dependencies.hooks.screenRecordingPermissionOverride
        ? co_await m_dependencies.hooks.screenRecordingPermissionOverride(context)
        : co_await Permissions::screenRecordingAuthorized(context);
    if (!self)
        co_return;
    m_recording->setScreenRecordingGranted(screen);
    // Screen permission is not the only way to system audio: with the screen refused but the
    // stored capture flag set, screen recording reads false and system capture reads true.
    m_recording->setSystemCaptureGranted(screen || userDefaults().boolValue(u"audio.tapCaptureProven"_s));
}

// Captures no store, only shared ownership of its two targets, so they live as long as the
// callback does. The diagnostics must not be null; the chunker may be.
std::function<void(const AudioBuffer &)> appstate::systemBufferCallback(
    std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker)
{
    return [diagnostics = std::move(diagnostics), chunker = std::move(chunker)](const AudioBuffer &buffer) {
        diagnostics->record(buffer);
        if (chunker)
            chunker->append(buffer);
    };
}

std::function<void(const AudioBuffer &)> AppState::microphoneBufferCallback(
    std::shared_ptr<AudioTrackDiagnostics> diagnostics, std::shared_ptr<AudioChunkBuffer> chunker)
{
    QPointer<AppState> weak(this);
    // The gate is copied from the member, so this callback keeps the gate it was made with even if
    // the store later takes another.
    return [weak, diagnostics = std::move(diagnostics), chunker = std::move(chunker), gate = micLevelUpdateGate](
               const AudioBuffer &buffer) {
        diagnostics->record(buffer);
        if (chunker)
            chunker->append(buffer);
        // Placed after the diagnostics and the chunker, so the gate thins out only the meter
        // updates and no audio is dropped by it.
        if (!gate->admitNow())
            return;
        // The level is worked out here, on the capture thread, and only the number crosses over,
        // so the posted work does not depend on the buffer's lifetime.
        const double level = AudioLevel::scaled(AudioLevel::rawRMS(buffer));
        // Capture thread: the store is only looked at on the main thread.
        [[maybe_unused]] const bool posted = async::postToMainThread(weak, [level](AppState &state) {
            if (state.audioMeter)
                state.audioMeter->update(level);
        });
    };
}

void AppState::noteSystemCaptureStopped(const Error &error)
{
    // A stop reported after the call has ended leaves neither a transition nor a notice.
    if (!m_recording->isSessionLive())
        return;
    // The error's own text goes into the transition record, while the notice below uses fixed
    // wording that tells the user what still records and what to do.
    m_engineSelection->recordEngineTransition(u"system-capture"_s, u"system-capture-stopped"_s, error.userMessage());
    m_route->setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice {
        PlatformWording::thisComputer().left(1).toUpper() + PlatformWording::thisComputer().mid(1)
            + u" stopped capturing everyone else's audio — your microphone is still recording. Stop and start the "
              u"call to bring it back."_s,
        TranscriptionPerformanceNotice::Action::makeNone() });
}

// The counterpart for the user's own track, with the same guard against late reports. It only
// records and informs; the session and the other track are left running.
void AppState::noteMicrophoneCaptureStopped(const Error &error)
{
    if (!m_recording->isSessionLive())
        return;
    m_engineSelection->recordEngineTransition(u"microphone"_s, u"microphone-stopped"_s, error.userMessage());
    m_route->setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice {
        u"Your microphone stopped after an audio-device change and could not be restarted — everyone else is still "
        u"being recorded. Stop and start the call to bring your own voice back."_s,
        TranscriptionPerformanceNotice::Action::makeNone() });
}

} // namespace velmora

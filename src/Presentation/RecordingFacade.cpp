/*
 * Mirrors the store's recording state in bindable properties and passes the views' commands on to
 * the store. Data goes round one way: a command calls the store, a watched value changes, and the
 * coalescer's callback refresh() copies all the values again. No command writes a property itself,
 * so one that the store ignores changes nothing here. A value read in refresh() needs its watch or
 * connection in the constructor, or views would learn of it only when something else changes.
 */
#include "RecordingFacade.h"

#include "AppState/AppState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/RecordingStart/RecordingStart.h"
#include "ChangeCoalescer.h"
#include "Config/ConfigSelection.h"
#include "Transcription/LocalModelRefusals.h"

#include <cmath>

namespace velmora {

namespace {

// The store's error becomes `failed`; the other kinds keep their names. A value outside the enum
// counts as idle.
RecordingFacade::Phase phaseOf(const appstate::RecordingStatus &status)
{
    switch (status.kind) {
    case appstate::RecordingStatus::error:
        return RecordingFacade::Phase::failed;
    case appstate::RecordingStatus::idle:
        return RecordingFacade::Phase::idle;
    case appstate::RecordingStatus::starting:
        return RecordingFacade::Phase::starting;
    case appstate::RecordingStatus::recording:
        return RecordingFacade::Phase::recording;
    case appstate::RecordingStatus::paused:
        return RecordingFacade::Phase::paused;
    case appstate::RecordingStatus::stopping:
        return RecordingFacade::Phase::stopping;
    }
    return RecordingFacade::Phase::idle;
}

} // namespace

RecordingFacade::RecordingFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.recording().status());
    m_changes->watch(store.recording().showRecordingConsent());
    m_changes->watch(store.recording().pendingPracticeRecording());
    m_changes->watch(store.recording().showFirstMeetingFeedback());
    m_changes->watch(store.recording().micGranted());
    m_changes->watch(store.recording().systemCaptureGranted());
    m_changes->watch(store.recording().idleRecordingNotice());
    m_changes->watch(store.recording().speechQualityIsPoor());
    m_changes->watch(store.recording().microphoneNamingGap());
    m_changes->watch(store.recording().sessionDate());
    // The clock and the meter are observable objects of their own; they change often and alone.
    connect(&store.recording().clock(), &RecordingClockState::elapsedChanged, m_changes, &ChangeCoalescer::schedule);
    connect(
        store.recordingState().audioMeter.get(), &AudioMeterState::levelChanged, m_changes, &ChangeCoalescer::schedule);
    // Fills the properties before the constructor returns, so views need not wait for a first
    // change.
    refresh();
}

RecordingFacade::~RecordingFacade() = default;

void RecordingFacade::refresh()
{
    PropertyBatch batch;
    // Read once, so that phase, message and isLive all come from the same status.
    const appstate::RecordingStatus status = m_store.recording().status().value();
    batch.set(m_phase, phaseOf(status));
    // Emptied in any other state, so an old reason does not outlast the failure.
    batch.set(m_errorMessage, status.isError() ? status.message : QString());
    // A paused call is still live; one that is starting or stopping is not.
    batch.set(m_isLive,
        status.kind == appstate::RecordingStatus::recording || status.kind == appstate::RecordingStatus::paused);
    const double elapsed = m_store.recording().clock().elapsed();
    // Converting NaN or an infinity to int is undefined, hence the test first. Fractions are cut
    // off, so 59.9 shows as 59, and a negative time shows as 0.
    batch.set(m_elapsedSeconds, std::isfinite(elapsed) && elapsed > 0 ? int(elapsed) : 0);
    batch.set(m_inputLevel, m_store.recordingState().audioMeter->level());
    batch.set(m_consentRequested, m_store.recording().showRecordingConsent().value());
    batch.set(m_practiceRecordingPending, m_store.recording().pendingPracticeRecording().value());
    batch.set(m_firstMeetingFeedbackRequested, m_store.recording().showFirstMeetingFeedback().value());
    batch.set(m_microphoneGranted, m_store.recording().micGranted().value());
    batch.set(m_systemAudioGranted, m_store.recording().systemCaptureGranted().value());
    // Views get an empty text for "no notice" and need not handle an optional.
    batch.set(m_idleNotice, m_store.recording().idleRecordingNotice().value().value_or(QString()));
    batch.set(m_speechQualityIsPoor, m_store.recording().speechQualityIsPoor().value());
    batch.set(m_microphoneNamingGap, m_store.recording().microphoneNamingGap().value());
    // A plain field: it changes with the call, which a start, stop or restore announces.
    batch.set(m_sessionDate, m_store.recording().sessionDate().value());
}

void RecordingFacade::toggleRecording()
{
    // Must come first: once toggleRecording() has moved the status out of idle or error, the check
    // inside would skip the forgetting.
    forgetRefusalIfStarting();
    m_store.recording().toggleRecording();
}

void RecordingFacade::startRecording()
{
    const auto kind = m_store.recording().status().value().kind;
    // Unlike the toggle, this never stops a call: it does nothing while one is starting,
    // recording, paused or stopping. After an error it is the retry.
    if (kind == appstate::RecordingStatus::idle || kind == appstate::RecordingStatus::error) {
        forgetRefusalIfStarting();
        m_store.recordingStart().beginRecordingIfConsented();
    }
}

void RecordingFacade::forgetRefusalIfStarting()
{
    // The user's start (or Try again) asks the hub again for a model it refused earlier in this
    // launch; a start of the call detection's does not.
    const auto kind = m_store.recording().status().value().kind;
    // toggleRecording() also comes here to stop a call, and then the refusal must stay. Only the
    // model configured now is forgotten; refusals of other models remain.
    if (kind == appstate::RecordingStatus::idle || kind == appstate::RecordingStatus::error)
        LocalModelRefusals::shared().forget(Config::localWhisperModel(m_store.userDefaults()));
}

void RecordingFacade::pauseRecording()
{
    m_store.recording().pauseRecording();
}

void RecordingFacade::resumeRecording()
{
    m_store.recording().resumeRecording();
}

void RecordingFacade::beginPracticeRecording()
{
    m_store.recordingStart().beginPracticeRecording();
}

void RecordingFacade::keepRecordingThroughSilence()
{
    m_store.recording().keepRecordingThroughSilence();
}

void RecordingFacade::resumeAfterIdlePause()
{
    m_store.recording().resumeAfterIdlePause();
}

void RecordingFacade::stopAndSave()
{
    // Not toggleRecording(), which would start a call if none were under way.
    m_store.recording().stopFromNotification();
}

void RecordingFacade::dismissFirstMeetingFeedback()
{
    // Clears the request in the store; the property follows through refresh() like any other
    // change.
    m_store.recording().setShowFirstMeetingFeedback(false);
}

} // namespace velmora

#include "moc_RecordingFacade.cpp"

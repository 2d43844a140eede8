#pragma once

#include "Models/MicrophoneNamingGap.h"

#include <QDateTime>
#include <QObject>
#include <QProperty>
#include <QString>

#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What views show of a call being recorded (status, clock, input level, pause, consent and
// capture problems) and the commands they give it. Read-only: every change comes from the
// store, announced once after the store operation that made it.
class RecordingFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged BINDABLE bindablePhase)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged BINDABLE bindableErrorMessage)
    Q_PROPERTY(bool isLive READ isLive NOTIFY isLiveChanged BINDABLE bindableIsLive)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged BINDABLE bindableElapsedSeconds)
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged BINDABLE bindableInputLevel)
    Q_PROPERTY(
        bool consentRequested READ consentRequested NOTIFY consentRequestedChanged BINDABLE bindableConsentRequested)
    Q_PROPERTY(bool practiceRecordingPending READ practiceRecordingPending NOTIFY practiceRecordingPendingChanged
            BINDABLE bindablePracticeRecordingPending)
    Q_PROPERTY(bool firstMeetingFeedbackRequested READ firstMeetingFeedbackRequested NOTIFY
            firstMeetingFeedbackRequestedChanged BINDABLE bindableFirstMeetingFeedbackRequested)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged BINDABLE
            bindableMicrophoneGranted)
    Q_PROPERTY(bool systemAudioGranted READ systemAudioGranted NOTIFY systemAudioGrantedChanged BINDABLE
            bindableSystemAudioGranted)
    Q_PROPERTY(QString idleNotice READ idleNotice NOTIFY idleNoticeChanged BINDABLE bindableIdleNotice)
    Q_PROPERTY(bool speechQualityIsPoor READ speechQualityIsPoor NOTIFY speechQualityIsPoorChanged BINDABLE
            bindableSpeechQualityIsPoor)
    Q_PROPERTY(QDateTime sessionDate READ sessionDate NOTIFY sessionDateChanged BINDABLE bindableSessionDate)

public:
    enum class Phase { idle, starting, recording, paused, stopping, failed };
    Q_ENUM(Phase)

    explicit RecordingFacade(AppState &store, QObject *parent = nullptr);
    ~RecordingFacade() override;

    Phase phase() const { return m_phase.value(); }
    QBindable<Phase> bindablePhase() const { return &m_phase; }
    // The reason of a failed start or call; empty unless the phase is failed.
    QString errorMessage() const { return m_errorMessage.value(); }
    QBindable<QString> bindableErrorMessage() const { return &m_errorMessage; }
    // Recording or paused: a call is under way.
    bool isLive() const { return m_isLive.value(); }
    QBindable<bool> bindableIsLive() const { return &m_isLive; }
    int elapsedSeconds() const { return m_elapsedSeconds.value(); }
    QBindable<int> bindableElapsedSeconds() const { return &m_elapsedSeconds; }
    // The smoothed input level, 0…1.
    double inputLevel() const { return m_inputLevel.value(); }
    QBindable<double> bindableInputLevel() const { return &m_inputLevel; }
    bool consentRequested() const { return m_consentRequested.value(); }
    QBindable<bool> bindableConsentRequested() const { return &m_consentRequested; }
    bool practiceRecordingPending() const { return m_practiceRecordingPending.value(); }
    QBindable<bool> bindablePracticeRecordingPending() const { return &m_practiceRecordingPending; }
    bool firstMeetingFeedbackRequested() const { return m_firstMeetingFeedbackRequested.value(); }
    QBindable<bool> bindableFirstMeetingFeedbackRequested() const { return &m_firstMeetingFeedbackRequested; }
    bool microphoneGranted() const { return m_microphoneGranted.value(); }
    QBindable<bool> bindableMicrophoneGranted() const { return &m_microphoneGranted; }
    bool systemAudioGranted() const { return m_systemAudioGranted.value(); }
    QBindable<bool> bindableSystemAudioGranted() const { return &m_systemAudioGranted; }
    // The notice of a call that has heard nothing for a while; empty when none.
    QString idleNotice() const { return m_idleNotice.value(); }
    QBindable<QString> bindableIdleNotice() const { return &m_idleNotice; }
    bool speechQualityIsPoor() const { return m_speechQualityIsPoor.value(); }
    QBindable<bool> bindableSpeechQualityIsPoor() const { return &m_speechQualityIsPoor; }
    // When the call on screen began.
    QDateTime sessionDate() const { return m_sessionDate.value(); }
    QBindable<QDateTime> bindableSessionDate() const { return &m_sessionDate; }
    // Why the user's own lines carry no speaker name; none when they do.
    std::optional<MicrophoneNamingGap> microphoneNamingGap() const { return m_microphoneNamingGap.value(); }
    QBindable<std::optional<MicrophoneNamingGap>> bindableMicrophoneNamingGap() const { return &m_microphoneNamingGap; }

public Q_SLOTS:
    // Starts a call (asking for consent the first time) or stops the one under way.
    void toggleRecording();
    // Starts a call, asking for consent the first time.
    void startRecording();
    void pauseRecording();
    void resumeRecording();
    void beginPracticeRecording();
    // The idle notice's answers: keep the silent call recording, resume the call the guard
    // paused (only while it is paused), or stop and save it (unless a stop is under way).
    void keepRecordingThroughSilence();
    void resumeAfterIdlePause();
    void stopAndSave();
    // The first-meeting feedback sheet closed, however it was closed.
    void dismissFirstMeetingFeedback();

Q_SIGNALS:
    void phaseChanged();
    void errorMessageChanged();
    void isLiveChanged();
    void elapsedSecondsChanged();
    void inputLevelChanged();
    void consentRequestedChanged();
    void practiceRecordingPendingChanged();
    void firstMeetingFeedbackRequestedChanged();
    void microphoneGrantedChanged();
    void systemAudioGrantedChanged();
    void idleNoticeChanged();
    void speechQualityIsPoorChanged();
    void microphoneNamingGapChanged();
    void sessionDateChanged();

private:
    void refresh();
    void forgetRefusalIfStarting();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RecordingFacade, Phase, m_phase, Phase::idle, &RecordingFacade::phaseChanged)
    Q_OBJECT_BINDABLE_PROPERTY(RecordingFacade, QString, m_errorMessage, &RecordingFacade::errorMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RecordingFacade, bool, m_isLive, false, &RecordingFacade::isLiveChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        RecordingFacade, int, m_elapsedSeconds, 0, &RecordingFacade::elapsedSecondsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        RecordingFacade, double, m_inputLevel, 0.0, &RecordingFacade::inputLevelChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        RecordingFacade, bool, m_consentRequested, false, &RecordingFacade::consentRequestedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        RecordingFacade, bool, m_practiceRecordingPending, false, &RecordingFacade::practiceRecordingPendingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(RecordingFacade, bool, m_firstMeetingFeedbackRequested, false,
        &RecordingFacade::firstMeetingFeedbackRequestedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        RecordingFacade, bool, m_microphoneGranted, false, &RecordingFacade::microphoneGrantedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        RecordingFacade, bool, m_systemAudioGranted, false, &RecordingFacade::systemAudioGrantedChanged)
    Q_OBJECT_BINDABLE_PROPERTY(RecordingFacade, QString, m_idleNotice, &RecordingFacade::idleNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        RecordingFacade, bool, m_speechQualityIsPoor, false, &RecordingFacade::speechQualityIsPoorChanged)
    Q_OBJECT_BINDABLE_PROPERTY(RecordingFacade, std::optional<MicrophoneNamingGap>, m_microphoneNamingGap,
        &RecordingFacade::microphoneNamingGapChanged)
    Q_OBJECT_BINDABLE_PROPERTY(RecordingFacade, QDateTime, m_sessionDate, &RecordingFacade::sessionDateChanged)
};

} // namespace velmora

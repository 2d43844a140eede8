#pragma once

#include "Models/MCP/MCPServerDescriptor.h"
#include "Models/RecapModel.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include <memory>

namespace velmora {

class AppState;
class ChangeCoalescer;
class MCPConnectionManager;
struct MCPTool;

// What views show of the passes over a finished call (local re-transcription, speaker labels,
// the note-taking service's enhancement and import, the audio still held) and the commands that
// start them. Read-only: every change comes from the store, announced once after the store
// operation that made it.
class PostCallFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool localRetranscribing READ localRetranscribing NOTIFY localRetranscribingChanged BINDABLE
            bindableLocalRetranscribing)
    Q_PROPERTY(bool diarizing READ diarizing NOTIFY diarizingChanged BINDABLE bindableDiarizing)
    Q_PROPERTY(bool enhancingTranscript READ enhancingTranscript NOTIFY enhancingTranscriptChanged BINDABLE
            bindableEnhancingTranscript)
    Q_PROPERTY(bool firefliesImporting READ firefliesImporting NOTIFY firefliesImportingChanged BINDABLE
            bindableFirefliesImporting)
    Q_PROPERTY(QString transcriptEnhanceNote READ transcriptEnhanceNote NOTIFY transcriptEnhanceNoteChanged BINDABLE
            bindableTranscriptEnhanceNote)
    Q_PROPERTY(int retainedAudioSeconds READ retainedAudioSeconds NOTIFY retainedAudioSecondsChanged BINDABLE
            bindableRetainedAudioSeconds)
    Q_PROPERTY(QString farSideSeparationNote READ farSideSeparationNote NOTIFY farSideSeparationNoteChanged BINDABLE
            bindableFarSideSeparationNote)
    Q_PROPERTY(bool canDiarize READ canDiarize NOTIFY canDiarizeChanged BINDABLE bindableCanDiarize)
    Q_PROPERTY(bool canRetranscribeLocally READ canRetranscribeLocally NOTIFY canRetranscribeLocallyChanged BINDABLE
            bindableCanRetranscribeLocally)
    Q_PROPERTY(bool canEnhanceWithFireflies READ canEnhanceWithFireflies NOTIFY canEnhanceWithFirefliesChanged BINDABLE
            bindableCanEnhanceWithFireflies)
    Q_PROPERTY(DiarizationRoute diarizationRoute READ diarizationRoute NOTIFY diarizationRouteChanged BINDABLE
            bindableDiarizationRoute)
    Q_PROPERTY(bool hasPolishControls READ hasPolishControls NOTIFY hasPolishControlsChanged BINDABLE
            bindableHasPolishControls)
    Q_PROPERTY(QString retainedAudioNote READ retainedAudioNote NOTIFY retainedAudioNoteChanged BINDABLE
            bindableRetainedAudioNote)
    Q_PROPERTY(bool enhancementPending READ enhancementPending NOTIFY enhancementPendingChanged BINDABLE
            bindableEnhancementPending)
    Q_PROPERTY(QString diarizeHelp READ diarizeHelp NOTIFY diarizeHelpChanged BINDABLE bindableDiarizeHelp)

public:
    // Who would tell the far side's speakers apart: nobody, the backend, or AssemblyAI.
    enum class DiarizationRoute { none, server, assemblyAI };
    Q_ENUM(DiarizationRoute)

    explicit PostCallFacade(AppState &store, QObject *parent = nullptr);
    ~PostCallFacade() override;

    bool localRetranscribing() const { return m_localRetranscribing.value(); }
    QBindable<bool> bindableLocalRetranscribing() const { return &m_localRetranscribing; }
    bool diarizing() const { return m_diarizing.value(); }
    QBindable<bool> bindableDiarizing() const { return &m_diarizing; }
    bool enhancingTranscript() const { return m_enhancingTranscript.value(); }
    QBindable<bool> bindableEnhancingTranscript() const { return &m_enhancingTranscript; }
    bool firefliesImporting() const { return m_firefliesImporting.value(); }
    QBindable<bool> bindableFirefliesImporting() const { return &m_firefliesImporting; }
    // What the last enhancement said; empty when nothing.
    QString transcriptEnhanceNote() const { return m_transcriptEnhanceNote.value(); }
    QBindable<QString> bindableTranscriptEnhanceNote() const { return &m_transcriptEnhanceNote; }
    // The far-side audio held for the passes, in whole seconds.
    int retainedAudioSeconds() const { return m_retainedAudioSeconds.value(); }
    QBindable<int> bindableRetainedAudioSeconds() const { return &m_retainedAudioSeconds; }
    // Why the far side is still one speaker and what would tell them apart; empty when nothing.
    QString farSideSeparationNote() const { return m_farSideSeparationNote.value(); }
    QBindable<QString> bindableFarSideSeparationNote() const { return &m_farSideSeparationNote; }
    bool canDiarize() const { return m_canDiarize.value(); }
    QBindable<bool> bindableCanDiarize() const { return &m_canDiarize; }
    bool canRetranscribeLocally() const { return m_canRetranscribeLocally.value(); }
    QBindable<bool> bindableCanRetranscribeLocally() const { return &m_canRetranscribeLocally; }
    bool canEnhanceWithFireflies() const { return m_canEnhanceWithFireflies.value(); }
    QBindable<bool> bindableCanEnhanceWithFireflies() const { return &m_canEnhanceWithFireflies; }
    DiarizationRoute diarizationRoute() const { return m_diarizationRoute.value(); }
    QBindable<DiarizationRoute> bindableDiarizationRoute() const { return &m_diarizationRoute; }
    // Whether the post-call tools have anything to show: a pass running or possible, a note, the
    // held audio of a call no longer recording, or an unnamed-speaker notice.
    bool hasPolishControls() const { return m_hasPolishControls.value(); }
    QBindable<bool> bindableHasPolishControls() const { return &m_hasPolishControls; }
    // The row about the held audio of a call that is not recording (time and size); empty when
    // nothing is held or the call is recording.
    QString retainedAudioNote() const { return m_retainedAudioNote.value(); }
    QBindable<QString> bindableRetainedAudioNote() const { return &m_retainedAudioNote; }
    // The note-taking service's merge is scheduled but not running yet.
    bool enhancementPending() const { return m_enhancementPending.value(); }
    QBindable<bool> bindableEnhancementPending() const { return &m_enhancementPending; }
    // What labelling speakers does and where the audio goes.
    QString diarizeHelp() const { return m_diarizeHelp.value(); }
    QBindable<QString> bindableDiarizeHelp() const { return &m_diarizeHelp; }

    // What the recap sheet shows of the call; `recapChanged` announces any change.
    const QString &recapTitle() const { return m_recapTitle; }
    double recapDuration() const { return m_recapDuration; }
    // When the recording stopped, or the time of the last change while none is known.
    const QDateTime &recapEndedAt() const { return m_recapEndedAt; }
    const std::optional<StructuredArtifact> &recapArtifact() const { return m_recapArtifact; }
    // The connected or authorized apps, not muted, that can create a task, in the manager's order.
    const QList<MCPServerDescriptor> &recapDestinations() const { return m_recapDestinations; }
    // Where the call's lines were transcribed; the engine in force when no line says.
    const RecapStyle::AudioRoutes &recapAudio() const { return m_recapAudio; }
    // A tool list with a tool that creates a task, issue, ticket or to-do.
    static bool takesTasks(const QList<MCPTool> &tools);

public Q_SLOTS:
    void diarizeNow();
    void enhanceTranscriptWithFirefliesNow();
    // Counts the use and schedules the manual pass, only while it can run at this moment.
    void retranscribeLocally();
    void discardRetainedAudio();

Q_SIGNALS:
    void localRetranscribingChanged();
    void diarizingChanged();
    void enhancingTranscriptChanged();
    void firefliesImportingChanged();
    void transcriptEnhanceNoteChanged();
    void retainedAudioSecondsChanged();
    void farSideSeparationNoteChanged();
    void canDiarizeChanged();
    void canRetranscribeLocallyChanged();
    void canEnhanceWithFirefliesChanged();
    void diarizationRouteChanged();
    void hasPolishControlsChanged();
    void retainedAudioNoteChanged();
    void enhancementPendingChanged();
    void diarizeHelpChanged();
    void recapChanged();

private:
    void refresh();
    void refreshRecap();
    void followConnectors();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    std::shared_ptr<void> m_transcriptListening;
    QPointer<MCPConnectionManager> m_followedConnectors;
    QMetaObject::Connection m_connectorsConnection;
    QString m_recapTitle;
    double m_recapDuration = 0;
    QDateTime m_recapEndedAt;
    std::optional<StructuredArtifact> m_recapArtifact;
    QList<MCPServerDescriptor> m_recapDestinations;
    RecapStyle::AudioRoutes m_recapAudio;

    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, bool, m_localRetranscribing, false, &PostCallFacade::localRetranscribingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PostCallFacade, bool, m_diarizing, false, &PostCallFacade::diarizingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, bool, m_enhancingTranscript, false, &PostCallFacade::enhancingTranscriptChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, bool, m_firefliesImporting, false, &PostCallFacade::firefliesImportingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        PostCallFacade, QString, m_transcriptEnhanceNote, &PostCallFacade::transcriptEnhanceNoteChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, int, m_retainedAudioSeconds, 0, &PostCallFacade::retainedAudioSecondsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        PostCallFacade, QString, m_farSideSeparationNote, &PostCallFacade::farSideSeparationNoteChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PostCallFacade, bool, m_canDiarize, false, &PostCallFacade::canDiarizeChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, bool, m_canRetranscribeLocally, false, &PostCallFacade::canRetranscribeLocallyChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, bool, m_canEnhanceWithFireflies, false, &PostCallFacade::canEnhanceWithFirefliesChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PostCallFacade, DiarizationRoute, m_diarizationRoute, DiarizationRoute::none,
        &PostCallFacade::diarizationRouteChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, bool, m_hasPolishControls, false, &PostCallFacade::hasPolishControlsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(PostCallFacade, QString, m_retainedAudioNote, &PostCallFacade::retainedAudioNoteChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PostCallFacade, bool, m_enhancementPending, false, &PostCallFacade::enhancementPendingChanged)
    Q_OBJECT_BINDABLE_PROPERTY(PostCallFacade, QString, m_diarizeHelp, &PostCallFacade::diarizeHelpChanged)
};

} // namespace velmora

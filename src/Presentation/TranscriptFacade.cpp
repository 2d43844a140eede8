/*
 * Mirrors the store's transcript state into bindable properties for the views and passes their
 * commands back to the store. A change in a watched source, or an edit of the transcript,
 * schedules the coalescer, whose callback is refresh; that reads every property again, whichever
 * source changed. Commands do not set the properties themselves: the result comes back through the
 * same path. The rows go through a separate model, which listens to the store on its own.
 */
#include "TranscriptFacade.h"

#include "AppState/AppState.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/Navigation/Navigation.h"
#include "AppState/PendingTranscripts/PendingTranscripts.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "AppState/Workspace/Workspace.h"
#include "ChangeCoalescer.h"
#include "Config/ConfigEnvironment.h"
#include "Config/ConfigSelection.h"
#include "Config/ConfigValues.h"
#include "Config/LocalWhisperModel.h"
#include "Export/TranscriptExporter.h"
#include "TranscriptModel.h"
#include "Transcription/TranscriptionRemedyOffers.h"

namespace velmora {

namespace {

// Takes its sources in order: the pending transcript of a call that is no longer live, then the
// route's state. A pending transcript shows progress when the call being transcribed is the one on
// screen; the decoding of another call leaves it at its explanation.
TranscriptEmptyState::Presentation emptyStateOf(const AppState &store)
{
    using TranscriptEmptyState::Transcription;
    // Starting, paused and stopping are false here too, so they get the "Nothing captured yet"
    // text unless a pending transcript applies.
    const bool recording = store.recording().status().value().kind == appstate::RecordingStatus::recording;
    // A stopped call waiting for its words says why, whatever the route says now.
    if (const std::optional<PendingTranscript> pending = store.pendingTranscripts().shown().value();
        pending && !store.recording().isSessionLive())
        return TranscriptEmptyState::pending(
            *pending, store.pendingTranscripts().transcribing().value() == store.contextState().currentSessionID);
    const appstate::TranscriptionState state = store.transcriptionRoute().transcriptionState().value();
    Transcription transcription = Transcription::idle;
    QString downloadSize;
    switch (state.kind) {
    case appstate::TranscriptionState::failed:
        transcription = Transcription::failed;
        break;
    case appstate::TranscriptionState::idle:
        transcription = Transcription::idle;
        break;
    case appstate::TranscriptionState::preparing:
        transcription = Transcription::preparing;
        // Measured only when shown: the setting and the machine, as the download will be chosen.
        if (recording)
            downloadSize = LocalWhisperModel::approxDownloadForThisMac(
                Config::localWhisperModel(store.userDefaults()), Config::hardwareProfile().isAppleSilicon);
        break;
    case appstate::TranscriptionState::ready:
        transcription = Transcription::ready;
        break;
    }
    // Gathered for a failed route alone, since no other state's text uses the remedies.
    TranscriptEmptyState::Remedies remedies;
    if (transcription == Transcription::failed)
        remedies = TranscriptionRemedyOffers::current(store.userDefaults());
    return TranscriptEmptyState::presentation(recording, transcription, state.reason, downloadSize, remedies);
}

} // namespace

TranscriptFacade::TranscriptFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_model(new TranscriptModel(store, this))
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.navigation().transcriptSelection());
    m_changes->watch(store.livePolish().polished());
    m_changes->watch(store.workspace().isViewingRestoredSession());
    m_changes->watch(store.recording().status());
    m_changes->watch(store.transcriptionRoute().transcriptionState());
    m_changes->watch(store.pendingTranscripts().shown());
    m_changes->watch(store.pendingTranscripts().transcribing());
    // The edit itself is ignored, because refresh counts the lines again. The handle is kept in a
    // member so that the listening lasts as long as the facade.
    m_transcriptListening
        = store.recordingState().transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    // The stored scale, as every reader of the setting sees it (clamped), whoever wrote it.
    QBindable<double> scale = ConfigValues::standard().bindableReadingTextScale();
    m_changes->watch(scale);
    // Fills the properties now; until this runs they hold their defaults, such as 0 lines and a
    // scale of 1.0.
    refresh();
}

// Members are destroyed before the QObject base deletes its children, so the listening handle is
// let go while the coalescer its callback uses still exists.
TranscriptFacade::~TranscriptFacade() = default;

void TranscriptFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_selectedQuote, m_store.navigation().transcriptSelection().value());
    batch.set(m_lineCount, int(m_store.recordingState().transcript.value().size()));
    batch.set(m_polishedLineCount, int(m_store.livePolish().polished().value().size()));
    batch.set(m_readingTextScale, ConfigValues::standard().readingTextScale());
    batch.set(m_isRestoredCall, m_store.workspace().isViewingRestoredSession().value());
    batch.set(m_emptyState, emptyStateOf(m_store));
}

void TranscriptFacade::updateSelection(const QString &text)
{
    // The store's selection is a watched source, so selectedQuote follows through refresh instead
    // of being set here.
    m_store.navigation().updateTranscriptSelection(text);
}

void TranscriptFacade::clearSelection()
{
    m_store.navigation().updateTranscriptSelection(QString());
}

void TranscriptFacade::askAboutSelection()
{
    m_store.composer().askAboutTranscriptSelection();
}

bool TranscriptFacade::renameSpeaker(const QString &oldName, const QString &newName)
{
    return m_store.workspace().renameSpeaker(oldName, newName);
}

QString TranscriptFacade::exportPlainText(const QTimeZone &timeZone) const
{
    // Reads the store and not the properties, so the file has the current lines even while a
    // refresh is waiting. The provisional tail is held apart from this list and is left out.
    return TranscriptExporter::plainText(m_store.assistant().meetingTitle.value(),
        m_store.recording().sessionDate().value(), m_store.recordingState().transcript.value(), timeZone);
}

QString TranscriptFacade::suggestedExportFilename() const
{
    // Uses the same title and session date as the exported text, so the two agree.
    return TranscriptExporter::suggestedFilename(
        m_store.assistant().meetingTitle.value(), m_store.recording().sessionDate().value());
}

} // namespace velmora

#include "moc_TranscriptFacade.cpp"

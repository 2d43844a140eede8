#include "TranscriptFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"
#include "Config/ConfigValues.h"
#include "Export/TranscriptExporter.h"
#include "TranscriptModel.h"

namespace velmora {

TranscriptFacade::TranscriptFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_model(new TranscriptModel(store, this))
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.selectedTranscriptQuote);
    m_changes->watch(store.polishedTranscript);
    m_changes->watch(store.isViewingRestoredSession);
    m_transcriptListening = store.transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    // The stored scale, as every reader of the setting sees it (clamped), whoever wrote it.
    QBindable<double> scale = ConfigValues::standard().bindableReadingTextScale();
    m_changes->watch(scale);
    refresh();
}

TranscriptFacade::~TranscriptFacade() = default;

void TranscriptFacade::refresh()
{
    PropertyBatch batch;
    batch.set(m_selectedQuote, m_store.selectedTranscriptQuote.value());
    batch.set(m_lineCount, int(m_store.transcript.value().size()));
    batch.set(m_polishedLineCount, int(m_store.polishedTranscript.value().size()));
    batch.set(m_readingTextScale, ConfigValues::standard().readingTextScale());
    batch.set(m_isRestoredCall, m_store.isViewingRestoredSession.value());
}

QString TranscriptFacade::exportPlainText(const QTimeZone &timeZone) const
{
    return TranscriptExporter::plainText(
        m_store.meetingTitle.value(), m_store.sessionDate, m_store.transcript.value(), timeZone);
}

QString TranscriptFacade::suggestedExportFilename() const
{
    return TranscriptExporter::suggestedFilename(m_store.meetingTitle.value(), m_store.sessionDate);
}

} // namespace velmora

/*
 * Mirrors the app's context, call state, transcription route and stored glossary into bindable
 * properties. The constructor registers the sources with a change coalescer, whose callback is
 * refresh(); that reads everything anew and writes the properties in one batch. File texts are not
 * put in the rows: previewLines() fetches them from the store by id. Adding glossary terms writes
 * to the settings, not to the property, and the new text comes back through the same refresh.
 */
#include "Presentation/ContextScreenFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/Grounding/Grounding.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"
#include "Config/ConfigKeys.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/ChangeCoalescer.h"
#include "Presentation/SettingsFollower.h"

namespace velmora {

ContextScreenFacade::ContextScreenFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    // Each source that refresh() reads needs a watch here or in followSettings() below; without
    // one its property would stay stale until something else changed.
    m_changes->watch(store.contextState().contextFiles);
    m_changes->watch(store.contextState().contextFolders);
    m_changes->watch(store.contextState().contextNotes);
    m_changes->watch(store.contextState().storedContextSets);
    m_changes->watch(store.contextState().glossaryReviewPending);
    // Which sets the account may see follows the account and the owner of its context.
    m_changes->watch(store.contextState().kestromConnected);
    m_changes->watch(store.contextState().sessionEpoch);
    m_changes->watch(store.contextState().accountDataOwnerRevision);
    m_changes->watch(store.recording().status());
    m_changes->watch(store.transcriptionRoute().selectedTranscriptionEngine());
    followSettings(*m_changes, store.userDefaults(), { Config::Keys::transcriptionGlossary });
    // Fills the properties before anyone reads them; until then they hold their defaults, such as
    // on-device transcription being true.
    refresh();
}

ContextScreenFacade::~ContextScreenFacade() = default;

QString ContextScreenFacade::sizeLabelOf(const ImportedContextFile &file)
{
    const auto counted = m_counted.constFind(file.id);
    // The id alone is not enough: a file whose text changed under the same id must be counted
    // again. The insert below then replaces its old entry.
    if (counted != m_counted.cend() && counted->text == file.text)
        return counted->label;
    const QString label = ContextPresentation::sizeLabel(file.text);
    m_counted.insert(file.id, CountedText { file.text, label });
    return label;
}

void ContextScreenFacade::refresh()
{
    const QList<ImportedContextFile> &attached = m_store.contextState().contextFiles.value();
    QList<ContextFileRow> files;
    files.reserve(attached.size());
    QSet<QUuid> attachedIDs;
    for (const ImportedContextFile &file : attached) {
        files.append(ContextFileRow { file.id, file.name, file.origin, sizeLabelOf(file) });
        attachedIDs.insert(file.id);
    }
    // Forgets files no longer attached; otherwise their whole texts would stay in memory for as
    // long as the facade lives.
    m_counted.removeIf([&](const auto &entry) { return !attachedIDs.contains(entry.key()); });

    QList<ContextFolderRow> folders;
    for (const ContextFolder &folder : m_store.contextState().contextFolders.value())
        folders.append(ContextFolderRow {
            folder.id, folder.name, folder.path, folder.files.size(), folder.skipped.size(), folder.unavailable });

    QList<ContextSetChip> sets;
    // The account scope filters the stored sets, so this list can change while the stored sets do
    // not.
    for (const ContextSet &set :
        m_store.accountScope().visibleContextSets(m_store.contextState().storedContextSets.value()))
        sets.append(ContextSetChip { set.id, set.name });

    // Opened only after the row lists are complete, and alive until the function ends, so all the
    // property writes fall within it.
    PropertyBatch batch;
    batch.set(m_files, files);
    batch.set(m_folders, folders);
    batch.set(m_notes, m_store.contextState().contextNotes.value());
    batch.set(m_contextSets, sets);
    batch.set(m_sessionLive, m_store.recording().isSessionLive());
    batch.set(m_glossaryReviewPending, m_store.contextState().glossaryReviewPending.value());
    batch.set(m_transcriptionOnDevice,
        m_store.transcriptionRoute().selectedTranscriptionEngine().value() == TranscriptionEngine::local);
    batch.set(m_glossary, storedGlossary());
}

QString ContextScreenFacade::storedGlossary() const
{
    // A glossary that was never stored reads as empty text.
    return m_store.userDefaults().string(Config::Keys::transcriptionGlossary).value_or(QString());
}

QStringList ContextScreenFacade::previewLines(const QUuid &fileID, int lines) const
{
    // Searches the store rather than the rows, which carry only a size label. An unknown id gives
    // an empty list.
    for (const ImportedContextFile &file : m_store.contextState().contextFiles.value()) {
        if (file.id == fileID)
            return ContextPresentation::preview(file.text, lines);
    }
    return {};
}

ContextPresentation::GlossaryTermAddition ContextScreenFacade::addGlossaryTerms(const QString &input)
{
    UserDefaults &defaults = m_store.userDefaults();
    // Starts from the settings, not from m_glossary, which can lag behind them until the next
    // refresh; building on the lagging text would overwrite terms stored in between.
    const ContextPresentation::GlossaryTermAddition addition
        = ContextPresentation::addingTerms(input, storedGlossary());
    // No glossary means a blank field or a refusal, and then neither the settings nor the
    // grounding is touched. Otherwise the write must come before the flush, since refresh() reads
    // the glossary back from the settings.
    if (addition.glossary) {
        defaults.setString(Config::Keys::transcriptionGlossary, *addition.glossary);
        m_store.grounding().noteConnectedGlossaryManualEdit(*addition.glossary);
        // The caller shows the new terms at once.
        m_changes->flush();
    }
    return addition;
}

} // namespace velmora

#include "moc_ContextScreenFacade.cpp"

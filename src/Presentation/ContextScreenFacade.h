#pragma once

#include "Models/ImportedContextFile.h"
#include "Presentation/ContextPresentation.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// An attached file as its row shows it; the text stays with the facade until it is previewed.
struct ContextFileRow
{
    QUuid id;
    QString name;
    std::optional<ImportedContextOrigin> origin;
    QString sizeLabel;

    bool operator==(const ContextFileRow &) const = default;
};

// A standing folder: its name, where it is, and how many entries its last scan read and left out.
struct ContextFolderRow
{
    QUuid id;
    QString name;
    QString path;
    qsizetype fileCount = 0;
    qsizetype skippedCount = 0;
    // Saved but not reachable at launch: listed with no files.
    bool unavailable = false;

    bool operator==(const ContextFolderRow &) const = default;
};

// A saved context set visible to the signed-in account.
struct ContextSetChip
{
    QUuid id;
    QString name;

    bool operator==(const ContextSetChip &) const = default;
};

// What the context screen shows of the call's context (files, folders, notes, the visible saved
// sets), of the call and transcription route, and of the stored glossary, with its one command:
// adding terms to that glossary. Read-only otherwise; every change comes from the store or the
// settings, announced once per turn.
class ContextScreenFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<velmora::ContextFileRow> files READ files NOTIFY filesChanged BINDABLE bindableFiles)
    Q_PROPERTY(QList<velmora::ContextFolderRow> folders READ folders NOTIFY foldersChanged BINDABLE bindableFolders)
    Q_PROPERTY(QString notes READ notes NOTIFY notesChanged BINDABLE bindableNotes)
    Q_PROPERTY(QList<velmora::ContextSetChip> contextSets READ contextSets NOTIFY contextSetsChanged BINDABLE
            bindableContextSets)
    Q_PROPERTY(bool sessionLive READ sessionLive NOTIFY sessionLiveChanged BINDABLE bindableSessionLive)
    Q_PROPERTY(bool glossaryReviewPending READ glossaryReviewPending NOTIFY glossaryReviewPendingChanged BINDABLE
            bindableGlossaryReviewPending)
    Q_PROPERTY(bool transcriptionOnDevice READ transcriptionOnDevice NOTIFY transcriptionOnDeviceChanged BINDABLE
            bindableTranscriptionOnDevice)
    Q_PROPERTY(QString glossary READ glossary NOTIFY glossaryChanged BINDABLE bindableGlossary)

public:
    explicit ContextScreenFacade(AppState &store, QObject *parent = nullptr);
    ~ContextScreenFacade() override;

    // The attached files, in the store's order.
    QList<ContextFileRow> files() const { return m_files.value(); }
    QBindable<QList<ContextFileRow>> bindableFiles() const { return &m_files; }
    QList<ContextFolderRow> folders() const { return m_folders.value(); }
    QBindable<QList<ContextFolderRow>> bindableFolders() const { return &m_folders; }
    // The typed notes, untrimmed.
    QString notes() const { return m_notes.value(); }
    QBindable<QString> bindableNotes() const { return &m_notes; }
    QList<ContextSetChip> contextSets() const { return m_contextSets.value(); }
    QBindable<QList<ContextSetChip>> bindableContextSets() const { return &m_contextSets; }
    // A call is recording or paused.
    bool sessionLive() const { return m_sessionLive.value(); }
    QBindable<bool> bindableSessionLive() const { return &m_sessionLive; }
    // Terms proposed from attached documents wait for review in the settings.
    bool glossaryReviewPending() const { return m_glossaryReviewPending.value(); }
    QBindable<bool> bindableGlossaryReviewPending() const { return &m_glossaryReviewPending; }
    // The chosen transcription route runs here; false on a cloud route, which sends the audio.
    bool transcriptionOnDevice() const { return m_transcriptionOnDevice.value(); }
    QBindable<bool> bindableTranscriptionOnDevice() const { return &m_transcriptionOnDevice; }
    // The stored glossary text, as the settings window also writes it.
    QString glossary() const { return m_glossary.value(); }
    QBindable<QString> bindableGlossary() const { return &m_glossary; }

    // The glossary as stored this moment, ahead of the property's next refresh.
    QString storedGlossary() const;

    // The first `lines` preview lines of one attached file; empty for a file no longer attached.
    QStringList previewLines(const QUuid &fileID, int lines) const;

    // Adds the field's terms to the glossary as stored now (terms stored meanwhile elsewhere are
    // kept) and stores it; a refusal stores nothing.
    ContextPresentation::GlossaryTermAddition addGlossaryTerms(const QString &input);

Q_SIGNALS:
    void filesChanged();
    void foldersChanged();
    void notesChanged();
    void contextSetsChanged();
    void sessionLiveChanged();
    void glossaryReviewPendingChanged();
    void transcriptionOnDeviceChanged();
    void glossaryChanged();

private:
    void refresh();
    QString sizeLabelOf(const ImportedContextFile &file);

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;
    // The texts last counted for the size labels, by file id: an unchanged file is not counted again.
    struct CountedText
    {
        QString text;
        QString label;
    };
    QHash<QUuid, CountedText> m_counted;

    Q_OBJECT_BINDABLE_PROPERTY(ContextScreenFacade, QList<ContextFileRow>, m_files, &ContextScreenFacade::filesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextScreenFacade, QList<ContextFolderRow>, m_folders, &ContextScreenFacade::foldersChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextScreenFacade, QString, m_notes, &ContextScreenFacade::notesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        ContextScreenFacade, QList<ContextSetChip>, m_contextSets, &ContextScreenFacade::contextSetsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextScreenFacade, bool, m_sessionLive, false, &ContextScreenFacade::sessionLiveChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextScreenFacade, bool, m_glossaryReviewPending, false, &ContextScreenFacade::glossaryReviewPendingChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ContextScreenFacade, bool, m_transcriptionOnDevice, true, &ContextScreenFacade::transcriptionOnDeviceChanged)
    Q_OBJECT_BINDABLE_PROPERTY(ContextScreenFacade, QString, m_glossary, &ContextScreenFacade::glossaryChanged)
};

} // namespace velmora

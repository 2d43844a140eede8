#pragma once

#include "Views/ThemedWidgets.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLineEdit;

namespace velmora {

class ContextScreenFacade;
class Presentation;
class RecapSection;
class StyledButton;

// The context screen's body: what the model knows besides the call (attached files, standing
// folders, notes, sets) in the left column; a preview of one file, the glossary editor and what
// leaves this computer in the right. Picking a file only changes the preview; adding glossary
// terms is its one write.
class ContextScreenBody final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextScreenBody)

public:
    // With no glossary the editor starts from the stored setting.
    ContextScreenBody(Presentation &presentation, std::optional<QString> glossary, QWidget *parent = nullptr);
    ~ContextScreenBody() override;

    // Adds the field's text to the glossary; a refused term stays in the field, its reason under it.
    void addTerm();
    void selectFile(const QUuid &fileID);

private:
    void showFiles();
    void markSelectedFile();
    void showFolders();
    void showNotes();
    void showSets();
    void showPreview();
    void showGlossary();
    void showFileKinds();
    void showWhatLeaves();

    ContextScreenFacade &m_facade;
    std::optional<QUuid> m_selectedFileID;
    bool m_showAllExtensions = false;
    QString m_glossaryText;

    RecapSection *m_files;
    QList<QAbstractButton *> m_fileRows;
    RecapSection *m_folders;
    RecapSection *m_notes;
    RecapSection *m_sets;
    RecapSection *m_preview;
    QWidget *m_glossaryChips;
    QLineEdit *m_termField;
    StyledButton *m_addTerm;
    ThemedLabel *m_refusal;
    ThemedLabel *m_reviewNotice;
    ThemedLabel *m_whatLeaves;
    QWidget *m_fileKinds;
    StyledButton *m_fileKindsToggle;
    Notifiers m_notifiers;
};

} // namespace velmora

#pragma once

#include "Context/ContextFolder.h"
#include "Presentation/ContextSourceKinds.h"
#include "Presentation/GoogleActionLease.h"
#include "Views/ThemedWidgets.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class QDialog;
class QFileDialog;
class QVBoxLayout;

namespace velmora {

class AIDialogPicker;
class ChatArchivePicker;
class ContextFacade;
class ContextPanelToolbar;
class HoverFade;
class Presentation;
class StyledButton;
class SuggestionRow;

// One attached folder: its name, how many files it holds and left out, a refresh and a detach
// button (both at full strength while the pointer is over the chip). The full path is its tooltip.
class FolderChip final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FolderChip)

public:
    FolderChip(const ContextFolder &folder, bool busy, std::function<void()> onRefresh, std::function<void()> onRemove,
        QWidget *parent = nullptr);
    ~FolderChip() override;

    StyledButton *refreshButton() const { return m_refresh; }
    StyledButton *detachButton() const { return m_detach; }
    ThemedLabel *subtitle() const { return m_subtitle; }
    bool hovering() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StyledButton *m_refresh;
    StyledButton *m_detach;
    ThemedLabel *m_subtitle;
    HoverFade *m_hover;
};

// The call's typed notes: every keystroke is the store's at once. A placeholder shows while empty.
class NotesField final : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NotesField)

public:
    explicit NotesField(QWidget *parent = nullptr);
    ~NotesField() override;

    static QString placeholder();
    // As tall as its lines, between 84 and 180.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

// The call context panel: its header with "Clear", the toolbar, the attached files and folders
// and the notes editor. It keeps only which importer, sheet or dialog is open; every change of
// the context goes through the facade. The link, save-set and connector-import sheets are asked
// for by signal; the rest it presents itself, over the main window.
class ContextSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextSection)

public:
    explicit ContextSection(Presentation &presentation, QWidget *parent = nullptr);
    ~ContextSection() override;

    // The names of the attached files and folders as shown, in order.
    QStringList rowTexts() const;
    ContextPanelToolbar *toolbar() const { return m_toolbar; }
    StyledButton *clearButton() const { return m_clear; }
    NotesField *notes() const { return m_notes; }
    QList<FolderChip *> folderChips() const;

    // What is open: the file importer, the archive and conversation pickers, a confirmation.
    QFileDialog *importer() const;
    ChatArchivePicker *chatArchivePicker() const;
    AIDialogPicker *conversationPicker() const;
    QDialog *confirmation() const;
    QDialog *prepareSheet() const;
    QDialog *sourcePromptSheet() const;
    QDialog *saveSetSheet() const;
    QDialog *connectorImportSheet() const;
    // The rows of what is suggested for the call, in the store's order.
    QList<SuggestionRow *> suggestionRows() const;

    // Opens the file importer in a mode, the archive picker, or the preparation sheet.
    void openImporter(SourceImporterMode mode);
    void openChatArchive();
    void openPrepare(const GoogleActionLease &lease);
    void confirmClear();
    // The link sheet of one outside document kind, and the sheet that names a new set.
    void openSourcePrompt(SourceKind kind);
    void openSaveSet();
    // The import of a connected app's tool text, that app preselected.
    void openConnectorImport(const QString &serverID);
    // Shows a sheet window-modal over the main window; it goes when it closes.
    void present(QDialog *sheet);
    // The window sheets of the panel are shown over.
    QWidget *sheetHost() const;

Q_SIGNALS:
    void sourcePromptRequested(velmora::SourceKind kind);
    void saveSetRequested();
    void connectorImportRequested(const QString &serverID);
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildFiles();
    void rebuildFolders();
    void rebuildSuggestions();
    void followNotes();
    void followPendingChoice();
    void finishImporter(const QList<QUrl> &urls);

    Presentation &m_presentation;
    ContextFacade &m_context;
    StyledButton *m_clear;
    ContextPanelToolbar *m_toolbar;
    QWidget *m_files;
    QVBoxLayout *m_fileRows;
    QWidget *m_folders;
    QVBoxLayout *m_folderRows;
    QWidget *m_suggestions;
    QVBoxLayout *m_suggestionRows;
    NotesField *m_notes;
    std::optional<SourceImporterMode> m_importerMode;
    QPointer<QFileDialog> m_importer;
    QPointer<ChatArchivePicker> m_chatArchive;
    QPointer<AIDialogPicker> m_conversationPicker;
    QPointer<QDialog> m_confirmation;
    QPointer<QDialog> m_prepare;
    QPointer<QDialog> m_sourcePrompt;
    QPointer<QDialog> m_saveSet;
    QPointer<QDialog> m_connectorImport;
    Notifiers m_notifiers;
};

} // namespace velmora

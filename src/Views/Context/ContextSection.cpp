/*
 * Shows what a call's context holds and keeps it in step with the facade. Changes flow one way: a
 * button or the notes editor calls the facade, its property notifiers fire, and the matching
 * rebuild or follow method redraws that part from the facade's current values. Rows are thrown
 * away and built anew instead of being updated, and their callbacks carry ids or copies. Toolbar
 * signals open sheets on the host window, which delete themselves on closing and are tracked by
 * members so that they can be replaced, or removed with the section. The chips and the notes
 * editor paint their own rounded frames.
 */
#include "Views/Context/ContextSection.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/ContextPanelText.h"
#include "Presentation/Presentation.h"
#include "Views/Context/ContextPanelToolbar.h"
#include "Views/Context/ConversationPickers.h"
#include "Views/Context/FileChip.h"
#include "Views/Context/SaveSetSheet.h"
#include "Views/Context/SourcePromptSheet.h"
#include "Views/Context/SuggestionRow.h"
#include "Views/FilePicking.h"
#include "Views/MCPImportSheet.h"
#include "Views/MainWindow.h"
#include "Views/PrepareCalendarView.h"

#include <QAbstractTextDocumentLayout>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int chipButtonSide = 18;
constexpr double restingOpacity = 0.4;

// The frame is inset by half a pixel because a pen of width 1 is centred on its path. On a chip
// 100 wide the path runs from 0.5 to 99.5, so the stroke covers 0 to 1 and 99 to 100 and is not
// cut off at the edges.
void paintChipFrame(QWidget *chip)
{
    QPainter painter(chip);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(chip->rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
    painter.fillPath(path, Theme::surface.resolve(chip));
    painter.setPen(QPen(Theme::hairline.resolve(chip), 1));
    painter.drawPath(path);
}

// The buttons of a chip at rest and under the pointer, eased with Motion.quick.
double buttonOpacity(const HoverFade &hover)
{
    // Maps the hover progress onto the range from 0.4 to 1: progress 0 gives 0.4, 0.5 gives 0.4 +
    // 0.6 × 0.5 = 0.7, and 1 gives full opacity.
    return restingOpacity + (1.0 - restingOpacity) * hover.progress();
}

// The effect is created once and then reused, since setting another would make Qt delete the
// first. Qt ignores an opacity equal to the current one, so calling this from a paint event does
// not keep causing repaints.
void fadeTo(QWidget *button, double opacity)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(button->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(button);
        button->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

StyledButton *chipButton(const QString &symbol, const QString &accessibleName, const QString &toolTip,
    const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(IconButtonStyle { chipButtonSide }, accessibleName, identifier, parent);
    button->setSymbol(symbol);
    button->setAccessibleName(accessibleName);
    button->setToolTip(toolTip);
    return button;
}

} // namespace

// --- FolderChip ---

FolderChip::FolderChip(const ContextFolder &folder, bool busy, std::function<void()> onRefresh,
    std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent)
{
    // The chip is a snapshot of the folder: nothing here watches it afterwards, and a change shows
    // when rebuildFolders replaces the chip.
    setObjectName(u"context.folder.chip"_s);
    setAccessibleName(folder.name);
    setToolTip(folder.path);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, 6, Space::s, 6);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(u"folder"_s, 11, Theme::accent, this));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *name = new ThemedLabel(folder.name, Typo::callout, Theme::ink, this);
    // Folder names come from the disk and may hold characters that look like markup, so they are
    // shown as plain text.
    name->setTextFormat(Qt::PlainText);
    name->setElidesAtEnd(true);
    texts->addWidget(name);
    // The colour warns of skipped files: 12 read and none skipped stays in the quiet ink, 12 read
    // and 3 skipped turns amber.
    m_subtitle = new ThemedLabel(ContextPanelText::folderSubtitle(folder.files.size(), folder.skipped.size()),
        Typo::caption, folder.skipped.isEmpty() ? Theme::inkTertiary : Theme::amber, this);
    m_subtitle->setObjectName(u"context.folder.subtitle"_s);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    row->addSpacing(Space::xs);
    m_refresh = chipButton(
        u"arrow.clockwise"_s, u"Refresh "_s + folder.name, u"Re-read this folder"_s, u"context.folder.refresh"_s, this);
    // An import holds back re-reading but not detaching, so a folder can still be removed while
    // one runs.
    m_refresh->setEnabled(!busy);
    m_detach = chipButton(u"xmark"_s, u"Detach "_s + folder.name, u"Detach"_s, u"context.folder.detach"_s, this);
    row->addWidget(m_refresh);
    row->addWidget(m_detach);
    connect(m_refresh, &QAbstractButton::clicked, this, std::move(onRefresh));
    connect(m_detach, &QAbstractButton::clicked, this, std::move(onRemove));
    m_hover = new HoverFade(this, true);
    // Both effects are installed before the first paint, so paintEvent has merely to change their
    // opacity and does not attach an effect while painting.
    fadeTo(m_refresh, restingOpacity);
    fadeTo(m_detach, restingOpacity);
}

FolderChip::~FolderChip() = default;

bool FolderChip::hovering() const
{
    return m_hover->isHovering();
}

void FolderChip::paintEvent(QPaintEvent *)
{
    // The hover progress is read on each repaint and passed to both buttons, so they fade together
    // with the chip's own redraws.
    const double opacity = buttonOpacity(*m_hover);
    fadeTo(m_refresh, opacity);
    fadeTo(m_detach, opacity);
    paintChipFrame(this);
}

// --- NotesField ---

NotesField::NotesField(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(u"context.notes.editor"_s);
    setAccessibleName(u"Notes for this call"_s);
    setFrameShape(QFrame::NoFrame);
    setPlaceholderText(placeholder());
    setFont(Typo::font(Typo::callout));
    document()->setDocumentMargin(Space::s);
    // Both automatic fills are off because paintEvent draws the rounded background itself. A
    // filled viewport would show square corners behind it.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setMinimumHeight(84);
    setMaximumHeight(180);
    // Tab moves on to the next control instead of typing a tab character, so the keyboard can
    // leave the field.
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The size hint depends on the text, so the layout has to be told to ask for it again after
    // each edit.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

NotesField::~NotesField() = default;

QSize NotesField::sizeHint() const
{
    // The plain layout measures its document in lines.
    const double lines = std::max(1.0, document()->documentLayout()->documentSize().height());
    // Lines become pixels, plus the margin above and below and 2 more. With a line spacing of 16
    // and a margin of 8, for example, 3 lines give 48 + 16 + 2 = 66, raised to the minimum of 84;
    // 8 lines give 146; 15 lines give 258, held at the maximum of 180, beyond which the text
    // scrolls.
    const int height = int(lines * fontMetrics().lineSpacing() + 2 * document()->documentMargin()) + 2;
    return { QPlainTextEdit::sizeHint().width(), std::clamp(height, minimumHeight(), maximumHeight()) };
}

QString NotesField::placeholder()
{
    return u"Agenda, prior decisions, bios, links…"_s;
}

void NotesField::paintEvent(QPaintEvent *event)
{
    followFieldTokens(this);
    {
        // This painter lives in its own block so that it has ended before the base class paints on
        // the same viewport, as a device takes one active painter at a time. The background also
        // has to come first, or it would cover the text.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
        painter.fillPath(path, Theme::surfaceSunken.resolve(this));
        QColor border = hasFocus() ? Theme::accent.resolve(this) : Theme::hairline.resolve(this);
        // Focus is shown by the accent at 40 percent, while the resting hairline keeps the opacity
        // of its own colour.
        if (hasFocus())
            border.setAlphaF(0.4);
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
    }
    QPlainTextEdit::paintEvent(event);
}

void NotesField::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    // The border's colour depends on the focus, so the whole viewport is repainted, not just the
    // part around the cursor.
    viewport()->update();
}

void NotesField::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

// --- ContextSection ---

ContextSection::ContextSection(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_context(presentation.context())
    , m_clear(new StyledButton(QuietButtonStyle { false }, u"Clear"_s, u"context.clear"_s, this))
    , m_toolbar(new ContextPanelToolbar(m_context, this))
    , m_files(new QWidget(this))
    , m_fileRows(new QVBoxLayout(m_files))
    , m_folders(new QWidget(this))
    , m_folderRows(new QVBoxLayout(m_folders))
    , m_suggestions(new QWidget(this))
    , m_suggestionRows(new QVBoxLayout)
    , m_notes(new NotesField(this))
{
    setObjectName(u"context.section"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    header->addWidget(new SectionLabel(u"Context"_s, this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_clear->setToolTip(u"Remove every file, folder and note from this call's context"_s);
    m_clear->setAccessibleName(u"Clear all context"_s);
    header->addWidget(m_clear, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(m_toolbar);
    for (QVBoxLayout *rows : { m_fileRows, m_folderRows, m_suggestionRows }) {
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(Space::xs);
    }
    m_files->setObjectName(u"context.files"_s);
    m_folders->setObjectName(u"context.folders"_s);
    // The suggestions come first, under their caption, then what the call already holds.
    m_suggestions->setObjectName(u"context.suggestions"_s);
    // The suggestion rows get a layout of their own, nested below the caption. Clearing and
    // counting the rows therefore leaves the caption out.
    auto *suggested = new QVBoxLayout(m_suggestions);
    suggested->setContentsMargins(0, 0, 0, 0);
    suggested->setSpacing(Space::xs);
    auto *caption = new ThemedLabel(u"Suggested for this call"_s, Typo::label, Theme::inkTertiary, m_suggestions);
    caption->setObjectName(u"context.suggestions.caption"_s);
    suggested->addWidget(caption);
    suggested->addLayout(m_suggestionRows);
    column->addWidget(m_suggestions);
    column->addWidget(m_files);
    column->addWidget(m_folders);
    column->addWidget(m_notes);

    connect(m_clear, &QAbstractButton::clicked, this, &ContextSection::confirmClear);
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        // The comparison ends the loop between editor and facade: text that already equals the
        // stored notes is not written back.
        const QString text = m_notes->toPlainText();
        if (text != m_context.contextNotes())
            m_context.setContextNotes(text);
    });
    connect(m_toolbar, &ContextPanelToolbar::importerRequested, this, &ContextSection::openImporter);
    // Two connections for one request: the section's own signal goes out first, then its sheet
    // opens, as Qt calls slots in the order they were connected.
    connect(m_toolbar, &ContextPanelToolbar::linkSheetRequested, this, &ContextSection::sourcePromptRequested);
    connect(m_toolbar, &ContextPanelToolbar::linkSheetRequested, this, &ContextSection::openSourcePrompt);
    connect(m_toolbar, &ContextPanelToolbar::chatArchiveRequested, this, &ContextSection::openChatArchive);
    connect(m_toolbar, &ContextPanelToolbar::connectorImportRequested, this, &ContextSection::connectorImportRequested);
    connect(m_toolbar, &ContextPanelToolbar::connectorImportRequested, this, &ContextSection::openConnectorImport);
    connect(m_toolbar, &ContextPanelToolbar::saveSetRequested, this, &ContextSection::saveSetRequested);
    connect(m_toolbar, &ContextPanelToolbar::saveSetRequested, this, &ContextSection::openSaveSet);
    connect(m_toolbar, &ContextPanelToolbar::prepareRequested, this, &ContextSection::openPrepare);
    connect(m_toolbar, &ContextPanelToolbar::settingsRequested, this, [this] {
        Q_EMIT settingsRequested();
        // Whoever owns the settings window listens to the main window.
        if (auto *main = qobject_cast<MainWindow *>(sheetHost()))
            Q_EMIT main->settingsRequested();
    });

    // Folders are rebuilt for three properties, because the rows depend on all of them: the list
    // gives the chips, the importing flag their refresh buttons, and the scanning name the row
    // about the folder being read.
    m_notifiers << m_context.bindableContextFiles().addNotifier([this] { rebuildFiles(); })
                << m_context.bindableContextFolders().addNotifier([this] { rebuildFolders(); })
                << m_context.bindableContextImporting().addNotifier([this] { rebuildFolders(); })
                << m_context.bindableFolderScanning().addNotifier([this] { rebuildFolders(); })
                << m_context.bindableContextNotes().addNotifier([this] { followNotes(); })
                << m_context.bindableHasClearableContext().addNotifier(
                       [this] { m_clear->setVisible(m_context.hasClearableContext()); })
                << m_context.bindablePendingAIDialogChoice().addNotifier([this] { followPendingChoice(); })
                << m_context.bindableContextSuggestions().addNotifier([this] { rebuildSuggestions(); });
    // Notifiers report later changes alone, so each part is filled once by hand. A conversation
    // choice already pending opens its picker here.
    m_clear->setVisible(m_context.hasClearableContext());
    rebuildFiles();
    rebuildFolders();
    rebuildSuggestions();
    followNotes();
    followPendingChoice();
}

ContextSection::~ContextSection()
{
    // The sheets live on the main window; the ones still open go with the panel.
    for (QDialog *sheet : std::initializer_list<QDialog *> { m_importer, m_chatArchive, m_conversationPicker,
             m_confirmation, m_prepare, m_sourcePrompt, m_saveSet, m_connectorImport })
        if (sheet) {
            // Disconnected before deletion so that no closing handler runs on a section that is
            // being destroyed, such as the one that dismisses a pending conversation choice.
            sheet->disconnect(this);
            delete sheet;
        }
}

void ContextSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The Add menu's archive entry, read before the menu is opened.
    m_context.prefetchArchivePresence();
}

QFileDialog *ContextSection::importer() const
{
    return m_importer;
}

ChatArchivePicker *ContextSection::chatArchivePicker() const
{
    return m_chatArchive;
}

AIDialogPicker *ContextSection::conversationPicker() const
{
    return m_conversationPicker;
}

QDialog *ContextSection::confirmation() const
{
    return m_confirmation;
}

QDialog *ContextSection::prepareSheet() const
{
    return m_prepare;
}

QDialog *ContextSection::sourcePromptSheet() const
{
    return m_sourcePrompt;
}

QDialog *ContextSection::saveSetSheet() const
{
    return m_saveSet;
}

// Files come before folders, each in layout order. Asking isHidden instead of isVisible counts the
// rows even while the panel itself is not on screen.
QStringList ContextSection::rowTexts() const
{
    QStringList texts;
    for (QVBoxLayout *rows : { m_fileRows, m_folderRows })
        for (int index = 0; index < rows->count(); ++index)
            if (QWidget *row = rows->itemAt(index)->widget(); row && !row->isHidden())
                texts.append(row->accessibleName());
    return texts;
}

QList<FolderChip *> ContextSection::folderChips() const
{
    QList<FolderChip *> chips;
    // The cast passes over the row about a folder being read, which shares this layout but is a
    // plain widget.
    for (int index = 0; index < m_folderRows->count(); ++index)
        if (auto *chip = qobject_cast<FolderChip *>(m_folderRows->itemAt(index)->widget()); chip && !chip->isHidden())
            chips.append(chip);
    return chips;
}

namespace {

// takeAt hands over the layout item, which is deleted here, but deleting an item does not delete
// its widget. The widget is hidden at once because its deferred deletion would otherwise leave it
// on screen next to the new rows.
void clearRows(QVBoxLayout *rows)
{
    while (QLayoutItem *item = rows->takeAt(0)) {
        // A row may be the one whose button brought this rebuild about: let its click finish.
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
}

} // namespace

void ContextSection::rebuildFiles()
{
    clearRows(m_fileRows);
    for (const ImportedContextFile &file : m_context.contextFiles()) {
        // The callback keeps the id instead of the file, so it does not depend on the list this
        // loop walks, which removing a file may change.
        const QUuid id = file.id;
        m_fileRows->addWidget(new FileChip(
            file, [this, id] { m_context.removeContextFile(id); }, m_files));
    }
    // An empty container is hidden so that the column leaves no gap for it.
    m_files->setVisible(m_fileRows->count() > 0);
}

void ContextSection::rebuildSuggestions()
{
    clearRows(m_suggestionRows);
    // Both callbacks hold a copy of the suggestion, which stays valid after the facade's list has
    // been replaced.
    for (const ContextSuggestionEngine::Suggestion &suggestion : m_context.contextSuggestions())
        m_suggestionRows->addWidget(new SuggestionRow(
            suggestion, [this, suggestion] { m_context.acceptContextSuggestion(suggestion); },
            [this, suggestion] { m_context.rejectContextSuggestion(suggestion); }, m_suggestions));
    m_suggestions->setVisible(m_suggestionRows->count() > 0);
}

QList<SuggestionRow *> ContextSection::suggestionRows() const
{
    QList<SuggestionRow *> rows;
    for (int i = 0; i < m_suggestionRows->count(); ++i)
        if (auto *row = qobject_cast<SuggestionRow *>(m_suggestionRows->itemAt(i)->widget()))
            rows << row;
    return rows;
}

void ContextSection::rebuildFolders()
{
    clearRows(m_folderRows);
    // A folder being read says so, with the way to stop it: a large folder can take a while.
    if (const QString reading = m_context.folderScanning(); !reading.isEmpty()) {
        // The row goes in ahead of the chips, so what is being read stands above the folders
        // already attached.
        auto *row = new QWidget(m_folders);
        row->setObjectName(u"context.folder.reading"_s);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(Space::s, 2, Space::s, 2);
        line->setSpacing(Space::s);
        auto *label = new ThemedLabel(u"Reading “%1”…"_s.arg(reading), Typo::caption, Theme::inkTertiary, row);
        label->setTextFormat(Qt::PlainText);
        label->setElidesAtEnd(true);
        line->addWidget(label, 1);
        auto *cancel = new StyledButton(QuietButtonStyle { false }, u"Cancel"_s, u"context.folder.cancel"_s, row);
        cancel->setAccessibleName(u"Stop reading "_s + reading);
        line->addWidget(cancel);
        connect(cancel, &QAbstractButton::clicked, this, [this] { m_context.cancelFolderScans(); });
        m_folderRows->addWidget(row);
    }
    // Read once, so all the chips of one rebuild agree. The notifier on the same flag brings
    // another rebuild when it changes.
    const bool busy = m_context.contextImporting();
    for (const ContextFolder &folder : m_context.contextFolders()) {
        const QUuid id = folder.id;
        m_folderRows->addWidget(new FolderChip(
            folder, busy, [this, id] { m_context.rescanContextFolder(id); },
            [this, id] { m_context.detachContextFolder(id); }, m_folders));
    }
    // The row about a folder being read counts too: with no folder attached yet and one being
    // read, the count is 1 and the container shows.
    m_folders->setVisible(m_folderRows->count() > 0);
}

void ContextSection::followNotes()
{
    const QString notes = m_context.contextNotes();
    // While the user types, the facade's notifier comes back here with the text the editor already
    // holds. Returning early keeps the cursor where it is; setting the text again would move it
    // and drop the undo history.
    if (m_notes->toPlainText() == notes)
        return;
    // An applied set or a clear replaced them: show the store's text, the cursor at its end.
    const QSignalBlocker quiet(m_notes);
    // Signals are blocked while the text is replaced, so the facade's own notes are not reported
    // back to it as an edit.
    m_notes->setPlainText(notes);
    m_notes->moveCursor(QTextCursor::End);
}

// Keeps the picker in step with the pending choice: it opens when one appears, stays untouched
// while it is already open, and closes when the choice is gone.
void ContextSection::followPendingChoice()
{
    const bool pending = !m_context.pendingAIDialogChoice().isEmpty();
    if (!pending) {
        if (m_conversationPicker) {
            // Closing a dialog rejects it, and the handler connected below would then dismiss the
            // choice. It is cut off first because here the choice has already ended.
            m_conversationPicker->disconnect(this);
            m_conversationPicker->close();
        }
        return;
    }
    if (m_conversationPicker)
        return;
    auto *picker = new AIDialogPicker(m_context, sheetHost());
    m_conversationPicker = picker;
    // Closed without a pick: the choice ends, so the sheet does not come back.
    connect(picker, &QDialog::rejected, this, [this] { m_context.dismissAIDialogChoice(); });
    present(picker);
}

QWidget *ContextSection::sheetHost() const
{
    return sheetHostOf(const_cast<ContextSection *>(this));
}

// open returns at once, so callers set their sheet up before passing it in and learn the outcome
// from its signals. The sheet deletes itself when closed and must not be used after that.
void ContextSection::present(QDialog *sheet)
{
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void ContextSection::openImporter(SourceImporterMode mode)
{
    // Closing the earlier dialog rejects it, which runs its handler and clears the stored mode.
    if (m_importer)
        m_importer->close();
    auto *dialog = new QFileDialog(sheetHost());
    dialog->setObjectName(u"context.importer"_s);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (mode == SourceImporterMode::folder) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFiles);
        // The types the importer reads or knows how to guide, all of them shown at first.
        offerContextFileTypes(dialog);
    }
    // Stored after the earlier dialog has been closed, since its rejected handler would otherwise
    // wipe the new mode.
    m_importerMode = mode;
    m_importer = dialog;
    onFilesPicked(dialog, this, [this](const QList<QUrl> &urls) { finishImporter(urls); });
    connect(dialog, &QDialog::rejected, this, [this] { m_importerMode.reset(); });
    dialog->open();
}

// Takes all the picked files or none: if the second of three is not local, the failure is reported
// and the first is not imported either.
void ContextSection::finishImporter(const QList<QUrl> &urls)
{
    // The mode is copied out before the member is cleared, because both the failure report and the
    // choice between folder and files still need it.
    const std::optional<SourceImporterMode> mode = m_importerMode;
    m_importerMode.reset();
    QList<QUrl> local;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            m_context.reportImporterFailure(
                mode == SourceImporterMode::folder, u"“"_s + url.toDisplayString() + u"” is not on this computer."_s);
            return;
        }
        local.append(url);
    }
    if (mode == SourceImporterMode::folder) {
        // A folder pick attaches one folder, the first, and an empty pick attaches nothing.
        if (!local.isEmpty())
            m_context.attachContextFolder(local.constFirst());
        return;
    }
    m_context.importContextFiles(local);
}

void ContextSection::openChatArchive()
{
    // An archive picker already open is brought to the front and keeps its state, where most other
    // sheets here are closed and built again.
    if (m_chatArchive) {
        m_chatArchive->raise();
        return;
    }
    auto *picker = new ChatArchivePicker(m_context, sheetHost());
    m_chatArchive = picker;
    present(picker);
}

void ContextSection::openPrepare(const GoogleActionLease &lease)
{
    if (m_prepare)
        m_prepare->close();
    auto *sheet = new PrepareCalendarView(m_presentation, sheetHost());
    // The lease goes with the sheet: reopening it from the toolbar takes a fresh one.
    sheet->setInitialLease(lease);
    m_prepare = sheet;
    present(sheet);
}

void ContextSection::openSourcePrompt(SourceKind kind)
{
    // The kind is given when the sheet is built, so a request for another kind replaces the open
    // sheet.
    if (m_sourcePrompt)
        m_sourcePrompt->close();
    auto *sheet = new SourcePromptSheet(m_context, kind, sheetHost());
    m_sourcePrompt = sheet;
    present(sheet);
}

void ContextSection::openSaveSet()
{
    if (m_saveSet)
        m_saveSet->close();
    auto *sheet = new SaveSetSheet(m_context, sheetHost());
    m_saveSet = sheet;
    present(sheet);
}

QDialog *ContextSection::connectorImportSheet() const
{
    return m_connectorImport;
}

// An earlier sheet is closed before the flow is asked for. If the facade has no flow for this
// server, that sheet is gone and no new one opens.
void ContextSection::openConnectorImport(const QString &serverID)
{
    if (m_connectorImport)
        m_connectorImport->close();
    MCPImportFlow *flow = m_context.connectorImport(serverID);
    if (!flow)
        return;
    auto *sheet = new MCPImportSheet(flow, sheetHost());
    m_connectorImport = sheet;
    present(sheet);
}

void ContextSection::confirmClear()
{
    if (m_confirmation)
        m_confirmation->close();
    auto *dialog = new QMessageBox(sheetHost());
    dialog->setObjectName(u"context.confirmClear"_s);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setIcon(QMessageBox::Warning);
    dialog->setTextFormat(Qt::PlainText);
    dialog->setText(ContextPanelText::clearTitle());
    dialog->setInformativeText(ContextPanelText::clearMessage());
    QPushButton *clear = dialog->addButton(u"Clear everything"_s, QMessageBox::DestructiveRole);
    clear->setObjectName(u"context.confirmClear.clear"_s);
    QPushButton *cancel = dialog->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    cancel->setObjectName(u"context.confirmClear.cancel"_s);
    // Cancel is the default, so Return pressed as the dialog appears does not clear the context.
    dialog->setDefaultButton(cancel);
    // The click goes straight to the facade, which is the receiver. The section hears of the
    // result through its notifiers, like any other change.
    connect(clear, &QAbstractButton::clicked, &m_context, &ContextFacade::clearAllContext);
    m_confirmation = dialog;
    dialog->open();
}

} // namespace velmora

#include "moc_ContextSection.cpp"

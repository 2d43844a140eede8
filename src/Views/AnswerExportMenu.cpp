/*
 * Turns the current answer into files, documents or tracker tasks, and draws the two buttons, the
 * menu and the two sheets that start those exports. The facades' change signals lead to a fresh
 * menu model, which sets the buttons, the spinner and the menu entries; a chosen entry then calls
 * the matching export. Two busy flags, one for the Word file and one shared by the other exports,
 * are fed back into that model, so whoever raises a flag must lower it on each way out. Saving a
 * file happens in two steps: the bytes or document are built first, then a panel that does not
 * block asks for the path and its callback finishes the work. The spreadsheet sheet is driven by
 * the facade's pending summary and not by the click that staged it.
 */
#include "Views/AnswerExportMenu.h"

#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Export/AnswerTableExport.h"
#include "Export/ExportFile.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/ExportFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/TaskWritebackFacade.h"
#include "Views/ThemedWidgets.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int trackerSide = 28;
constexpr int shareSide = 28;
constexpr int spinnerSide = 12;
constexpr int menuIconSide = 16;

// The tint is resolved when the icon is made, so an icon does not follow a later change of colour
// scheme; the menu has to be rebuilt for that.
QIcon menuIcon(const QString &symbol, const QWidget *widget)
{
    return QIcon(Icons::tinted(symbol, menuIconSide, Theme::ink.resolve(widget), widget->devicePixelRatioF()));
}

// The label is returned without a parent, so the caller has to add it to a layout or it has no
// owner.
ThemedLabel *wrappingLabel(const QString &text, const FontToken &font, DynamicColor color)
{
    auto *label = new ThemedLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

} // namespace

// Returns at once; done runs later, when the panel finishes, with the chosen path or with nullopt
// when the user backed out. Callers must therefore not hand it references to locals.
void openExportSavePanel(
    QWidget *parent, const ExportSaveRequest &request, std::function<void(std::optional<QString>)> done)
{
    auto *dialog = new QFileDialog(parent, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, AnswerExportMenu::saveConfirmLabel());
    dialog->setDefaultSuffix(request.extension);
    // Only the one kind of file when the system knows it.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(u"x."_s + request.extension, QMimeDatabase::MatchExtension);
    // The lookup goes by the made-up name alone, so no such file has to exist. An unknown
    // extension gives the default type, which would filter nothing useful, so no filter is set
    // then.
    if (type.isValid() && !type.isDefault())
        dialog->setMimeTypeFilters({ type.name() });
    dialog->selectFile(request.proposedName);
    // The panel drawn by Qt can carry the message; a desktop portal's has no place for it.
    if (!request.message.isEmpty())
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
            grid->addWidget(wrappingLabel(request.message, Typo::callout, Theme::inkSecondary), grid->rowCount(), 0, 1,
                grid->columnCount());
    // Accepted without a usable name counts as cancelled, so a caller that gets a path can rely on
    // it not being empty. The dialog deletes itself after closing, and its selection is read here
    // while it still exists.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

// The document is built before the panel opens, so the file holds the answer as it stood at the
// click even if the answer changes while the user picks a place. finished, when given, runs after
// a failed build, after a cancelled panel and after the export call, which lets callers use it to
// lower a busy flag.
void exportAnswerAsWordFile(ExportFacade &exports, const ExportSaveLocation &ask, std::function<void()> finished)
{
    auto built = exports.buildAnswerWordFile();
    if (const QString *reason = std::get_if<QString>(&built)) {
        exports.reportFailure(AnswerExportMenu::wordExportFailed(*reason));
        if (finished)
            finished();
        return;
    }
    // The failure alternative has already returned above, so the variant holds the file here.
    ExportFacade::WordFile file = std::get<ExportFacade::WordFile>(std::move(built));
    // The proposed name is read before the file is moved into the callback below; the other way
    // round it would be read from a moved-from value.
    const ExportSaveRequest request { AnswerExportMenu::wordSaveTitle(), AnswerExportMenu::wordSaveMessage(), u"docx"_s,
        file.proposedName };
    // The panel answers later, on the main loop; the store's export starts only then.
    ask(request,
        [exports = QPointer<ExportFacade>(&exports), file = std::move(file), finished = std::move(finished)](
            const std::optional<QString> &path) {
            // The facade may be gone by the time the panel answers, hence the guarded pointer. No
            // path means the user cancelled and nothing is exported.
            if (exports && path)
                exports->exportAnswerAsWordFile(file, *path);
            // Runs outside the condition above, so a cancelled save still tells the caller that
            // the export is over.
            if (finished)
                finished();
        });
}

// MARK: The controls

AnswerExportControls::AnswerExportControls(Presentation &presentation, QWidget *parent)
    : AnswerExportControls(presentation.answer(), presentation.exports(), parent)
{ }

// The spinner is a child of the share button, so it is placed in that button's coordinates and
// disappears along with it.
AnswerExportControls::AnswerExportControls(AnswerFacade &answers, ExportFacade &exports, QWidget *parent)
    : QWidget(parent)
    , m_answers(answers)
    , m_exports(exports)
    , m_tracker(new StyledButton(IconButtonStyle { trackerSide }, AnswerExportMenu::trackerButtonAccessibleName(),
          u"answerExportTracker"_s, this))
    , m_share(new StyledButton(
          IconButtonStyle { shareSide }, AnswerExportMenu::menuAccessibleName(), u"answerExportShare"_s, this))
    , m_spinner(new ActivitySpinner(spinnerSide, Theme::inkSecondary, m_share))
    , m_menu(new QMenu(this))
{
    // window() is asked at each save and not once here, because the widget may be placed in its
    // final window only after construction.
    m_saveLocation = [this](const ExportSaveRequest &request, std::function<void(std::optional<QString>)> done) {
        openExportSavePanel(window(), request, std::move(done));
    };
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::xs);
    row->addWidget(m_tracker);
    row->addWidget(m_share);

    m_tracker->setSymbol(u"arrow.up.forward.app"_s);
    m_tracker->setToolTip(AnswerExportMenu::trackerButtonToolTip());
    m_share->setSymbol(u"square.and.arrow.up"_s);
    m_share->setToolTip(AnswerExportMenu::menuToolTip());
    m_menu->setObjectName(u"answerExportMenu"_s);
    m_spinner->hide();

    connect(m_tracker, &QAbstractButton::clicked, this, &AnswerExportControls::presentWriteback);
    // Lines up the menu's right edge with the button's and opens it just below. With a button 28
    // wide and a menu 200 wide, the menu starts at x = 28 - 200 = -172 relative to the button.
    connect(m_share, &QAbstractButton::clicked, this, [this] {
        m_menu->popup(m_share->mapToGlobal(QPoint(m_share->width() - m_menu->sizeHint().width(), m_share->height())));
    });
    // The list holds one pointer type, so a signal added here must have the same signature as the
    // others.
    for (const auto signal : { &ExportFacade::canExportAnswerChanged, &ExportFacade::availableDocumentExportsChanged,
             &ExportFacade::spreadsheetProposalsChanged, &ExportFacade::lastCreatedSpreadsheetTitleChanged,
             &ExportFacade::hasTrackerTasksChanged, &ExportFacade::hasWritebackTargetChanged,
             &ExportFacade::answerTableCountChanged })
        connect(&m_exports, signal, this, &AnswerExportControls::follow);
    connect(&m_answers, &AnswerFacade::hasAnswerContentChanged, this, &AnswerExportControls::follow);
    connect(&m_answers, &AnswerFacade::isStreamingChanged, this, &AnswerExportControls::follow);
    connect(&m_exports, &ExportFacade::pendingSpreadsheetSummaryChanged, this,
        &AnswerExportControls::followPendingSpreadsheet);
    // Muted apps and the grant's version are read as the menu opens, not published.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { rebuildMenu(currentModel()); });
    // The signals report changes only, so the state that already holds is read once by hand,
    // including a spreadsheet that was staged before this widget existed.
    follow();
    followPendingSpreadsheet();
}

// Both sheets are children of the window and not of this widget, so they would otherwise stay open
// after it.
AnswerExportControls::~AnswerExportControls()
{
    delete m_writebackSheet;
    delete m_spreadsheetSheet;
}

// Computed afresh on each call. The facade supplies what can be exported, and the two busy flags
// are added here because this widget keeps them itself.
AnswerExportMenu::Model AnswerExportControls::currentModel() const
{
    AnswerExportMenu::Inputs inputs = m_exports.menuInputs(m_answers.hasAnswerContent(), m_answers.isStreaming());
    inputs.exportingDOCX = m_exportingDOCX;
    inputs.exportingElsewhere = m_exportingElsewhere;
    return AnswerExportMenu::model(inputs);
}

// The one place where the buttons take on the model's state; the change signals and both busy
// flags end up here. Calling it again without a change does no harm beyond rebuilding the menu.
void AnswerExportControls::follow()
{
    const AnswerExportMenu::Model model = currentModel();
    m_tracker->setVisible(model.trackerButtonShown);
    m_share->setVisible(model.menuShown);
    m_share->setEnabled(model.menuEnabled);
    // The symbol is emptied while the spinner turns, as both occupy the middle of the same button.
    m_share->setSymbol(model.showsSpinner ? QString() : u"square.and.arrow.up"_s);
    m_spinner->setVisible(model.showsSpinner);
    // Centres the spinner in the button: (28 - 12) / 2 = 8 pixels from the left and from the top.
    m_spinner->move((shareSide - spinnerSide) / 2, (shareSide - spinnerSide) / 2);
    // A menu that is already open is closed as well, since disabling the button does not by itself
    // close it.
    if (!model.menuEnabled)
        m_menu->close();
    rebuildMenu(model);
}

void AnswerExportControls::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The entries' icons are drawn in the scheme's ink.
    if (event->type() == QEvent::PaletteChange)
        rebuildMenu(currentModel());
}

// Replaces the whole menu instead of patching it, so the entries and their order come straight
// from the model. Separators are actions too and go with the rest.
void AnswerExportControls::rebuildMenu(const AnswerExportMenu::Model &model)
{
    // An entry may be rebuilt from inside its own triggered signal: its action goes later.
    for (QAction *old : m_menu->actions()) {
        // actions() returns its own list, so taking entries out of the menu does not disturb the
        // loop. Removing them now keeps old entries from showing beside the new ones until their
        // deletion runs.
        m_menu->removeAction(old);
        old->deleteLater();
    }
    for (const AnswerExportMenu::Entry &entry : model.entries) {
        if (entry.action == AnswerExportMenu::Action::divider) {
            m_menu->addSeparator();
            continue;
        }
        auto *action = new QAction(menuIcon(entry.icon, this), entry.text, m_menu);
        m_menu->addAction(action);
        action->setEnabled(entry.enabled && model.menuEnabled);
        // The entry is captured by value because the model it comes from does not outlive this
        // call.
        connect(action, &QAction::triggered, this, [this, entry] { choose(entry); });
    }
}

// An entry carries just an action and an index, so what it refers to is looked up again at the
// click. When the facade no longer offers the document, nothing happens.
void AnswerExportControls::choose(const AnswerExportMenu::Entry &entry)
{
    using Action = AnswerExportMenu::Action;
    switch (entry.action) {
    case Action::copyDialog:
        copyWholeDialog();
        return;
    case Action::divider:
        return;
    case Action::wordFile:
        exportResponseAsDOCX();
        return;
    case Action::sendTasks:
        presentWriteback();
        return;
    case Action::googleDoc:
        if (const std::optional<ExportFacade::Operation> operation = m_exports.googleDocsExport())
            exportTo(*operation);
        return;
    // Choosing a proposal only stages it. The confirm sheet opens from followPendingSpreadsheet
    // once the facade announces a pending summary.
    case Action::spreadsheet: {
        const QList<GoogleFileExportProposal> proposals = m_exports.spreadsheetProposals();
        // The list may have shrunk since the menu was built: index 2 with two proposals left is
        // past the end and is ignored.
        if (entry.index < proposals.size())
            m_exports.prepareSpreadsheetExport(proposals.at(entry.index));
        return;
    }
    case Action::tableCSV:
    case Action::tableJSON:
    case Action::tableXLSX:
        exportLocalTable(entry.action, entry.index);
        return;
    // Undo goes through the same busy flag as the exports, so it cannot be started from here while
    // one of them is running.
    case Action::undoSpreadsheet:
        exportTo(m_exports.undoLastSpreadsheetExportOperation());
        return;
    case Action::notionPage:
        if (const std::optional<ExportFacade::Operation> operation = m_exports.notionExport())
            exportTo(*operation);
        return;
    }
}

void AnswerExportControls::copyWholeDialog()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_exports.dialogClipboardText());
}

// Takes the flag by pointer so that both flags share one path, and refreshes the buttons at once
// so the spinner and the flag cannot drift apart.
void AnswerExportControls::setExporting(bool *flag, bool value)
{
    *flag = value;
    follow();
}

// Runs an operation that reports its end by calling the function it is given; until then the flag
// stays up and further calls return without effect. Google Docs, Notion, undo and the local tables
// share this flag, while the Word export has its own and does not block them.
void AnswerExportControls::exportTo(const std::function<void(std::function<void()>)> &operation)
{
    if (m_exportingElsewhere)
        return;
    setExporting(&m_exportingElsewhere, true);
    // The operation may end after this widget is destroyed; the guarded pointer then turns the
    // callback into a no-op.
    QPointer<AnswerExportControls> self(this);
    operation([self] {
        if (self)
            self->setExporting(&self->m_exportingElsewhere, false);
    });
}

// The flag goes up before the document is built and stays up while the save panel is open, so a
// second Word export cannot start behind the panel.
void AnswerExportControls::exportResponseAsDOCX()
{
    if (m_exportingDOCX)
        return;
    setExporting(&m_exportingDOCX, true);
    QPointer<AnswerExportControls> self(this);
    exportAnswerAsWordFile(m_exports, m_saveLocation, [self] {
        if (self)
            self->setExporting(&self->m_exportingDOCX, false);
    });
}

// Builds the table's bytes first and asks for the place afterwards, so a table that cannot be
// converted is reported without a panel ever opening. The index counts the answer's tables and
// comes from the menu entry.
void AnswerExportControls::exportLocalTable(AnswerExportMenu::Action action, qsizetype index)
{
    if (m_exportingElsewhere)
        return;
    const std::optional<GoogleFileExportTable> table = m_exports.answerTable(index);
    // Returns before the flag is raised, so there is nothing to lower.
    if (!table)
        return;
    setExporting(&m_exportingElsewhere, true);
    const QString title = m_exports.tableFileTitle(index);
    const QString ext = AnswerExportMenu::tableExtension(action);
    QByteArray bytes;
    try {
        // The final branch takes whatever is neither CSV nor JSON as a workbook, which holds
        // because choose passes on only the three table actions.
        if (action == AnswerExportMenu::Action::tableCSV)
            bytes = AnswerTableExport::csv(*table).toUtf8();
        else if (action == AnswerExportMenu::Action::tableJSON)
            bytes = AnswerTableExport::json(*table);
        else
            bytes = AnswerTableExport::xlsx(*table, title);
    } catch (const Error &error) {
        // This way out skips the save callback, so the flag has to be lowered here or the shared
        // exports would stay blocked.
        m_exports.reportFailure(AnswerExportMenu::tableExportFailed(error.userMessage()));
        setExporting(&m_exportingElsewhere, false);
        return;
    }
    // The empty message makes the save panel leave out its extra line of text.
    const ExportSaveRequest request { AnswerExportMenu::tableSaveTitle(), QString(), ext,
        AnswerTableExport::suggestedFilename(title, ext) };
    QPointer<AnswerExportControls> self(this);
    // The bytes travel with the callback, so the file matches the table as it was at the click.
    m_saveLocation(request, [self, bytes](const std::optional<QString> &path) {
        if (!self)
            return;
        // The write returns a reason when it fails and nothing when it succeeds. A cancelled panel
        // skips the write without an error, and all of these cases go on to lower the flag.
        if (path)
            if (const std::optional<QString> failure = ExportFile::writeAtomically(*path, bytes))
                self->m_exports.reportFailure(AnswerExportMenu::tableExportFailed(*failure));
        self->setExporting(&self->m_exportingElsewhere, false);
    });
}

// Reached from the tracker button and from the menu, so an open sheet is left as it is and a
// second one is not stacked on top. The sheet gets the tasks as they are at this moment.
void AnswerExportControls::presentWriteback()
{
    if (m_writebackSheet)
        return;
    m_showWriteback = true;
    auto *sheet = new TaskWritebackSheet(m_exports, m_exports.trackerTasks(), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_writebackSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this] { m_showWriteback = false; });
    sheet->open();
}

// Follows the facade's summary: text opens the sheet, no text closes it.
void AnswerExportControls::followPendingSpreadsheet()
{
    const QString summary = m_exports.pendingSpreadsheetSummary();
    // Closing with accept matters: reject would emit rejected, which the sheet answers by
    // cancelling the export in the facade.
    if (summary.isEmpty()) {
        // Taken by the commit or dropped: nothing left to cancel.
        if (m_spreadsheetSheet)
            m_spreadsheetSheet->accept();
        return;
    }
    if (m_spreadsheetSheet)
        return;
    auto *sheet = new SpreadsheetExportConfirmSheet(m_exports, summary, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_spreadsheetSheet = sheet;
    sheet->open();
}

// MARK: The task write-back sheet

namespace {

// One task: its text, owner and how its filing went, and its own File button.
class TaskRowView final : public QWidget
{
public:
    // Builds the controls for all states at once; show later picks the ones that fit. The check
    // mark and the spinner are not hidden here, so a row needs one call to show before it appears,
    // which the sheet's constructor makes through showTargets.
    TaskRowView(const TasksArtifact::Item &item, int index, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"taskWritebackSheet.task.%1"_s.arg(index));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::m);
        auto *lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto *task = wrappingLabel(item.task, FontToken { Typo::callout.size, QFont::Medium }, Theme::ink);
        // Task text is data, and a label left to guess the format could take angle brackets in it
        // for markup.
        task->setTextFormat(Qt::PlainText);
        lines->addWidget(task);
        auto *owner = new ThemedLabel(TaskWritebackRules::ownerLine(item.owner), Typo::caption, Theme::inkTertiary);
        owner->setTextFormat(Qt::PlainText);
        owner->setObjectName(u"taskWritebackSheet.owner"_s);
        lines->addWidget(owner);
        m_done = wrappingLabel({}, Typo::caption, Theme::speakerYou);
        m_done->setObjectName(u"taskWritebackSheet.done"_s);
        m_failed = wrappingLabel({}, Typo::caption, Theme::danger);
        m_failed->setObjectName(u"taskWritebackSheet.failure"_s);
        for (QLabel *status : { m_done, m_failed }) {
            status->setTextFormat(Qt::PlainText);
            status->hide();
            lines->addWidget(status);
        }
        row->addLayout(lines, 1);
        m_check = new SymbolView(u"checkmark.circle.fill"_s, 16, Theme::speakerYou);
        m_spinner = new ActivitySpinner(spinnerSide, Theme::inkSecondary);
        m_file = new StyledButton(QuietButtonStyle { false }, tr("File"), u"taskWritebackSheet.file"_s);
        // Each button reads just File on screen, so the task is added to the accessible name to
        // tell the rows apart.
        m_file->setAccessibleName(u"File task: "_s + item.task);
        for (QWidget *control :
            { static_cast<QWidget *>(m_check), static_cast<QWidget *>(m_spinner), static_cast<QWidget *>(m_file) })
            row->addWidget(control, 0, Qt::AlignTop);
    }

    StyledButton *fileButton() const { return m_file; }

    // Hides QWidget's own show() for this type. Idle shows the File button, filing shows only the
    // spinner, done shows its text with the check mark, and a failed or unconfirmed filing shows
    // its text with the File button again.
    void show(const TaskFileState &state, bool canFile)
    {
        using Kind = TaskFileState::Kind;
        m_done->setText(state.kind == Kind::done ? state.text : QString());
        m_done->setVisible(state.kind == Kind::done);
        // An unconfirmed filing is presented like a failed one, in the danger colour and with the
        // button back.
        const bool failed = state.kind == Kind::failed || state.kind == Kind::unconfirmed;
        m_failed->setText(failed ? state.text : QString());
        m_failed->setVisible(failed);
        m_check->setVisible(state.kind == Kind::done);
        m_spinner->setVisible(state.kind == Kind::filing);
        m_file->setVisible(state.kind == Kind::idle || failed);
        m_file->setEnabled(canFile);
    }

private:
    ThemedLabel *m_done = nullptr;
    ThemedLabel *m_failed = nullptr;
    SymbolView *m_check = nullptr;
    ActivitySpinner *m_spinner = nullptr;
    StyledButton *m_file = nullptr;
};

} // namespace

// The position in tasks is the key throughout: row 3, state(3) and file(3) all mean the same task,
// so rows must be appended in the order of the list given to the facade.
TaskWritebackSheet::TaskWritebackSheet(ExportFacade &exports, const QList<TasksArtifact::Item> &tasks, QWidget *parent)
    : QDialog(parent)
    , m_facade(exports.makeTaskWriteback(tasks, this))
{
    setObjectName(u"taskWritebackSheet"_s);
    setWindowTitle(tr("Send tasks to a tracker"));
    setFixedSize(sheetWidth, sheetHeight);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);

    auto *header = new QHBoxLayout;
    header->setSpacing(Space::s);
    header->addWidget(new SymbolView(u"arrow.up.forward.app"_s, 18, Theme::ink), 0, Qt::AlignVCenter);
    header->addWidget(new ThemedLabel(tr("Send tasks to a tracker"), Typo::title, Theme::ink), 1);
    auto *done = new StyledButton(QuietButtonStyle { false }, tr("Done"), u"taskWritebackSheet.close"_s);
    header->addWidget(done);
    column->addLayout(header);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);

    // Stays empty until showTargets fills it; it has its own layout so it can be cleared without
    // touching the header or the list.
    m_trackerArea = new QVBoxLayout;
    column->addLayout(m_trackerArea);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(u"taskWritebackSheet.tasks"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Without sideways scrolling the rows are held to the viewport's width, and long tasks wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    // Neither the list nor the viewport paints a background, so the canvas colour drawn by
    // paintEvent shows through between the cards.
    scroll->viewport()->setAutoFillBackground(false);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Space::s);
    for (qsizetype index = 0; index < tasks.size(); ++index) {
        auto *card = new CardModifier(Space::m, Radius::s, Theme::surface, list);
        auto *row = new TaskRowView(tasks.at(index), int(index), card);
        card->setContent(row);
        rows->addWidget(card);
        m_rows.append(row);
        // The index is captured by value, as the loop variable is gone when the button is clicked.
        connect(row->fileButton(), &QAbstractButton::clicked, m_facade,
            [facade = m_facade, index] { facade->file(int(index)); });
    }
    // Takes up the spare height so that a few cards stay together at the top.
    rows->addStretch();
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    // Connected before the search for trackers is queued, so its results find the sheet listening.
    connect(m_facade, &TaskWritebackFacade::stateChanged, this, [this](int index) { showRow(index); });
    connect(m_facade, &TaskWritebackFacade::targetsChanged, this, &TaskWritebackSheet::showTargets);
    // The trackers are asked for once the sheet is on screen; nothing is filed by opening it.
    QMetaObject::invokeMethod(m_facade, &TaskWritebackFacade::findTargets, Qt::QueuedConnection);
    // Gives the sheet a complete first state, the rows included, without waiting for the queued
    // search; a later targetsChanged draws it again.
    showTargets();
}

TaskWritebackSheet::~TaskWritebackSheet() = default;

// The index arrives with a signal, so one outside the list is ignored. The cast is valid because
// the constructor puts only TaskRowView objects into m_rows.
void TaskWritebackSheet::showRow(int index)
{
    if (index >= 0 && index < m_rows.size())
        static_cast<TaskRowView *>(m_rows.at(index))->show(m_facade->state(index), m_facade->canFile());
}

void TaskWritebackSheet::showTargets()
{
    // takeAt hands the item over to the caller, and a layout item does not own its widget, so both
    // are deleted here.
    while (QLayoutItem *item = m_trackerArea->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<TaskWritebackFacade::Target> targets = m_facade->targets();
    if (targets.isEmpty()) {
        auto *none = new QWidget;
        none->setObjectName(u"taskWritebackSheet.noTracker"_s);
        auto *line = new QHBoxLayout(none);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(Space::s);
        line->addWidget(new SymbolView(u"link.badge.plus"_s, 16, Theme::accent), 0, Qt::AlignTop);
        line->addWidget(wrappingLabel(TaskWritebackRules::noTrackerText(), Typo::callout, Theme::inkSecondary), 1);
        m_trackerArea->addWidget(none);
    } else {
        // The tabs carry server ids and not names, so two trackers with the same name remain
        // distinct.
        QList<QVariant> tabs;
        for (const TaskWritebackFacade::Target &target : targets)
            tabs.append(target.id);
        // The strip keeps this function after showTargets returns, so it holds its own copy of the
        // targets. An id that matches none of them is shown as it is.
        const auto name = [targets](const QVariant &tab) {
            for (const TaskWritebackFacade::Target &target : targets)
                if (target.id == tab.toString())
                    return target.name;
            return tab.toString();
        };
        auto *picker = new PillTabStrip(
            tabs, m_facade->selectedServerID().value_or(QString()), name, std::nullopt,
            [](const QVariant &tab) -> QString { return u"taskWritebackSheet.tracker."_s + tab.toString(); },
            tr("Tracker"));
        picker->setObjectName(u"taskWritebackSheet.tracker"_s);
        connect(picker, &PillTabStrip::selectionChanged, m_facade, [facade = m_facade, picker](const QVariant &tab) {
            facade->setSelectedServerID(tab.toString());
            picker->setSelection(tab);
        });
        m_trackerArea->addWidget(picker, 0, Qt::AlignLeft);
    }
    // Whether a task can be filed is asked of the facade per row, so a change of targets has to
    // refresh all of them.
    for (int index = 0; index < m_rows.size(); ++index)
        showRow(index);
}

void TaskWritebackSheet::paintEvent(QPaintEvent *)
{
    // The colour is resolved at each paint, so a new colour scheme takes effect with the next
    // repaint.
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

// MARK: The spreadsheet confirmation

SpreadsheetExportConfirmSheet::SpreadsheetExportConfirmSheet(
    ExportFacade &exports, const QString &summary, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"spreadsheetExportSheet"_s);
    setWindowTitle(tr("Export to Google Sheets"));
    // Only the width is fixed; the height has to stay free for the wrapped summary and for a
    // refusal line that appears later.
    setFixedWidth(sheetWidth);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    auto *head = new QVBoxLayout;
    head->setSpacing(Space::xs);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(Space::s);
    titleRow->addWidget(new SymbolView(u"tablecells"_s, 18, Theme::accentText), 0, Qt::AlignVCenter);
    titleRow->addWidget(new ThemedLabel(tr("Export to Google Sheets"), Typo::title, Theme::ink), 1);
    head->addLayout(titleRow);
    auto *text = wrappingLabel(summary, Typo::callout, Theme::inkSecondary);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(u"google-sheets-export.summary"_s);
    head->addWidget(text);
    head->addWidget(wrappingLabel(tr("Creates a new spreadsheet in your Google Drive. Local CSV, JSON, and Excel "
                                     "exports do not need this confirmation."),
        Typo::caption, Theme::inkTertiary));
    // The store's reason when Create is refused at once: its own error line sits behind the sheet.
    auto *refusal = wrappingLabel({}, Typo::caption, Theme::danger);
    refusal->setObjectName(u"google-sheets-export.error"_s);
    refusal->setTextFormat(Qt::PlainText);
    refusal->hide();
    head->addWidget(refusal);
    column->addLayout(head);
    column->addWidget(new Hairline(false, false));
    auto *footer = new QHBoxLayout;
    footer->setSpacing(Space::s);
    footer->addStretch();
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(u"google-sheets-export.cancel"_s);
    // A push button in a dialog is an auto-default one unless told otherwise, and would take over
    // the Return key when focused; Create is meant to keep it.
    cancel->setAutoDefault(false);
    auto *create = new QPushButton(tr("Create spreadsheet"));
    create->setObjectName(u"google-sheets-export.confirm"_s);
    create->setDefault(true);
    footer->addWidget(cancel);
    footer->addWidget(create);
    column->addLayout(footer);
    // Escape rejects, as Cancel does.
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // The sheet stays until the store takes the proposal.
    connect(create, &QAbstractButton::clicked, this, [this, &exports, refusal] {
        // A refusal comes back as text, is shown on the sheet and leaves it open for another try
        // or Cancel. Without one the line is hidden, and the sheet is closed by
        // followPendingSpreadsheet once the pending summary is empty. The facade is held by
        // reference, so it must outlive the sheet.
        const std::optional<QString> refused = exports.confirmSpreadsheetExport();
        refusal->setText(refused.value_or(QString()));
        refusal->setVisible(refused.has_value());
        adjustSize();
    });
    // Dismissed any other way (Cancel, Escape, the window's close), the proposal is dropped.
    connect(this, &QDialog::rejected, this, [&exports] { exports.cancelSpreadsheetExport(); });
}

SpreadsheetExportConfirmSheet::~SpreadsheetExportConfirmSheet() = default;

void SpreadsheetExportConfirmSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sheet.resolve(this));
}

} // namespace velmora

#include "moc_AnswerExportMenu.cpp"

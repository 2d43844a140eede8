#include "Views/AnswerExportMenu.h"

#include "DesignSystem/ButtonStyles.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Export/AnswerTableExport.h"
#include "Export/ExportFile.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/ExportFacade.h"
#include "Presentation/Presentation.h"
#include "Views/ThemedWidgets.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int trackerSide = 28;
constexpr int shareSide = 28;
constexpr int spinnerSide = 12;
constexpr int menuIconSide = 16;

QIcon menuIcon(const QString &symbol, const QWidget *widget)
{
    return QIcon(Icons::tinted(symbol, menuIconSide, Theme::ink.resolve(widget), widget->devicePixelRatioF()));
}

ThemedLabel *wrappingLabel(const QString &text, const FontToken &font, DynamicColor color)
{
    auto *label = new ThemedLabel(text, font, color);
    label->setWordWrap(true);
    return label;
}

// The sheet's column under its symbol and title, on the sheet's own width.
QVBoxLayout *sheetColumn(QDialog *sheet, int width, const QString &symbol, const QString &title)
{
    sheet->setWindowTitle(title);
    sheet->setFixedWidth(width);
    auto *column = new QVBoxLayout(sheet);
    column->setSpacing(Space::m);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(Space::s);
    titleRow->addWidget(new SymbolView(symbol, 18, Theme::accentText), 0, Qt::AlignVCenter);
    titleRow->addWidget(new ThemedLabel(title, Typo::title, Theme::ink), 1);
    column->addLayout(titleRow);
    return column;
}

} // namespace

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
    if (type.isValid() && !type.isDefault())
        dialog->setMimeTypeFilters({ type.name() });
    dialog->selectFile(request.proposedName);
    // The panel drawn by Qt can carry the message; a desktop portal's has no place for it.
    if (!request.message.isEmpty())
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
            grid->addWidget(wrappingLabel(request.message, Typo::callout, Theme::inkSecondary), grid->rowCount(), 0, 1,
                grid->columnCount());
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

void exportAnswerAsWordFile(ExportFacade &exports, const ExportSaveLocation &ask, std::function<void()> finished)
{
    auto built = exports.buildAnswerWordFile();
    if (const QString *reason = std::get_if<QString>(&built)) {
        exports.reportFailure(AnswerExportMenu::wordExportFailed(*reason));
        if (finished)
            finished();
        return;
    }
    ExportFacade::WordFile file = std::get<ExportFacade::WordFile>(std::move(built));
    const ExportSaveRequest request { AnswerExportMenu::wordSaveTitle(), AnswerExportMenu::wordSaveMessage(), u"docx"_s,
        file.proposedName };
    // The panel answers later, on the main loop; the store's export starts only then.
    ask(request,
        [exports = QPointer<ExportFacade>(&exports), file = std::move(file), finished = std::move(finished)](
            const std::optional<QString> &path) {
            if (exports && path)
                exports->exportAnswerAsWordFile(file, *path);
            if (finished)
                finished();
        });
}

// MARK: The controls

AnswerExportControls::AnswerExportControls(Presentation &presentation, QWidget *parent)
    : AnswerExportControls(presentation.answer(), presentation.exports(), parent)
{ }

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
    connect(m_share, &QAbstractButton::clicked, this, [this] {
        m_menu->popup(m_share->mapToGlobal(QPoint(m_share->width() - m_menu->sizeHint().width(), m_share->height())));
    });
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
    follow();
    followPendingSpreadsheet();
}

AnswerExportControls::~AnswerExportControls()
{
    delete m_writebackSheet;
    delete m_spreadsheetSheet;
}

AnswerExportMenu::Model AnswerExportControls::currentModel() const
{
    AnswerExportMenu::Inputs inputs = m_exports.menuInputs(m_answers.hasAnswerContent(), m_answers.isStreaming());
    inputs.exportingDOCX = m_exportingDOCX;
    inputs.exportingElsewhere = m_exportingElsewhere;
    return AnswerExportMenu::model(inputs);
}

void AnswerExportControls::follow()
{
    const AnswerExportMenu::Model model = currentModel();
    m_tracker->setVisible(model.trackerButtonShown);
    m_share->setVisible(model.menuShown);
    m_share->setEnabled(model.menuEnabled);
    m_share->setSymbol(model.showsSpinner ? QString() : u"square.and.arrow.up"_s);
    m_spinner->setVisible(model.showsSpinner);
    m_spinner->move((shareSide - spinnerSide) / 2, (shareSide - spinnerSide) / 2);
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

void AnswerExportControls::rebuildMenu(const AnswerExportMenu::Model &model)
{
    // An entry may be rebuilt from inside its own triggered signal: its action goes later.
    for (QAction *old : m_menu->actions()) {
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
        connect(action, &QAction::triggered, this, [this, entry] { choose(entry); });
    }
}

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
    case Action::spreadsheet: {
        const QList<GoogleFileExportProposal> proposals = m_exports.spreadsheetProposals();
        if (entry.index < proposals.size())
            m_exports.prepareSpreadsheetExport(proposals.at(entry.index));
        return;
    }
    case Action::tableCSV:
    case Action::tableJSON:
    case Action::tableXLSX:
        exportLocalTable(entry.action, entry.index);
        return;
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

void AnswerExportControls::setExporting(bool *flag, bool value)
{
    *flag = value;
    follow();
}

void AnswerExportControls::exportTo(const std::function<void(std::function<void()>)> &operation)
{
    if (m_exportingElsewhere)
        return;
    setExporting(&m_exportingElsewhere, true);
    QPointer<AnswerExportControls> self(this);
    operation([self] {
        if (self)
            self->setExporting(&self->m_exportingElsewhere, false);
    });
}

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

void AnswerExportControls::exportLocalTable(AnswerExportMenu::Action action, qsizetype index)
{
    if (m_exportingElsewhere)
        return;
    const std::optional<GoogleFileExportTable> table = m_exports.answerTable(index);
    if (!table)
        return;
    setExporting(&m_exportingElsewhere, true);
    const QString title = m_exports.tableFileTitle(index);
    const QString ext = AnswerExportMenu::tableExtension(action);
    QByteArray bytes;
    try {
        if (action == AnswerExportMenu::Action::tableCSV)
            bytes = AnswerTableExport::csv(*table).toUtf8();
        else if (action == AnswerExportMenu::Action::tableJSON)
            bytes = AnswerTableExport::json(*table);
        else
            bytes = AnswerTableExport::xlsx(*table, title);
    } catch (const Error &error) {
        m_exports.reportFailure(AnswerExportMenu::tableExportFailed(error.userMessage()));
        setExporting(&m_exportingElsewhere, false);
        return;
    }
    const ExportSaveRequest request { AnswerExportMenu::tableSaveTitle(), QString(), ext,
        AnswerTableExport::suggestedFilename(title, ext) };
    QPointer<AnswerExportControls> self(this);
    m_saveLocation(request, [self, bytes](const std::optional<QString> &path) {
        if (!self)
            return;
        if (path)
            if (const std::optional<QString> failure = ExportFile::writeAtomically(*path, bytes))
                self->m_exports.reportFailure(AnswerExportMenu::tableExportFailed(*failure));
        self->setExporting(&self->m_exportingElsewhere, false);
    });
}

void AnswerExportControls::presentWriteback()
{
    if (m_writebackSheet)
        return;
    m_showWriteback = true;
    auto *sheet = new TaskWritebackSheet(m_exports, m_exports.trackerTasks(), {}, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_writebackSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this] { m_showWriteback = false; });
    sheet->open();
}

void AnswerExportControls::followPendingSpreadsheet()
{
    const QString summary = m_exports.pendingSpreadsheetSummary();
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

TaskWritebackSheet::TaskWritebackSheet(
    ExportFacade &exports, const QList<TasksArtifact::Item> &tasks, const QStringList &initialTargets, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"taskWritebackSheet"_s);
    QVBoxLayout *column = sheetColumn(this, sheetWidth, u"arrow.up.forward.app"_s, tr("Send tasks to a tracker"));

    // The trackers offered first, then the other connected ones.
    QList<ExportFacade::WritebackTarget> targets;
    const QList<ExportFacade::WritebackTarget> connected = exports.writebackTargets();
    for (const QString &id : initialTargets)
        for (const ExportFacade::WritebackTarget &target : connected)
            if (target.id == id)
                targets.append(target);
    for (const ExportFacade::WritebackTarget &target : connected)
        if (!initialTargets.contains(target.id))
            targets.append(target);

    for (const TasksArtifact::Item &item : tasks) {
        QString line = u"• "_s + item.task;
        if (item.owner)
            line += u" — "_s + *item.owner;
        if (item.due)
            line += u" · "_s + *item.due;
        column->addWidget(wrappingLabel(line, Typo::callout, Theme::inkSecondary));
    }
    auto *status
        = wrappingLabel(targets.isEmpty() ? tr("Connect Linear, Jira, or Asana in Connected apps first.") : QString(),
            Typo::caption, Theme::inkTertiary);
    status->setObjectName(u"taskWritebackSheet.status"_s);
    status->setVisible(!status->text().isEmpty());
    column->addWidget(status);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(Space::s);
    footer->addStretch();
    QList<StyledButton *> creates;
    for (const ExportFacade::WritebackTarget &target : targets) {
        auto *create = new StyledButton(
            QuietButtonStyle { true }, tr("Create in %1").arg(target.name), u"taskWritebackSheet.create"_s);
        create->setEnabled(!tasks.isEmpty());
        creates.append(create);
        footer->addWidget(create);
        connect(create, &QAbstractButton::clicked, this, [this, &exports, tasks, target, creates, status] {
            for (StyledButton *button : creates)
                button->setEnabled(false);
            status->setText(tr("Filing in %1…").arg(target.name));
            status->show();
            QPointer<TaskWritebackSheet> self(this);
            exports.fileTasks(target.id, tasks,
                [self, &exports, target, creates, status](int filed, const std::optional<QString> &failure) {
                    if (failure)
                        exports.reportFailure(*failure);
                    if (!self)
                        return;
                    status->setText(failure ? *failure
                                            : (filed == 1 ? tr("Filed 1 task in %1.").arg(target.name)
                                                          : tr("Filed %1 tasks in %2.").arg(filed).arg(target.name)));
                    // Filed once is enough; after a failure the user may try again.
                    for (StyledButton *button : creates)
                        button->setEnabled(failure.has_value());
                });
        });
    }
    auto *done = new StyledButton(PrimaryButtonStyle {}, tr("Done"), u"taskWritebackSheet.done"_s);
    footer->addWidget(done);
    column->addLayout(footer);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
}

TaskWritebackSheet::~TaskWritebackSheet() = default;

void TaskWritebackSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sheet.resolve(this));
}

// MARK: The spreadsheet confirmation

SpreadsheetExportConfirmSheet::SpreadsheetExportConfirmSheet(
    ExportFacade &exports, const QString &summary, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"spreadsheetExportSheet"_s);
    QVBoxLayout *column = sheetColumn(this, sheetWidth, u"tablecells"_s, tr("Create a spreadsheet"));
    auto *text = wrappingLabel(summary, Typo::callout, Theme::inkSecondary);
    text->setObjectName(u"spreadsheetExportSheet.summary"_s);
    column->addWidget(text);
    column->addWidget(wrappingLabel(tr("It goes to your Google Drive; you can move it to Trash from the share menu."),
        Typo::caption, Theme::inkTertiary));
    auto *footer = new QHBoxLayout;
    footer->setSpacing(Space::s);
    footer->addStretch();
    auto *cancel = new StyledButton(QuietButtonStyle { false }, tr("Cancel"), u"spreadsheetExportSheet.cancel"_s);
    auto *create = new StyledButton(PrimaryButtonStyle {}, tr("Create"), u"spreadsheetExportSheet.create"_s);
    footer->addWidget(cancel);
    footer->addWidget(create);
    column->addLayout(footer);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // The sheet stays until the store takes the proposal: a commit refused at once (no Google
    // grant) leaves it open under the store's reason.
    connect(create, &QAbstractButton::clicked, &exports, &ExportFacade::confirmSpreadsheetExport);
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

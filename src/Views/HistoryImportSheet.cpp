/*
 * Walks the user through importing history in a modal sheet: choose a source, supply files or a
 * key, review the plan, import, and see the result. The coordinator holds the step, the plan and
 * the selection; the sheet sends it the user's actions and draws what it reports. Its changed
 * signal leads, once per event-loop turn, to rebuild(), which either updates the review or the
 * progress in place or replaces the whole content with a newly built step. The review list is
 * filled in batches as it scrolls, so a large export does not create all its rows at once.
 */
#include "Views/HistoryImportSheet.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Presentation/ConversationPickerText.h"
#include "Presentation/HistoryImportSheetText.h"
#include "Views/FilePicking.h"
#include "Views/TextPlainButton.h"
#include "Views/ThemedWidgets.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace velmora {

namespace importsheet {

// The drop box: files dropped on it join the queue; its fill and dashed border follow a drag.
class DropBox final : public QWidget
{
public:
    DropBox(std::function<void(const QList<QUrl> &)> dropped, QWidget *parent)
        : QWidget(parent)
        , m_dropped(std::move(dropped))
    {
        setObjectName(u"history.import.dropZone"_s);
        setAccessibleName(u"Drop zone for exported files"_s);
        setAcceptDrops(true);
    }

    // The symbol is a child of the box and so is made after it. The pointer is borrowed, and until
    // it is set a drag changes only the fill and the border.
    void setSymbol(SymbolView *symbol) { m_symbol = symbol; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::m, Radius::m);
        painter.fillPath(path, (m_targeted ? Theme::accentSoft : Theme::surfaceSunken).resolve(this));
        QPen border((m_targeted ? Theme::accent : Theme::hairline).resolve(this), 1);
        // Dash lengths count in pen widths, so with this 1 px pen the border is 5 px drawn and 4
        // px open.
        border.setDashPattern({ 5, 4 });
        painter.setPen(border);
        painter.drawPath(path);
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // Only drags that carry URLs are taken. Qt sends the later leave and drop events to a
        // widget that accepted the enter event, so an ignored drag cannot leave the highlight on.
        if (!event->mimeData()->hasUrls()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        setTargeted(true);
    }
    void dragLeaveEvent(QDragLeaveEvent *) override { setTargeted(false); }
    void dropEvent(QDropEvent *event) override
    {
        // A drop is not followed by a leave event, so the highlight has to be taken off here.
        setTargeted(false);
        event->acceptProposedAction();
        // Called last, because the callback ends in rebuild(), which hides this box and schedules
        // it for deletion.
        m_dropped(event->mimeData()->urls());
    }

private:
    // The one place that changes the drag state, so the symbol's colour and the painted fill and
    // border cannot drift apart.
    void setTargeted(bool targeted)
    {
        m_targeted = targeted;
        if (m_symbol)
            m_symbol->setColor(targeted ? Theme::accentText : Theme::inkTertiary);
        update();
    }

    std::function<void(const QList<QUrl> &)> m_dropped;
    SymbolView *m_symbol = nullptr;
    bool m_targeted = false;
};

// One source of the catalogue as a card: its symbol and name.
class SourceCard final : public QAbstractButton
{
public:
    SourceCard(const HistoryImportSource &source, const QString &symbol, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"history.import.source."_s + source.id);
        setText(source.name);
        // The card's name and what the source brings are read out together, as the labels inside
        // are only its decoration.
        setAccessibleName(source.name + u". "_s + source.brings);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setMinimumWidth(190);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
        column->setSpacing(Space::xs);
        auto *top = new QHBoxLayout;
        top->setSpacing(Space::xs);
        auto *icon = new SymbolView(symbol, 13, Theme::accentText, 18, this);
        // The card's children let mouse events through, so presses and hovering reach the button
        // itself over its whole area, labels included.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        top->addWidget(icon);
        auto *name = new ThemedLabel(source.name, Typo::bodyStrong, Theme::ink, this);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        name->setElidesAtEnd(true);
        top->addWidget(name, 1);
        column->addLayout(top);
        // What the source brings, in at most two lines that always get their height.
        auto *brings = new ThemedLabel(source.brings, Typo::caption, Theme::inkTertiary, this);
        brings->setAttribute(Qt::WA_TransparentForMouseEvents);
        brings->setWordWrap(true);
        brings->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        // The ignored width keeps a long description from widening the card beyond its grid
        // column; the text wraps into whatever width the column gives.
        brings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        brings->setFixedHeight(2 * brings->fontMetrics().lineSpacing());
        column->addWidget(brings);
        column->addStretch();
        setMinimumHeight(58);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::m, Radius::m);
        painter.fillPath(path, (underMouse() ? Theme::surfaceHover : Theme::surface).resolve(this));
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.drawPath(path);
    }
};

// A queued file: its symbol, its name cut in the middle, and the button that takes it out.
class QueuedFileRow final : public QWidget
{
public:
    QueuedFileRow(const QUrl &url, std::function<void()> remove, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"history.import.file"_s);
        const QString name = HistoryImportSheetText::entryName(url);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::s);
        row->addWidget(new SymbolView(
            HistoryImportSheetText::isFolder(url) ? u"folder"_s : u"doc"_s, 13, Theme::inkTertiary, this));
        m_name = new ThemedLabel(name, Typo::callout, Theme::ink, this);
        m_name->setObjectName(u"history.import.file.name"_s);
        // The tooltip gives the full local path, or the URL when the entry is not a local file, so
        // that two files of the same name can be told apart.
        m_name->setToolTip(url.isLocalFile() ? url.toLocalFile() : url.toDisplayString());
        m_name->setMinimumWidth(40);
        // The text no longer sets the label's minimum or preferred width, so a long name cannot
        // push the remove button out of the row. resizeEvent() then cuts the name to the width the
        // row really has.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_full = name;
        row->addWidget(m_name, 1);
        auto *drop
            = new StyledButton(IconButtonStyle { 18 }, u"Remove "_s + name, u"history.import.file.remove"_s, this);
        drop->setSymbol(u"xmark.circle.fill"_s);
        connect(drop, &QAbstractButton::clicked, this, [remove = std::move(remove)] { remove(); });
        row->addWidget(drop);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Cut anew from m_full each time and not from the shown text, so a row that grows gets
        // back the characters it had lost. The middle is cut because the start of a name and its
        // extension tell the most.
        m_name->setText(m_name->fontMetrics().elidedText(m_full, Qt::ElideMiddle, m_name->width()));
    }

private:
    ThemedLabel *m_name;
    QString m_full;
};

// A review row: the check box, the title and subtitle or a date at its end, and what importing
// it does. Outside text is shown as plain text; the row reports a click and shows the selection
// it is given, which it also carries as its checked state.
class ReviewRow final : public QAbstractButton
{
public:
    // What a row shows. The subtitle also chooses the form: with one, the row is a meeting in two
    // lines with roomier margins; with an empty one, it is a single line, as used for
    // conversations, usually with a date in `trailing`. Empty badge and trailing texts get no
    // label.
    struct Texts
    {
        QString title;
        QString subtitle;
        QString badge;
        DynamicColor badgeColor = Theme::inkSecondary;
        QString trailing;
    };

    ReviewRow(const Texts &texts, bool selected, std::function<void()> toggle, QWidget *parent)
        : QAbstractButton(parent)
    {
        // The row is checkable so that its selection is also visible as button state, for instance
        // to assistive technology. Clicks do not flip that state; see nextCheckState().
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        const bool candidate = !texts.subtitle.isEmpty();
        row->setContentsMargins(Space::xs, candidate ? 4 : 2, Space::xs, candidate ? 4 : 2);
        row->setSpacing(Space::s);
        m_box = new SymbolView(u"square"_s, 14, Theme::inkTertiary, this);
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_box, 0, candidate ? Qt::AlignTop : Qt::AlignVCenter);
        auto *column = new QVBoxLayout;
        column->setSpacing(1);
        auto *line = new QHBoxLayout;
        line->setSpacing(Space::xs);
        auto *name = new ThemedLabel(texts.title, Typo::callout, Theme::ink, this);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Title and subtitle ignore their own text width, so a long one is confined to the row and
        // does not make the list scroll sideways.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(name, 1);
        if (!texts.badge.isEmpty()) {
            auto *tag = new ThemedLabel(texts.badge, Typo::caption, texts.badgeColor, this);
            tag->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(tag);
        }
        column->addLayout(line);
        if (candidate) {
            auto *meta = new ThemedLabel(texts.subtitle, Typo::caption, Theme::inkTertiary, this);
            meta->setAttribute(Qt::WA_TransparentForMouseEvents);
            meta->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            column->addWidget(meta);
            // The badge ends the spoken name, and a missing badge is read as "new": title
            // "Weekly", subtitle "30 min" and no badge give "Weekly. 30 min. new".
            setAccessibleName(
                texts.title + u". "_s + texts.subtitle + u". "_s + (texts.badge.isEmpty() ? u"new"_s : texts.badge));
        } else {
            setAccessibleName(texts.trailing.isEmpty() ? texts.title : texts.title + u", "_s + texts.trailing);
        }
        row->addLayout(column, 1);
        if (!texts.trailing.isEmpty()) {
            auto *date = new ThemedLabel(texts.trailing, Typo::caption, Theme::inkTertiary, this);
            date->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(date);
        }
        // Needs m_box, so it comes after the box is created.
        setSelected(selected);
        connect(this, &QAbstractButton::clicked, this, [toggle = std::move(toggle)] { toggle(); });
    }

    // Shows a selection decided elsewhere. setChecked() does not emit clicked, so applying the
    // coordinator's selection cannot call the row's toggle callback and loop back.
    void setSelected(bool selected)
    {
        setChecked(selected);
        m_box->setSymbol(
            selected ? u"checkmark.square.fill"_s : u"square"_s, selected ? Theme::accentText : Theme::inkTertiary);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // QAbstractButton leaves painting to its subclasses. This one draws nothing itself, as the
    // child labels and the symbol make up the whole row.
    void paintEvent(QPaintEvent *) override { }
    // The selection is the import's: a click only reports, and the row shows what comes back.
    void nextCheckState() override { }

private:
    SymbolView *m_box;
};

// Qt's own file dialog, picking files, folders, or both at once. In its files mode a chosen folder
// is opened instead of returned; here "Open" returns what is chosen once every item exists and one
// is a folder. Double-clicking a folder still opens it.
class FilesAndFoldersDialog final : public QFileDialog
{
public:
    FilesAndFoldersDialog(QWidget *parent, const QString &caption)
        : QFileDialog(parent, caption)
    {
        // Needed for accept() to take effect: a native dialog would apply its own rules for
        // folders. ExistingFiles allows several items at once.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::ExistingFiles);
    }

    // Decides what "Open" does. With notes.txt and the folder exports chosen, everything exists
    // and one item is a folder, so the dialog closes through QDialog::accept(), skipping the step
    // into the folder. With only notes.txt chosen, or with a typed name that does not exist, the
    // call goes to QFileDialog::accept(), which does its usual checks.
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        const bool allExist
            = std::all_of(chosen.cbegin(), chosen.cend(), [](const QString &path) { return QFileInfo::exists(path); });
        const bool anyFolder
            = std::any_of(chosen.cbegin(), chosen.cend(), [](const QString &path) { return QFileInfo(path).isDir(); });
        if (!chosen.isEmpty() && allExist && anyFolder) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace importsheet

// The importing step's bar and lines, children of the step they stand in.
struct HistoryImportSheet::ImportProgress
{
    QProgressBar *bar;
    ThemedLabel *count;
    ThemedLabel *current;
};

// The review's list and what it updates in place: its rows are built as they scroll into view,
// and a change of the selection redraws the rows built so far, never the list.
struct HistoryImportSheet::Review
{
    // A copy of the coordinator's plan. The items below look their entries up in it by index, and
    // shows() compares it with the current plan, so it must stay unchanged while this review
    // exists.
    HistoryImportPlanner::Plan plan;
    ThemedLabel *title = nullptr;
    ThemedLabel *summary = nullptr;
    QScrollArea *scroll = nullptr;
    QWidget *list = nullptr;
    QVBoxLayout *rows = nullptr;
    // This button, the next one and the note stay null until their item is built, and for good
    // when the plan has no such section. Test them before use.
    TextPlainButton *selectMeetings = nullptr;
    TextPlainButton *selectConversations = nullptr;
    ThemedLabel *conversationNote = nullptr;
    StyledButton *start = nullptr;
    // Rows built so far, by id. Entries that have not been scrolled to are missing here, which is
    // why a refresh walks these maps and not the plan.
    QHash<QUuid, importsheet::ReviewRow *> candidateRows;
    QHash<QString, importsheet::ReviewRow *> conversationRows;
    // The list's items in order, each built once; `built` of them are.
    std::vector<std::function<void()>> items;
    // Items before this index have run and the others have not. They have to run in order, because
    // each adds its widgets at the end of the list.
    std::size_t built = 0;

    // Whether the import shows the plan this list was built for.
    bool shows(const HistoryImportPlanner::Plan &other) const
    {
        // Equal means the same ids in the same order; other fields are not compared. Lists [a, b]
        // and [b, a] count as different, since rows are placed by position, and lead to a new
        // review.
        const auto sameIDs = [](const auto &a, const auto &b, const auto &idOf) {
            return a.size() == b.size()
                && std::equal(
                    a.cbegin(), a.cend(), b.cbegin(), [&](const auto &x, const auto &y) { return idOf(x) == idOf(y); });
        };
        return sameIDs(plan.candidates, other.candidates, [](const HistoryImportCandidate &c) { return c.id; })
            && sameIDs(
                plan.conversations, other.conversations, [](const AIDialogImport::Conversation &c) { return c.id; })
            && sameIDs(plan.skipped, other.skipped, [](const HistoryImportPlanner::SkippedFile &f) { return f.id; });
    }
};

// Placed after ImportProgress and Review are defined, because destroying the pointers that own
// them needs the complete types.
HistoryImportSheet::~HistoryImportSheet() = default;

namespace {

// Items built at a time as the list scrolls.
constexpr std::size_t reviewItemsAtATime = 40;

} // namespace

HistoryImportSheet::HistoryImportSheet(HistoryImportCoordinator &coordinator, QWidget *parent)
    : QDialog(parent)
    , m_coordinator(coordinator)
{
    setObjectName(u"history.import.sheet"_s);
    setWindowTitle(u"Bring your history"_s);
    setWindowModality(Qt::WindowModal);
    // Closing only hides the sheet. Its lifetime belongs to the presenter, which would otherwise
    // be left with a pointer to a deleted dialog.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(680, 560);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    m_column->setSpacing(Space::l);
    // Any number of changes in one turn of the event loop redraw the sheet once.
    connect(&m_coordinator, &HistoryImportCoordinator::changed, this, [this] {
        if (m_rebuildPending)
            return;
        // Stays set until rebuild() runs, so further signals in this turn return above: ten
        // changes in a row start one timer.
        m_rebuildPending = true;
        // The presenter may drop the import before this sheet, which it deletes later.
        QTimer::singleShot(0, this, [this, alive = QPointer<HistoryImportCoordinator>(&m_coordinator)] {
            if (alive)
                rebuild();
        });
    });
    rebuild();
}

// The Cancel button, the Escape key and closing the window all arrive here, and the step decides
// the rest. While importing, the run is cancelled but the sheet stays open, because
// QDialog::reject() is not reached. In the files and review steps the coordinator is cancelled and
// the sheet closes. In the source and done steps there is nothing to cancel, so it simply closes.
void HistoryImportSheet::reject()
{
    using Step = HistoryImportCoordinator::Step;
    switch (m_coordinator.step()) {
    case Step::importing:
        // The run stops before its next meeting and the done step says so; the sheet stays.
        m_coordinator.cancel();
        return;
    case Step::files:
    case Step::review:
        m_coordinator.cancel();
        break;
    case Step::source:
    case Step::done:
        break;
    }
    QDialog::reject();
}

void HistoryImportSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sheet.resolve(this));
}

// Shared by the drop box and the file picker. The direct rebuild() shows the new queue at once and
// does not wait for the next turn.
void HistoryImportSheet::addFiles(const QList<QUrl> &urls)
{
    m_coordinator.add(urls);
    rebuild();
}

// Brings the sheet in line with the coordinator. It first tries the two updates in place: the
// review when it still shows the same plan, and the progress lines during the import. Otherwise it
// discards the content and builds the current step with its header. Both shortcuts keep what the
// user sees steady, such as the scroll position of the review.
void HistoryImportSheet::rebuild()
{
    // Cleared before the early returns below; otherwise an update in place would leave the flag
    // set and no later change could schedule a redraw.
    m_rebuildPending = false;
    using Step = HistoryImportCoordinator::Step;
    // A change of the selection keeps the review's list, its rows and its place.
    if (m_review && m_coordinator.step() == Step::review && m_coordinator.plan()
        && m_review->shows(*m_coordinator.plan())) {
        refreshReview();
        return;
    }
    // Each meeting written moves the importing step's bar and lines, nothing more.
    if (m_importProgress && m_coordinator.step() == Step::importing) {
        showImportProgress();
        return;
    }
    // These three lead to widgets inside the old content, so they are emptied before it goes.
    // Handlers that may still run afterwards test them: growReview() checks m_review, and the key
    // field checks m_fetch.
    m_review.reset();
    m_fetch = nullptr;
    m_importProgress.reset();
    // Rebuilt whole on each change of step or plan: the other steps hold a handful of controls.
    if (m_content) {
        // Hidden now and deleted later, because rebuild() is often called from the click of a
        // button inside this very content, and deleting it here would destroy the sender in the
        // middle of its signal. Hiding also keeps the old and the new step from showing together
        // and stops the old button's Return shortcut from competing with the new one.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(Space::l);
    const Step step = m_coordinator.step();

    auto *header = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ThemedLabel(HistoryImportSheetText::title(m_coordinator), Typo::headline, Theme::ink, m_content);
    title->setObjectName(u"history.import.title"_s);
    texts->addWidget(title);
    auto *subtitle = new ThemedLabel(
        HistoryImportSheetText::subtitle(step, m_coordinator.source()), Typo::caption, Theme::inkTertiary, m_content);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    header->addLayout(texts, 1);
    // Going back is offered only before anything is imported and only where there is an earlier
    // step.
    if (step == Step::files || step == Step::review) {
        auto *back = new StyledButton(QuietButtonStyle { false }, u"Back"_s, u"history.import.back"_s, m_content);
        connect(back, &QAbstractButton::clicked, this, [this] {
            m_coordinator.backToSources();
            rebuild();
        });
        header->addWidget(back, 0, Qt::AlignTop);
    }
    if (step == Step::done) {
        auto *done = new StyledButton(QuietButtonStyle { true }, u"Done"_s, u"history.import.done"_s, m_content);
        // In each step that has a main button, that button takes the Return key: here Done,
        // elsewhere the ones that read, fetch or start.
        done->setShortcut(QKeySequence(Qt::Key_Return));
        connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
        header->addWidget(done, 0, Qt::AlignTop);
    } else {
        // The object name differs because the button does: during the import it stops the run and
        // leaves the sheet open, in the other steps it closes the sheet.
        auto *cancel = new StyledButton(QuietButtonStyle { false }, u"Cancel"_s,
            step == Step::importing ? u"history.import.cancel"_s : u"history.import.cancelSheet"_s, m_content);
        connect(cancel, &QAbstractButton::clicked, this, &HistoryImportSheet::reject);
        header->addWidget(cancel, 0, Qt::AlignTop);
    }
    content->addLayout(header);
    switch (step) {
    case Step::source:
        content->addWidget(buildSources(), 1);
        break;
    case Step::files:
        content->addWidget(buildFiles(), 1);
        break;
    case Step::review:
        // The review gets the title label as well, since the title can change with the selection
        // and refreshReview() updates it without a rebuild.
        content->addWidget(buildReview(title), 1);
        break;
    case Step::importing:
        content->addWidget(buildImporting(), 1);
        break;
    case Step::done:
        content->addWidget(buildDone(), 1);
        break;
    }
    m_column->addWidget(m_content);
}

// Adds the next batch of rows when less than two view heights of list remain below the visible
// part. With a view of 300 px the reach is 600: at maximum 2000 and value 1500 only 500 remain and
// a batch is built, while at value 1000 nothing happens. A view without height counts as 1 px, so
// an empty range still lets the first batch through. It runs from the scroll bar's signals and
// from its own timer, and returns quietly when no review is open.
void HistoryImportSheet::growReview()
{
    if (!m_review)
        return;
    Review &review = *m_review;
    const QScrollBar *bar = review.scroll->verticalScrollBar();
    // Built on until two screens lie beyond the view, or nothing is left.
    const int reach = std::max(review.scroll->viewport()->height(), 1) * 2;
    if (review.built >= review.items.size() || bar->maximum() - bar->value() >= reach)
        return;
    // The last batch may be short: with 95 items and 80 built it ends at 95, not at 120.
    const std::size_t end = std::min(review.items.size(), review.built + reviewItemsAtATime);
    for (; review.built < end; ++review.built)
        review.items[review.built]();
    // The range changes once the new rows are laid out, which asks again; a list still shorter
    // than its view has no range to change, so it asks on the next turn.
    if (review.scroll->isVisible() && bar->maximum() == 0)
        QTimer::singleShot(0, this, [this, scroll = QPointer<QScrollArea>(review.scroll)] {
            // The review may have been replaced before the timer fires. The guarded pointer covers
            // a scroll area already deleted, and the comparison covers one that still exists but
            // belongs to an older review.
            if (scroll && m_review && m_review->scroll == scroll)
                growReview();
        });
}

// Copies the coordinator's current selection onto the title, the summary, the section buttons, the
// rows built so far and the start button. m_review must be set. Rows not built yet need nothing
// here, because they read the selection when they are created.
void HistoryImportSheet::refreshReview()
{
    Review &review = *m_review;
    review.title->setText(HistoryImportSheetText::title(m_coordinator));
    review.summary->setText(HistoryImportSheetText::reviewSummary(
        review.plan, m_coordinator.dispositions(), m_coordinator.replacingCandidateIDs()));
    const QSet<QUuid> &meetings = m_coordinator.selectedCandidateIDs();
    const QSet<QString> &conversations = m_coordinator.selectedConversationIDs();
    if (review.selectMeetings)
        review.selectMeetings->setLabel(
            HistoryImportSheetText::meetingsSelectTitle(meetings.size(), review.plan.candidates.size()));
    if (review.selectConversations)
        review.selectConversations->setLabel(HistoryImportSheetText::conversationsSelectTitle(conversations.size()));
    if (review.conversationNote)
        review.conversationNote->setText(
            HistoryImportSheetText::conversationNote(conversations.size(), review.plan.conversations.size()));
    for (auto row = review.candidateRows.cbegin(); row != review.candidateRows.cend(); ++row)
        row.value()->setSelected(meetings.contains(row.key()));
    for (auto row = review.conversationRows.cbegin(); row != review.conversationRows.cend(); ++row)
        row.value()->setSelected(conversations.contains(row.key()));
    const qsizetype meetingCount = m_coordinator.selectedCandidates().size();
    const qsizetype conversationCount = m_coordinator.selectedConversations().size();
    review.start->setText(HistoryImportSheetText::importButtonTitle(meetingCount, conversationCount));
    // Either kind is enough: no meetings and three conversations enable the button, and with
    // nothing selected it is disabled.
    review.start->setEnabled(meetingCount + conversationCount > 0);
}

// Sets up the review step and queues its list as small functions in review.items, one for each
// section header, row or closing line. The first batch runs here and the rest through
// growReview(). The functions are owned by the Review they fill and reach it through m_review, so
// m_review has to be set before any of them runs. The plan is copied first, as the number of items
// and their indexes come from that copy.
QWidget *HistoryImportSheet::buildReview(ThemedLabel *title)
{
    m_review = std::make_unique<Review>();
    Review &review = *m_review;
    review.title = title;
    // Without a plan an empty one is shown: no sections are queued, and the step consists of the
    // summary, an empty list and the start button.
    review.plan = m_coordinator.plan().value_or(HistoryImportPlanner::Plan {});
    const HistoryImportPlanner::Plan &plan = review.plan;
    auto *step = new QWidget(m_content);
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);

    review.summary = new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary, step);
    review.summary->setObjectName(u"history.import.review-summary"_s);
    review.summary->setWordWrap(true);
    column->addWidget(review.summary);

    review.scroll = new QScrollArea(step);
    review.scroll->setObjectName(u"history.import.review"_s);
    review.scroll->setFrameShape(QFrame::NoFrame);
    review.scroll->setWidgetResizable(true);
    review.list = new QWidget;
    review.rows = new QVBoxLayout(review.list);
    review.rows->setContentsMargins(0, 0, 0, 0);
    review.rows->setSpacing(Space::xxs);
    // Keeps a short list at the top of the view. It has to be the first thing in the layout, since
    // place() inserts before the last entry and takes that to be this stretch.
    review.rows->addStretch();
    QWidget *list = review.list;
    // Each item goes in before the closing stretch.
    const auto place = [this](auto *item) {
        // Fetched through m_review on each call and not captured as a reference, because copies of
        // this function are stored in items that run long after buildReview() has returned.
        // Layouts and widgets need different insert calls, and the type of the argument picks one
        // at compile time.
        QVBoxLayout *rows = m_review->rows;
        if constexpr (std::is_base_of_v<QLayout, std::remove_pointer_t<decltype(item)>>)
            rows->insertLayout(rows->count() - 1, item);
        else
            rows->insertWidget(rows->count() - 1, item);
    };
    // Makes a section's heading with its select-all-or-none button. `toggleAll` is the coordinator
    // method the button runs. The new button is also written to the Review member passed by
    // reference, where refreshReview() finds it to set its label.
    const auto sectionHeader = [this, list](const QString &title, const QString &name,
                                   void (HistoryImportCoordinator::*toggleAll)(), TextPlainButton *&button) {
        auto *header = new QHBoxLayout;
        header->addWidget(new SectionLabel(title, list));
        header->addStretch();
        button = new TextPlainButton(QString(), Typo::caption, Theme::accentText, name, list);
        connect(button, &QAbstractButton::clicked, this, [this, toggleAll] { (m_coordinator.*toggleAll)(); });
        header->addWidget(button);
        return header;
    };
    std::vector<std::function<void()>> &items = review.items;
    if (!plan.candidates.isEmpty()) {
        items.emplace_back([=, this] {
            place(sectionHeader(u"Meetings"_s, u"history.import.select-meetings"_s,
                &HistoryImportCoordinator::selectAllCandidatesOrNone, m_review->selectMeetings));
        });
        for (qsizetype index = 0; index < plan.candidates.size(); ++index)
            items.emplace_back([=, this] {
                // Looked up when the item runs. The queued function holds an index and no copy of
                // the candidate, which keeps a plan with many meetings cheap to queue.
                const HistoryImportCandidate &candidate = m_review->plan.candidates.at(index);
                const QUuid id = candidate.id;
                // A candidate without a recorded disposition is treated as new.
                const HistoryImportDisposition disposition
                    = m_coordinator.dispositions().value(id, HistoryImportDisposition::makeNew());
                // Meetings imported before get the paler badge colour, so they stand back behind
                // the others.
                const bool before
                    = std::holds_alternative<HistoryImportDisposition::AlreadyImported>(disposition.value);
                auto *row = new importsheet::ReviewRow(
                    { candidate.displayTitle(), HistoryImportSheetText::candidateSubtitle(candidate),
                        HistoryImportSheetText::badge(disposition), before ? Theme::inkTertiary : Theme::inkSecondary,
                        QString() },
                    m_coordinator.selectedCandidateIDs().contains(id),
                    [this, id] {
                        // Asks for the opposite of the selection at the moment of the click, not
                        // of the one the row was built with. The row's mark is then set by
                        // refreshReview().
                        m_coordinator.setCandidateSelected(id, !m_coordinator.selectedCandidateIDs().contains(id));
                    },
                    list);
                m_review->candidateRows.insert(id, row);
                place(row);
            });
    }
    if (!plan.conversations.isEmpty()) {
        items.emplace_back([=, this] {
            // The gap goes in before the heading and, like all entries, ahead of the closing
            // stretch.
            m_review->rows->insertSpacing(m_review->rows->count() - 1, Space::s);
            place(sectionHeader(u"Conversations → chat archive"_s, u"history.import.select-conversations"_s,
                &HistoryImportCoordinator::selectAllConversationsOrNone, m_review->selectConversations));
            auto *note = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary, list);
            note->setObjectName(u"history.import.conversation-note"_s);
            note->setWordWrap(true);
            m_review->conversationNote = note;
            place(note);
        });
        // A chat export may hold thousands: the first ones get rows, the rest one line.
        const qsizetype shown = std::min(plan.conversations.size(), HistoryImportSheetText::conversationRows);
        // The cap limits the rows and not the import: refreshReview() still counts against all
        // conversations of the plan.
        for (qsizetype index = 0; index < shown; ++index)
            items.emplace_back([=, this] {
                const AIDialogImport::Conversation &conversation = m_review->plan.conversations.at(index);
                const QString id = conversation.id;
                // The empty subtitle selects the compact one-line form. A conversation without an
                // update time has no date at its end.
                auto *row = new importsheet::ReviewRow(
                    { HistoryImportSheetText::conversationTitle(conversation), QString(), QString(),
                        Theme::inkSecondary,
                        conversation.updated ? ConversationPickerText::abbreviatedDate(*conversation.updated)
                                             : QString() },
                    m_coordinator.selectedConversationIDs().contains(id),
                    [this, id] {
                        m_coordinator.setConversationSelected(
                            id, !m_coordinator.selectedConversationIDs().contains(id));
                    },
                    list);
                m_review->conversationRows.insert(id, row);
                place(row);
            });
        // The line is asked for with the full number of conversations, and no item is queued when
        // it comes back empty.
        if (const QString more = HistoryImportSheetText::moreConversationsLine(plan.conversations.size());
            !more.isEmpty())
            items.emplace_back([=] {
                auto *line = new ThemedLabel(more, Typo::caption, Theme::inkTertiary, list);
                line->setObjectName(u"history.import.more-conversations"_s);
                place(line);
            });
    }
    if (!plan.skipped.isEmpty())
        items.emplace_back([=, this] {
            m_review->rows->insertSpacing(m_review->rows->count() - 1, Space::s);
            place(buildSkipped(m_review->plan.skipped, list));
        });
    review.scroll->setWidget(list);
    // Follows setWidget(), which switches the filling on; set earlier, it would be undone.
    list->setAutoFillBackground(false);
    review.scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(review.scroll, 1);
    QScrollBar *bar = review.scroll->verticalScrollBar();
    // Both signals of the scroll bar lead here: scrolling changes the value, and newly laid out
    // rows change the range. The replaced list lives on until its deferred deletion and its bar
    // may still signal, so the bar is compared with the current review's before anything is built.
    const auto grow = [this, bar] {
        if (m_review && m_review->scroll->verticalScrollBar() == bar)
            growReview();
    };
    connect(bar, &QScrollBar::valueChanged, this, grow);
    connect(bar, &QScrollBar::rangeChanged, this, grow);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    review.start = new StyledButton(QuietButtonStyle { true }, QString(), u"history.import.start"_s, step);
    review.start->setShortcut(QKeySequence(Qt::Key_Return));
    connect(review.start, &QAbstractButton::clicked, this,
        [this] { m_coordinator.start(QDateTime::currentDateTimeUtc()); });
    bottom->addWidget(review.start);
    column->addLayout(bottom);
    // The first screens at once; the rest as the list scrolls.
    for (; review.built < std::min(review.items.size(), reviewItemsAtATime); ++review.built)
        review.items[review.built]();
    // Fills in the texts left empty above, such as the summary and the start button's title, now
    // that the first rows exist.
    refreshReview();
    return step;
}

QWidget *HistoryImportSheet::buildImporting()
{
    auto *step = new QWidget(m_content);
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, Space::xl, 0, 0);
    column->setSpacing(Space::s);
    auto *bar = new QProgressBar(step);
    bar->setObjectName(u"history.import.progress"_s);
    bar->setTextVisible(false);
    column->addWidget(bar);
    auto *count = new ThemedLabel(QString(), Typo::callout, Theme::ink, step);
    count->setObjectName(u"history.import.progress-count"_s);
    column->addWidget(count);
    auto *current = new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary, step);
    // A long meeting title is kept from setting the width of the step, which would otherwise shift
    // as titles come and go.
    current->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(current);
    column->addStretch();
    // Must be set before showImportProgress(), which uses it unchecked. As long as it exists and
    // the step is importing, rebuild() only moves the bar and the lines.
    m_importProgress = std::make_unique<ImportProgress>(ImportProgress { bar, count, current });
    showImportProgress();
    return step;
}

void HistoryImportSheet::showImportProgress()
{
    const HistoryImportCoordinator::Progress &progress = m_coordinator.progress();
    m_importProgress->count->setText(HistoryImportSheetText::progressLine(progress.done, progress.total));
    m_importProgress->current->setText(progress.currentTitle);
    // A range from 0 to 0 would turn the bar into a busy indicator, so a total of 0 becomes a
    // range of 0 to 1 and shows an empty bar. The range is set before the value, because
    // QProgressBar ignores a value outside its range: on the way from a total of 1 to one of 10, a
    // value of 3 would be lost.
    m_importProgress->bar->setRange(0, std::max(progress.total, 1));
    m_importProgress->bar->setValue(progress.done);
}

// Shows how the import ended. The outcome is optional and its lines are skipped without one, while
// the error line and the button for another import do not depend on it.
QWidget *HistoryImportSheet::buildDone()
{
    auto *step = new QWidget(m_content);
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, Space::xl, 0, 0);
    column->setSpacing(Space::m);
    const std::optional<HistoryImportCoordinator::Outcome> &outcome = m_coordinator.outcome();
    if (outcome) {
        // After an undo, the lines about stopping, failures and skipped files are left out, since
        // they describe an import that no longer stands.
        const bool undone = outcome->batch.undoneAt.has_value();
        auto *summary = new ThemedLabel(undone ? u"Undone. History is as it was before this import."_s
                                               : HistoryImportSheetText::summaryLine(*outcome),
            undone ? Typo::body : Typo::callout, Theme::ink, step);
        summary->setObjectName(u"history.import.summary"_s);
        summary->setWordWrap(true);
        column->addWidget(summary);
        if (!undone && outcome->cancelled) {
            auto *stopped
                = new ThemedLabel(u"Stopped before the end. What was imported is in History; Undo removes it."_s,
                    Typo::caption, Theme::inkSecondary, step);
            stopped->setWordWrap(true);
            column->addWidget(stopped);
        }
        if (!undone && outcome->failed > 0) {
            auto *failed = new ThemedLabel(
                QString::number(outcome->failed) + u" could not be saved — the files are unchanged, try those again."_s,
                Typo::caption, Theme::danger, step);
            failed->setWordWrap(true);
            column->addWidget(failed);
        }
        if (const std::optional<HistoryImportPlanner::Plan> &plan = m_coordinator.plan();
            !undone && plan && !plan->skipped.isEmpty())
            column->addWidget(buildSkipped(plan->skipped, step));
    }
    // Stands outside the outcome block, so that an error is shown even when there is no outcome at
    // all.
    if (const std::optional<QString> &error = m_coordinator.error()) {
        auto *line = new ThemedLabel(*error, Typo::caption, Theme::danger, step);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    auto *actions = new QHBoxLayout;
    actions->setSpacing(Space::s);
    if (outcome && HistoryImportSheetText::offersUndo(*outcome)) {
        auto *undo
            = new StyledButton(QuietButtonStyle { false }, u"Undo this import"_s, u"history.import.undo"_s, step);
        // Undo and the button for another import do not rebuild the sheet themselves; redrawing is
        // left to the coordinator's changed signal, connected in the constructor.
        connect(undo, &QAbstractButton::clicked, this, [this] { m_coordinator.undo(); });
        actions->addWidget(undo);
    }
    auto *again
        = new StyledButton(QuietButtonStyle { false }, u"Import from another tool"_s, u"history.import.again"_s, step);
    connect(again, &QAbstractButton::clicked, this, [this] { m_coordinator.reset(); });
    actions->addWidget(again);
    actions->addStretch();
    if (outcome && HistoryImportSheetText::offersHistory(*outcome)) {
        auto *open
            = new StyledButton(QuietButtonStyle { true }, u"Open History"_s, u"history.import.open-history"_s, step);
        connect(open, &QAbstractButton::clicked, this, [this] {
            // The request goes out before the sheet closes, so a directly connected receiver runs
            // while the sheet is still open.
            Q_EMIT historyRequested();
            accept();
        });
        actions->addWidget(open);
    }
    column->addLayout(actions);
    column->addStretch();
    return step;
}

// Builds the collapsible list of files left out, used by both the review and the done step.
// Whether it is open is kept in m_showSkipped and not in the widget, so the choice survives a
// rebuild and carries over from one step to the next.
QWidget *HistoryImportSheet::buildSkipped(const QList<HistoryImportPlanner::SkippedFile> &skipped, QWidget *parent)
{
    auto *group = new QWidget(parent);
    group->setObjectName(u"history.import.skipped"_s);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xxs);
    auto *toggle = new QToolButton(group);
    toggle->setObjectName(u"history.import.skipped.toggle"_s);
    toggle->setText(HistoryImportSheetText::skippedLabel(skipped.size()));
    toggle->setCheckable(true);
    toggle->setChecked(m_showSkipped);
    toggle->setArrowType(m_showSkipped ? Qt::DownArrow : Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setAutoRaise(true);
    toggle->setFont(Typo::font(Typo::caption));
    toggle->setCursor(Qt::PointingHandCursor);
    column->addWidget(toggle, 0, Qt::AlignLeft);
    auto *list = new QWidget(group);
    list->setObjectName(u"history.import.skipped.list"_s);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(Space::m, 0, 0, 0);
    rows->setSpacing(Space::xxs);
    // mid() simply returns the whole list when it is shorter than the limit. The label above and
    // the closing line are given the full count.
    for (const HistoryImportPlanner::SkippedFile &file : skipped.mid(0, HistoryImportSheetText::skippedRows)) {
        auto *row = new QHBoxLayout;
        row->setSpacing(Space::s);
        auto *name = new ThemedLabel(file.name, Typo::caption, Theme::ink, list);
        name->setFixedWidth(220);
        // Cut to the same 220 px as the fixed width above, so the reasons line up in a column;
        // change both together. The tooltip keeps the whole name.
        name->setText(name->fontMetrics().elidedText(file.name, Qt::ElideMiddle, 220));
        name->setToolTip(file.name);
        row->addWidget(name, 0, Qt::AlignTop);
        auto *reason = new ThemedLabel(file.reason, Typo::caption, Theme::inkTertiary, list);
        reason->setWordWrap(true);
        row->addWidget(reason, 1);
        rows->addLayout(row);
    }
    if (const QString more = HistoryImportSheetText::moreSkippedLine(skipped.size()); !more.isEmpty())
        rows->addWidget(new ThemedLabel(more, Typo::caption, Theme::inkTertiary, list));
    list->setVisible(m_showSkipped);
    column->addWidget(list);
    // Opening and closing only shows or hides the list built here; neither the coordinator nor
    // rebuild() takes part.
    connect(toggle, &QToolButton::toggled, this, [this, toggle, list](bool open) {
        m_showSkipped = open;
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        list->setVisible(open);
    });
    return group;
}

// Lists the sources as cards, group by group, in a page that scrolls vertically. A click hands the
// source to the coordinator and rebuilds at once.
QWidget *HistoryImportSheet::buildSources()
{
    auto *scroll = new QScrollArea(m_content);
    scroll->setObjectName(u"history.import.sources"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *grid = new QWidget;
    auto *column = new QVBoxLayout(grid);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    for (const HistoryImportSheetText::SourceGroup &group : HistoryImportSheetText::sourceGroups()) {
        if (group.sources.isEmpty())
            continue;
        column->addWidget(new SectionLabel(group.title, grid));
        auto *cards = new QGridLayout;
        cards->setSpacing(Space::s);
        // Three cards of at least 190 points fit the sheet's width.
        constexpr int perRow = 3;
        for (qsizetype at = 0; at < group.sources.size(); ++at) {
            const HistoryImportSource &source = group.sources.at(at);
            auto *card = new importsheet::SourceCard(source, source.symbol, grid);
            // The source is copied into the handler, because the groups it comes from are gone
            // when this method has returned.
            connect(card, &QAbstractButton::clicked, this, [this, source] {
                m_coordinator.choose(source);
                rebuild();
            });
            // Fills row by row: with three to a row, the card at index 4 goes to row 1, column 1.
            cards->addWidget(card, int(at / perRow), int(at % perRow));
        }
        // All three columns get an equal share even when a group has fewer cards, so a lone card
        // is as wide as those in the full rows of other groups.
        for (int at = 0; at < perRow; ++at)
            cards->setColumnStretch(at, 1);
        column->addLayout(cards);
        column->addSpacing(Space::xs);
    }
    column->addStretch();
    scroll->setWidget(grid);
    grid->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// The right-hand side of the files step for sources read with an API key. It takes the place of
// the drop box and the file queue, and its button fetches from the service and not from files.
QWidget *HistoryImportSheet::buildKeyEntry(const HistoryImportSource &source, QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    column->addWidget(new SectionLabel(u"API key"_s, block));
    auto *field = new QLineEdit(m_coordinator.apiKey(), block);
    field->setObjectName(u"history.import.api-key"_s);
    field->setPlaceholderText(u"Paste the key"_s);
    field->setEchoMode(QLineEdit::Password);
    // The sheet is not rebuilt while the key is typed: the field keeps its focus and cursor.
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Blocks the signals of the coordinator and not those of the field. A changed signal would
        // lead to rebuild(), which throws this field away in the middle of typing.
        const QSignalBlocker quiet(&m_coordinator);
        m_coordinator.setAPIKey(text);
        // With the signals blocked, nothing else brings the button up to date after a keystroke.
        // m_fetch is null while the block is being rebuilt.
        if (m_fetch)
            m_fetch->setEnabled(m_coordinator.canBuildPlan() && !m_coordinator.isPlanning());
    });
    column->addWidget(field);
    if (source.keyHelp) {
        auto *help = new ThemedLabel(*source.keyHelp, Typo::caption, Theme::inkTertiary, block);
        help->setWordWrap(true);
        column->addWidget(help);
    }
    auto *remember = new QCheckBox(HistoryImportSheetText::rememberKeyLine(), block);
    remember->setObjectName(u"history.import.remember"_s);
    remember->setChecked(m_coordinator.rememberKey());
    connect(remember, &QCheckBox::toggled, this, [this](bool on) { m_coordinator.setRememberKey(on); });
    column->addWidget(remember);
    auto *use = new ThemedLabel(HistoryImportSheetText::keyUseLine(), Typo::caption, Theme::inkTertiary, block);
    use->setWordWrap(true);
    column->addWidget(use);
    if (const std::optional<QString> &error = m_coordinator.error()) {
        auto *line = new ThemedLabel(*error, Typo::caption, Theme::danger, block);
        line->setObjectName(u"history.import.error"_s);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    column->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(Space::s);
    // While a fetch runs, the count fetched so far and a Stop button appear. Stop cancels the
    // coordinator but, unlike the sheet's own Cancel button, does not close the sheet.
    if (m_coordinator.isPlanning()) {
        bottom->addWidget(new ActivitySpinner(14, Theme::inkTertiary, block));
        bottom->addWidget(new ThemedLabel(HistoryImportSheetText::fetchStatus(m_coordinator.fetchedCount(), source),
            Typo::caption, Theme::inkSecondary, block));
        auto *stop = new StyledButton(QuietButtonStyle { false }, u"Stop"_s, u"history.import.stop"_s, block);
        connect(stop, &QAbstractButton::clicked, this, [this] { m_coordinator.cancel(); });
        bottom->addWidget(stop);
    }
    bottom->addStretch();
    // Kept as a member so that the key field's handler can reach it. It is disabled during
    // planning, so a second fetch cannot be started from here while one runs.
    m_fetch = new StyledButton(QuietButtonStyle { true }, u"Fetch meetings"_s, u"history.import.fetch"_s, block);
    m_fetch->setEnabled(m_coordinator.canBuildPlan() && !m_coordinator.isPlanning());
    m_fetch->setShortcut(QKeySequence(Qt::Key_Return));
    connect(m_fetch, &QAbstractButton::clicked, this, [this] { m_coordinator.fetchFromAPI(); });
    bottom->addWidget(m_fetch);
    column->addLayout(bottom);
    return block;
}

// Builds the step in two columns: the export guide on the left and, on the right, either the key
// entry or the drop box with its queue, depending on the kind of source.
QWidget *HistoryImportSheet::buildFiles()
{
    auto *step = new QWidget(m_content);
    const std::optional<HistoryImportSource> &source = m_coordinator.source();
    // The guide and the form both come from the source, so without one the step stays an empty
    // widget.
    if (!source)
        return step;
    auto *columns = new QHBoxLayout(step);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(Space::xl);

    auto *guideColumn = new QWidget(step);
    guideColumn->setFixedWidth(280);
    auto *steps = new QVBoxLayout(guideColumn);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(Space::s);
    auto *heading = new SectionLabel(HistoryImportSheetText::exportHeading(*source), guideColumn);
    heading->setObjectName(u"history.import.guideHeading"_s);
    // A long source name goes on to a second line rather than past the column's edge.
    heading->setWordWrap(true);
    steps->addWidget(heading);
    for (qsizetype at = 0; at < source->steps.size(); ++at) {
        auto *line = new QHBoxLayout;
        line->setSpacing(Space::s);
        // Steps are numbered from 1, while the list counts from 0. The fixed width and right
        // alignment keep the instruction texts in one column.
        auto *number = new ThemedLabel(QString::number(at + 1), Typo::label, Theme::inkTertiary, guideColumn);
        number->setFixedWidth(14);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(number, 0, Qt::AlignTop);
        auto *text = new ThemedLabel(source->steps.at(at), Typo::callout, Theme::ink, guideColumn);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        steps->addLayout(line);
    }
    if (source->limits && !source->limits->isEmpty()) {
        steps->addSpacing(Space::xs);
        auto *limits = new ThemedLabel(*source->limits, Typo::caption, Theme::inkTertiary, guideColumn);
        limits->setWordWrap(true);
        steps->addWidget(limits);
    }
    auto *verified = new ThemedLabel(
        HistoryImportSheetText::verifiedLine(*source), Typo::caption, Theme::inkTertiary, guideColumn);
    verified->setWordWrap(true);
    steps->addWidget(verified);
    steps->addStretch();
    columns->addWidget(guideColumn, 0, Qt::AlignTop);
    if (source->kind == HistoryImportSource::Kind::apiKey) {
        columns->addWidget(buildKeyEntry(*source, step), 1);
        return step;
    }

    auto *right = new QVBoxLayout;
    right->setSpacing(Space::s);
    auto *box = new importsheet::DropBox([this](const QList<QUrl> &urls) { addFiles(urls); }, step);
    auto *inside = new QVBoxLayout(box);
    inside->setContentsMargins(Space::m, Space::xl, Space::m, Space::xl);
    inside->setSpacing(Space::s);
    auto *symbol = new SymbolView(u"tray.and.arrow.down"_s, 22, Theme::inkTertiary, box);
    // The box recolours this symbol during a drag and so has to be told about it; being its child
    // is not enough.
    box->setSymbol(symbol);
    inside->addWidget(symbol, 0, Qt::AlignHCenter);
    const qsizetype queued = m_coordinator.urls().size();
    auto *prompt = new ThemedLabel(HistoryImportSheetText::dropPrompt(queued), Typo::callout, Theme::inkSecondary, box);
    prompt->setObjectName(u"history.import.dropPrompt"_s);
    inside->addWidget(prompt, 0, Qt::AlignHCenter);
    // The emphasised style is used only while nothing is queued. Once files wait, the emphasis is
    // left to the button that reads them.
    auto *choose = new StyledButton(QuietButtonStyle { queued == 0 }, u"Choose…"_s, u"history.import.choose"_s, box);
    connect(choose, &QAbstractButton::clicked, this, &HistoryImportSheet::chooseFiles);
    inside->addWidget(choose, 0, Qt::AlignHCenter);
    inside->addWidget(
        new ThemedLabel(HistoryImportSheetText::extensionsLine(*source), Typo::caption, Theme::inkTertiary, box), 0,
        Qt::AlignHCenter);
    right->addWidget(box);

    if (queued > 0) {
        auto *scroll = new QScrollArea(step);
        scroll->setObjectName(u"history.import.files"_s);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // A long queue scrolls within 120 px and does not push the read button out of the
        // fixed-size sheet.
        scroll->setMaximumHeight(120);
        scroll->viewport()->setAutoFillBackground(false);
        auto *list = new QWidget;
        list->setAutoFillBackground(false);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(Space::xxs);
        for (const QUrl &url : m_coordinator.urls())
            rows->addWidget(new importsheet::QueuedFileRow(
                url,
                [this, url] {
                    // Runs inside the click of a button that rebuild() is about to discard, and
                    // relies on the old content being deleted later and not at once. The URL is
                    // captured by value, since the queue it came from is being changed.
                    m_coordinator.remove(url);
                    rebuild();
                },
                list));
        rows->addStretch();
        scroll->setWidget(list);
        // setWidget() turns the filling on; the rows stand on the sheet's own ground.
        list->setAutoFillBackground(false);
        right->addWidget(scroll);
    }
    if (const std::optional<QString> &error = m_coordinator.error()) {
        auto *line = new ThemedLabel(*error, Typo::caption, Theme::danger, step);
        line->setWordWrap(true);
        right->addWidget(line);
    }
    right->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(Space::s);
    bottom->addStretch();
    if (m_coordinator.isPlanning()) {
        bottom->addWidget(new ActivitySpinner(14, Theme::inkTertiary, step));
        bottom->addWidget(new ThemedLabel(u"Reading…"_s, Typo::caption, Theme::inkSecondary, step));
    }
    auto *read = new StyledButton(QuietButtonStyle { true }, u"Read files"_s, u"history.import.read"_s, step);
    // Enabled only when the coordinator has what it needs and no reading is under way, so one
    // press cannot be followed by a second run.
    read->setEnabled(m_coordinator.canBuildPlan() && !m_coordinator.isPlanning());
    read->setShortcut(QKeySequence(Qt::Key_Return));
    connect(read, &QAbstractButton::clicked, this, [this] { m_coordinator.buildPlan(); });
    bottom->addWidget(read);
    right->addLayout(bottom);
    columns->addLayout(right, 1);
    return step;
}

// Opens the picker without blocking: open() returns at once, and the chosen URLs arrive through
// the callback, which feeds the same addFiles() as a drop. The picker deletes itself when it
// closes, so no pointer to it is kept.
void HistoryImportSheet::chooseFiles()
{
    auto *picker = new importsheet::FilesAndFoldersDialog(this, u"Choose files or folders to import"_s);
    picker->setObjectName(u"history.import.picker"_s);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    // Folders and ZIP archives, the text and document kinds of transcripts and notes, then the
    // subtitle, Markdown and Word files.
    picker->setNameFilters({ u"Folders, archives and transcripts (*.zip *.txt *.text *.json *.pdf *.rtf *.html "
                             u"*.htm *.csv *.srt *.vtt *.md *.markdown *.docx *.doc)"_s });
    // A cancelled picker changes nothing and says nothing.
    onFilesPicked(picker, this, [this](const QList<QUrl> &urls) { addFiles(urls); });
    // Comes last, after the callback is in place and the filters and modality are set.
    picker->open();
}

} // namespace velmora

#include "moc_HistoryImportSheet.cpp"

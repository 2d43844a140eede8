/*
 * Lets the user pick one conversation to attach to the call, from a fresh chat export or from the
 * chat archive. Both dialogs watch a property, the pending choice or the search's rows, and answer
 * a change by calling LazyRowList::reset() with a count and a function that makes one row. The
 * list calls that function page by page as it is scrolled. A click on a row passes the
 * conversation's id to the facade and then accepts the dialog, while Cancel rejects it without
 * touching the facade. The archive search runs only between show and hide, apart from the first
 * listing of whatever rows it already holds.
 */
#include "Views/Context/ConversationPickers.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Presentation/ChatArchiveSearch.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/ConversationPickerText.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype pageSize = 40;
constexpr FontToken titleFont { Typo::callout.size, QFont::Medium };
constexpr FontToken attachFont { Typo::caption.size, QFont::DemiBold };

// A plain row that takes clicks anywhere in it; its labels let the clicks through.
class PickerRow final : public QAbstractButton
{
public:
    PickerRow(const QString &identifier, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(identifier);
        setCursor(Qt::PointingHandCursor);
        // Hover tracking makes Qt repaint the row as the pointer enters and leaves, which the
        // highlight in paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // An idle row draws nothing, so the sheet's color shows through. Keyboard focus gives the
        // same highlight as the pointer, so someone moving with Tab sees which row would be taken.
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(path, Theme::surfaceHover.resolve(this));
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
};

ThemedLabel *oneLine(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setElidesAtEnd(true);
    // Titles and previews come from imported or archived chats, so any markup in them is shown as
    // characters rather than rendered.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void paintSheet(QWidget *sheet)
{
    QPainter painter(sheet);
    painter.fillRect(sheet->rect(), Theme::sheet.resolve(sheet));
}

} // namespace

// --- LazyRowList ---

LazyRowList::LazyRowList(int spacing, QWidget *parent)
    : QWidget(parent)
    , m_scroll(new QScrollArea(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Rows get their own layout, apart from the stretch below them. reset() can then empty m_rows
    // completely while the stretch stays and keeps a short list at the top.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(spacing);
    column->addLayout(m_rows);
    column->addStretch(1);
    m_scroll->setWidget(content);
    // setWidget() fills the content's background; the sheet's shows through instead.
    content->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    // The next page is made once no more than one viewport height is left below. With a maximum of
    // 1000 and a viewport 300 high, that starts at 700. Added rows raise the maximum, so the user
    // has to scroll further before the page after that.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= m_scroll->verticalScrollBar()->maximum() - m_scroll->viewport()->height())
            buildMore();
    });
}

LazyRowList::~LazyRowList() = default;

// The row maker is kept and called again as the user scrolls, so whatever it captures must stay
// valid until the next reset() or the end of the list. Its indexes run from 0 to count - 1, and it
// is not called at all when count is 0.
void LazyRowList::reset(qsizetype count, MakeRow make)
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        // A row may be the one whose click brought this rebuild about: let its click finish.
        if (QWidget *row = item->widget()) {
            // Deletion is deferred, so the old row is still a child of the content for a while.
            // Hiding it keeps it from showing among the new rows, now that no layout places it.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    m_make = std::move(make);
    m_count = count;
    buildMore();
}

// Counts the row widgets in the layout that are not hidden. buildMore() takes the result as the
// index of the next row, so the row maker must return exactly one widget for each index.
qsizetype LazyRowList::builtRows() const
{
    qsizetype built = 0;
    for (int index = 0; index < m_rows->count(); ++index)
        if (QWidget *row = m_rows->itemAt(index)->widget(); row && !row->isHidden())
            ++built;
    return built;
}

void LazyRowList::buildMore()
{
    const qsizetype from = builtRows();
    // With 95 rows and 40 counted, this makes 40 to 79; with 80 counted, 80 to 94; with 95
    // counted, both bounds are equal and nothing is made.
    const qsizetype to = std::min(m_count, from + pageSize);
    QWidget *content = m_scroll->widget();
    for (qsizetype index = from; index < to; ++index)
        m_rows->addWidget(m_make(index, content));
}

// --- AIDialogPicker ---

AIDialogPicker::AIDialogPicker(ContextFacade &context, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_list(new LazyRowList(0, this))
{
    setObjectName(u"aiDialog.picker"_s);
    setWindowTitle(ConversationPickerText::choiceTitle());
    setMinimumSize(460, 380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    header->setSpacing(Space::xs);
    header->addWidget(new ThemedLabel(ConversationPickerText::choiceTitle(), Typo::headline, Theme::ink, this));
    auto *line = new ThemedLabel(ConversationPickerText::choiceLine(), Typo::callout, Theme::inkSecondary, this);
    line->setWordWrap(true);
    header->addWidget(line);
    column->addLayout(header);
    column->addWidget(new Hairline(false, false, this));
    column->addWidget(m_list, 1);
    column->addWidget(new Hairline(false, false, this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    footer->addStretch(1);
    auto *cancel = new StyledButton(QuietButtonStyle { false }, u"Cancel"_s, u"aiDialog.cancel"_s, this);
    footer->addWidget(cancel);
    column->addLayout(footer);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);

    // addNotifier() reports later changes only, so the present choices are listed by the direct
    // call below.
    m_notifiers << context.bindablePendingAIDialogChoice().addNotifier([this] { rebuild(); });
    rebuild();
}

AIDialogPicker::~AIDialogPicker() = default;

void AIDialogPicker::rebuild()
{
    const QList<AIDialogImport::Conversation> pending = m_context.pendingAIDialogChoice();
    // An unchanged list is left alone, which keeps the scroll position and the rows already made.
    // m_shown starts empty, so an empty choice at construction also returns here and the list
    // stays without rows.
    if (pending == m_shown)
        return;
    // Assigned before reset(), because the row maker reads m_shown by index, both now and on later
    // scrolling; the count and the list must belong together.
    m_shown = pending;
    m_list->reset(m_shown.size(), [this](qsizetype index, QWidget *parent) -> QWidget * {
        const AIDialogImport::Conversation conversation = m_shown.at(index);
        // The row and its divider share one holder, since the list counts one widget for each
        // index.
        auto *holder = new QWidget(parent);
        auto *stack = new QVBoxLayout(holder);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto *row = new PickerRow(u"aiDialog.choose"_s, holder);
        const QString title = ConversationPickerText::title(conversation.title);
        row->setAccessibleName(title);
        auto *content = new QHBoxLayout(row);
        content->setContentsMargins(Space::l, Space::s, Space::l, Space::s);
        content->setSpacing(Space::s);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(oneLine(title, titleFont, Theme::ink, row));
        texts->addWidget(
            oneLine(ConversationPickerText::subtitle(conversation), Typo::caption, Theme::inkSecondary, row));
        content->addLayout(texts, 1);
        content->addSpacing(Space::s);
        content->addWidget(oneLine(u"Attach"_s, attachFont, Theme::accent, row), 0, Qt::AlignVCenter);
        // The conversation is captured by value: choosing it may change the pending list and so
        // rebuild these rows while this click is still being handled.
        connect(row, &QAbstractButton::clicked, this, [this, conversation] {
            m_context.chooseAIDialog(conversation.id);
            accept();
        });
        stack->addWidget(row);
        auto *divider = new QHBoxLayout;
        divider->setContentsMargins(Space::l, 0, 0, 0);
        divider->addWidget(new Hairline(false, false, holder));
        stack->addLayout(divider);
        return holder;
    });
}

void AIDialogPicker::paintEvent(QPaintEvent *)
{
    paintSheet(this);
}

// --- ChatArchivePicker ---

ChatArchivePicker::ChatArchivePicker(ContextFacade &context, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_search(context.makeChatArchiveSearch())
    , m_field(new QLineEdit(this))
    , m_pages(new QStackedWidget(this))
    , m_list(new LazyRowList(Space::xxs, m_pages))
    , m_emptyLine(new ThemedLabel(QString(), Typo::callout, Theme::inkSecondary))
    , m_emptyHint(new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary))
{
    setObjectName(u"chat.archive.picker"_s);
    setWindowTitle(u"From your chat archive"_s);
    setFixedSize(520, 440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    column->setSpacing(Space::m);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new ThemedLabel(u"From your chat archive"_s, Typo::headline, Theme::ink, this));
    auto *subtitle
        = new ThemedLabel(ConversationPickerText::archiveSubtitle(), Typo::caption, Theme::inkTertiary, this);
    subtitle->setWordWrap(true);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto *cancel = new StyledButton(QuietButtonStyle { true }, u"Cancel"_s, u"chat.archive.cancel"_s, this);
    header->addWidget(cancel, 0, Qt::AlignTop);
    column->addLayout(header);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);

    m_field->setObjectName(u"chat.archive.search"_s);
    m_field->setPlaceholderText(u"Search titles and text"_s);
    m_field->setAccessibleName(u"Search titles and text"_s);
    m_field->setClearButtonEnabled(false);
    column->addWidget(m_field);

    auto *empty = new QWidget(m_pages);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->setSpacing(Space::xs);
    emptyColumn->addStretch(1);
    m_emptyLine->setParent(empty);
    m_emptyHint->setParent(empty);
    m_emptyHint->setWordWrap(true);
    emptyColumn->addWidget(m_emptyLine);
    emptyColumn->addWidget(m_emptyHint);
    emptyColumn->addStretch(1);
    // The order fixes the page numbers used by showRows(): 0 is the list, 1 the empty state.
    m_pages->addWidget(m_list);
    m_pages->addWidget(empty);
    column->addWidget(m_pages, 1);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &query) { m_search->search(query); });
    m_notifiers << m_search->bindableRows().addNotifier([this] { showRows(); });
    showRows();
}

// When a visible picker is destroyed, QWidget hides it only after this class's part is gone, so
// the hideEvent() here would not run. The search is therefore stopped here too, which means stop()
// can be called twice.
ChatArchivePicker::~ChatArchivePicker()
{
    m_search->stop();
}

void ChatArchivePicker::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Each presentation lists at once: an empty query waits for nothing.
    m_search->search(m_field->text());
    m_field->setFocus();
}

void ChatArchivePicker::hideEvent(QHideEvent *event)
{
    m_search->stop();
    QDialog::hideEvent(event);
}

// Runs at construction and whenever the search's rows change. The empty texts are filled each
// time, shown or not, from the query the search holds rather than the field's text.
void ChatArchivePicker::showRows()
{
    const QList<ChatArchiveSummary> rows = m_search->rows();
    const QString query = m_search->query();
    m_emptyLine->setText(ConversationPickerText::archiveEmptyLine(query));
    m_emptyHint->setText(ConversationPickerText::archiveEmptyHint(query));
    m_emptyHint->setVisible(!m_emptyHint->text().isEmpty());
    m_pages->setCurrentIndex(rows.isEmpty() ? 1 : 0);
    // The row maker holds its own copy of the rows, so pages made later on scrolling match the
    // count given here even if the search has moved on.
    m_list->reset(rows.size(), [this, rows](qsizetype index, QWidget *parent) -> QWidget * {
        const ChatArchiveSummary summary = rows.at(index);
        auto *row = new PickerRow(u"chat.archive.row"_s, parent);
        const QString title = ConversationPickerText::title(summary.title);
        row->setAccessibleName(ConversationPickerText::archiveAccessibleName(summary));
        row->setAccessibleDescription(ConversationPickerText::archiveAccessibleHint());
        auto *stack = new QVBoxLayout(row);
        stack->setContentsMargins(Space::xs, 4, Space::xs, 4);
        stack->setSpacing(1);
        auto *top = new QHBoxLayout;
        top->setSpacing(Space::xs);
        top->addWidget(oneLine(title, titleFont, Theme::ink, row), 1);
        top->addWidget(oneLine(
            ConversationPickerText::archiveSourceLabel(summary.source), Typo::caption, Theme::inkTertiary, row));
        if (summary.updated)
            top->addWidget(oneLine(
                ConversationPickerText::abbreviatedDate(*summary.updated), Typo::caption, Theme::inkTertiary, row));
        stack->addLayout(top);
        stack->addWidget(oneLine(summary.preview, Typo::caption, Theme::inkTertiary, row));
        const QString id = summary.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            m_context.attachArchivedConversation(id);
            accept();
        });
        return row;
    });
}

void ChatArchivePicker::paintEvent(QPaintEvent *)
{
    paintSheet(this);
}

} // namespace velmora

#include "moc_ConversationPickers.cpp"

/*
 * Shows one staged write in a modal sheet and lets the user trim or edit it before it is carried
 * out. The constructor copies the fields and items into a draft and builds either tick rows or
 * text editors from it. Each tick or edit goes into the draft first, and followDraft then brings
 * the count, the rows and the create button in line with it. What the create button hands to the
 * facade is read from the draft at the click. Rejecting the dialog tells the facade to cancel the
 * write instead.
 */
#include "Views/AnswerActionConfirmSheet.h"

#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AnswerFacade.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int tickSide = 16;

// The include/exclude box of one item: a ticked box in the accent while the item is kept.
class ItemToggle final : public QAbstractButton
{
public:
    explicit ItemToggle(QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setObjectName(u"connected-write.item-toggle"_s);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(tickSide + 4, tickSide + 4);
    }

    // The button is not checkable and a click does not change it by itself. The click goes to the
    // draft, and followDraft calls this with the outcome, so box, accessible name and draft agree.
    void setIncluded(bool included, const QString &task)
    {
        m_included = included;
        setAccessibleName(AnswerActionRules::itemToggleAccessibleName(task, included));
        update();
    }
    bool included() const { return m_included; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QString symbol = m_included ? u"checkmark.square.fill"_s : u"square"_s;
        const DynamicColor colour = m_included ? Theme::accent : Theme::inkTertiary;
        painter.drawPixmap(2, 2, Icons::tinted(symbol, tickSide, colour.resolve(this), devicePixelRatioF()));
    }

private:
    bool m_included = true;
};

// A text editor on the sunken fill, growing with its text between `minimum` and `maximum`.
class FieldEditor final : public QWidget
{
public:
    FieldEditor(const QString &key, const QString &value, int minimum, int maximum, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_editor(new QPlainTextEdit(this))
        , m_minimum(minimum)
        , m_maximum(maximum)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Space::xs, Space::xs, Space::xs, Space::xs);
        layout->addWidget(m_editor);
        m_editor->setObjectName(u"connected-write.field."_s + key);
        m_editor->setAccessibleName(key + u" to write"_s);
        m_editor->setFont(Typo::font(Typo::body));
        m_editor->setFrameShape(QFrame::NoFrame);
        // Editor and viewport both leave their backgrounds unfilled, so the rounded sunken fill
        // from this widget's paintEvent shows through.
        m_editor->viewport()->setAutoFillBackground(false);
        m_editor->setAutoFillBackground(false);
        m_editor->setTabChangesFocus(true);
        m_editor->setPlainText(value);
        // Later edits resize the editor through this connection. The first text was set before it,
        // hence the direct fit() below, which also needs the font to be in place.
        connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fit(); });
        fit();
    }

    QPlainTextEdit *editor() const { return m_editor; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(path, Theme::surfaceSunken.resolve(this));
    }

private:
    void fit()
    {
        // A plain text layout counts lines; the editor's height follows them within its range.
        const QFontMetricsF metrics(m_editor->font());
        const double lines = std::max(1.0, m_editor->document()->documentLayout()->documentSize().height());
        // The layout's lines, the document's margins and the frame, with a little room so that a
        // text that fits shows no scroll bar.
        const double content = lines * metrics.lineSpacing() + 2 * m_editor->document()->documentMargin()
            + 2 * m_editor->frameWidth() + 4;
        // Rounding up comes before the clamp. With a range of 28 to 60, a computed 75 gives 60 and
        // the editor scrolls the rest, while 20 gives 28.
        const int height = std::clamp(int(std::ceil(content)) + 2 * Space::xs, m_minimum, m_maximum);
        // Comparing the height alone is not enough: a layout may have given the widget this height
        // without fixing it. When both match, the layout is left alone.
        if (height != this->height() || minimumHeight() != height) {
            setFixedHeight(height);
            if (parentWidget())
                parentWidget()->updateGeometry();
        }
    }

    QPlainTextEdit *m_editor;
    int m_minimum;
    int m_maximum;
};

// A scroll area as tall as its content up to a cap.
class CappedScrollArea final : public QScrollArea
{
public:
    CappedScrollArea(int cap, QWidget *parent = nullptr)
        : QScrollArea(parent)
        , m_cap(cap)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
    }

    // Asks the content how tall it is at the width it will get, since wrapped labels grow taller
    // as they get narrower. With the sheet's cap of 320, content of 200 gives 200, and content of
    // 450 gives 320 and scrolls.
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        // The sheet's width less its left and right margins, so this must follow the column
        // margins set in the sheet's constructor.
        const int available = AnswerActionConfirmSheet::sheetWidth - 2 * Space::xl;
        int content = widget()->hasHeightForWidth() ? widget()->heightForWidth(available) : -1;
        if (content < 0)
            content = widget()->sizeHint().height();
        return { available, std::min(content, m_cap) };
    }
    // Equal to the size hint so that a tight layout cannot squeeze the list; the minimum that
    // fitHeight reads counts on this.
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_cap;
};

// The values the field editors show, by key: all the sheet hands back.
QHash<QString, QString> shownValues(const QList<StagedAnswerAction::Field> &fields)
{
    QHash<QString, QString> values;
    // Inserting replaces, so of two fields with the same name the later value is kept. The hash
    // has no order, which is why buildFieldEditor walks the staged fields for the order on screen.
    for (const StagedAnswerAction::Field &field : fields)
        values.insert(field.name, field.value);
    return values;
}

ThemedLabel *wrapping(const QString &text, const FontToken &font, DynamicColor colour)
{
    auto *label = new ThemedLabel(text, font, colour);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The order of the steps matters: the builders read the draft, and followDraft needs the create
// button, so the first pass over the draft comes at the very end.
AnswerActionConfirmSheet::AnswerActionConfirmSheet(
    AnswerFacade &answers, const StagedAnswerAction &pending, QWidget *parent)
    : QDialog(parent)
    , m_answers(answers)
    , m_pendingID(pending.id)
    , m_draft(shownValues(pending.fields), pending.items)
{
    setObjectName(u"connected-write.sheet"_s);
    setWindowTitle(pending.action.title);
    setModal(true);
    setFixedWidth(sheetWidth);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);

    auto *header = new QVBoxLayout;
    header->setSpacing(Space::xs);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(Space::s);
    titleRow->addWidget(new SymbolView(pending.action.systemImage, 18, Theme::accentText), 0, Qt::AlignVCenter);
    auto *title = new ThemedLabel(pending.action.title, Typo::title, Theme::ink);
    title->setObjectName(u"connected-write.title"_s);
    titleRow->addWidget(title, 1, Qt::AlignVCenter);
    header->addLayout(titleRow);
    header->addWidget(wrapping(pending.action.rationale, Typo::callout, Theme::inkSecondary));
    auto *writesTo
        = new ThemedLabel(AnswerActionRules::writesToLine(pending.action), Typo::caption, Theme::inkTertiary);
    writesTo->setObjectName(u"connected-write.destination"_s);
    header->addWidget(writesTo);
    column->addLayout(header);

    column->addWidget(new Hairline(false, false));

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(content);
    stack->setSpacing(Space::m);
    stack->setContentsMargins(0, Space::xs, 0, Space::xs);
    // One of the two bodies is built. In field mode m_countLabel stays null and m_itemRows empty,
    // which followDraft allows for.
    stack->addWidget(m_draft.itemMode() ? buildItemList() : buildFieldEditor(pending));
    stack->addStretch();
    m_scroll = new CappedScrollArea(maximumListHeight);
    m_scroll->setWidget(content);
    // The list lies on the sheet's own fill; the scroll area would paint its content opaque.
    content->setAutoFillBackground(false);
    column->addWidget(m_scroll);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(Space::s);
    auto *origin = new ThemedLabel(AnswerActionRules::originNote(pending.action), Typo::caption, Theme::inkTertiary);
    origin->setObjectName(u"connected-write.origin"_s);
    footer->addWidget(origin, 0, Qt::AlignVCenter);
    footer->addStretch();
    auto *cancel = new StyledButton(QuietButtonStyle { false }, tr("Cancel"), u"connected-write.cancel"_s);
    m_create = new StyledButton(PrimaryButtonStyle {}, QString(), u"connected-write.confirm"_s);
    footer->addWidget(cancel);
    footer->addWidget(m_create);
    column->addLayout(footer);

    // Escape and the window's close button reject the dialog, like Cancel: each drops the write.
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    // The facade itself is the receiver, so the sheet's owner can cut this link with disconnect
    // and close the sheet without cancelling anything.
    connect(this, &QDialog::rejected, &m_answers, &AnswerFacade::cancelAnswerAction);
    connect(m_create, &QAbstractButton::clicked, this,
        [this] { m_answers.confirmAnswerAction(m_draft.editedFields(), m_draft.editedItems()); });

    followDraft();
    fitHeight();
}

AnswerActionConfirmSheet::~AnswerActionConfirmSheet() = default;

// Builds one row per item and remembers its box and label. The rows do not get their tick state
// here; followDraft sets it once the create button exists.
QWidget *AnswerActionConfirmSheet::buildItemList()
{
    auto *list = new QWidget;
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    m_countLabel = new SectionLabel(QString());
    m_countLabel->setObjectName(u"connected-write.item-count"_s);
    layout->addWidget(m_countLabel);
    for (const TasksArtifact::Item &item : m_draft.items()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(Space::s);
        auto *toggle = new ItemToggle;
        row->addWidget(toggle, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *task = wrapping(item.task, Typo::body, Theme::ink);
        task->setObjectName(u"connected-write.item-task"_s);
        texts->addWidget(task);
        if (const QString detail = AnswerActionRules::itemDetailLine(item); !detail.isEmpty()) {
            auto *line = new ThemedLabel(detail, Typo::caption, Theme::inkTertiary);
            line->setObjectName(u"connected-write.item-detail"_s);
            texts->addWidget(line);
        }
        row->addLayout(texts, 1);
        layout->addLayout(row);
        // The task text identifies the item in the draft. The handler holds its own copy because
        // it outlives this loop.
        const QString key = item.task;
        connect(toggle, &QAbstractButton::clicked, this, [this, key] {
            m_draft.toggle(key);
            followDraft();
        });
        m_itemRows.append({ item.task, toggle, task });
    }
    return list;
}

// Names and order come from the staged action, the starting text from the draft. With no fields
// the explanation stands alone and the loop does nothing.
QWidget *AnswerActionConfirmSheet::buildFieldEditor(const StagedAnswerAction &pending)
{
    auto *editor = new QWidget;
    auto *layout = new QVBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::m);
    if (pending.fields.isEmpty()) {
        auto *empty = new QWidget;
        empty->setObjectName(u"connected-write.no-fields"_s);
        auto *lines = new QVBoxLayout(empty);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(Space::xs);
        lines->addWidget(new ThemedLabel(tr("Nothing to write."), Typo::body, Theme::ink));
        lines->addWidget(wrapping(
            AnswerActionRules::noFieldsExplanation(pending.action.serverName), Typo::caption, Theme::inkSecondary));
        layout->addWidget(empty);
    }
    for (const StagedAnswerAction::Field &field : pending.fields) {
        auto *block = new QVBoxLayout;
        block->setSpacing(Space::xxs);
        block->addWidget(new SectionLabel(field.name));
        const bool tall = AnswerActionRules::isLongField(field.name);
        // A long field starts at 120 and grows to 200; a short one runs from 28 to 60. Beyond the
        // upper figure the editor scrolls.
        auto *fieldEditor
            = new FieldEditor(field.name, m_draft.field(field.name), tall ? 120 : 28, tall ? 200 : 60, editor);
        block->addWidget(fieldEditor);
        layout->addLayout(block);
        const QString key = field.name;
        QPlainTextEdit *text = fieldEditor->editor();
        // Connected after the editor has its first text, so filling it does not reach followDraft
        // while m_create is still null.
        connect(text, &QPlainTextEdit::textChanged, this, [this, key, text] {
            m_draft.setField(key, text->toPlainText());
            followDraft();
            fitHeight();
        });
    }
    return editor;
}

// Copies the draft's state into the widgets and changes nothing in the draft, so it can be called
// again after each edit.
void AnswerActionConfirmSheet::followDraft()
{
    const qsizetype remaining = m_draft.remainingItems().size();
    if (m_countLabel)
        m_countLabel->setText(AnswerActionRules::itemCountCaption(remaining));
    for (const ItemRow &row : std::as_const(m_itemRows)) {
        const bool included = m_draft.isIncluded(row.task);
        // The casts hold because buildItemList stores an ItemToggle and a ThemedLabel in each row;
        // a row with other widgets would break them.
        static_cast<ItemToggle *>(row.toggle)->setIncluded(included, row.task);
        auto *label = static_cast<ThemedLabel *>(row.text);
        label->setColor(included ? Theme::ink : Theme::inkTertiary);
        QFont font = label->font();
        font.setStrikeOut(!included);
        label->setFont(font);
    }
    const QString createText = AnswerActionRules::createButtonText(m_draft.itemMode(), remaining);
    m_create->setText(createText);
    m_create->setAccessibleName(createText);
    m_create->setEnabled(m_draft.canCreate());
    m_create->updateGeometry();
}

void AnswerActionConfirmSheet::fitHeight()
{
    // Size hints are cached, so the scroll area has to announce that its content may have changed
    // before activate() lays the sheet out and the height is measured.
    m_scroll->updateGeometry();
    if (QLayout *layout = this->layout()) {
        layout->activate();
        const int height
            = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheetWidth) : layout->totalSizeHint().height();
        // The larger figure wins: a wanted height of 380 with a minimum of 400 gives 400, so the
        // layout is not squeezed below its minimum.
        resize(sheetWidth, std::max(height, layout->totalMinimumSize().height()));
    }
}

void AnswerActionConfirmSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sheet.resolve(this));
}

} // namespace velmora

#include "moc_AnswerActionConfirmSheet.cpp"

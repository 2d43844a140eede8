/*
 * Turns the sections computed for a saved session into a column of blocks, each with a label, an
 * optional note and its rows. Rows of the asked section become foldable PastCallAskedRow widgets,
 * and the others are plain title and detail rows. Everything is built once in the constructor, so
 * showing another session takes a new view. In an asked row the open flag, the header's checked
 * state, the chevron and the answer's visibility change together through setOpen.
 */
#include "Views/PastCallOutcome.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Models/Persistence/SavedSession.h"
#include "Presentation/PastCallOutcome.h"
#include "Views/InlineMarkdownLabel.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace pastCallOutcomeViewDetail {

// Plain text format keeps characters such as < or & in call content from being read as rich text.
ThemedLabel *selectableText(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The title with its caption at the end of the line, the caption kept whole.
QHBoxLayout *titleLine(QWidget *title, const std::optional<QString> &meta, QWidget *parent)
{
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Space::s);
    // The title takes the spare width and wraps in it, while the caption below has a fixed width
    // policy and no stretch. A missing caption and an empty one are treated alike: the title gets
    // the whole line.
    line->addWidget(title, 1, Qt::AlignTop);
    if (meta && !meta->isEmpty()) {
        auto *caption = new ThemedLabel(*meta, Typo::caption, Theme::inkTertiary, parent);
        caption->setTextFormat(Qt::PlainText);
        caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // On the title's first line: a caption is shorter than a line of body text.
        const int drop = std::max(0, title->fontMetrics().ascent() - caption->fontMetrics().ascent());
        caption->setContentsMargins(0, drop, 0, 0);
        line->addWidget(caption, 0, Qt::AlignTop);
    }
    return line;
}

QWidget *ordinaryRow(const PastCallOutcome::Item &item, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(titleLine(selectableText(item.title, Typo::body, Theme::ink, row), item.meta, row));
    if (item.detail)
        column->addWidget(new InlineMarkdownLabel(*item.detail, Typo::caption, Theme::inkSecondary, row));
    return row;
}

// The header of an asked row: pressing anywhere on it opens or closes the row.
class AskedHeader final : public QAbstractButton
{
public:
    explicit AskedHeader(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    // The size functions read layout() without a null check, so a layout must be installed before
    // the header is measured. PastCallAskedRow does this before adding the header to its own
    // column.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    // QAbstractButton leaves painting to its subclasses. Nothing is drawn here because the chevron
    // and labels inside the header paint themselves.
    void paintEvent(QPaintEvent *) override { }
};

} // namespace pastCallOutcomeViewDetail

using namespace pastCallOutcomeViewDetail;

PastCallAskedRow::PastCallAskedRow(
    const QString &prompt, const std::optional<QString> &time, const std::optional<QString> &answer, QWidget *parent)
    : QWidget(parent)
    , m_header(new AskedHeader(this))
    , m_chevron(new SymbolView(u"chevron.right"_s, 10, Theme::inkTertiary, m_header))
{
    m_header->setObjectName(u"liveHistory.outcome.asked"_s);
    m_header->setAccessibleName(prompt);
    m_header->setCheckable(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *label = new QHBoxLayout(m_header);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(Space::xs);
    label->addWidget(m_chevron, 0, Qt::AlignTop);
    auto *title = new ThemedLabel(prompt, Typo::body, Theme::ink, m_header);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    // At most two lines of the question.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    QHBoxLayout *line = titleLine(title, time, m_header);
    label->addLayout(line, 1);
    // Runs after titleLine so that the caption it created is covered too. A child that took the
    // mouse itself would leave a spot on the header where a press does not toggle the row.
    for (QWidget *child : m_header->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_header);

    // Without an answer m_answer stays null, and opening the row then only turns the chevron. An
    // answer that is present but empty still gets its widget.
    if (answer) {
        m_answer = new QWidget(this);
        auto *inset = new QVBoxLayout(m_answer);
        inset->setContentsMargins(0, Space::xs, 0, 0);
        inset->addWidget(new InlineMarkdownLabel(*answer, Typo::body, Theme::inkSecondary, m_answer));
        m_answer->hide();
        column->addWidget(m_answer);
    }
    // A click toggles the header, which calls setOpen; a direct call to setOpen checks the header,
    // which emits toggled and comes back here with the same value.
    connect(m_header, &QAbstractButton::toggled, this, &PastCallAskedRow::setOpen);
}

PastCallAskedRow::~PastCallAskedRow() = default;

void PastCallAskedRow::setOpen(bool open)
{
    if (m_open == open)
        return;
    // Set before setChecked, because the toggled signal it emits calls this function again. That
    // inner call finds the values equal and returns, which ends the loop.
    m_open = open;
    m_header->setChecked(open);
    m_chevron->setSymbol(open ? u"chevron.down"_s : u"chevron.right"_s);
    if (m_answer)
        m_answer->setVisible(open);
}

PastCallOutcomeView::PastCallOutcomeView(const SavedSession &session, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"liveHistory.outcome"_s);
    auto *blocks = new QVBoxLayout(this);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(Space::l);
    // The section is recognised by its label text, so both sides of the comparison must come from
    // the same constant. If they differed, the questions would appear as ordinary rows with their
    // answers always in view.
    const QString asked = QStringView(PastCallOutcome::askedLabel).toString();
    for (const PastCallOutcome::Section &section : PastCallOutcome::sections(session)) {
        auto *block = new QWidget(this);
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(Space::xs);
        column->addWidget(new SectionLabel(section.label, block));
        if (section.note)
            column->addWidget(selectableText(*section.note, Typo::caption, Theme::inkTertiary, block));
        for (const PastCallOutcome::Item &item : section.items) {
            if (section.label == asked)
                column->addWidget(new PastCallAskedRow(item.title, item.meta, item.detail, block));
            else
                column->addWidget(ordinaryRow(item, block));
        }
        blocks->addWidget(block);
    }
    // With no sections the view hides itself, so a parent layout reserves no room for it.
    if (blocks->isEmpty())
        hide();
}

PastCallOutcomeView::~PastCallOutcomeView() = default;

} // namespace velmora

#include "moc_PastCallOutcome.cpp"

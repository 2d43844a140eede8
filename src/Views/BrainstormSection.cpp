/*
 * Builds the goal editor, the context chips and the notes of the block, with the goal and the
 * notes following facades held by reference. Typed text flows from the editor through the card
 * into the composer's goal; a changed goal comes back through a notifier, and a comparison in each
 * direction ends the loop. Focus events of the editor pass through two filters: the card's updates
 * the editing state and which child is visible, the field's animates the border. The section
 * around them re-reads the facades whenever one of its notifiers fires.
 */
#include "Views/BrainstormSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/CopilotBlockFacade.h"
#include "Presentation/CopilotPaneRules.h"
#include "Presentation/Presentation.h"
#include "Views/ChipFlow.h"
#include "Views/CopilotChips.h"
#include "Views/FramingChips.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr int settledVerticalInset = 9;
constexpr int settledHorizontalInset = 10;
constexpr int accentBarWidth = 2;
constexpr int editButtonSize = 20;
constexpr int noteSymbolSide = 10;
constexpr int fieldMaximumLines = 4;
constexpr int noteMaximumLines = 2;

// A row of a symbol and a caption that wraps onto at most two lines, as the block's notes are.
QWidget *noteRow(const QString &symbol, DynamicColor symbolColor, ThemedLabel *&text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::xs);
    layout->addWidget(new SymbolView(symbol, noteSymbolSide, symbolColor, row), 0, Qt::AlignVCenter);
    // Handed back through the reference parameter so the caller can change the text later; the row
    // stays the label's owner.
    text = new ThemedLabel({}, Typo::caption, Theme::inkTertiary, row);
    text->setWordWrap(true);
    // A cap in pixels, worked out once here: with a line spacing of 14 the label never grows past
    // 28, and further lines are cut off.
    text->setMaximumHeight(noteMaximumLines * text->fontMetrics().lineSpacing());
    layout->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

} // namespace

GoalTextEdit::GoalTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFont(Typo::font(Typo::sidebarBody));
    // Tab moves on to the next widget instead of putting a tab character into the goal.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With a fixed vertical policy the layout takes the height from `sizeHint`, which is how the
    // field grows with its text.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // `sizeHint` adds only the contents margins to the line heights, so a document margin would
    // take room that the hint does not count.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    connect(this, &QPlainTextEdit::textChanged, this, &GoalTextEdit::followLines);
}

GoalTextEdit::~GoalTextEdit() = default;

int GoalTextEdit::wrappedLines() const
{
    // An empty field is as tall as its placeholder, wrapped at the field's width.
    if (document()->isEmpty() && !placeholderText().isEmpty()) {
        // The document holds no placeholder text, so a separate layout breaks it into lines. Each
        // line needs its width before the next is created, and an invalid line marks the end of
        // the text.
        QTextLayout layout(placeholderText(), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        // Before the first layout pass the viewport may have no width; one pixel is the least the
        // line breaking is given.
        const qreal width = std::max(1, viewport()->width());
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        return std::max(1, lines);
    }
    int lines = 0;
    // A block is one paragraph and may wrap: paragraphs of one and three lines make four. A
    // paragraph that is empty or has no lines laid out yet still counts as one.
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    return std::max(1, lines);
}

int GoalTextEdit::shownLines() const
{
    // Capped for the height only; `followLines` compares the uncapped count to learn whether the
    // text overflows.
    return std::min(wrappedLines(), fieldMaximumLines);
}

void GoalTextEdit::followLines()
{
    // Beyond four lines the field scrolls; below, a scroll bar would only take room.
    const Qt::ScrollBarPolicy policy
        = wrappedLines() > fieldMaximumLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    // Changing the policy can resize the viewport and so re-enter through `resizeEvent`; the
    // comparison stops a repeat with the same policy.
    if (verticalScrollBarPolicy() != policy)
        setVerticalScrollBarPolicy(policy);
    // The line count may have changed without a policy change, so the layout is told to ask for
    // `sizeHint` again each time.
    updateGeometry();
}

QSize GoalTextEdit::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // With a line spacing of 16 and no margins, two wrapped lines ask for a height of 32, and six
    // ask for 64 because the count stops at four.
    return { QPlainTextEdit::sizeHint().width(),
        shownLines() * fontMetrics().lineSpacing() + margins.top() + margins.bottom() };
}

void GoalTextEdit::keyPressEvent(QKeyEvent *event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Return and the keypad's Enter submit, and the early return keeps the line break out of the
    // goal. With Shift held the key goes on to the base class, which inserts the break.
    if (isReturn && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void GoalTextEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // The wrapped line count depends on the width.
    followLines();
}

GoalField::GoalField(QWidget *parent)
    : QWidget(parent)
    , m_edit(new GoalTextEdit(this))
    , m_border(new QVariantAnimation(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
    row->setSpacing(Space::s);
    auto *symbol = new SymbolView(u"target"_s, 12, Theme::accent, this);
    symbol->setContentsMargins(0, 2, 0, 0);
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_edit->setPlaceholderText(u"What has to be true when this call ends?"_s);
    m_edit->setAccessibleName(u"Goal"_s);
    row->addWidget(m_edit, 1, Qt::AlignTop);
    // Both objects need the filter: focus events are delivered to the editor, paint events to its
    // viewport.
    m_edit->installEventFilter(this);
    m_edit->viewport()->installEventFilter(this);
    m_border->setDuration(Motion::quick.durationMs);
    m_border->setEasingCurve(Motion::quick.curve);
    connect(m_border, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_focus = value.toDouble();
        update();
    });
}

GoalField::~GoalField() = default;

bool GoalField::eventFilter(QObject *watched, QEvent *event)
{
    // A filter sees the event before its target does, so this runs ahead of the text being
    // painted.
    if (watched == m_edit->viewport() && event->type() == QEvent::Paint)
        followFieldTokens(m_edit);
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const double target = event->type() == QEvent::FocusIn ? 1.0 : 0.0;
        // A running animation would go on overwriting `m_focus`, so it stops before either branch.
        // The card's filter was installed later and runs first: if losing the focus settles the
        // card, the field is already hidden here and takes the immediate branch.
        m_border->stop();
        if (Motion::reduceMotion() || !isVisible()) {
            m_focus = target;
            update();
        } else {
            // Starting from the current value keeps a reversal smooth: focus lost at 0.6 runs from
            // 0.6 down to 0 rather than jumping to 1 first.
            m_border->setStartValue(m_focus);
            m_border->setEndValue(target);
            m_border->start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GoalField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel pen inside the widget, so the outline is not cut
    // at the edges.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, Radius::s, Radius::s);
    painter.fillPath(shape, Theme::surface.resolve(this));
    const QColor resting = Theme::hairline.resolve(this);
    const QColor focused = withOpacity(Theme::accent.resolve(this), 0.4);
    // Linear blend per channel, alpha included: from 0.2 to 0.6 with `m_focus` at 0.5 gives 0.4.
    const auto mix = [this](double a, double b) { return a + (b - a) * m_focus; };
    const QColor edge
        = QColor::fromRgbF(float(mix(resting.redF(), focused.redF())), float(mix(resting.greenF(), focused.greenF())),
            float(mix(resting.blueF(), focused.blueF())), float(mix(resting.alphaF(), focused.alphaF())));
    painter.setPen(QPen(edge, 1));
    painter.drawPath(shape);
}

GoalCard::GoalCard(ComposerFacade &composer, QWidget *parent)
    : QWidget(parent)
    , m_composer(composer)
    , m_settled(new QWidget(this))
    , m_text(new ThemedLabel({}, Typo::callout, Theme::ink, m_settled))
    , m_edit(new StyledButton(IconButtonStyle { editButtonSize }, u"Edit the goal"_s, QString(), m_settled))
    , m_field(new GoalField(this))
{
    // As tall as its wrapped text at the width it is given: a fixed height would clip the goal.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_settled);
    stack->addWidget(m_field);

    auto *row = new QHBoxLayout(m_settled);
    row->setContentsMargins(settledHorizontalInset, settledVerticalInset, settledHorizontalInset, settledVerticalInset);
    row->setSpacing(Space::s);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    row->addWidget(m_text, 1, Qt::AlignTop);
    // The cast holds because the initialiser list creates this button as a `StyledButton`.
    static_cast<StyledButton *>(m_edit)->setSymbol(u"pencil"_s);
    m_edit->setToolTip(u"Edit the goal"_s);
    row->addWidget(m_edit, 0, Qt::AlignTop);
    connect(m_edit, &QAbstractButton::clicked, this, [this] {
        // Editing is switched on before the focus is requested, so that `follow` can bring up the
        // field first; a hidden widget cannot take the keyboard focus.
        setEditing(true);
        field()->setFocus(Qt::OtherFocusReason);
    });

    GoalTextEdit *edit = field();
    edit->installEventFilter(this);
    connect(edit, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = field()->toPlainText();
        // When `follow` puts a goal from elsewhere into the field, this signal fires too; the
        // texts are then equal and nothing is written back.
        if (text != m_composer.callGoal())
            m_composer.setCallGoal(text);
    });
    connect(edit, &GoalTextEdit::submitted, this, [this] {
        // Clearing the focus already ends editing through the event filter. The explicit call
        // after it covers a submit while the field has no focus, where no focus event would come.
        field()->clearFocus();
        setEditing(false);
    });

    // The handle is kept because a property notifier unsubscribes when destroyed. Adding one does
    // not call it, hence the direct `follow` for the first state.
    m_notifiers << m_composer.bindableCallGoal().addNotifier([this] { follow(); });
    follow();
}

GoalCard::~GoalCard() = default;

bool GoalCard::isSettled() const
{
    // Asked afresh each time from the editing flag, the live focus and the goal, so no stored
    // result can go stale.
    return CopilotPane::goalCardIsSettled(m_editing, field()->hasFocus(), m_composer.callGoal());
}

QString GoalCard::shownText() const
{
    return m_text->text();
}

void GoalCard::setEditing(bool editing)
{
    m_editing = editing;
    follow();
}

void GoalCard::follow()
{
    const QString goal = m_composer.callGoal();
    m_text->setText(goal);
    // Typing writes the goal; echoing it back would move the cursor.
    if (field()->toPlainText() != goal)
        field()->setPlainText(goal);
    const bool settled = isSettled();
    // The two children are exclusive: exactly one of them is set visible for a given state.
    m_settled->setVisible(settled);
    m_field->setVisible(!settled);
    setAccessibleName(settled ? u"Goal: "_s + goal : QString());
    update();
}

bool GoalCard::eventFilter(QObject *watched, QEvent *event)
{
    // Gaining the focus starts editing; losing it ends it.
    if (watched == field() && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        setEditing(event->type() == QEvent::FocusIn);
    return QWidget::eventFilter(watched, event);
}

void GoalCard::paintEvent(QPaintEvent *)
{
    // Unsettled, the field paints its own frame, and the card adds nothing behind it.
    if (!isSettled())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, Radius::s, Radius::s);
    painter.fillPath(shape, Theme::accentTint.resolve(this));
    // The clip rounds the bar's outer corners along with the card's. The bar starts at the frame's
    // inset edge, so it covers 0.5 to 2.5 across.
    painter.setClipPath(shape);
    painter.fillRect(QRectF(frame.left(), frame.top(), accentBarWidth, frame.height()), Theme::accent.resolve(this));
}

BrainstormSection::BrainstormSection(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_goal(new GoalCard(presentation.composer(), this))
    , m_proposed(new QWidget(this))
    , m_clearProposed(new StyledButton(QuietButtonStyle { true }, u"clear"_s, QString(), m_proposed))
    , m_chipRow(new QWidget(this))
    , m_chipFlow(new ChipFlow(Space::xs, Space::xs, 2, m_chipRow))
    , m_engineNote(noteRow(u"clock.arrow.circlepath"_s, Theme::amber, m_engineText, this))
    , m_calendarNote(noteRow(u"calendar"_s, Theme::inkTertiary, m_calendarText, this))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);
    // The guided tour's goal stop points at the block's card, not at the home screen's.
    m_goal->setProperty("tourAnchor", u"goal"_s);
    stack->addWidget(m_goal);

    auto *proposedRow = new QHBoxLayout(m_proposed);
    proposedRow->setContentsMargins(0, 0, 0, 0);
    proposedRow->setSpacing(Space::xs);
    proposedRow->addWidget(
        new SymbolView(u"sparkles"_s, noteSymbolSide, Theme::accent, m_proposed), 0, Qt::AlignVCenter);
    auto *proposedText
        = new ThemedLabel(u"Proposed from this call — edit it, or"_s, Typo::caption, Theme::inkTertiary, m_proposed);
    // Narrow, the line ends in an ellipsis rather than mid-word; the whole of it is the tooltip.
    proposedText->setObjectName(u"copilot.goal.proposed"_s);
    proposedText->setElidesAtEnd(true);
    proposedText->setToolTip(proposedText->text());
    proposedRow->addWidget(proposedText, 0, Qt::AlignVCenter);
    m_clearProposed->setToolTip(u"Clear the proposed goal and let Brindove suggest another"_s);
    proposedRow->addWidget(m_clearProposed, 0, Qt::AlignVCenter);
    proposedRow->addStretch(1);
    // The click goes straight to the facade; the row disappears only once the proposed flag
    // changes and its notifier runs `follow`.
    connect(m_clearProposed, &QAbstractButton::clicked, &presentation.copilotBlock(),
        &CopilotBlockFacade::clearProposedGoal);
    stack->addWidget(m_proposed);

    auto *recording = new RecordingContextChip(presentation, m_chipRow);
    m_chipFlow->addWidget(recording);
    m_chipFlow->addWidget(new ThemeChip(presentation, m_chipRow));
    m_chipFlow->addWidget(new RoleChip(presentation, m_chipRow));
    m_chipFlow->addWidget(new AddCounterpartChip(presentation, m_chipRow));
    m_chipFlow->addWidget(new SocraticChip(presentation, m_chipRow));
    m_chipFlow->addWidget(new FullContextChip(presentation, m_chipRow));
    stack->addWidget(m_chipRow);
    stack->addWidget(new CounterpartsTokens(presentation, this));
    stack->addWidget(m_engineNote);
    stack->addWidget(m_calendarNote);

    CopilotBlockFacade &block = presentation.copilotBlock();
    // One handler serves all three properties, since `follow` reads every value again and does not
    // need to know which one changed.
    m_notifiers << block.bindableGoalWasProposed().addNotifier([this] { follow(); })
                << block.bindableEngineSwitchLabel().addNotifier([this] { follow(); })
                << presentation.context().bindableCalendarSyncNote().addNotifier([this] { follow(); });
    follow();
}

BrainstormSection::~BrainstormSection() = default;

QString BrainstormSection::engineNoteText() const
{
    return m_engineText->text();
}

QString BrainstormSection::calendarNoteText() const
{
    return m_calendarText->text();
}

void BrainstormSection::follow()
{
    CopilotBlockFacade &block = m_presentation.copilotBlock();
    m_proposed->setVisible(block.goalWasProposed());
    const QString engine = block.engineSwitchLabel();
    // The prefix is added only to a real label, so `engineNoteText` is empty whenever the row is
    // hidden.
    m_engineText->setText(engine.isEmpty() ? QString() : u"Switching this call to "_s + engine);
    m_engineNote->setVisible(!engine.isEmpty());
    // Only the empty note hides the row; a note of white space still shows.
    const QString calendar = m_presentation.context().calendarSyncNote();
    m_calendarText->setText(calendar);
    m_calendarNote->setVisible(!calendar.isEmpty());
}

} // namespace velmora

#include "moc_BrainstormSection.cpp"

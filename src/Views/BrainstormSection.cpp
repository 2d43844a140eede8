#include "Views/BrainstormSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/CopilotPaneRules.h"
#include "Presentation/Presentation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr int settledVerticalInset = 9;
constexpr int settledHorizontalInset = 10;
constexpr int accentBarWidth = 2;
constexpr int editButtonSize = 20;
} // namespace

GoalCard::GoalCard(ComposerFacade &composer, QWidget *parent)
    : QWidget(parent)
    , m_composer(composer)
    , m_settled(new QWidget(this))
    , m_text(new ThemedLabel({}, Typo::callout, Theme::ink, m_settled))
    , m_edit(
          new StyledButton(IconButtonStyle { editButtonSize }, u"Edit the goal"_s, u"copilot.goal.edit"_s, m_settled))
    , m_editor(new QWidget(this))
    , m_field(new QLineEdit(m_editor))
{
    setObjectName(u"copilot.goal"_s);
    // The guided tour's goal stop points at this card.
    setProperty("tourAnchor", u"goal"_s);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_settled);
    stack->addWidget(m_editor);

    auto *row = new QHBoxLayout(m_settled);
    row->setContentsMargins(settledHorizontalInset, settledVerticalInset, settledHorizontalInset, settledVerticalInset);
    row->setSpacing(Space::s);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    row->addWidget(m_text, 1, Qt::AlignTop);
    static_cast<StyledButton *>(m_edit)->setSymbol(u"pencil"_s);
    m_edit->setToolTip(u"Edit the goal"_s);
    row->addWidget(m_edit, 0, Qt::AlignTop);
    connect(m_edit, &QAbstractButton::clicked, this, [this] {
        setEditing(true);
        m_field->setFocus(Qt::OtherFocusReason);
    });

    auto *editorRow = new QHBoxLayout(m_editor);
    editorRow->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
    editorRow->setSpacing(Space::s);
    editorRow->addWidget(new SymbolView(u"target"_s, 12, Theme::accent, m_editor), 0, Qt::AlignTop);
    m_field->setObjectName(u"copilot.goal.field"_s);
    m_field->setAccessibleName(u"Goal"_s);
    m_field->setPlaceholderText(u"What has to be true when this call ends?"_s);
    m_field->setFrame(false);
    m_field->setFont(Typo::font(Typo::sidebarBody));
    m_field->installEventFilter(this);
    editorRow->addWidget(m_field, 1);
    connect(m_field, &QLineEdit::textEdited, &m_composer, &ComposerFacade::setCallGoal);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        m_field->clearFocus();
        setEditing(false);
    });

    m_notifiers << m_composer.bindableCallGoal().addNotifier([this] { follow(); });
    follow();
}

GoalCard::~GoalCard() = default;

bool GoalCard::isSettled() const
{
    return CopilotPane::goalCardIsSettled(m_editing, m_field->hasFocus(), m_composer.callGoal());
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
    if (m_field->text() != goal)
        m_field->setText(goal);
    const bool settled = isSettled();
    m_settled->setVisible(settled);
    m_editor->setVisible(!settled);
    setAccessibleName(settled ? u"Goal: "_s + goal : QString());
    update();
}

bool GoalCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::Paint)
        followFieldTokens(m_field);
    // Gaining the focus starts editing; losing it ends it.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        setEditing(event->type() == QEvent::FocusIn);
    return QWidget::eventFilter(watched, event);
}

void GoalCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, Radius::s, Radius::s);
    if (isSettled()) {
        painter.fillPath(shape, Theme::accentTint.resolve(this));
        painter.setClipPath(shape);
        painter.fillRect(
            QRectF(frame.left(), frame.top(), accentBarWidth, frame.height()), Theme::accent.resolve(this));
        return;
    }
    painter.fillPath(shape, Theme::surface.resolve(this));
    QColor edge = m_field->hasFocus() ? Theme::accent.resolve(this) : Theme::hairline.resolve(this);
    if (m_field->hasFocus())
        edge.setAlphaF(edge.alphaF() * 0.4);
    painter.setPen(QPen(edge, 1));
    painter.drawPath(shape);
}

BrainstormSection::BrainstormSection(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_goal(new GoalCard(presentation.composer(), this))
{
    setObjectName(u"copilot.block"_s);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);
    stack->addWidget(m_goal);
}

BrainstormSection::~BrainstormSection() = default;

} // namespace velmora

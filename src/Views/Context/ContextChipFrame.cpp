/*
 * Draws the parts of a hoverable chip: a label that shortens its text in the middle, and a rounded
 * frame whose buttons brighten under the pointer. HoverFade supplies the progress, and the frame's
 * paintEvent() turns it into an opacity for each button registered through fadeWithHover(). Button
 * opacity therefore changes only when the frame repaints.
 */
#include "Views/Context/ContextChipFrame.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Metrics.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>

namespace velmora {

namespace {

constexpr double restingButtonOpacity = 0.4;

} // namespace

MiddleElidedLabel::MiddleElidedLabel(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
    : ThemedLabel(text, font, color, parent)
{
    setWordWrap(false);
    // A long name is cut rather than widening the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

MiddleElidedLabel::~MiddleElidedLabel() = default;

// The label may shrink to the width of a lone ellipsis, so a long name never sets the smallest
// width of the row.
QSize MiddleElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return { metrics.horizontalAdvance(u'…'), metrics.height() };
}

QString MiddleElidedLabel::shownText() const
{
    // Worked out from the current width on each call, so a resize needs no cached text to be
    // refreshed.
    return QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void MiddleElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color().resolve(this));
    painter.drawText(contentsRect(), int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextSingleLine, shownText());
}

ContextChipFrame::ContextChipFrame(double fillOpacity, Border border, QWidget *parent)
    : QWidget(parent)
    , m_fillOpacity(fillOpacity)
    , m_border(border)
    , m_hover(new HoverFade(this, true))
{
    setAttribute(Qt::WA_Hover);
}

ContextChipFrame::~ContextChipFrame() = default;

bool ContextChipFrame::isHovering() const
{
    return m_hover->isHovering();
}

void ContextChipFrame::setHovering(bool hovering)
{
    m_hover->setHovering(hovering, false);
    // The repaint is what carries the new opacity to the buttons.
    update();
}

// Runs from 0.4 at progress 0 to 1 at progress 1; halfway it is 0.4 + 0.6 * 0.5 = 0.7.
double ContextChipFrame::buttonOpacity() const
{
    return restingButtonOpacity + (1 - restingButtonOpacity) * m_hover->progress();
}

// The button owns its effect while m_faded keeps a bare pointer, so a registered button must last
// as long as the frame paints. Register each button once, because setting another effect deletes
// the first.
void ContextChipFrame::fadeWithHover(QWidget *button)
{
    auto *effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(restingButtonOpacity);
    button->setGraphicsEffect(effect);
    m_faded.append(effect);
}

void ContextChipFrame::paintEvent(QPaintEvent *)
{
    // The hover fade repaints the frame at each step; the buttons follow it here.
    const double opacity = buttonOpacity();
    for (QGraphicsOpacityEffect *effect : std::as_const(m_faded))
        if (!qFuzzyCompare(effect->opacity(), opacity))
            effect->setOpacity(opacity);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 px border inside the widget: at width 100 the line runs
    // from 0.5 to 99.5 and covers 0 to 100.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, Radius::s, Radius::s);
    QColor fill = Theme::surface.resolve(this);
    fill.setAlphaF(fill.alphaF() * m_fillOpacity);
    painter.fillPath(path, fill);
    QPen pen(Theme::hairline.resolve(this), 1);
    // Dash lengths count in pen widths, so with this pen it is 3 px drawn and 2 px open.
    if (m_border == Border::dashed)
        pen.setDashPattern({ 3, 2 });
    painter.setPen(pen);
    painter.drawPath(path);
}

} // namespace velmora

#include "moc_ContextChipFrame.cpp"

/*
 * Paints a rounded, filled and outlined background, resolving both colours at each paint.
 */
#include "Views/NoticeCard.h"

#include <QPainter>
#include <QPainterPath>

namespace velmora {

NoticeCard::NoticeCard(DynamicColor fill, DynamicColor outline, double outlineOpacity, double radius, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_outline(outline)
    , m_outlineOpacity(outlineOpacity)
    , m_radius(radius)
{ }

NoticeCard::~NoticeCard() = default;

void NoticeCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(shape, m_fill.resolve(this));
    QColor line = m_outline.resolve(this);
    // Scales the token's own alpha rather than replacing it: 0.5 at opacity 0.4 gives 0.2.
    line.setAlphaF(float(line.alphaF() * m_outlineOpacity));
    painter.setPen(QPen(line, 1));
    // A 1 px pen straddles its path, so the half-pixel inset keeps the line whole inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius - 0.5, m_radius - 0.5);
}

} // namespace velmora

#include "moc_NoticeCard.cpp"

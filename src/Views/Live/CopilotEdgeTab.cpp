/*
 * Paints a narrow clickable handle from top to bottom: chevron, sparkles, a turned label and, when
 * there is something unseen, a count. The count comes in through setUnseen(), which stores it,
 * renames the button for screen readers and asks for a repaint; paintEvent() then reads it back
 * through badge(). The hover fade supplies one progress value that mixes both the panel and the
 * ink colours. Placing, showing and wiring the click are left to the owner.
 */
#include "Views/Live/CopilotEdgeTab.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "Presentation/PaneHeaderText.h"
#include "Views/TintedViews.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr int edgeTabChevronSide = 10;
constexpr int edgeTabSparklesSide = 12;
constexpr QSizeF edgeTabLabelFrame { 12, 62 };
constexpr double edgeTabLabelTracking = 1.1;

QFont edgeTabLabelFont()
{
    QFont font = systemFont(9, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, edgeTabLabelTracking);
    return font;
}

// Rounded on the left only: the square side lies against the window's edge.
QPainterPath edgeTabShape(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.moveTo(rect.right(), rect.top());
    path.lineTo(rect.left() + radius, rect.top());
    // Qt measures arc angles counter-clockwise from three o'clock, so this corner sweeps from 90
    // (top) to 180 (left) and the lower one carries on from 180 to 270 (bottom).
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * radius, 2 * radius), 90, 90);
    path.lineTo(rect.left(), rect.bottom() - radius);
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * radius, 2 * radius, 2 * radius), 180, 90);
    path.lineTo(rect.right(), rect.bottom());
    path.closeSubpath();
    return path;
}
} // namespace

CopilotEdgeTab::CopilotEdgeTab(QWidget *parent)
    : QAbstractButton(parent)
    , m_hover(new HoverFade(this, true))
{
    setObjectName(u"live.copilotEdgeTab"_s);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(CopilotEdgeTabText::toolTip());
    // Gives the button its accessible name before the owner has reported any count.
    setUnseen(0);
}

CopilotEdgeTab::~CopilotEdgeTab() = default;

void CopilotEdgeTab::setUnseen(int unseen)
{
    m_unseen = unseen;
    setAccessibleName(CopilotEdgeTabText::accessibleName(unseen));
    update();
}

QString CopilotEdgeTab::badge() const
{
    return CopilotEdgeTabText::badge(m_unseen);
}

bool CopilotEdgeTab::isHovering() const
{
    return m_hover->isHovering();
}

QSize CopilotEdgeTab::sizeHint() const
{
    return { int(CopilotEdgeTabText::width), int(CopilotEdgeTabText::height + CopilotEdgeTabText::caretInset) };
}

void CopilotEdgeTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double hover = m_hover->progress();
    // The half-pixel inset centres the 1-pixel outline on whole pixels, which keeps it crisp. The
    // right side has no inset, so the shape reaches the edge it lies against.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, 0, -0.5);
    const QPainterPath shape = edgeTabShape(bounds, Radius::s);
    painter.fillPath(shape, blend(Theme::panel, Theme::surfaceHover, hover, this));
    painter.strokePath(shape, QPen(Theme::hairline.resolve(this), 1));
    if (hasFocus())
        painter.strokePath(
            edgeTabShape(bounds.adjusted(1, 1, -1, -1), Radius::s), QPen(Theme::accent.resolve(this), 2));

    const QColor ink = blend(Theme::inkMeta, Theme::ink, hover, this);
    const qreal ratio = devicePixelRatioF();
    const double centre = width() / 2.0;
    // y is the running top of the next item: each step adds the height just drawn plus one gap, so
    // a new item must advance it too.
    double y = CopilotEdgeTabText::caretInset;
    painter.drawPixmap(QPointF(centre - edgeTabChevronSide / 2.0, y),
        Icons::tinted(u"chevron.backward"_s, edgeTabChevronSide, ink, ratio));
    y += edgeTabChevronSide + Space::s;
    painter.drawPixmap(
        QPointF(centre - edgeTabSparklesSide / 2.0, y), Icons::tinted(u"sparkles"_s, edgeTabSparklesSide, ink, ratio));
    y += edgeTabSparklesSide + Space::s;

    // Turned a quarter clockwise about the middle of its frame, at its whole length.
    const QRectF frame(
        centre - edgeTabLabelFrame.width() / 2, y, edgeTabLabelFrame.width(), edgeTabLabelFrame.height());
    painter.save();
    painter.translate(frame.center());
    painter.rotate(90);
    painter.setFont(edgeTabLabelFont());
    painter.setPen(ink);
    // In the rotated system the origin is the frame's middle and width and height swap: the 12 by
    // 62 frame becomes a rectangle 62 wide and 12 high starting at (-31, -6).
    const QRectF turned(-frame.height() / 2, -frame.width() / 2, frame.height(), frame.width());
    painter.drawText(turned, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, u"COPILOT"_s);
    // Undoes the translation and rotation; without it the count below would be drawn sideways.
    painter.restore();
    y += edgeTabLabelFrame.height() + Space::s;

    const QString count = badge();
    if (!count.isEmpty()) {
        const QFont font = systemFont(9, QFont::DemiBold, true);
        painter.setFont(font);
        painter.setPen(Theme::accentText.resolve(this));
        const QFontMetricsF metrics(font);
        painter.drawText(
            QRectF(0, y, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, count);
    }
}

} // namespace velmora

#include "moc_CopilotEdgeTab.cpp"

/*
 * Draws focus frames, push button panels and check or radio indicators from the design tokens, and
 * leaves every other primitive to the wrapped Fusion style. Colours are resolved at paint time for
 * the scheme of the widget's window, so a repaint is enough to show a scheme change. Layout
 * spacing and margins come from the same token set through pixelMetric.
 */
#include "DesignSystem/DesignStyle.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace velmora {

namespace {

// A check box or radio button's indicator. Fusion outlines it in a shade darker than the window,
// which in the dark scheme is a near-black square on a near-black sheet: here the frame is a
// token at a strength that stands out at 3:1 or more from every surface, in both schemes. Item
// views' check boxes come here too.
void drawIndicator(bool radio, ColorScheme scheme, const QStyleOption *option, QPainter *painter)
{
    const QStyle::State state = option->state;
    const bool enabled = state & QStyle::State_Enabled;
    const QPalette &palette = option->palette;
    // The half-pixel inset puts a 1 px antialiased outline on whole pixels and inside the
    // rectangle: a 16 by 16 rectangle gives a frame from 0.5 to 15.5, 15 wide.
    const QRectF frame = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal side = std::min(frame.width(), frame.height());
    // The box stays square and centred in an oblong rectangle: for 20 by 16 the frame is 19 by 15,
    // so the box is 15 wide and starts 2 px inside the frame's left edge.
    const QRectF box(frame.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // Focus alone is not enough: the accent border also needs the flag that focus moved by
    // keyboard, so a mouse click does not bring it up by itself.
    const bool focused = (state & QStyle::State_HasFocus) && (state & QStyle::State_KeyboardFocusChange);

    // The save and the restore at the end bracket the opacity, pen and brush, which would
    // otherwise carry over into whatever the caller draws next with this painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter->setOpacity(0.45);
    const QColor border
        = focused ? Theme::accent.resolve(scheme) : withOpacity(Theme::inkTertiary.resolve(scheme), 0.8);
    painter->setPen(QPen(border, focused ? 1.5 : 1));
    painter->setBrush(
        enabled && (state & QStyle::State_Sunken) ? Theme::surfaceHover.resolve(scheme) : palette.base().color());
    if (radio)
        painter->drawEllipse(box);
    else
        painter->drawRoundedRect(box, 2, 2);

    // The enabled group's text: the whole indicator is dimmed once, above, when disabled.
    const QColor mark = palette.color(QPalette::Active, QPalette::Text);
    // A radio button that is off gets no mark, only its frame. The dot's radius is a share of the
    // side: 15 gives 3.3, so a dot 6.6 across.
    if (radio) {
        if (state & QStyle::State_On) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(mark);
            const qreal dot = side * 0.22;
            painter->drawEllipse(box.center(), dot, dot);
        }
    } else if (state & QStyle::State_NoChange) {
        // The partly checked state is tested before State_On, and gets a level dash instead of the
        // tick.
        painter->setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(
            QPointF(box.left() + side * 0.28, box.center().y()), QPointF(box.right() - side * 0.28, box.center().y()));
    } else if (state & QStyle::State_On) {
        painter->setPen(QPen(mark, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        QPainterPath tick;
        // The tick's points are fractions of the side, so it scales with the box. With a side of
        // 15 it runs from (3.6, 7.8) down to (6.45, 10.8) and up to (11.55, 4.5), measured from
        // the box's top left.
        tick.moveTo(box.left() + side * 0.24, box.top() + side * 0.52);
        tick.lineTo(box.left() + side * 0.43, box.top() + side * 0.72);
        tick.lineTo(box.left() + side * 0.77, box.top() + side * 0.3);
        painter->drawPath(tick);
    }
    painter->restore();
}

} // namespace

// QProxyStyle takes ownership of the Fusion style created here.
DesignStyle::DesignStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{ }

DesignStyle::~DesignStyle() = default;

QPalette DesignStyle::standardPalette() const
{
    // No widget is known here, so a window's own scheme cannot count; that window gets its palette
    // from setWindowColorScheme.
    return Theme::palette(applicationColorScheme());
}

void DesignStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // A null widget is allowed and yields the application's scheme.
    const ColorScheme scheme = colorSchemeOf(widget);
    switch (element) {
    case PE_FrameFocusRect: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Theme::accent.resolve(scheme), 2));
        painter->setBrush(Qt::NoBrush);
        // Insetting by 1, half the pen width, keeps the whole 2 px stroke inside the rectangle.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), Radius::s, Radius::s);
        painter->restore();
        return;
    }
    case PE_PanelButtonCommand: {
        const bool enabled = option->state & State_Enabled;
        const bool hovered = enabled && (option->state & State_MouseOver);
        // A checked button looks the same as one held down, and this wins over hovering. Both
        // flags require the enabled state, so a disabled checked button keeps the plain surface
        // fill.
        const bool pressed = enabled && (option->state & (State_Sunken | State_On));
        const DynamicColor &fill = pressed ? Theme::surfaceSunken : hovered ? Theme::surfaceHover : Theme::surface;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->setPen(QPen(Theme::hairlineStrong.resolve(scheme), 1));
        painter->setBrush(fill.resolve(scheme));
        painter->drawRoundedRect(frame, Radius::s, Radius::s);
        if (option->state & State_HasFocus) {
            painter->setPen(QPen(Theme::accent.resolve(scheme), 2));
            painter->setBrush(Qt::NoBrush);
            // The frame is already inset by 0.5; another 0.5 lets the 2 px ring cover the
            // outermost two pixels, hiding the hairline beneath it.
            painter->drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
        }
        painter->restore();
        return;
    }
    case PE_IndicatorCheckBox:
    case PE_IndicatorRadioButton:
        drawIndicator(element == PE_IndicatorRadioButton, scheme, option, painter);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

int DesignStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing:
        return Space::s;
    case PM_LayoutLeftMargin:
    case PM_LayoutRightMargin:
    case PM_LayoutTopMargin:
    case PM_LayoutBottomMargin:
        return Space::m;
    case PM_ButtonMargin:
        return Space::m;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

} // namespace velmora

#include "moc_DesignStyle.cpp"

#include "DesignSystem/DesignStyle.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace velmora {

DesignStyle::DesignStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{ }

DesignStyle::~DesignStyle() = default;

QPalette DesignStyle::standardPalette() const
{
    return Theme::palette(applicationColorScheme());
}

void DesignStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    const ColorScheme scheme = colorSchemeOf(widget);
    switch (element) {
    case PE_FrameFocusRect: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Theme::accent.resolve(scheme), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), Radius::s, Radius::s);
        painter->restore();
        return;
    }
    case PE_PanelButtonCommand: {
        const bool enabled = option->state & State_Enabled;
        const bool hovered = enabled && (option->state & State_MouseOver);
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
            painter->drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
        }
        painter->restore();
        return;
    }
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

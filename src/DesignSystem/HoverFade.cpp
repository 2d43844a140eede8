#include "DesignSystem/HoverFade.h"

#include "DesignSystem/Metrics.h"

#include <QVariantAnimation>
#include <QWidget>

namespace velmora {

HoverFade::HoverFade(QWidget *owner)
    : QObject(owner)
    , m_owner(owner)
    , m_fade(new QVariantAnimation(this))
{
    m_fade->setDuration(Motion::quick.durationMs);
    m_fade->setEasingCurve(Motion::quick.curve);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        m_owner->update();
    });
}

HoverFade::~HoverFade() = default;

void HoverFade::setHovering(bool hovering, bool animate)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    m_fade->stop();
    const double target = hovering ? 1.0 : 0.0;
    if (!animate) {
        m_progress = target;
        m_owner->update();
        return;
    }
    m_fade->setStartValue(m_progress);
    m_fade->setEndValue(target);
    m_fade->start();
}

QColor blend(
    const std::optional<DynamicColor> &from, const std::optional<DynamicColor> &to, double t, const QWidget *widget)
{
    const QColor a = from ? from->resolve(widget) : withOpacity(to ? to->resolve(widget) : QColor(), 0);
    const QColor b = to ? to->resolve(widget) : withOpacity(a, 0);
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
        lerp(a.alphaF(), b.alphaF()));
}

} // namespace velmora

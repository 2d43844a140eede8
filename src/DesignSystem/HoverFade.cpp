/*
 * Turns the pointer's entering and leaving of a widget into a progress value the widget can paint
 * with. The event filter sets the flag, a change of the flag starts or skips the fade, and each
 * step stores the progress and asks the owner to repaint. `blend` then mixes two theme colours by
 * such a value.
 */
#include "DesignSystem/HoverFade.h"

#include "DesignSystem/Metrics.h"

#include <QEvent>
#include <QVariantAnimation>
#include <QWidget>

namespace velmora {

HoverFade::HoverFade(QWidget *owner, bool heedReduceMotion)
    : QObject(owner)
    , m_owner(owner)
    , m_heedReduceMotion(heedReduceMotion)
    , m_fade(new QVariantAnimation(this))
{
    m_fade->setDuration(Motion::quick.durationMs);
    m_fade->setEasingCurve(Motion::quick.curve);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        m_owner->update();
    });
    owner->installEventFilter(this);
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
    // Starts from the current progress, so a fade reversed at 0.4 runs back from 0.4 without a
    // jump.
    m_fade->setStartValue(m_progress);
    m_fade->setEndValue(target);
    m_fade->start();
}

bool HoverFade::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_owner && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        setHovering(event->type() == QEvent::Enter, !(m_heedReduceMotion && Motion::reduceMotion()));
    // The event is only observed; the base filter returns false, so the owner still receives it.
    return QObject::eventFilter(watched, event);
}

QColor blend(
    const std::optional<DynamicColor> &from, const std::optional<DynamicColor> &to, double t, const QWidget *widget)
{
    // With no `from`, an opaque `to` at `t` 0.5 gives its own colour at half opacity.
    const QColor a = from ? from->resolve(widget) : withOpacity(to ? to->resolve(widget) : QColor(), 0);
    const QColor b = to ? to->resolve(widget) : withOpacity(a, 0);
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
        lerp(a.alphaF(), b.alphaF()));
}

} // namespace velmora

#include "moc_HoverFade.cpp"

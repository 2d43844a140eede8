#pragma once

#include "DesignSystem/Theme.h"

#include <QObject>

#include <optional>

class QVariantAnimation;
class QWidget;

namespace velmora {

// A control's hover flag, following the pointer's entering and leaving it, and its `Motion::quick`
// fade (0 at rest, 1 hovered), repainting the control on every step. With `heedReduceMotion` the
// fade is skipped while reduce motion is on.
class HoverFade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HoverFade)

public:
    HoverFade(QWidget *owner, bool heedReduceMotion);
    ~HoverFade() override;

    bool isHovering() const { return m_hovering; }
    double progress() const { return m_progress; }
    void setHovering(bool hovering, bool animate = true);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_owner;
    bool m_heedReduceMotion;
    bool m_hovering = false;
    double m_progress = 0;
    QVariantAnimation *m_fade;
};

// The colour `t` of the way from `from` to `to`; none is the clear colour, which fades from or to
// the other colour's own hue rather than through black.
QColor blend(
    const std::optional<DynamicColor> &from, const std::optional<DynamicColor> &to, double t, const QWidget *widget);

} // namespace velmora

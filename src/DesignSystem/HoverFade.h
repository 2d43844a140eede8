#pragma once

#include "DesignSystem/Theme.h"

#include <QObject>

#include <optional>

class QVariantAnimation;
class QWidget;

namespace velmora {

// A control's hover flag and its `Motion::quick` fade (0 at rest, 1 hovered), repainting the
// control on every step; without animation the progress jumps.
class HoverFade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HoverFade)

public:
    explicit HoverFade(QWidget *owner);
    ~HoverFade() override;

    bool isHovering() const { return m_hovering; }
    double progress() const { return m_progress; }
    void setHovering(bool hovering, bool animate = true);

private:
    QWidget *m_owner;
    bool m_hovering = false;
    double m_progress = 0;
    QVariantAnimation *m_fade;
};

// The colour `t` of the way from `from` to `to`; none is the clear colour, which fades from or to
// the other colour's own hue rather than through black.
QColor blend(
    const std::optional<DynamicColor> &from, const std::optional<DynamicColor> &to, double t, const QWidget *widget);

} // namespace velmora

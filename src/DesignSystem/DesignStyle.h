#pragma once

#include <QProxyStyle>

namespace velmora {

// The application style: the platform's Fusion style drawn with the design tokens (palette,
// spacing, rounded controls and the accent focus ring) of the current scheme.
class DesignStyle final : public QProxyStyle
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesignStyle)

public:
    DesignStyle();
    ~DesignStyle() override;

    QPalette standardPalette() const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
};

} // namespace velmora

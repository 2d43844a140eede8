#pragma once

#include "Models/Onboarding/WalkthroughStep.h"

#include <QWidget>

namespace velmora {

// The schematic of one main-window panel the walkthrough talks about: a simplified card with fixed
// sample content over a soft accent glow, centred in whatever the host gives it. A picture only:
// it takes no input and tells assistive technologies nothing (the host labels the area).
class WalkthroughWireframe final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WalkthroughWireframe)

public:
    explicit WalkthroughWireframe(WalkthroughStep::Panel panel, QWidget *parent = nullptr);
    ~WalkthroughWireframe() override;

    WalkthroughStep::Panel panel() const { return m_panel; }
    // The card's rectangle in this widget's coordinates.
    QRectF cardRect() const;
    // How many times the blurred glow was drawn in this process: once per appearance and pixel
    // ratio, never per paint.
    static int glowBuilds();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WalkthroughStep::Panel m_panel;
};

} // namespace velmora

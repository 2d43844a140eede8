#pragma once

#include "DesignSystem/Theme.h"

#include <QWidget>

namespace velmora {

// A rounded card in a fill token, outlined 1 px inside its edge in another token at an opacity;
// the window's toasts and notice bars sit on it.
class NoticeCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoticeCard)

public:
    NoticeCard(DynamicColor fill, DynamicColor outline, double outlineOpacity, double radius, QWidget *parent);
    ~NoticeCard() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_fill;
    DynamicColor m_outline;
    double m_outlineOpacity;
    double m_radius;
};

} // namespace velmora

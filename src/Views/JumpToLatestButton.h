#pragma once

#include <QAbstractButton>

namespace velmora {

// The small "Latest" capsule that takes a live view back to its newest content; the host shows it
// while its reader is not following.
class JumpToLatestButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JumpToLatestButton)

public:
    // `accessibilityLabel` is the accessible name and the tooltip.
    JumpToLatestButton(const QString &accessibilityLabel, const QString &identifier, QWidget *parent = nullptr);
    ~JumpToLatestButton() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace velmora

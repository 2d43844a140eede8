#pragma once

#include <QAbstractButton>

namespace velmora {

class HoverFade;

// The narrow handle at the live surface's trailing edge while the copilot column is hidden: the
// copilot's name, how many blind-spot cards are still unseen, and one click to bring it back.
class CopilotEdgeTab final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CopilotEdgeTab)

public:
    explicit CopilotEdgeTab(QWidget *parent = nullptr);
    ~CopilotEdgeTab() override;

    int unseen() const { return m_unseen; }
    void setUnseen(int unseen);
    // What the badge shows; empty without unseen cards.
    QString badge() const;
    bool isHovering() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_unseen = 0;
    HoverFade *m_hover;
};

} // namespace velmora

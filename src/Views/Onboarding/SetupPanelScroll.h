#pragma once

#include <QScrollArea>

namespace velmora {

// A vertical scroll view around the setup panel, padded to the meeting column's gutters: as tall
// as the panel while there is room, scrolling once the column is shorter than that.
class SetupPanelScroll final : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetupPanelScroll)

public:
    SetupPanelScroll(QWidget *panel, QWidget *parent = nullptr);
    ~SetupPanelScroll() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int contentHeight() const;
    QWidget *m_holder;
};

} // namespace velmora

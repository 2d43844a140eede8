#pragma once

#include <QWidget>

namespace velmora {

// A strip behind a header through which the user drags the window, whose title bar is hidden.
class WindowDragArea final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowDragArea)

public:
    explicit WindowDragArea(QWidget *parent = nullptr);
    ~WindowDragArea() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

} // namespace velmora

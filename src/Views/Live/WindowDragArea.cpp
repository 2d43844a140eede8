#include "WindowDragArea.h"

#include <QMouseEvent>
#include <QWindow>

namespace velmora {

WindowDragArea::WindowDragArea(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("window.dragArea"));
}

WindowDragArea::~WindowDragArea() = default;

void WindowDragArea::mousePressEvent(QMouseEvent *event)
{
    // The window manager moves the window; no platform without a system move loses anything.
    if (event->button() == Qt::LeftButton && window()->windowHandle() && window()->windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace velmora

#include "moc_WindowDragArea.cpp"

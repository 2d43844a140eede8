#pragma once

#include "WindowList.h"

#include <QByteArray>

#include <memory>

// The window list of an X11 display, read from the window manager's EWMH properties over XCB.
namespace velmora {

class SerialExecutor;

class XcbWindowListProvider final : public WindowListProvider
{
public:
    // Connects to `display` ($DISPLAY when empty); none when there is no X11 display to reach.
    static std::shared_ptr<XcbWindowListProvider> connect(const QByteArray &display = {});
    ~XcbWindowListProvider() override;

    // The client windows the window manager lists, front first, without minimised windows and
    // windows of other desktops. A window's owner comes from its _NET_WM_PID through /proc (the
    // Flatpak id, else the binary name) and its WM_CLASS class name. Read on a thread of its own.
    QCoro::Task<QList<VisibleWindow>> visibleWindows(TaskContext context) override;
    std::optional<QString> ownApplicationIdentifier() const override;

    struct Connection;

private:
    explicit XcbWindowListProvider(std::unique_ptr<Connection> connection);

    std::shared_ptr<Connection> m_connection;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace velmora

#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// The windows on screen, as the window system reports them: what recording-type detection reads
// to guess what is being recorded.
namespace velmora {

class TaskContext;

// The application that owns a window.
struct WindowOwner
{
    // The application's identity: its desktop-file id without ".desktop" ("org.videolan.VLC",
    // "firefox"), else its executable's binary name. May be empty when the window system has none.
    QString identifier;
    // The name people know it by ("VLC media player"); may be empty.
    QString name;

    bool operator==(const WindowOwner &) const = default;
};

struct VisibleWindow
{
    std::optional<QString> title;
    // Absent for windows no application owns (panels, the desktop).
    std::optional<WindowOwner> owner;

    bool operator==(const VisibleWindow &) const = default;
};

// Where the window list comes from. Providers are called on the main thread.
class WindowListProvider
{
public:
    virtual ~WindowListProvider();
    // The on-screen windows, in the window system's order. Throws an Error when the list cannot
    // be had (no window system access, permission refused); honours cancellation.
    virtual QCoro::Task<QList<VisibleWindow>> visibleWindows(TaskContext context) = 0;
    // This app's own identity, named the same way as WindowOwner::identifier, when known.
    virtual std::optional<QString> ownApplicationIdentifier() const = 0;
};

// Reports no windows. Stands in where no window-system provider is installed.
class EmptyWindowListProvider final : public WindowListProvider
{
public:
    QCoro::Task<QList<VisibleWindow>> visibleWindows(TaskContext context) override;
    std::optional<QString> ownApplicationIdentifier() const override;
};

// The provider the app installed; the empty one until then. Main thread only.
std::shared_ptr<WindowListProvider> windowListProvider();
// Installs the window-system provider at start-up; nullptr restores the empty one. Main thread only.
void setWindowListProvider(std::shared_ptr<WindowListProvider> provider);

} // namespace velmora

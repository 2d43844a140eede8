/*
 * Lists the windows of the current desktop, front first, over an X11 connection of its own.
 * connect() opens the connection and yields a provider only once the EWMH atoms are there.
 * visibleWindows() then moves the blocking work to a serial executor, where readWindows() sends
 * its requests in a batch, collects the replies and drops hidden windows. Owners are identified
 * from the process list first and from the window class when that gives nothing.
 */
#include "XcbWindowListProvider.h"

#include "Async/Errors.h"
#include "Async/Executor.h"
#include "Async/Task.h"
#include "Async/TaskContext.h"
#include "ProcessList.h"

#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora {

struct XcbWindowListProvider::Connection
{
    xcb_connection_t *connection = nullptr;
    xcb_ewmh_connection_t ewmh {};
    int screen = 0;
    bool ewmhReady = false;
    std::mutex mutex; // the ewmh helper is not meant for two threads at once

    // Copes with a half-built connection, since connect() may give up at any stage. The EWMH data
    // goes first, while the connection it refers to is still open.
    ~Connection()
    {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (connection)
            xcb_disconnect(connection);
    }
};

namespace {

class WindowListError final : public Error
{
public:
    using Error::Error;
};

// Takes the reply for a cookie and copies its bytes out before freeing it. A failed request and an
// absent property both give an empty array.
QByteArray propertyBytes(xcb_connection_t *connection, xcb_get_property_cookie_t cookie)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return {};
    const QByteArray bytes(
        static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return bytes;
}

QString utf8Reply(xcb_ewmh_connection_t *ewmh, xcb_get_property_cookie_t cookie)
{
    xcb_ewmh_get_utf8_strings_reply_t data;
    if (!xcb_ewmh_get_wm_name_reply(ewmh, cookie, &data, nullptr))
        return {};
    const QString text = QString::fromUtf8(data.strings, data.strings_len);
    xcb_ewmh_get_utf8_strings_reply_wipe(&data);
    return text;
}

// The replies still owed for one window. Each cookie is to be redeemed once; a reply nobody
// collects stays queued in the connection.
struct WindowCookies
{
    xcb_window_t window;
    xcb_get_property_cookie_t netName, name, pid, wmClass, desktop, state;
};

QList<VisibleWindow> readWindows(XcbWindowListProvider::Connection &c)
{
    // Held for the whole read, requests and replies alike.
    std::lock_guard lock(c.mutex);
    if (xcb_connection_has_error(c.connection))
        throw WindowListError(u"The connection to the X11 display was lost."_s);
    xcb_ewmh_connection_t *ewmh = &c.ewmh;

    xcb_ewmh_get_windows_reply_t clients;
    bool haveClients = xcb_ewmh_get_client_list_stacking_reply(
        ewmh, xcb_ewmh_get_client_list_stacking(ewmh, c.screen), &clients, nullptr);
    // The plain client list is in mapping order rather than stacking order, so with this fallback
    // the result runs from the newest window to the oldest.
    if (!haveClients)
        haveClients = xcb_ewmh_get_client_list_reply(ewmh, xcb_ewmh_get_client_list(ewmh, c.screen), &clients, nullptr);
    if (!haveClients)
        throw WindowListError(u"The window manager publishes no window list."_s);
    uint32_t currentDesktop = 0;
    // When the current desktop is unknown, no window is left out on account of its desktop.
    const bool haveDesktop = xcb_ewmh_get_current_desktop_reply(
        ewmh, xcb_ewmh_get_current_desktop(ewmh, c.screen), &currentDesktop, nullptr);

    // All requests first, then the replies: one round trip for the whole list.
    QList<WindowCookies> cookies;
    cookies.reserve(clients.windows_len);
    // Counting down to 1 and indexing with i - 1 keeps the unsigned counter from wrapping: three
    // windows are read as 2, 1, 0, and an empty list skips the loop.
    for (uint32_t i = clients.windows_len; i > 0; --i) { // stacking order is bottom first
        const xcb_window_t window = clients.windows[i - 1];
        // Property lengths are in 4-byte units, so up to 4096 bytes of the old-style name and 1024
        // of the class are fetched.
        cookies << WindowCookies { window, xcb_ewmh_get_wm_name(ewmh, window),
            xcb_get_property(c.connection, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 1024),
            xcb_ewmh_get_wm_pid(ewmh, window),
            xcb_get_property(c.connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            xcb_ewmh_get_wm_desktop(ewmh, window), xcb_ewmh_get_wm_state(ewmh, window) };
    }
    xcb_ewmh_get_windows_reply_wipe(&clients);

    QList<VisibleWindow> windows;
    for (const WindowCookies &cookie : std::as_const(cookies)) {
        QString title = utf8Reply(ewmh, cookie.netName);
        // Collected even when the newer name is present, because the request has already been
        // sent. For the same reason all six replies are taken before the window can be skipped
        // below.
        const QByteArray legacyName = propertyBytes(c.connection, cookie.name);
        if (title.isEmpty())
            title = QString::fromLatin1(legacyName);
        uint32_t pid = 0;
        const bool havePid = xcb_ewmh_get_wm_pid_reply(ewmh, cookie.pid, &pid, nullptr);
        // The property holds two NUL-terminated strings, instance then class: "viewer\0Viewer\0"
        // splits into "viewer", "Viewer" and an empty tail. An absent property still gives one
        // empty entry.
        const QList<QByteArray> wmClass = propertyBytes(c.connection, cookie.wmClass).split('\0');
        uint32_t desktop = 0;
        const bool haveWindowDesktop = xcb_ewmh_get_wm_desktop_reply(ewmh, cookie.desktop, &desktop, nullptr);
        bool hidden = false;
        xcb_ewmh_get_atoms_reply_t state;
        if (xcb_ewmh_get_wm_state_reply(ewmh, cookie.state, &state, nullptr)) {
            for (uint32_t i = 0; i < state.atoms_len; ++i)
                hidden = hidden || state.atoms[i] == ewmh->_NET_WM_STATE_HIDDEN;
            xcb_ewmh_get_atoms_reply_wipe(&state);
        }
        // With desktop 1 current, a window on desktop 0 is dropped, while one on desktop 1, one on
        // all desktops (0xFFFFFFFF) or one that states no desktop is kept.
        if (hidden || (haveDesktop && haveWindowDesktop && desktop != currentDesktop && desktop != 0xFFFFFFFF))
            continue;

        VisibleWindow visible;
        if (!title.isEmpty())
            visible.title = title;
        WindowOwner owner;
        if (havePid && pid > 0) {
            // The process may be gone or not be found; the identifier then stays empty and the
            // window's instance name takes its place.
            if (const auto process = ProcessList::process(pid)) {
                owner.identifier = process->flatpakID.value_or(process->binaryName);
            }
        }
        const QString className = wmClass.size() >= 2 ? QString::fromUtf8(wmClass[1]) : QString();
        if (owner.identifier.isEmpty() && !wmClass.isEmpty())
            owner.identifier = QString::fromUtf8(wmClass[0]).toLower();
        owner.name = className;
        // With neither an identifier nor a name the owner stays absent, as for windows no
        // application owns.
        if (!owner.identifier.isEmpty() || !owner.name.isEmpty())
            visible.owner = owner;
        windows << visible;
    }
    return windows;
}

} // namespace

std::shared_ptr<XcbWindowListProvider> XcbWindowListProvider::connect(const QByteArray &display)
{
    auto connection = std::make_unique<Connection>();
    // A null name makes xcb use the DISPLAY environment variable. A failed connection is still an
    // object to be released, which Connection's destructor does on the early returns.
    connection->connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &connection->screen);
    if (!connection->connection || xcb_connection_has_error(connection->connection))
        return nullptr;
    xcb_intern_atom_cookie_t *atoms = xcb_ewmh_init_atoms(connection->connection, &connection->ewmh);
    if (!atoms || !xcb_ewmh_init_atoms_replies(&connection->ewmh, atoms, nullptr))
        return nullptr;
    // Set only after the replies succeeded, as it tells the destructor that there is EWMH data to
    // wipe.
    connection->ewmhReady = true;
    return std::shared_ptr<XcbWindowListProvider>(new XcbWindowListProvider(std::move(connection)));
}

XcbWindowListProvider::XcbWindowListProvider(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
    , m_executor(std::make_unique<SerialExecutor>(u"x11-window-list"_s))
{ }

XcbWindowListProvider::~XcbWindowListProvider() = default;

QCoro::Task<QList<VisibleWindow>> XcbWindowListProvider::visibleWindows(TaskContext context)
{
    // The task captures the shared connection and not the provider, so the connection stays open
    // for as long as the read needs it.
    std::shared_ptr<Connection> connection = m_connection;
    co_return co_await async::runOn(
        *m_executor, context, [connection](TaskContext task) -> QCoro::Task<QList<VisibleWindow>> {
            // The one cancellation check, made when the executor reaches the task; a read that has
            // begun runs to its end.
            task.checkCancellation();
            co_return readWindows(*connection);
        });
}

std::optional<QString> XcbWindowListProvider::ownApplicationIdentifier() const
{
    const auto self = ProcessList::process(QCoreApplication::applicationPid());
    if (!self)
        return std::nullopt;
    // The same precedence as for window owners in readWindows(), so that the app's own windows can
    // be matched by identifier.
    return self->flatpakID.value_or(self->binaryName);
}

} // namespace velmora

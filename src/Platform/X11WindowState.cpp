#include "X11WindowState.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace velmora::X11WindowState {

namespace {

struct Ewmh
{
    xcb_ewmh_connection_t atoms {};
    bool ready = false;
    ~Ewmh()
    {
        if (ready)
            xcb_ewmh_connection_wipe(&atoms);
    }
};

} // namespace

bool showOnAllDesktops(xcb_connection_t *connection, std::uint32_t window)
{
    if (!connection || xcb_connection_has_error(connection) || window == XCB_WINDOW_NONE)
        return false;
    Ewmh ewmh;
    ewmh.ready = xcb_ewmh_init_atoms_replies(&ewmh.atoms, xcb_ewmh_init_atoms(connection, &ewmh.atoms), nullptr);
    if (!ewmh.ready)
        return false;
    const xcb_atom_t sticky = ewmh.atoms._NET_WM_STATE_STICKY;
    // The toolkit adds its own states to the list at the map and keeps the ones it finds.
    std::vector<xcb_atom_t> states;
    xcb_ewmh_get_atoms_reply_t current;
    if (xcb_ewmh_get_wm_state_reply(&ewmh.atoms, xcb_ewmh_get_wm_state(&ewmh.atoms, window), &current, nullptr)) {
        states.assign(current.atoms, current.atoms + current.atoms_len);
        xcb_ewmh_get_atoms_reply_wipe(&current);
    }
    if (std::find(states.cbegin(), states.cend(), sticky) == states.cend())
        states.push_back(sticky);
    xcb_ewmh_set_wm_state(&ewmh.atoms, window, std::uint32_t(states.size()), states.data());
    xcb_ewmh_set_wm_desktop(&ewmh.atoms, window, allDesktops);
    xcb_flush(connection);
    return !xcb_connection_has_error(connection);
}

} // namespace velmora::X11WindowState

#include "X11WindowState.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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

bool isWithdrawn(xcb_connection_t *connection, std::uint32_t window)
{
    if (!connection || xcb_connection_has_error(connection) || window == XCB_WINDOW_NONE)
        return true;
    static constexpr char name[] = "WM_STATE";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, true, sizeof name - 1, name), nullptr),
        &std::free);
    // No client has the atom yet, so no window manager has ever set it on a window.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return true;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> state(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, false, window, atom->atom, atom->atom, 0, 1), nullptr),
        &std::free);
    if (!state || state->format != 32 || xcb_get_property_value_length(state.get()) < 4)
        return true;
    constexpr std::uint32_t withdrawnState = 0;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(state.get())) == withdrawnState;
}

} // namespace velmora::X11WindowState

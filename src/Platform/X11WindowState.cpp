/*
 * Reads and writes window properties, and queries the window tree, over a connection the caller
 * owns and keeps open. Each function blocks on round trips to the display and keeps nothing
 * between calls. Without a usable connection each falls back to a fixed answer: not done,
 * withdrawn, or the order given.
 */
#include "X11WindowState.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace velmora::X11WindowState {

namespace {

// Frees what the EWMH helper allocated, on each way out of the function, and only once the atoms
// were initialised. The connection itself stays open, as it belongs to the toolkit.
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
    // Setting the property below replaces the whole list, so the present states are read first:
    // [above] becomes [above, sticky], and a list that has sticky already is written back as it
    // was. When there is no list to read, sticky alone is written.
    if (xcb_ewmh_get_wm_state_reply(&ewmh.atoms, xcb_ewmh_get_wm_state(&ewmh.atoms, window), &current, nullptr)) {
        // Copied before the wipe, because the atoms lie inside the reply's memory.
        states.assign(current.atoms, current.atoms + current.atoms_len);
        xcb_ewmh_get_atoms_reply_wipe(&current);
    }
    if (std::find(states.cbegin(), states.cend(), sticky) == states.cend())
        states.push_back(sticky);
    xcb_ewmh_set_wm_state(&ewmh.atoms, window, std::uint32_t(states.size()), states.data());
    xcb_ewmh_set_wm_desktop(&ewmh.atoms, window, allDesktops);
    // The two requests may still sit in xcb's output buffer; flushing sends them before the caller
    // goes on to map the window. The result then tells whether the connection holds, not whether
    // the server accepted each request.
    xcb_flush(connection);
    return !xcb_connection_has_error(connection);
}

bool isWithdrawn(xcb_connection_t *connection, std::uint32_t window)
{
    if (!connection || xcb_connection_has_error(connection) || window == XCB_WINDOW_NONE)
        return true;
    static constexpr char name[] = "WM_STATE";
    // Asks only for an existing atom (the true argument), so the question does not create it. The
    // length leaves out the closing NUL: 9 - 1 = 8.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, true, sizeof name - 1, name), nullptr),
        &std::free);
    // No client has the atom yet, so no window manager has ever set it on a window.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return true;
    // The property's type is the same atom as its name. A length of 1 counts 32-bit units, so just
    // the first field, the state, is fetched; a missing property or one of another type comes back
    // with no value and fails the length check.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> state(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, false, window, atom->atom, atom->atom, 0, 1), nullptr),
        &std::free);
    if (!state || state->format != 32 || xcb_get_property_value_length(state.get()) < 4)
        return true;
    constexpr std::uint32_t withdrawnState = 0;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(state.get())) == withdrawnState;
}

std::vector<std::uint32_t> frontToBack(xcb_connection_t *connection, const std::vector<std::uint32_t> &windows)
{
    if (!connection || xcb_connection_has_error(connection) || windows.empty())
        return windows;
    using Tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>;
    const auto tree = [&](xcb_window_t window) {
        return Tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    };
    // The root's children come bottom first.
    const Tree first = tree(windows.front());
    if (!first)
        return windows;
    // The root is taken from the first window, so the children listed are those of its screen.
    const Tree top = tree(first->root);
    if (!top)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(top.get());
    const int count = xcb_query_tree_children_length(top.get());
    // Its top-level ancestor's place from the bottom; -1 when the display does not know it.
    const auto place = [&](xcb_window_t window) {
        // Climbs one parent per round trip. For a window inside a frame, the first step finds the
        // frame and the second finds the root as the frame's parent, so the frame's index counts.
        // The depth limit ends the climb if the tree keeps changing meanwhile.
        for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE; ++depth) {
            const Tree node = tree(window);
            if (!node)
                return -1;
            if (node->parent == first->root) {
                const xcb_window_t *found = std::find(children, children + count, window);
                return found == children + count ? -1 : int(found - children);
            }
            window = node->parent;
        }
        return -1;
    };
    std::vector<std::pair<int, std::uint32_t>> placed;
    placed.reserve(windows.size());
    // Places are worked out once per window, before sorting, so that comparisons need no round
    // trips and cannot change midway.
    for (const std::uint32_t window : windows)
        placed.emplace_back(place(window), window);
    // A higher index is nearer the front, hence the descending order: places 2, -1 and 5 come out
    // as 5, 2, -1. Stability keeps windows of equal place, such as several at -1, in the order
    // given.
    std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<std::uint32_t> ordered;
    ordered.reserve(placed.size());
    for (const auto &[position, window] : placed)
        ordered.push_back(window);
    return ordered;
}

} // namespace velmora::X11WindowState

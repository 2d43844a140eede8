#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

// Window-manager state of our own X11 windows, set through EWMH over the toolkit's connection.
namespace velmora::X11WindowState {

// The desktop number EWMH gives a window shown on every desktop.
inline constexpr std::uint32_t allDesktops = 0xFFFFFFFF;

// Asks that `window`, not yet mapped, be shown on every desktop and kept there (sticky): it carries
// that in its own properties, which the window manager reads when it maps the window (and forgets
// when the window is withdrawn). Its other states stay. False when the display does not answer.
bool showOnAllDesktops(xcb_connection_t *connection, std::uint32_t window);

// Whether the window manager has let `window` go since it was last unmapped (its WM_STATE is gone
// or Withdrawn), so that it may be mapped again. Mapped before that, the window manager's letting
// go of the old mapping erases the states written for the new one. True when there is no display to
// ask: nothing then holds the window.
bool isWithdrawn(xcb_connection_t *connection, std::uint32_t window);

// `windows` in the display's stacking order, the one in front first: each by the place of its
// top-level ancestor (the window manager's frame, when it adds one) among the root's children.
// A window the display does not know stays behind them all, in the order given; without a display
// to ask, the order given.
std::vector<std::uint32_t> frontToBack(xcb_connection_t *connection, const std::vector<std::uint32_t> &windows);

} // namespace velmora::X11WindowState

// A barrier that the receiving program answers itself: a _NET_WM_PING sent to the top-level
// window of the focus comes back (to the root window) from the program's event loop once the
// program has handled every event that was queued for it before the ping, the keys included.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace tapsmith::x11 {

class PingBarrier {
 public:
  // Selects StructureNotify and SubstructureNotify on the root window of the connection: the
  // answers are sent there with one of them.
  explicit PingBarrier(xcb_connection_t* c);

  // The top-level window of the focus (the window with WM_STATE on the way up, or else the
  // child of the root window) when it lists _NET_WM_PING in WM_PROTOCOLS; XCB_NONE otherwise.
  xcb_window_t target();

  // Sends a ping to `window`; gives its stamp, to be waited for.
  std::uint32_t send(xcb_window_t window);

  // Takes an event that came on the connection; true when it was an answer to one of our pings.
  bool take(const xcb_generic_event_t* event);

  // Whether the ping with this stamp has been answered.
  bool answered(std::uint32_t stamp) const;

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t wm_protocols_ = XCB_NONE;
  xcb_atom_t net_wm_ping_ = XCB_NONE;
  xcb_atom_t wm_state_ = XCB_NONE;
  std::uint32_t next_;
  // Pings sent and not yet answered: stamp and window. Only their answers count; a window
  // manager's pings to the same window come back to the root window too.
  std::vector<std::pair<std::uint32_t, xcb_window_t>> pending_;
};

}  // namespace tapsmith::x11

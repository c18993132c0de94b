// Small helpers for the layer's own X connections: replies freed on their own, a connection
// closed on its own, a round trip, a hold on the server, a bounded wait for input.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tapsmith::x11 {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

class Connection {
 public:
  explicit Connection(xcb_connection_t* c) : c_(c) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { xcb_disconnect(c_); }
  xcb_connection_t* get() const { return c_; }

 private:
  xcb_connection_t* c_;
};

// Waits until the server has handled everything sent so far; false when the connection broke.
inline bool sync(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return xcb_connection_has_error(c) == 0;
}

// Holds the server for one connection from its making until release() or its end: other
// clients' requests wait meanwhile (events and input still flow).
class ServerGrab {
 public:
  explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
  ~ServerGrab() { release(); }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
  // Lets the server go at once.
  void release() {
    if (c_ == nullptr) return;
    xcb_ungrab_server(c_);
    xcb_flush(c_);
    c_ = nullptr;
  }

 private:
  xcb_connection_t* c_;
};

// Waits up to `until` for the connection to have something to read.
inline void wait_readable(xcb_connection_t* c, std::chrono::steady_clock::time_point until) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100)));
}

}  // namespace tapsmith::x11

// What the receiver tests need to know about the windows on the X server, through a connection
// of their own: a program's window, the keyboard focus, a window's title, the window manager.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tapsmith::test {

class XWindows {
 public:
  XWindows() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_) != 0) {
      xcb_disconnect(c_);
      throw std::runtime_error("cannot connect to the X server of $DISPLAY");
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    net_wm_pid_ = atom("_NET_WM_PID");
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_string_ = atom("UTF8_STRING");
    net_active_window_ = atom("_NET_ACTIVE_WINDOW");
    net_supporting_wm_check_ = atom("_NET_SUPPORTING_WM_CHECK");
    wm_state_ = atom("WM_STATE");
    wm_protocols_ = atom("WM_PROTOCOLS");
    wm_delete_window_ = atom("WM_DELETE_WINDOW");
  }
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;
  ~XWindows() { xcb_disconnect(c_); }

  // A viewable window of the process, a program's main window: the first in stacking order
  // from the bottom whose _NET_WM_PID names the process.
  std::optional<xcb_window_t> viewable_window_of(std::uint32_t pid) {
    return find(root_, [&](xcb_window_t w) {
      const auto owner = cardinal(w, net_wm_pid_);
      return owner && *owner == pid && viewable(w);
    });
  }

  // A viewable window whose WM_CLASS instance name is `instance`.
  std::optional<xcb_window_t> viewable_window_of_class(std::string_view instance) {
    return find(root_, [&](xcb_window_t w) {
      auto* reply = xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
      if (reply == nullptr) return false;
      const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)),
                                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      // "instance\0class\0"
      const bool match = value.substr(0, value.find('\0')) == instance;
      std::free(reply);
      return match && viewable(w);
    });
  }

  // Asks the window's program to close it, as a window manager's close button does.
  void ask_to_close(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = wm_protocols_;
    message.data.data32[0] = wm_delete_window_;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c_);
  }

  // Whether the window still exists.
  bool exists(xcb_window_t window) {
    auto* reply =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
    const bool found = reply != nullptr;
    std::free(reply);
    return found;
  }

  // The window that has the keyboard focus (or None, or PointerRoot).
  xcb_window_t focus_window() {
    auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    if (reply == nullptr) return XCB_NONE;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    return focus;
  }

  // Whether the keyboard focus is on the window or inside it.
  bool has_focus(xcb_window_t window) {
    xcb_window_t focus = focus_window();
    while (focus != XCB_NONE && focus != root_ && focus != XCB_INPUT_FOCUS_POINTER_ROOT) {
      if (focus == window) return true;
      auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, focus), nullptr);
      if (tree == nullptr) return false;
      focus = tree->parent;
      std::free(tree);
    }
    return false;
  }

  // Gives the window the keyboard focus: through the window manager when one runs (it may refuse
  // a focus that it did not give), straight from the server otherwise.
  void focus(xcb_window_t window) {
    if (window_manager()) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window;
      message.type = net_active_window_;
      message.data.data32[0] = 2;  // asked for by a pager, the user's own request
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(c_, 0, root_,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&message));
    } else {
      xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    }
    xcb_flush(c_);
  }

  // The window's title, UTF-8.
  std::string title(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, net_wm_name_, utf8_string_, 0, 1024), nullptr);
    if (reply == nullptr) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
  }

  // Whether a window manager has announced itself on the root window.
  bool window_manager() {
    const auto check = cardinal(root_, net_supporting_wm_check_, XCB_ATOM_WINDOW);
    return check && *check != XCB_NONE &&
           cardinal(*check, net_supporting_wm_check_, XCB_ATOM_WINDOW) == check;
  }

  // Maps a small window of its own and waits until a window manager has taken it in, so that
  // the manager is known to handle new windows; the window goes again. `wait` runs the
  // caller's loop until the condition holds, or gives false.
  template <class Wait>
  bool window_manager_takes_windows(Wait wait) {
    const xcb_window_t probe = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // Mapped again while it is not taken in: a manager that is still starting may not see the
    // first request.
    auto mapped = std::chrono::steady_clock::now() - std::chrono::hours(1);
    const bool taken = wait([&] {
      if (managed(probe)) return true;
      if (std::chrono::steady_clock::now() - mapped >= std::chrono::milliseconds(500)) {
        xcb_unmap_window(c_, probe);
        xcb_map_window(c_, probe);
        xcb_flush(c_);
        mapped = std::chrono::steady_clock::now();
      }
      return false;
    });
    xcb_destroy_window(c_, probe);
    xcb_flush(c_);
    return taken;
  }

  // Whether a window manager has taken the window in (it set WM_STATE).
  bool managed(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, wm_state_, wm_state_, 0, 2), nullptr);
    const bool present = reply != nullptr && reply->type == wm_state_;
    std::free(reply);
    return present;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr) throw std::runtime_error(std::string("cannot intern ") + name);
    const xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  std::optional<std::uint32_t> cardinal(xcb_window_t w, xcb_atom_t property,
                                        xcb_atom_t type = XCB_ATOM_CARDINAL) {
    auto* reply =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 1), nullptr);
    std::optional<std::uint32_t> value;
    if (reply != nullptr && reply->type == type && reply->format == 32 &&
        xcb_get_property_value_length(reply) >= 4) {
      value = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
  }

  bool viewable(xcb_window_t w) {
    auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool result = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE &&
                        reply->override_redirect == 0;
    std::free(reply);
    return result;
  }

  template <class Match>
  std::optional<xcb_window_t> find(xcb_window_t top, Match match) {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, top), nullptr);
    if (tree == nullptr) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<xcb_window_t> list(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    for (xcb_window_t w : list) {
      if (match(w)) return w;
    }
    for (xcb_window_t w : list) {
      if (auto found = find(w, match)) return found;
    }
    return std::nullopt;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_NONE;
  xcb_atom_t net_wm_pid_, net_wm_name_, utf8_string_, net_active_window_, net_supporting_wm_check_,
      wm_state_, wm_protocols_, wm_delete_window_;
};

}  // namespace tapsmith::test

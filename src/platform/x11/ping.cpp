/*
 * Sends _NET_WM_PING to the focused program and recognises its answer, so the caller can tell when
 * the program has handled the events queued before the ping. The constructor interns the atoms and
 * selects the notify masks on the root window. target() then finds the top-level window that
 * accepts pings, and send() pings it and records the stamp in pending_. The caller passes each
 * incoming event to take(), which crosses off matching answers, and polls answered() for its
 * stamp.
 */
#include "platform/x11/ping.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/x11/connection.hpp"

namespace tapsmith::x11 {

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  // Gives XCB_NONE when the request fails. Since only_if_exists is 0, the server creates a missing
  // atom.
  return reply ? reply->atom : XCB_NONE;
}

}  // namespace

PingBarrier::PingBarrier(xcb_connection_t* c)
    : c_(c),
      root_(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root),
      // Stamps count up from the clock, so two runs on one display do not share them.
      next_(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() /
                                       1000)) {
  wm_protocols_ = intern(c, "WM_PROTOCOLS");
  net_wm_ping_ = intern(c, "_NET_WM_PING");
  wm_state_ = intern(c, "WM_STATE");
  // Added to what the connection selected before (nothing, on a typing connection). Programs
  // answer with different masks: GTK with SubstructureNotify, Qt 6 with StructureNotify (both
  // beside SubstructureRedirect, which only the window manager may select).
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
}

xcb_window_t PingBarrier::target() {
  // Without either atom no ping can be sent or recognised, so no window qualifies.
  if (net_wm_ping_ == XCB_NONE || wm_protocols_ == XCB_NONE) return XCB_NONE;
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr), &std::free);
  // With no focus, pointer-root focus, or the root window focused, there is no program window to
  // ping.
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == root_) {
    return XCB_NONE;
  }
  xcb_window_t window = focus->focus;
  // Climbs at most 64 parents. The loop stops at the first window with WM_STATE, or at the child
  // of the root window when none is found.
  for (int depth = 0; depth < 64; ++depth) {
    // A zero-length read is enough here: a property type other than XCB_NONE shows that WM_STATE
    // exists.
    Reply<xcb_get_property_reply_t> state(
        xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, wm_state_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
            nullptr),
        &std::free);
    if (state && state->type != XCB_NONE) break;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr), &std::free);
    if (!tree || tree->parent == XCB_NONE || tree->parent == root_) break;
    window = tree->parent;
  }
  Reply<xcb_get_property_reply_t> protocols(
      xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, window, wm_protocols_, XCB_ATOM_ATOM, 0, 64), nullptr),
      &std::free);
  // Up to 64 atoms are read, and a property that is not in 32-bit format is treated as listing no
  // protocols.
  if (!protocols || protocols->format != 32) return XCB_NONE;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(protocols.get()));
  const int count = xcb_get_property_value_length(protocols.get()) / 4;
  for (int i = 0; i < count; ++i) {
    if (atoms[i] == net_wm_ping_) return window;
  }
  return XCB_NONE;
}

std::uint32_t PingBarrier::send(xcb_window_t window) {
  const std::uint32_t stamp = ++next_;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = wm_protocols_;
  event.data.data32[0] = net_wm_ping_;
  event.data.data32[1] = stamp;
  event.data.data32[2] = window;
  // With no propagation and an empty event mask, the event goes to the program that created the
  // window rather than to any listener.
  xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c_);
  pending_.emplace_back(stamp, window);
  return stamp;
}

bool PingBarrier::take(const xcb_generic_event_t* event) {
  // Masking with 0x7f clears the bit set on events sent with SendEvent, which is how the answers
  // arrive.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
  // The answer must be addressed to the root window. Pings sent to other windows, including our
  // own, are not answers.
  if (message->type != wm_protocols_ || message->format != 32 ||
      message->data.data32[0] != net_wm_ping_ || message->window != root_) {
    return false;
  }
  // Both the stamp and the window must match, so a window manager's ping to the same window with
  // another stamp is not taken.
  const auto it =
      std::find(pending_.begin(), pending_.end(),
                std::pair{message->data.data32[1], xcb_window_t{message->data.data32[2]}});
  if (it == pending_.end()) return false;
  pending_.erase(it);
  return true;
}

bool PingBarrier::answered(std::uint32_t stamp) const {
  // An answer removes its entry from pending_, so "answered" means no entry holds the stamp. A
  // stamp that was never sent also reads as answered.
  return std::none_of(pending_.begin(), pending_.end(),
                      [&](const auto& p) { return p.first == stamp; });
}

}  // namespace tapsmith::x11

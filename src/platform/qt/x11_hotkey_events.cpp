#include "platform/qt/x11_hotkey_events.hpp"

#include <qguiapplication_platform.h>

#include <QByteArray>
#include <QGuiApplication>

#include "platform/x11/global_shortcuts.hpp"
#include "platform/x11/xkb.hpp"

namespace tapsmith {

bool overtaken(xcb_timestamp_t notice, std::optional<xcb_timestamp_t> latest) {
  return latest && static_cast<std::int32_t>(*latest - notice) > 0;
}

std::optional<std::uint8_t> qt_xkb_first_event() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* qt = x11 ? x11->connection() : nullptr;
  if (qt == nullptr) return std::nullopt;
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(qt, &xcb_xkb_id);
  if (xkb == nullptr || !xkb->present || xkb->first_event == 0) return std::nullopt;
  return xkb->first_event;
}

bool is_keymap_notice(const xcb_generic_event_t& event, std::uint8_t xkb_first_event) {
  // Only the server's own notices; never one that another client sent.
  return event.response_type == xkb_first_event &&
         reinterpret_cast<const xcb_xkb_map_notify_event_t&>(event).xkbType == XCB_XKB_MAP_NOTIFY;
}

KeymapNoticeFilter::KeymapNoticeFilter(const x11::X11GlobalShortcuts& shortcuts,
                                       std::uint8_t xkb_first_event)
    : shortcuts_(shortcuts), xkb_first_event_(xkb_first_event) {}

bool KeymapNoticeFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto& event = *static_cast<const xcb_generic_event_t*>(message);
  if (!is_keymap_notice(event, xkb_first_event_)) return false;
  // Each keyboard device has notices of its own, and Qt builds its keymap only from those of
  // the core keyboard: a notice is overtaken only by a later one of its device.
  const auto& notice = reinterpret_cast<const xcb_xkb_map_notify_event_t&>(event);
  return overtaken(notice.time, shortcuts_.latest_keymap_change(notice.deviceID));
}

X11HotkeyEvents::X11HotkeyEvents(x11::X11GlobalShortcuts& shortcuts)
    : notifier_(shortcuts.fd(), QSocketNotifier::Read) {
  QObject::connect(&notifier_, &QSocketNotifier::activated, [&shortcuts] { shortcuts.dispatch(); });
  if (const auto first_event = qt_xkb_first_event()) {
    filter_.emplace(shortcuts, *first_event);
    qGuiApp->installNativeEventFilter(&*filter_);
  }
}

X11HotkeyEvents::~X11HotkeyEvents() {
  if (filter_ && qGuiApp) qGuiApp->removeNativeEventFilter(&*filter_);
}

}  // namespace tapsmith

// The X11 hotkeys on Qt's event loop: presses are handed over on the GUI thread when the
// hotkey layer's descriptor says that some wait, and Qt's own X connection passes over keymap
// notices that a later change has overtaken, so that presses do not wait behind Qt's keymap work.
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QSocketNotifier>
#include <cstdint>
#include <optional>

namespace tapsmith {

namespace x11 {
class X11GlobalShortcuts;
}

// The keyboard extension's first event code on Qt's X connection; none when Qt does not run on
// X11 or the server lacks the extension.
std::optional<std::uint8_t> qt_xkb_first_event();

// Whether the event is the server's notice of a change of the keyboard's mapping, given the
// keyboard extension's first event code.
bool is_keymap_notice(const xcb_generic_event_t& event, std::uint8_t xkb_first_event);

// Whether a keymap notice sent at server time `notice` was overtaken by the change at `latest`.
// Server times are milliseconds that wrap around after 49.7 days.
bool overtaken(xcb_timestamp_t notice, std::optional<xcb_timestamp_t> latest);

// Qt builds its keymap anew from the server for every keymap notice of its X connection, on the
// GUI thread (about half a millisecond each). A program that types characters missing from the
// layout (`xdotool type`, a password manager's auto-type) remaps a key twice for each, and each
// remap brings three notices: after a few thousand characters the event loop may have tens of
// seconds of such work queued, and a hotkey press waits behind all of it. This filter makes Qt
// pass over a notice once the hotkey layer has heard of a later change: that change's notice is
// on its way to Qt too, so Qt still builds its keymap once for each burst, from its last change.
class KeymapNoticeFilter final : public QAbstractNativeEventFilter {
 public:
  // `xkb_first_event`: the keyboard extension's first event code on Qt's connection.
  KeymapNoticeFilter(const x11::X11GlobalShortcuts& shortcuts, std::uint8_t xkb_first_event);

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  const x11::X11GlobalShortcuts& shortcuts_;
  std::uint8_t xkb_first_event_;
};

// Feeds the hotkey layer's presses into the event loop of the thread that makes it (the
// QGuiApplication must exist), and installs the keymap notice filter while Qt runs on X11.
class X11HotkeyEvents {
 public:
  explicit X11HotkeyEvents(x11::X11GlobalShortcuts& shortcuts);
  ~X11HotkeyEvents();
  X11HotkeyEvents(const X11HotkeyEvents&) = delete;
  X11HotkeyEvents& operator=(const X11HotkeyEvents&) = delete;

 private:
  QSocketNotifier notifier_;
  std::optional<KeymapNoticeFilter> filter_;
};

}  // namespace tapsmith

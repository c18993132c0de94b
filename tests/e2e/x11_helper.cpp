// tapsmith_x11_helper: the small X client actions that the end-to-end tests need and xdotool
// does not offer.
//
//   tapsmith_x11_helper grab MODIFIERS KEY
//       Holds the key combination on the root window, as another program's global hotkey
//       would, with every combination of Caps Lock and Num Lock. Prints "GRABBED" and keeps the
//       grab until SIGTERM, SIGINT or SIGHUP (exit 0); prints "BUSY" and exits 3 when another
//       client holds it already.
//   tapsmith_x11_helper probe MODIFIERS KEY
//       Tries the same grab and lets it go at once: exit 0 when the combination was free, 3 when
//       another client holds it (for example the program, after registering it as a hotkey).
//   tapsmith_x11_helper close WINDOW
//       Asks the window (an X window id, decimal or 0x hex) to close, as a window manager does
//       for Alt+F4: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
//   tapsmith_x11_helper selection-owner NAME
//       Prints the window id (decimal) that owns the selection NAME, 0 when none does.
//   tapsmith_x11_helper screenshot PATH
//       Writes the whole root window as a binary PPM (P6) file.
//   tapsmith_x11_helper watch-wm-state
//       Prints "READY" once it listens, then a line "WINDOW ACTION ATOM..." (decimal window id,
//       0 remove / 1 add / 2 toggle, atom names) for each request that a client sends to the
//       window manager to change a window's _NET_WM_STATE, until it is ended by a signal. The
//       requests are heard even where no window manager runs to act on them.
//   tapsmith_x11_helper panel HEIGHT
//       Shows a panel as a desktop's taskbar is: a dark dock window HEIGHT pixels high along the
//       bottom of the screen that reserves its strip of the screen (_NET_WM_STRUT_PARTIAL), so
//       that a window manager leaves it out of the work area. Prints "MAPPED" once it is on
//       the screen and keeps it there until SIGTERM, SIGINT or SIGHUP (exit 0).
//
// MODIFIERS is "none" or names joined by "+": control, alt, shift, super. KEY is a keysym name
// ("j", "F5"); it is looked up in the server's current keyboard mapping.
//
// Exit status 2: bad usage or an X failure, with a message on standard error.

#include <signal.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kBusy = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tapsmith_x11_helper: %s\n", what.c_str());
  std::exit(2);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class Connection {
 public:
  Connection() : c_(xcb_connect(nullptr, &screen_number_)) {
    if (xcb_connection_has_error(c_)) die("cannot open the display (is DISPLAY set?)");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen_number_ && it.rem > 0; ++i)
      xcb_screen_next(&it);
    if (it.rem == 0) die("the display has no such screen");
    screen_ = it.data;
  }
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }

  xcb_atom_t atom(const char* name) const {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply) die(std::string("cannot intern the atom ") + name);
    return reply->atom;
  }

 private:
  int screen_number_ = 0;
  xcb_connection_t* c_;
  xcb_screen_t* screen_ = nullptr;
};

std::uint16_t parse_modifiers(std::string_view text) {
  if (text == "none") return 0;
  std::uint16_t mask = 0;
  while (!text.empty()) {
    const std::size_t plus = text.find('+');
    const std::string_view name = text.substr(0, plus);
    if (name == "control") {
      mask |= XCB_MOD_MASK_CONTROL;
    } else if (name == "alt") {
      mask |= XCB_MOD_MASK_1;
    } else if (name == "shift") {
      mask |= XCB_MOD_MASK_SHIFT;
    } else if (name == "super") {
      mask |= XCB_MOD_MASK_4;
    } else {
      die("unknown modifier: " + std::string(name));
    }
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
  }
  return mask;
}

// The server's whole keyboard mapping; the process ends when it cannot be read.
Reply<xcb_get_keyboard_mapping_reply_t> keyboard_mapping(const Connection& c) {
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
      c.get(),
      xcb_get_keyboard_mapping(c.get(), setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr));
  if (!map) die("cannot read the keyboard mapping");
  return map;
}

// The first keycode whose mapping carries the keysym, preferring an unshifted position.
xcb_keycode_t keycode_of(const Connection& c, const char* name) {
  const xkb_keysym_t keysym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  if (keysym == XKB_KEY_NoSymbol) die(std::string("unknown key name: ") + name);
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  const int count = setup->max_keycode - setup->min_keycode + 1;
  const Reply<xcb_get_keyboard_mapping_reply_t> map = keyboard_mapping(c);
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  for (int column = 0; column < per; ++column) {
    for (int k = 0; k < count; ++k) {
      if (syms[k * per + column] == keysym) {
        return static_cast<xcb_keycode_t>(setup->min_keycode + k);
      }
    }
  }
  die(std::string("no key of the keyboard mapping gives ") + name);
}

// The modifier bit of Num Lock in the current mapping (Mod2 on a default server).
std::uint16_t num_lock_mask(const Connection& c) {
  const xkb_keysym_t num_lock = XKB_KEY_Num_Lock;
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  const Reply<xcb_get_keyboard_mapping_reply_t> map = keyboard_mapping(c);
  Reply<xcb_get_modifier_mapping_reply_t> mods(
      xcb_get_modifier_mapping_reply(c.get(), xcb_get_modifier_mapping(c.get()), nullptr));
  if (!mods) die("cannot read the modifier mapping");
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
  const int per = map->keysyms_per_keycode;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < mods->keycodes_per_modifier; ++i) {
      const xcb_keycode_t code = codes[modifier * mods->keycodes_per_modifier + i];
      if (code < setup->min_keycode || code > setup->max_keycode) continue;
      for (int column = 0; column < per; ++column) {
        if (syms[(code - setup->min_keycode) * per + column] == num_lock) {
          return static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
  }
  return 0;
}

// Grabs every lock variant of the combination; returns false (having released what it got)
// when the server refused one of them.
bool grab(const Connection& c, std::uint16_t modifiers, xcb_keycode_t key) {
  const std::uint16_t num = num_lock_mask(c);
  std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
  if (num != 0) {
    variants.push_back(num);
    variants.push_back(static_cast<std::uint16_t>(num | XCB_MOD_MASK_LOCK));
  }
  const xcb_window_t root = c.screen()->root;
  bool all = true;
  for (std::uint16_t lock : variants) {
    xcb_generic_error_t* error = xcb_request_check(
        c.get(),
        xcb_grab_key_checked(c.get(), 1, root, static_cast<std::uint16_t>(modifiers | lock), key,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error != nullptr) {
      const bool access = error->error_code == XCB_ACCESS;
      std::free(error);
      if (!access) die("the key grab failed with an X error other than BadAccess");
      all = false;
    }
  }
  if (!all) {
    for (std::uint16_t lock : variants) {
      xcb_ungrab_key(c.get(), key, root, static_cast<std::uint16_t>(modifiers | lock));
    }
    xcb_flush(c.get());
  }
  return all;
}

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

int run_grab(int argc, char** argv, bool hold) {
  if (argc != 4) die("usage: grab|probe MODIFIERS KEY");
  // Blocked before anything else, so a stop signal that comes early is still taken by sigwait.
  const sigset_t signals = stop_signals();
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) die("sigprocmask failed");

  Connection c;
  const std::uint16_t modifiers = parse_modifiers(argv[2]);
  const xcb_keycode_t key = keycode_of(c, argv[3]);
  if (!grab(c, modifiers, key)) {
    std::printf("BUSY\n");
    std::fflush(stdout);
    return kBusy;
  }
  if (!hold) return 0;  // the grab ends with the connection
  std::printf("GRABBED\n");
  std::fflush(stdout);
  int received = 0;
  if (sigwait(&signals, &received) != 0) die("sigwait failed");
  return 0;  // the grab ends with the connection
}

std::optional<std::uint32_t> parse_id(const char* text) {
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > 0xffffffffUL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

int run_close(int argc, char** argv) {
  if (argc != 3) die("usage: close WINDOW");
  const auto window = parse_id(argv[2]);
  if (!window) die(std::string("not a window id: ") + argv[2]);
  Connection c;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = *window;
  event.type = c.atom("WM_PROTOCOLS");
  event.data.data32[0] = c.atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_generic_error_t* error = xcb_request_check(
      c.get(), xcb_send_event_checked(c.get(), 0, *window, XCB_EVENT_MASK_NO_EVENT,
                                      reinterpret_cast<const char*>(&event)));
  if (error != nullptr) {
    std::free(error);
    die(std::string("cannot send the close request to ") + argv[2]);
  }
  return 0;
}

int run_selection_owner(int argc, char** argv) {
  if (argc != 3) die("usage: selection-owner NAME");
  Connection c;
  const xcb_atom_t selection = c.atom(argv[2]);
  Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), selection), nullptr));
  if (!reply) die("cannot ask for the selection owner");
  std::printf("%u\n", static_cast<unsigned>(reply->owner));
  return 0;
}

int run_screenshot(int argc, char** argv) {
  if (argc != 3) die("usage: screenshot PATH");
  Connection c;
  const xcb_screen_t* s = c.screen();
  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(c.get(),
                          xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0,
                                        s->width_in_pixels, s->height_in_pixels, ~0u),
                          nullptr));
  if (!image) die("cannot read the root window's image");
  const xcb_setup_t* setup = xcb_get_setup(c.get());
  if (image->depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    die("only a 24-bit screen in LSB-first byte order is supported");
  }
  const std::size_t width = s->width_in_pixels;
  const std::size_t height = s->height_in_pixels;
  const std::size_t length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
  if (length != width * height * 4) die("unexpected image layout (not 32 bits per pixel)");
  const std::uint8_t* data = xcb_get_image_data(image.get());

  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out.reserve(out.size() + width * height * 3);
  for (std::size_t i = 0; i < width * height; ++i) {
    const std::uint8_t* px = data + i * 4;  // blue, green, red, unused
    out += static_cast<char>(px[2]);
    out += static_cast<char>(px[1]);
    out += static_cast<char>(px[0]);
  }
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) die(std::string("cannot write ") + argv[2]);
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (std::fclose(file) != 0 || !written) die(std::string("cannot write ") + argv[2]);
  return 0;
}

int run_panel(int argc, char** argv) {
  if (argc != 3) die("usage: panel HEIGHT");
  const auto height = parse_id(argv[2]);
  if (!height || *height == 0 || *height > 1000) die(std::string("not a height: ") + argv[2]);
  const sigset_t signals = stop_signals();
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) die("sigprocmask failed");

  Connection c;
  const xcb_screen_t* s = c.screen();
  const std::uint32_t width = s->width_in_pixels;
  const std::uint32_t screen_height = s->height_in_pixels;
  const xcb_window_t panel = xcb_generate_id(c.get());
  const std::uint32_t values[] = {0x303030u, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, panel, s->root, 0,
                    static_cast<std::int16_t>(screen_height - *height),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(*height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const xcb_atom_t dock = c.atom("_NET_WM_WINDOW_TYPE_DOCK");
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, panel, c.atom("_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 1, &dock);
  // left, right, top, bottom, then the start and end of each: the bottom strip, all along.
  const std::uint32_t strut[12] = {0, 0, 0, *height, 0, 0, 0, 0, 0, 0, 0, width - 1};
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, panel, c.atom("_NET_WM_STRUT_PARTIAL"),
                      XCB_ATOM_CARDINAL, 32, 12, strut);
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, panel, c.atom("_NET_WM_STRUT"),
                      XCB_ATOM_CARDINAL, 32, 4, strut);
  // Its place and size are its own (USPosition, USSize, PPosition, PSize), so that the window
  // manager leaves it where a panel goes.
  const std::uint32_t hints[18] = {1 | 2 | 4 | 8, 0, screen_height - *height, width, *height};
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, panel, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  static constexpr char kName[] = "tapsmith-panel";
  xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, panel, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof kName - 1, kName);
  xcb_map_window(c.get(), panel);
  xcb_flush(c.get());
  // Mapped by the server (by the window manager, where one runs).
  while (xcb_generic_event_t* event = xcb_wait_for_event(c.get())) {
    const Reply<xcb_generic_event_t> owned(event);
    if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) break;
  }
  std::printf("MAPPED\n");
  std::fflush(stdout);
  int received = 0;
  if (sigwait(&signals, &received) != 0) die("sigwait failed");
  return 0;  // the panel goes with the connection
}

std::string atom_name(const Connection& c, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(c.get(), xcb_get_atom_name(c.get(), atom), nullptr));
  if (!reply) return "#" + std::to_string(atom);
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

int run_watch_wm_state(int argc, char**) {
  if (argc != 2) die("usage: watch-wm-state");
  Connection c;
  const xcb_atom_t wm_state = c.atom("_NET_WM_STATE");
  // Such requests are client messages sent to the root window for the clients that select
  // structure or substructure events on it (which of the two depends on the sender).
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c.get(), c.screen()->root, XCB_CW_EVENT_MASK, &mask);
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  std::printf("READY\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c.get())) {
    const Reply<xcb_generic_event_t> owned(event);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (message->type != wm_state || message->format != 32) continue;
    std::string line =
        std::to_string(message->window) + " " + std::to_string(message->data.data32[0]);
    for (int i = 1; i <= 2; ++i) {
      if (message->data.data32[i] != 0) line += " " + atom_name(c, message->data.data32[i]);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  die("the connection to the display ended");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    die("usage: tapsmith_x11_helper grab|probe|close|selection-owner|screenshot|watch-wm-state|"
        "panel ...");
  }
  const std::string_view action = argv[1];
  if (action == "grab") return run_grab(argc, argv, true);
  if (action == "probe") return run_grab(argc, argv, false);
  if (action == "close") return run_close(argc, argv);
  if (action == "selection-owner") return run_selection_owner(argc, argv);
  if (action == "screenshot") return run_screenshot(argc, argv);
  if (action == "watch-wm-state") return run_watch_wm_state(argc, argv);
  if (action == "panel") return run_panel(argc, argv);
  die("unknown action: " + std::string(action));
}

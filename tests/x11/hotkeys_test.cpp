// The program's X11 hotkeys against a real X server: keys pressed through XTest on a connection
// of the test's own, other programs played by further X connections, typed text read back from
// the recorder.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../builders.hpp"
#include "../fakes.hpp"
#include "../temp_dir.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/send_text.hpp"
#include "desk.hpp"
#include "platform/x11/keymap.hpp"
#include "sample_text.hpp"
#include "test_limits.hpp"

namespace tapsmith {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using x11::GrabbedKey;
using x11::X11GlobalShortcuts;

constexpr std::uint16_t kControlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// How long a wait may take before the test fails: a hang, not slowness.
std::chrono::milliseconds wait_limit() {
  return test::limit(std::chrono::milliseconds(10000));
}

Shortcut shortcut(std::string_view text) {
  const auto s = read_shortcut(text);
  EXPECT_TRUE(s) << text;
  return s.value_or(Shortcut{});
}

// The X modifier bits of a combination's modifiers.
std::uint16_t x_modifiers(const Shortcut& s) {
  std::uint16_t mask = 0;
  if (s.modifiers & kControl) mask |= XCB_MOD_MASK_CONTROL;
  if (s.modifiers & kAlt) mask |= XCB_MOD_MASK_1;
  if (s.modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (s.modifiers & kSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

xcb_keycode_t keycode(std::string_view text) {
  return x11::keycode_of(shortcut(text).key);
}

// Waits, polling, until `done` holds; gives whether it did within wait_limit().
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + wait_limit();
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Another X client: presses keys through XTest, grabs keys and owns a window, as other programs
// on the desktop do.
class Client {
 public:
  Client() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) throw std::runtime_error("no X display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Client() { xcb_disconnect(c_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  xcb_connection_t* connection() { return c_; }

  // Waits until the server has handled every request sent so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  void key(xcb_keycode_t keycode, bool down) {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        root_, 0, 0, 0);
    sync();
  }
  // Presses the keys in order and lets them go in the reverse order.
  void tap(std::vector<xcb_keycode_t> keys) {
    for (xcb_keycode_t k : keys)
      key(k, true);
    std::reverse(keys.begin(), keys.end());
    for (xcb_keycode_t k : keys)
      key(k, false);
  }

  // Grabs the combination in exactly this modifier state; gives whether the server agreed.
  bool grab(xcb_keycode_t keycode, std::uint16_t modifiers) {
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_grab_key_checked(c_, 1, root_, modifiers, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::free(error);
    if (!error) xcb_ungrab_key(c_, keycode, root_, modifiers);  // a probe only, unless held
    sync();
    return error == nullptr;
  }
  void hold(xcb_keycode_t keycode, std::uint16_t modifiers) {
    xcb_grab_key(c_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    sync();
  }

  // The first keysym of a key in the server's keymap.
  x11::Keysym first_keysym(xcb_keycode_t keycode) {
    auto* reply =
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, keycode, 1), nullptr);
    if (!reply) return 0;
    const x11::Keysym sym = xcb_get_keyboard_mapping_keysyms_length(reply) > 0
                                ? xcb_get_keyboard_mapping_keysyms(reply)[0]
                                : 0;
    std::free(reply);
    return sym;
  }

  // A mapped window with the keyboard focus that takes key presses; gives its id.
  xcb_window_t focused_window() {
    const xcb_window_t w = xcb_generate_id(c_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      &events);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    if (!next_event(XCB_MAP_NOTIFY)) throw std::runtime_error("the window was not mapped");
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
    return w;
  }

  // The next event of this type, skipping others; none when none came within `limit`.
  std::optional<xcb_key_press_event_t> next_event(std::uint8_t type,
                                                  std::chrono::milliseconds limit = wait_limit()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const bool match = (e->response_type & 0x7f) == type;
        xcb_key_press_event_t copy{};
        if (match) copy = *reinterpret_cast<xcb_key_press_event_t*>(e);
        std::free(e);
        if (match) return copy;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&fd, 1, 5);
    }
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

// The program's hotkeys on their own, the handler called from dispatch() on the test thread, and
// the clock that dates presses moved by hand.
class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shortcuts);
    shortcuts->set_handler([this](std::uint32_t id, ShortcutState state) {
      std::lock_guard lock(mutex);
      events.emplace_back(id, state);
    });
  }

  // Lets the events of an earlier press (its release comes once the layer sees the key up)
  // through and forgets them, so that the next case starts with none.
  void settle() {
    for (;;) {
      pollfd fd{shortcuts->fd(), POLLIN, 0};
      if (poll(&fd, 1, 200) != 1) break;
      shortcuts->dispatch();
    }
    std::lock_guard lock(mutex);
    events.clear();
  }

  // Waits until the layer has handed something over, then runs dispatch() once the clock was
  // moved on by `waited`, as if the main thread had been busy that long.
  void dispatch_after(std::chrono::milliseconds waited) {
    pollfd fd{shortcuts->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, static_cast<int>(wait_limit().count())), 1) << "nothing was read";
    offset.store(offset.load() + waited);
    shortcuts->dispatch();
  }

  std::vector<std::uint32_t> presses() {
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, state] : events) {
      if (state == ShortcutState::Pressed) ids.push_back(id);
    }
    return ids;
  }

  std::vector<GrabbedKey> published() { return shortcuts->hold()->grabs(); }

  xcb_keycode_t modifier(x11::Keysym sym) {
    const auto map = x11::Keymap::read(other.connection());
    return map ? map->keycode_for(sym).value_or(0) : 0;
  }

  std::atomic<std::chrono::steady_clock::duration> offset{};
  std::unique_ptr<X11GlobalShortcuts> shortcuts = X11GlobalShortcuts::connect(
      nullptr, [this] { return std::chrono::steady_clock::now() + offset.load(); });
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, ShortcutState>> events;
  Client other;
  xcb_keycode_t control = modifier(0xffe3);  // Control_L
  xcb_keycode_t alt = modifier(0xffe9);      // Alt_L
};

TEST_F(HotkeysTest, BatchRegistrationTakesExactlyTheFreeCombinationsAndGivesBackTheRest) {
  // Another program holds Control+Alt+KeyB with Caps Lock only: the other states of it were
  // grabbed by the program's request and must be given back.
  other.hold(keycode("KeyB"), kControlAlt | XCB_MOD_MASK_LOCK);
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Shift+F9")));

  const std::vector<Shortcut> asked = {
      shortcut("Control+Alt+KeyA"), shortcut("Control+Alt+KeyB"), shortcut("Shift+F9"),
      shortcut("Super+F10"),        shortcut("Super+F10"),        shortcut("Shift+Super+KeyC"),
  };
  const std::vector<Status> results = shortcuts->register_shortcuts(asked);
  ASSERT_EQ(results.size(), asked.size());
  const struct {
    std::size_t index;
    bool taken;
    std::uint16_t modifiers;
  } cases[] = {
      {0, true, kControlAlt},
      {1, false, kControlAlt},         // another program holds it in one lock state
      {2, false, XCB_MOD_MASK_SHIFT},  // registered before
      {3, true, XCB_MOD_MASK_4},
      {4, false, XCB_MOD_MASK_4},  // the same combination again
      {5, true, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::shortcut_text(asked[c.index]));
    EXPECT_EQ(results[c.index].has_value(), c.taken);
    const xcb_keycode_t k = x11::keycode_of(asked[c.index].key);
    // What the program holds, no other client can grab, in any lock state; what it gave back
    // is free again (but for the one state the other program holds).
    const bool held = c.index != 1;
    for (std::uint16_t lock :
         {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, std::uint16_t{XCB_MOD_MASK_2}}) {
      if (c.index == 1 && lock == XCB_MOD_MASK_LOCK) continue;
      const auto state = static_cast<std::uint16_t>(c.modifiers | lock);
      // The program's releases may reach the server after the other client's request.
      if (held) {
        EXPECT_FALSE(other.grab(k, state)) << "lock state " << lock;
      } else {
        EXPECT_TRUE(eventually([&] { return other.grab(k, state); })) << "lock state " << lock;
      }
    }
  }
  for (const char* text : {"Control+Alt+KeyA", "Shift+F9", "Super+F10", "Shift+Super+KeyC"})
    EXPECT_TRUE(shortcuts->is_registered(shortcut(text))) << text;
  EXPECT_FALSE(shortcuts->is_registered(shortcut("Control+Alt+KeyB")));

  // The typing threads learn exactly the grabbed combinations. Xvfb's keymap has AltGr on its
  // own modifier, so Control+Alt+KeyA is also held as AltGr+KeyA.
  std::vector<GrabbedKey> expected = {
      {keycode("F9"), XCB_MOD_MASK_SHIFT},
      {keycode("KeyA"), kControlAlt},
      {keycode("KeyA"), XCB_MOD_MASK_5},
      {keycode("F10"), XCB_MOD_MASK_4},
      {keycode("KeyC"), XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4},
  };
  EXPECT_EQ(published(), expected);

  ASSERT_TRUE(shortcuts->unregister_all());
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(eventually([&] { return other.grab(keycode("KeyA"), kControlAlt); }));
}

// A configuration of one tab per five snippets, each with its hotkey and its own text.
Config configuration(const std::vector<std::pair<std::string, std::string>>& hotkeys) {
  std::vector<Tab> tabs;
  for (std::size_t i = 0; i < hotkeys.size(); ++i) {
    if (i % 5 == 0) tabs.push_back(test::make_tab(std::to_string(i), "tab"));
    tabs.back().snippets.push_back(
        test::make_snippet(std::to_string(i), hotkeys[i].second, hotkeys[i].first));
  }
  return Config{.tabs = std::move(tabs), .useClipboard = false};
}

std::vector<HotkeyBinding> table() {
  std::lock_guard lock(HOTKEY_TABLE.mutex);
  return HOTKEY_TABLE.bindings;
}

TEST_F(HotkeysTest, ASaveKeepsWhatStaysAndChangesOnlyTheRestAgainstAnotherProgramsGrabs) {
  test::GlobalStateGuard guard;
  // Another program holds Control+Alt+KeyG with Caps Lock only.
  other.hold(keycode("KeyG"), kControlAlt | XCB_MOD_MASK_LOCK);
  ASSERT_TRUE(register_all(*shortcuts, configuration({{"Control+Alt+KeyA", "a"},
                                                      {"Control+Alt+KeyB", "b"},
                                                      {"Control+Alt+KeyC", "c"},
                                                      {"Control+Alt+KeyD", "d"},
                                                      {"Control+Alt+KeyE", "e"},
                                                      {"Shift+F7", "f7"},
                                                      {"Control+Alt+KeyI", "i"}}))
                  .empty());

  const struct {
    const char* hotkey;    // in the saved configuration; null: the snippet is gone
    const char* released;  // the combination as another program sees it afterwards
    const char* text;
    bool bound;
  } cases[] = {
      {"Control+Alt+KeyH", nullptr, "added", true},
      {"Control+Alt+KeyA", nullptr, "a", true},                    // stays
      {"Control+Alt+KeyB", nullptr, "new b", true},                // a new text
      {"Alt+Control+KeyC", nullptr, "c", true},                    // another spelling
      {nullptr, "Control+Alt+KeyD", "", false},                    // removed
      {"Control+Alt+KeyG", "Control+Alt+KeyG", "g", false},        // another program's
      {"Control+Alt+KeyF", nullptr, "e, now on F", true},          // changed from KeyE
      {nullptr, "Control+Alt+KeyE", "", false},                    // so KeyE goes
      {"Shift+F7", nullptr, "first", true},                        // stays
      {"shift + f7", nullptr, "second", false},                    // the same again
      {"Control+Alt+", "Control+Alt+KeyI", "was on KeyI", false},  // unreadable now
  };
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> failed;
  std::vector<HotkeyBinding> bound;
  for (const auto& c : cases) {
    if (!c.hotkey) continue;
    saved.emplace_back(c.hotkey, c.text);
    if (c.bound) {
      bound.push_back({shortcut(c.hotkey).id(), c.text});
    } else {
      failed.emplace_back(c.hotkey);
    }
  }

  EXPECT_EQ(register_all(*shortcuts, configuration(saved)), failed);
  EXPECT_EQ(table(), bound);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hotkey ? c.hotkey : c.released);
    if (c.bound) {
      // Held in every lock state: no other program can have it.
      EXPECT_TRUE(shortcuts->is_registered(shortcut(c.hotkey)));
      const Shortcut s = shortcut(c.hotkey);
      for (std::uint16_t lock :
           {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, std::uint16_t{XCB_MOD_MASK_2}}) {
        const auto state = static_cast<std::uint16_t>(x_modifiers(s) | lock);
        EXPECT_FALSE(other.grab(x11::keycode_of(s.key), state)) << "lock state " << lock;
      }
    } else if (c.released) {
      EXPECT_FALSE(shortcuts->is_registered(shortcut(c.released)));
      // Free for another program, but for the state the other program holds itself.
      EXPECT_TRUE(eventually([&] { return other.grab(keycode(c.released), kControlAlt); }));
    }
  }
  // The typing threads learn exactly the grabbed combinations: Control+Alt ones also as AltGr.
  std::vector<GrabbedKey> expected;
  for (const char* text : {"Control+Alt+KeyA", "Control+Alt+KeyB", "Control+Alt+KeyC",
                           "Control+Alt+KeyF", "Control+Alt+KeyH"}) {
    expected.push_back({keycode(text), kControlAlt});
    expected.push_back({keycode(text), XCB_MOD_MASK_5});
  }
  expected.push_back({keycode("F7"), XCB_MOD_MASK_SHIFT});
  auto grabs = published();
  const auto order = [](const GrabbedKey& a, const GrabbedKey& b) {
    return std::pair(a.keycode, a.modifiers) < std::pair(b.keycode, b.modifiers);
  };
  std::sort(grabs.begin(), grabs.end(), order);
  std::sort(expected.begin(), expected.end(), order);
  EXPECT_EQ(grabs, expected);
}

TEST_F(HotkeysTest, ACombinationThatStaysAcrossSavesIsNeverFreeForAnotherProgram) {
  test::GlobalStateGuard guard;
  // Enough hotkeys that releasing and grabbing them all again would take the server a while.
  std::vector<std::pair<std::string, std::string>> hotkeys{{"Control+Alt+KeyK", "kept"}};
  for (const char* modifiers : {"Shift+", "Super+", "Shift+Super+", "Control+Shift+"}) {
    for (std::size_t key = 0; key < kKeyCount; ++key) {
      hotkeys.emplace_back(modifiers + std::string(kKeyNames[key]), "other");
    }
  }
  const Config config = configuration(hotkeys);
  Config changed = config;
  changed.tabs.back().snippets.back().hotkey = "Control+Alt+F1";
  ASSERT_TRUE(register_all(*shortcuts, config).empty());

  // Another program tries again and again to grab the kept combination, in every lock state,
  // while the program saves.
  std::atomic<bool> saving{true};
  std::atomic<int> tries{0};
  std::atomic<int> taken{0};
  std::thread thief([&] {
    Client client;
    while (saving.load()) {
      for (std::uint16_t lock :
           {std::uint16_t{0}, std::uint16_t{XCB_MOD_MASK_LOCK}, std::uint16_t{XCB_MOD_MASK_2},
            std::uint16_t{XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}}) {
        if (client.grab(keycode("KeyK"), static_cast<std::uint16_t>(kControlAlt | lock))) ++taken;
        ++tries;
      }
    }
  });
  (void)eventually([&] { return tries.load() > 0; });
  std::vector<std::string> failed;
  for (int save = 0; save < 6; ++save) {
    for (std::string& text : register_all(*shortcuts, save % 2 == 0 ? changed : config))
      failed.push_back(std::move(text));
  }
  saving = false;
  thief.join();
  EXPECT_GT(tries.load(), 0);
  EXPECT_EQ(taken.load(), 0) << "of " << tries.load() << " tries";
  EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_TRUE(shortcuts->is_registered(shortcut("Control+Alt+KeyK")));
}

// Num Lock's modifier bit, moved to another modifier; the mapping is put back on destruction.
class MovedNumLock {
 public:
  MovedNumLock(Client& client, std::uint16_t to_mask) : c_(client.connection()) {
    auto* reply = xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr);
    if (!reply) throw std::runtime_error("no modifier mapping");
    per_ = reply->keycodes_per_modifier;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    saved_.assign(codes, codes + 8 * per_);
    std::free(reply);
    std::vector<xcb_keycode_t> moved = saved_;
    const auto map = x11::Keymap::read(c_);
    const int from = std::countr_zero(static_cast<unsigned>(map->num_lock_mask()));
    const int to = std::countr_zero(static_cast<unsigned>(to_mask));
    for (int i = 0; i < per_; ++i) {
      std::swap(moved[from * per_ + i], moved[to * per_ + i]);
    }
    set(moved);
  }
  ~MovedNumLock() { set(saved_); }

 private:
  void set(const std::vector<xcb_keycode_t>& codes) {
    std::free(xcb_set_modifier_mapping_reply(
        c_, xcb_set_modifier_mapping(c_, static_cast<std::uint8_t>(per_), codes.data()), nullptr));
  }
  xcb_connection_t* c_;
  int per_ = 0;
  std::vector<xcb_keycode_t> saved_;
};

TEST_F(HotkeysTest, ACombinationThatCannotBeGrabbedAgainAfterAModifierChangeIsNoLongerRegistered) {
  ASSERT_EQ(x11::Keymap::read(other.connection())->num_lock_mask(), XCB_MOD_MASK_2);
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Control+Alt+KeyB")));
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Control+Alt+KeyC")));
  // Another program holds Control+Alt+KeyB with Mod3, which is no lock yet.
  other.hold(keycode("KeyB"), kControlAlt | XCB_MOD_MASK_3);

  // Num Lock moves to Mod3: the program must grab the combinations with Mod3 now.
  MovedNumLock moved(other, XCB_MOD_MASK_3);
  ASSERT_TRUE(eventually([&] { return !shortcuts->is_registered(shortcut("Control+Alt+KeyB")); }));
  EXPECT_TRUE(shortcuts->is_registered(shortcut("Control+Alt+KeyC")));
  const auto grabs = published();
  EXPECT_TRUE(std::none_of(grabs.begin(), grabs.end(),
                           [](const GrabbedKey& g) { return g.keycode == keycode("KeyB"); }));
  EXPECT_TRUE(std::any_of(grabs.begin(), grabs.end(), [](const GrabbedKey& g) {
    return g.keycode == keycode("KeyC") && g.modifiers == kControlAlt;
  }));
  const Status tested = test_hotkey(*shortcuts, "Control+Alt+KeyB");
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error(), "このキーは他のアプリが使用中です");
  // Control+Alt+KeyC is held in the new Num Lock state.
  EXPECT_FALSE(other.grab(keycode("KeyC"), kControlAlt | XCB_MOD_MASK_3));
}

TEST_F(HotkeysTest, APressThatWaitedTooLongForTheMainThreadIsDropped) {
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("F8")));
  const auto bound = X11GlobalShortcuts::kPressDeadline;
  const struct {
    std::chrono::milliseconds waited;
    bool delivered;
  } cases[] = {{0ms, true}, {bound / 2, true}, {bound + 1ms, false}, {10 * bound, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waited.count());
    settle();
    other.tap({keycode("F8")});
    dispatch_after(c.waited);
    // The release comes once the layer sees the key up; both are through when it is delivered.
    ASSERT_TRUE(eventually([&] {
      shortcuts->dispatch();
      std::lock_guard lock(mutex);
      return !events.empty() && events.back().second == ShortcutState::Released;
    }));
    EXPECT_EQ(presses().size(), c.delivered ? 1u : 0u);
  }
}

TEST_F(HotkeysTest, PressesArriveWhileAnotherProgramRemapsKeysWithoutPause) {
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Control+Alt+KeyP")));
  // Another program changes a spare key's mapping again and again, as `xdotool type` does for
  // every character the layout lacks.
  const auto map = x11::Keymap::read(other.connection());
  ASSERT_TRUE(map && !map->spare_keycodes().empty());
  const xcb_keycode_t spare = map->spare_keycodes().front();
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread flood([&] {
    Client remapper;
    for (std::uint32_t sym = 0x1003041; !stop.load(); ++sym) {
      xcb_change_keyboard_mapping(remapper.connection(), 1, spare, 1, &sym);
      if (++changes % 20 == 0) remapper.sync();
    }
    const std::uint32_t none = 0;
    xcb_change_keyboard_mapping(remapper.connection(), 1, spare, 1, &none);
    remapper.sync();
  });
  struct StopFlood {
    std::atomic<bool>& stop;
    std::thread& flood;
    ~StopFlood() {
      stop = true;
      flood.join();
    }
  } stop_flood{stop, flood};
  ASSERT_TRUE(eventually([&] { return changes.load() >= 200; }));

  for (std::size_t i = 1; i <= 5; ++i) {
    // Each press comes after the other program has changed the keymap again (on a loaded
    // machine it can wait for the server a while between its changes).
    const int before = changes.load();
    ASSERT_TRUE(eventually([&] { return changes.load() > before; }))
        << "the keymap stood still before press " << i;
    other.tap({control, alt, keycode("KeyP")});
    ASSERT_TRUE(eventually([&] {
      shortcuts->dispatch();
      return presses().size() >= i;
    })) << "press "
        << i;
  }
  EXPECT_EQ(presses(), std::vector<std::uint32_t>(5, shortcut("Control+Alt+KeyP").id()));
}

TEST_F(HotkeysTest, WhileTheProgramsOwnWindowHasTheFocusAHotkeyReachesItAsAKey) {
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Control+Alt+KeyR")));
  // The test's window stands for the program's own.
  Client window;
  window.focused_window();
  const struct {
    bool own_focus;
    bool window_gets_key;
  } cases[] = {{true, true}, {false, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_focus);
    // The test's window belongs to the program when its connection's windows are the
    // program's; otherwise to another program (the one pressing the keys).
    const xcb_setup_t* setup = xcb_get_setup((c.own_focus ? window : other).connection());
    shortcuts->set_own_windows(setup->resource_id_base, setup->resource_id_mask);
    settle();
    other.tap({control, alt, keycode("KeyR")});
    // The key with both modifiers, as the window would get it from the keyboard.
    std::optional<xcb_key_press_event_t> got;
    do {
      got = window.next_event(XCB_KEY_PRESS, c.window_gets_key ? wait_limit() : 300ms);
    } while (got && got->detail != keycode("KeyR"));
    EXPECT_EQ(got.has_value(), c.window_gets_key);
    if (got) {
      EXPECT_EQ(got->state & kControlAlt, kControlAlt);
    }
    // The handler hears of the press either way, and where it went: the core then types
    // nothing into the program's own window.
    const ShortcutState expected =
        c.own_focus ? ShortcutState::PressedInOwnWindow : ShortcutState::Pressed;
    EXPECT_TRUE(eventually([&] {
      shortcuts->dispatch();
      std::lock_guard lock(mutex);
      return !events.empty();
    }));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().first, shortcut("Control+Alt+KeyR").id());
    EXPECT_EQ(events.front().second, expected);
  }
}

// Runs a program to its end; gives whether it succeeded.
bool run(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  return p.waitForFinished(static_cast<int>(test::limit(30s) / 1ms)) &&
         p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The server's keymap, loaded again when the test ends.
struct SavedKeymap {
  TempDir tmp;
  QString display = qEnvironmentVariable("DISPLAY");
  QString file = QString::fromStdString((tmp.path() / "saved.xkb").string());
  bool ok = run("xkbcomp", {"-w0", display, file});
  ~SavedKeymap() {
    if (ok) run("xkbcomp", {"-w0", file, display});
  }
};

TEST_F(HotkeysTest, AltGrWithAKeyFiresTheControlAltHotkeyOnAGermanKeymap) {
  SavedKeymap saved;
  ASSERT_TRUE(saved.ok);
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("Control+Alt+KeyQ")));
  ASSERT_TRUE(run("setxkbmap", {"de"}));
  // AltGr of the German layout: the right Alt key gives ISO_Level3_Shift.
  const xcb_keycode_t altgr = 108;
  ASSERT_EQ(other.first_keysym(altgr), 0xfe03u);
  // The grabs follow the new keymap: AltGr+KeyQ is one of them.
  const GrabbedKey altgr_q{keycode("KeyQ"), XCB_MOD_MASK_5};
  ASSERT_TRUE(eventually([&] {
    const auto grabs = published();
    return std::find(grabs.begin(), grabs.end(), altgr_q) != grabs.end();
  }));

  other.tap({altgr, keycode("KeyQ")});
  ASSERT_TRUE(eventually([&] {
    shortcuts->dispatch();
    return !presses().empty();
  }));
  EXPECT_EQ(presses(), std::vector<std::uint32_t>{shortcut("Control+Alt+KeyQ").id()});
  // Control and Alt still work as before.
  other.tap({control, alt, keycode("KeyQ")});
  EXPECT_TRUE(eventually([&] {
    shortcuts->dispatch();
    return presses().size() == 2;
  }));
}

TEST_F(HotkeysTest, AltGrIsFoundWhenNoKeyOfTheModifierMapGivesIt) {
  SavedKeymap saved;
  ASSERT_TRUE(saved.ok);
  ASSERT_TRUE(run("setxkbmap", {"de"}));
  // AltGr stays on the right Alt key only, which sets its modifier through the keyboard
  // extension: the keys that the core modifier map lists for it give it no more.
  const xcb_keycode_t altgr = 108;
  ASSERT_EQ(other.first_keysym(altgr), 0xfe03u);
  for (int k = 8; k < 256; ++k) {
    const auto keycode = static_cast<xcb_keycode_t>(k);
    if (k == altgr || other.first_keysym(keycode) != 0xfe03u) continue;
    const std::uint32_t none = 0;
    xcb_change_keyboard_mapping(other.connection(), 1, keycode, 1, &none);
  }
  other.sync();

  // Hotkeys connected now read this keymap as they start.
  auto late = X11GlobalShortcuts::connect();
  ASSERT_TRUE(late);
  std::vector<std::uint32_t> pressed;
  late->set_handler([&](std::uint32_t id, ShortcutState state) {
    if (state == ShortcutState::Pressed) pressed.push_back(id);
  });
  ASSERT_TRUE(late->register_shortcut(shortcut("Control+Alt+KeyQ")));
  const auto grabs = late->hold()->grabs();
  EXPECT_NE(std::find(grabs.begin(), grabs.end(), GrabbedKey{keycode("KeyQ"), XCB_MOD_MASK_5}),
            grabs.end());
  other.tap({altgr, keycode("KeyQ")});
  EXPECT_TRUE(eventually([&] {
    late->dispatch();
    return pressed == std::vector<std::uint32_t>{shortcut("Control+Alt+KeyQ").id()};
  }));
}

// A text typed by a hotkey while the key of another hotkey is held: with the other hotkey's grab
// still active every key typed meanwhile would go to the program instead of the window.
TEST(HeldHotkeyTest, AHotkeyHeldWhileATextIsTypedLosesNothing) {
  USE_CLIPBOARD = false;
  INPUT_ENABLED = true;
  TempDir tmp;
  // A receiver that spends 2 ms on each key: the typing takes seconds, and the hold falls into
  // it.
  test::Desk desk{tmp.path(), 2};
  const std::string text = test::drawn_from(test::japanese_alphabet(400), 1500);
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  // A second hotkey, grabbed but bound to nothing: it types nothing itself.
  ASSERT_TRUE(desk.shortcuts().register_shortcut(shortcut("Control+Alt+KeyK")));
  Client keyboard;
  const auto map = x11::Keymap::read(keyboard.connection());
  const xcb_keycode_t control = *map->keycode_for(0xffe3), alt = *map->keycode_for(0xffe9);
  keyboard.tap({control, alt, keycode("KeyT")});
  ASSERT_TRUE(test::pump_until([&] { return desk.recorder().log().text().size() >= 300; },
                               test::limit(60s)));
  for (xcb_keycode_t k : {control, alt, keycode("KeyK")})
    keyboard.key(k, true);
  test::pump_until([] { return false; }, 500ms);  // held as long as a user would
  for (xcb_keycode_t k : {keycode("KeyK"), alt, control})
    keyboard.key(k, false);
  ASSERT_LT(desk.recorder().log().text().size(), text.size()) << "typed before the key was let go";
  EXPECT_EQ(desk.recorder().wait_for_text(text.size(), test::limit(5s)), text);
}

// ---- Keymap storms: presses and Qt's keymap while another program remaps keys ----------------

TEST(KeymapNoticeTest, ANoticeIsOvertakenOnlyByALaterChange) {
  const struct {
    xcb_timestamp_t notice;
    std::optional<xcb_timestamp_t> latest;
    bool overtaken;
  } cases[] = {
      {1000, std::nullopt, false},  // the hotkeys heard of no change yet
      {1000, 1000, false},          // the latest change itself (or one in the same millisecond)
      {1000, 999, false},           // an earlier change
      {1000, 1001, true},           // a later one
      {0xfffffff0u, 5, true},       // the server's clock wrapped around between the two
      {5, 0xfffffff0u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    EXPECT_EQ(overtaken(c.notice, c.latest), c.overtaken);
  }
}

// A Qt window that notes the text of the keys it gets.
class KeyWindow final : public QWindow {
 public:
  std::vector<std::pair<std::uint32_t, QString>> keys;  // keycode, text

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    keys.emplace_back(event->nativeScanCode(), event->text());
  }
};

TEST_F(HotkeysTest, QtBuildsItsKeymapOnceForABurstOfChangesFromTheLastOfThem) {
  // Counts the keymap notices that reach Qt's own handling, after the program's filter.
  struct NoticeCount final : QAbstractNativeEventFilter {
    std::uint8_t xkb = qt_xkb_first_event().value_or(0);
    int notices = 0;
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
      if (is_keymap_notice(*static_cast<const xcb_generic_event_t*>(message), xkb)) ++notices;
      return false;
    }
  } count;
  ASSERT_NE(count.xkb, 0);
  qGuiApp->installNativeEventFilter(&count);
  struct Remove {
    NoticeCount& c;
    ~Remove() { qGuiApp->removeNativeEventFilter(&c); }
  } remove{count};
  X11HotkeyEvents hotkey_events(*shortcuts);
  ASSERT_TRUE(shortcuts->register_shortcut(shortcut("F8")));
  const auto map = x11::Keymap::read(other.connection());
  ASSERT_TRUE(map && !map->spare_keycodes().empty());
  const xcb_keycode_t spare = map->spare_keycodes().back();
  const std::uint32_t none = 0;
  // Once the layer hands over a hotkey pressed after the keymap changes, it has heard of them.
  const auto heard_so_far = [&] {
    other.tap({keycode("F8")});
    pollfd fd{shortcuts->fd(), POLLIN, 0};
    return poll(&fd, 1, static_cast<int>(wait_limit().count())) == 1;
  };
  // The earlier cases left Qt the notices of their keymap changes, unread: one change more,
  // once the hotkeys have heard of it, overtakes them all.
  xcb_change_keyboard_mapping(other.connection(), 1, spare, 1, &none);
  other.sync();
  ASSERT_TRUE(heard_so_far());

  KeyWindow window;
  window.resize(100, 100);
  window.show();
  ASSERT_TRUE(test::pump_until([&] { return window.isExposed(); }, wait_limit()));
  xcb_set_input_focus(other.connection(), XCB_INPUT_FOCUS_POINTER_ROOT,
                      static_cast<xcb_window_t>(window.winId()), XCB_CURRENT_TIME);
  other.sync();
  // The first key through XTest makes its device the keyboard, and the server then tells every
  // client of a new keyboard, which Qt answers by reading the whole keymap: that happens before
  // the changes, once the window has its first key.
  other.tap({keycode("KeyZ")});
  ASSERT_TRUE(test::pump_until([&] { return !window.keys.empty(); }, wait_limit()));

  // While the event loop is held up, another program remaps a spare key 300 times, to 'é' last.
  // Notices carry the server's time in milliseconds: the last change comes in a later one than
  // the others, as each of `xdotool type`'s changes does.
  count.notices = 0;
  constexpr int kChanges = 300;
  for (int i = 0; i + 1 < kChanges; ++i) {
    const std::uint32_t sym = 0x1004e00 + i;
    xcb_change_keyboard_mapping(other.connection(), 1, spare, 1, &sym);
  }
  other.sync();
  std::this_thread::sleep_for(5ms);
  const std::uint32_t last = 0xe9;
  xcb_change_keyboard_mapping(other.connection(), 1, spare, 1, &last);
  other.sync();
  ASSERT_TRUE(heard_so_far());
  other.tap({spare});
  const bool typed = test::pump_until(
      [&] {
        return std::any_of(window.keys.begin(), window.keys.end(),
                           [&](const auto& k) { return k.first == spare; });
      },
      wait_limit());
  xcb_change_keyboard_mapping(other.connection(), 1, spare, 1, &none);
  other.sync();
  ASSERT_TRUE(typed) << "the window got no key";
  const auto got = std::find_if(window.keys.begin(), window.keys.end(),
                                [&](const auto& k) { return k.first == spare; });
  EXPECT_EQ(got->second, QString::fromUtf8("é"));
  // Each change brings Qt several notices; it handled a few of the last ones, not all of them.
  EXPECT_GT(count.notices, 0);
  EXPECT_LT(count.notices, kChanges);
}

// A press right after `xdotool type` has remapped keys for thousands of characters, while the
// event loop has fallen behind the storm's keymap notices: Qt's keymap work on them must not
// keep the press from the handler past its deadline.
TEST(KeymapStormTest, APressRightAfterAnotherProgramsKeymapStormTypes) {
  USE_CLIPBOARD = false;
  INPUT_ENABLED = true;
  TempDir tmp;
  test::Desk desk{tmp.path()};
  const std::string typed = "typed after the storm";
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyS", typed}}).empty());
  // 6,000 characters drawn from 2,000 ideographs that the layout lacks.
  test::keymap_storm(test::drawn_from(test::code_points(0x4E00, 0x4E00 + 1999), 6000));

  // The hotkey is pressed as the event loop begins on the storm's notices.
  Client keyboard;
  const auto map = x11::Keymap::read(keyboard.connection());
  const xcb_keycode_t control = *map->keycode_for(0xffe3), alt = *map->keycode_for(0xffe9);
  test::OnQtKeymapNotice press([&] { keyboard.tap({control, alt, keycode("KeyS")}); });
  // The recorder may still be working through the storm's own keys; the snippet's ASCII text
  // stands apart from them.
  EXPECT_TRUE(test::pump_until(
      [&] { return desk.recorder().log().text().find(typed) != std::string::npos; },
      test::limit(60s)))
      << "the press typed nothing";
}

}  // namespace
}  // namespace tapsmith

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

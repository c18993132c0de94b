/*
 * Tests Win32GlobalShortcuts, which holds key combinations as system hotkeys and reports their
 * presses to a handler. Every claim of holding is checked against the system itself through
 * system_accepts, which tries RegisterHotKey directly: a combination this program holds is
 * refused, one it let go is accepted. Presses are typed with Win32KeyInjector and arrive while the
 * test pumps messages, until the handler has appended to presses_. The mapping from key positions
 * to virtual keys and the modifier flags are checked alone first, in the US layout.
 * Win32LayoutChangeTest swaps in a fake layout source and mapping to show hotkeys moving with keys
 * whose position changes.
 */
#include "platform/win32/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/typing/hotkey.hpp"
#include "core/typing/keyboard.hpp"
#include "core/typing/shortcut.hpp"
#include "platform/win32/key_injector.hpp"
#include "platform/win32/virtual_keys.hpp"
#include "support.hpp"

namespace tapsmith::win32 {
namespace {

using test::pump_messages_until;

// press() always holds Control and Alt only, so kCtrlAltF9, kCtrlAltF11 and other Control+Alt
// combinations can be pressed, while kCtrlAltShiftF10 is only ever registered.
constexpr Shortcut kCtrlAltF9{kControl | kAlt, Key::F9};
constexpr Shortcut kCtrlAltShiftF10{kControl | kAlt | kShift, Key::F10};
constexpr Shortcut kCtrlAltF11{kControl | kAlt, Key::F11};

// The tests read key positions in the US layout, Wine's on an X server with the default
// keymap.
void expect_us_layout() {
  // The low word of a layout handle is its language id; 0x0409 is English (United States).
  ASSERT_EQ(LOWORD(reinterpret_cast<UINT_PTR>(GetKeyboardLayout(0))), 0x0409)
      << "these tests expect the US keyboard layout";
}

// vk is the virtual key the layout gives the key's position; 0 means it has none.
struct KeyCase {
  const char* name;
  Key key;
  std::uint16_t vk;
};

class Win32VirtualKeyTest : public testing::TestWithParam<KeyCase> {};

// Windows virtual keys for letters and digits equal their uppercase ASCII codes, which is why 'A'
// and '0' serve as expected values.
TEST_P(Win32VirtualKeyTest, NamesTheKeyAtItsPosition) {
  expect_us_layout();
  EXPECT_EQ(virtual_key_of(GetParam().key, GetKeyboardLayout(0)), GetParam().vk);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Win32VirtualKeyTest,
    testing::Values(
        KeyCase{"KeyA", Key::KeyA, 'A'}, KeyCase{"KeyQ", Key::KeyQ, 'Q'},
        KeyCase{"KeyZ", Key::KeyZ, 'Z'}, KeyCase{"KeyM", Key::KeyM, 'M'},
        KeyCase{"Digit0", Key::Digit0, '0'}, KeyCase{"Digit1", Key::Digit1, '1'},
        KeyCase{"Digit9", Key::Digit9, '9'}, KeyCase{"Backquote", Key::Backquote, VK_OEM_3},
        KeyCase{"Backslash", Key::Backslash, VK_OEM_5},
        KeyCase{"BracketLeft", Key::BracketLeft, VK_OEM_4},
        KeyCase{"BracketRight", Key::BracketRight, VK_OEM_6},
        KeyCase{"Comma", Key::Comma, VK_OEM_COMMA}, KeyCase{"Equal", Key::Equal, VK_OEM_PLUS},
        KeyCase{"Minus", Key::Minus, VK_OEM_MINUS}, KeyCase{"Period", Key::Period, VK_OEM_PERIOD},
        KeyCase{"Quote", Key::Quote, VK_OEM_7}, KeyCase{"Semicolon", Key::Semicolon, VK_OEM_1},
        KeyCase{"Slash", Key::Slash, VK_OEM_2}, KeyCase{"Backspace", Key::Backspace, VK_BACK},
        KeyCase{"Enter", Key::Enter, VK_RETURN},
        // Windows reports the keypad's Enter as Enter: no key of its own.
        KeyCase{"NumpadEnter", Key::NumpadEnter, 0}, KeyCase{"Space", Key::Space, VK_SPACE},
        KeyCase{"PageDown", Key::PageDown, VK_NEXT},
        KeyCase{"PrintScreen", Key::PrintScreen, VK_SNAPSHOT},
        KeyCase{"ArrowUp", Key::ArrowUp, VK_UP}, KeyCase{"Numpad0", Key::Numpad0, VK_NUMPAD0},
        KeyCase{"Numpad9", Key::Numpad9, VK_NUMPAD9},
        KeyCase{"NumpadDecimal", Key::NumpadDecimal, VK_DECIMAL},
        KeyCase{"NumpadEqual", Key::NumpadEqual, VK_OEM_NEC_EQUAL},
        KeyCase{"NumpadSubtract", Key::NumpadSubtract, VK_SUBTRACT},
        KeyCase{"Escape", Key::Escape, VK_ESCAPE}, KeyCase{"F1", Key::F1, VK_F1},
        KeyCase{"F24", Key::F24, VK_F24},
        KeyCase{"AudioVolumeMute", Key::AudioVolumeMute, VK_VOLUME_MUTE},
        KeyCase{"MediaPlayPause", Key::MediaPlayPause, VK_MEDIA_PLAY_PAUSE},
        KeyCase{"MediaTrackPrevious", Key::MediaTrackPrevious, VK_MEDIA_PREV_TRACK},
        KeyCase{"MediaPause", Key::MediaPause, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Win32VirtualKeys, EveryKeyButTheTwoWindowsCannotHoldHasOne) {
  expect_us_layout();
  // The cast relies on Key's values running from 0 to kKeyCount - 1 in the order of kKeyNames.
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const Key key = static_cast<Key>(i);
    // usable_as_hotkey and virtual_key_of must agree key by key: exactly the two keys with no
    // virtual key are the unusable ones.
    const bool usable = key != Key::NumpadEnter && key != Key::MediaPause;
    EXPECT_EQ(usable_as_hotkey(key), usable) << kKeyNames[i];
    EXPECT_EQ(virtual_key_of(key, GetKeyboardLayout(0)) != 0, usable) << kKeyNames[i];
  }
}

struct ModifierCase {
  const char* name;
  // modifiers is the core bitmask of kControl, kAlt, kShift and kSuper; flags is the
  // RegisterHotKey value expected for it.
  std::uint8_t modifiers;
  unsigned flags;
};

class Win32HotkeyModifierTest : public testing::TestWithParam<ModifierCase> {};

TEST_P(Win32HotkeyModifierTest, AlwaysAsksForNoRepeat) {
  // MOD_NOREPEAT is in every expected value, even with no modifiers, which is what
  // AHeldKeyPressesOnce relies on.
  EXPECT_EQ(hotkey_modifiers(GetParam().modifiers), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, Win32HotkeyModifierTest,
    testing::Values(ModifierCase{"None", 0, MOD_NOREPEAT},
                    ModifierCase{"Control", kControl, MOD_NOREPEAT | MOD_CONTROL},
                    ModifierCase{"Alt", kAlt, MOD_NOREPEAT | MOD_ALT},
                    ModifierCase{"Shift", kShift, MOD_NOREPEAT | MOD_SHIFT},
                    ModifierCase{"Super", kSuper, MOD_NOREPEAT | MOD_WIN},
                    ModifierCase{"All", kControl | kAlt | kShift | kSuper,
                                 MOD_NOREPEAT | MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN}),
    [](const auto& p) { return std::string(p.param.name); });

// Whether the system lets this thread register the combination right now, asked directly.
bool system_accepts(UINT modifiers, UINT vk) {
  // A null window ties the probe to this thread under a fixed id; it is dropped at once, so asking
  // leaves nothing held. It fails whenever anyone, this process's shortcuts_ included, holds the
  // combination.
  if (!RegisterHotKey(nullptr, 0x7000, modifiers, vk)) return false;
  UnregisterHotKey(nullptr, 0x7000);
  return true;
}

class Win32GlobalShortcutsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Stops the test if create() gave no object; the handler appends each press's id and state in
    // the order they arrive.
    ASSERT_NE(shortcuts_, nullptr);
    shortcuts_->set_handler(
        [this](std::uint32_t id, ShortcutState state) { presses_.emplace_back(id, state); });
  }

  // Presses the combination on the keyboard: modifiers down, the key down `downs` times (a
  // held key repeats), everything up again.
  void press(UINT key, int downs = 1) {
    // Control and Alt go down before the key and come up after it, so the system sees the whole
    // combination at the key-down.
    std::vector<KeyboardRecord> batch{key_down(VK_CONTROL), key_down(VK_MENU)};
    // Several downs without an up between them are how auto-repeat looks to the system.
    for (int i = 0; i < downs; ++i)
      batch.push_back(key_down(static_cast<std::uint16_t>(key)));
    batch.insert(batch.end(),
                 {key_up(static_cast<std::uint16_t>(key)), key_up(VK_MENU), key_up(VK_CONTROL)});
    // send reports how many records were injected; anything less means part of the press never
    // happened.
    ASSERT_EQ(Win32KeyInjector{}.send(batch), batch.size());
  }

  // Each test gets a fresh object; Win32LayoutChangeTest replaces it in its SetUp before the
  // handler is set.
  std::unique_ptr<Win32GlobalShortcuts> shortcuts_ = Win32GlobalShortcuts::create();
  std::vector<std::pair<std::uint32_t, ShortcutState>> presses_;
};

TEST_F(Win32GlobalShortcutsTest, RegistersWithTheSystemAndKnowsItsOwn) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF9).has_value());
  EXPECT_TRUE(shortcuts_->is_registered(kCtrlAltF9));
  EXPECT_FALSE(shortcuts_->is_registered(kCtrlAltF11));
  // The system holds it for this program now.
  EXPECT_FALSE(system_accepts(MOD_CONTROL | MOD_ALT, VK_F9));

  ASSERT_TRUE(shortcuts_->unregister_shortcut(kCtrlAltF9).has_value());
  EXPECT_FALSE(shortcuts_->is_registered(kCtrlAltF9));
  EXPECT_TRUE(system_accepts(MOD_CONTROL | MOD_ALT, VK_F9));
  // Letting go of a combination that is no longer held is an error, not a no-op.
  EXPECT_FALSE(shortcuts_->unregister_shortcut(kCtrlAltF9).has_value());
}

TEST_F(Win32GlobalShortcutsTest, UnregisterAllReleasesEveryCombination) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF9).has_value());
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltShiftF10).has_value());
  ASSERT_TRUE(shortcuts_->unregister_all().has_value());
  EXPECT_FALSE(shortcuts_->is_registered(kCtrlAltF9));
  EXPECT_FALSE(shortcuts_->is_registered(kCtrlAltShiftF10));
  EXPECT_TRUE(system_accepts(MOD_CONTROL | MOD_ALT, VK_F9));
  EXPECT_TRUE(system_accepts(MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_F10));
}

TEST_F(Win32GlobalShortcutsTest, RefusesWhatItHoldsAlready) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF9).has_value());
  // The same object refuses a second registration of what it already holds.
  EXPECT_FALSE(shortcuts_->register_shortcut(kCtrlAltF9).has_value());
}

// NumpadEnter (which Windows reports as Enter: a hotkey on it would fire on the main Enter key
// too) and MediaPause (no virtual key) are refused as keys that cannot be used, not as keys
// another program holds, and take nothing from the system.
class Win32UnusableKeyTest : public Win32GlobalShortcutsTest,
                             public testing::WithParamInterface<Key> {};

TEST_P(Win32UnusableKeyTest, IsRefusedAsUnusable) {
  const Shortcut shortcut{kControl | kAlt, GetParam()};
  EXPECT_FALSE(shortcuts_->can_hold(shortcut));
  EXPECT_FALSE(shortcuts_->register_shortcut(shortcut).has_value());
  EXPECT_FALSE(shortcuts_->is_registered(shortcut));
  // Checks that refusing NumpadEnter did not quietly take the main Enter key in its place.
  EXPECT_TRUE(system_accepts(MOD_CONTROL | MOD_ALT, VK_RETURN));

  // test_hotkey takes the shortcut by name, such as "Control+Alt+NumpadEnter", built here from
  // kKeyNames.
  const Status tested =
      test_hotkey(*shortcuts_, std::string("Control+Alt+") +
                                   std::string(kKeyNames[static_cast<int>(GetParam())]));
  ASSERT_FALSE(tested.has_value());
  EXPECT_EQ(tested.error(), "このキーの組み合わせは使えません");
}

INSTANTIATE_TEST_SUITE_P(Keys, Win32UnusableKeyTest,
                         testing::Values(Key::NumpadEnter, Key::MediaPause), [](const auto& p) {
                           // Test names come from kKeyNames indexed by the Key value.
                           return std::string(kKeyNames[static_cast<int>(p.param)]);
                         });

TEST_F(Win32GlobalShortcutsTest, EnterStaysUsableBesideTheRefusedNumpadEnter) {
  ASSERT_TRUE(shortcuts_->register_shortcut({kControl | kAlt, Key::Enter}).has_value());
  EXPECT_FALSE(shortcuts_->register_shortcut({kControl | kAlt, Key::NumpadEnter}).has_value());
  EXPECT_TRUE(shortcuts_->is_registered({kControl | kAlt, Key::Enter}));
  press(VK_RETURN);
  EXPECT_TRUE(pump_messages_until([&] { return !presses_.empty(); }));
  // Pressing the main Enter reaches Enter's id, showing the refused NumpadEnter left it alone.
  EXPECT_EQ(presses_.front().first, (Shortcut{kControl | kAlt, Key::Enter}.id()));
}

// Two made-up layouts: in the second, Semicolon and Backquote have swapped places and there is
// no KeyQ; every other key is where the system's layout has it. Which one is in front is the
// test's to say.
class Win32LayoutChangeTest : public Win32GlobalShortcutsTest {
 protected:
  // Made-up handles; the fake mapping below tells the layouts apart only by comparing with
  // second().
  static HKL first() { return reinterpret_cast<HKL>(0x0A01); }
  static HKL second() { return reinterpret_cast<HKL>(0x0A02); }

  void SetUp() override {
    Win32GlobalShortcuts::Keyboard keyboard;
    // The layout is read from front_ at each call, so assigning front_ in a test is the switch of
    // input language.
    keyboard.layout = [this] { return front_; };
    keyboard.virtual_key = [](Key key, HKL layout) -> std::uint16_t {
      const bool swapped = layout == second();
      if (key == Key::Semicolon) return swapped ? VK_OEM_3 : VK_OEM_1;
      if (key == Key::Backquote) return swapped ? VK_OEM_1 : VK_OEM_3;
      if (key == Key::KeyQ) return swapped ? 0 : 'Q';
      // Every other key falls back to the real layout, so F9, F11 and Enter keep their usual
      // virtual keys.
      return virtual_key_of(key, GetKeyboardLayout(0));
    };
    // Must come before the base SetUp, which installs the handler on whatever shortcuts_ holds at
    // that moment.
    shortcuts_ = Win32GlobalShortcuts::create(std::move(keyboard));
    Win32GlobalShortcutsTest::SetUp();
  }

  // Presses the key and gives the id of the combination that the handler got.
  std::optional<std::uint32_t> pressed_by(UINT key) {
    // Cleared first so front() is the press this call caused; nullopt if none arrived before the
    // wait ran out.
    presses_.clear();
    press(key);
    if (!pump_messages_until([&] { return !presses_.empty(); })) return std::nullopt;
    return presses_.front().first;
  }

  HKL front_ = first();
};

TEST_F(Win32LayoutChangeTest, PunctuationHotkeysFollowTheLayoutInFront) {
  const Shortcut semicolon{kControl | kAlt, Key::Semicolon};
  const Shortcut backquote{kControl | kAlt, Key::Backquote};
  const Shortcut q{kControl | kAlt, Key::KeyQ};
  for (const Shortcut& shortcut : {semicolon, backquote, q, kCtrlAltF9}) {
    ASSERT_TRUE(shortcuts_->register_shortcut(shortcut).has_value());
  }
  // In the first layout VK_OEM_1 sits at Semicolon's position.
  EXPECT_EQ(pressed_by(VK_OEM_1), semicolon.id());

  // The user switches the input language; the window's timer notices by itself. KeyQ, which
  // the new layout lacks, lets its key go.
  front_ = second();
  // Messages must be pumped for the timer to run; the condition becomes true once KeyQ's system
  // hotkey has been released.
  ASSERT_TRUE(pump_messages_until([] { return system_accepts(MOD_CONTROL | MOD_ALT, 'Q'); }))
      << "the hotkeys did not follow the new layout";
  // In the second layout Semicolon and Backquote swap virtual keys, so the same keys now reach the
  // other ids.
  EXPECT_EQ(pressed_by(VK_OEM_3), semicolon.id());
  EXPECT_EQ(pressed_by(VK_OEM_1), backquote.id());
  // They all stay this program's, and a key that does not write a character kept its hold.
  for (const Shortcut& shortcut : {semicolon, backquote, q, kCtrlAltF9}) {
    // KeyQ still counts as registered although no system hotkey backs it in this layout.
    EXPECT_TRUE(shortcuts_->is_registered(shortcut));
  }
  EXPECT_FALSE(system_accepts(MOD_CONTROL | MOD_ALT, VK_F9));

  // Back to the first layout: KeyQ is held again.
  front_ = first();
  // Waits until KeyQ's combination is taken again by this program.
  ASSERT_TRUE(pump_messages_until([] { return !system_accepts(MOD_CONTROL | MOD_ALT, 'Q'); }));
  EXPECT_EQ(pressed_by('Q'), q.id());
  EXPECT_EQ(pressed_by(VK_OEM_1), semicolon.id());

  // Let go, nothing of them stays with the system.
  ASSERT_TRUE(shortcuts_->unregister_all().has_value());
  // Checks every virtual key either layout used, plus F9.
  for (const UINT key : {UINT{VK_OEM_1}, UINT{VK_OEM_3}, UINT{'Q'}, UINT{VK_F9}}) {
    EXPECT_TRUE(system_accepts(MOD_CONTROL | MOD_ALT, key)) << key;
  }
}

TEST_F(Win32LayoutChangeTest, ReplacingKeepsWhatStaysAndRegistersOnlyTheRest) {
  const Shortcut semicolon{kControl | kAlt, Key::Semicolon};
  const Shortcut q{kControl | kAlt, Key::KeyQ};
  for (const Shortcut& shortcut : {semicolon, q, kCtrlAltF9, kCtrlAltShiftF10}) {
    ASSERT_TRUE(shortcuts_->register_shortcut(shortcut).has_value());
  }
  // The layout changes just before: KeyQ has no key in the new one.
  front_ = second();
  // F11 is new, F9 appears twice, and kCtrlAltShiftF10, held until now, is not asked for.
  const std::vector<Shortcut> wanted{kCtrlAltF9, semicolon, q, kCtrlAltF11, kCtrlAltF9};
  // One result per wanted entry, in the same order.
  const std::vector<Status> results = shortcuts_->replace_shortcuts(wanted);

  const bool taken[] = {true, true, false, true, false};  // KeyQ lacks a key; F9 comes twice
  ASSERT_EQ(results.size(), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i)
    EXPECT_EQ(results[i].has_value(), taken[i]) << i;
  for (const Shortcut& shortcut : {kCtrlAltF9, semicolon, kCtrlAltF11})
    EXPECT_TRUE(shortcuts_->is_registered(shortcut)) << shortcut.id();
  // Unlike a layout change seen by the timer, replacing leaves KeyQ unregistered, and
  // kCtrlAltShiftF10 is let go because it was not wanted.
  for (const Shortcut& shortcut : {q, kCtrlAltShiftF10})
    EXPECT_FALSE(shortcuts_->is_registered(shortcut)) << shortcut.id();
  EXPECT_FALSE(system_accepts(MOD_CONTROL | MOD_ALT, VK_F9));
  EXPECT_FALSE(system_accepts(MOD_CONTROL | MOD_ALT, VK_F11));
  EXPECT_TRUE(system_accepts(MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_F10));
  EXPECT_TRUE(system_accepts(MOD_CONTROL | MOD_ALT, 'Q'));
  // Semicolon is held where the new layout has it.
  EXPECT_EQ(pressed_by(VK_OEM_3), semicolon.id());
}

TEST_F(Win32GlobalShortcutsTest, FailsForACombinationAnotherThreadHolds) {
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The other thread holds the combination until done is set; held tells this thread it actually
  // registered.
  std::thread other([&] {
    if (RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_F10)) SetEvent(held);
    WaitForSingleObject(done, INFINITE);
    UnregisterHotKey(nullptr, 1);
  });
  const bool holding = WaitForSingleObject(held, 5000) == WAIT_OBJECT_0;
  const Status status = shortcuts_->register_shortcut(kCtrlAltShiftF10);
  // Set before join, or join would wait forever on a thread still blocked on done.
  SetEvent(done);
  other.join();
  CloseHandle(held);
  CloseHandle(done);

  ASSERT_TRUE(holding);
  ASSERT_FALSE(status.has_value());
  // The error text carries the system's error code in parentheses.
  EXPECT_NE(status.error().find("(1409)"), std::string::npos) << status.error();  // already
  EXPECT_FALSE(shortcuts_->is_registered(kCtrlAltShiftF10));
  // Free again once the other lets it go.
  EXPECT_TRUE(shortcuts_->register_shortcut(kCtrlAltShiftF10).has_value());
}

TEST_F(Win32GlobalShortcutsTest, FailsForACombinationAnotherProgramHolds) {
  test::HotkeyHolder other(MOD_CONTROL | MOD_ALT | MOD_SHIFT, VK_F10);
  ASSERT_TRUE(other.holding());
  const Status status = shortcuts_->register_shortcut(kCtrlAltShiftF10);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().find("(1409)"), std::string::npos) << status.error();
  // A combination the other program does not hold is free.
  EXPECT_TRUE(shortcuts_->register_shortcut(kCtrlAltF9).has_value());

  // Only once the other program lets go does the combination become free.
  EXPECT_EQ(other.release(), 0u);
  EXPECT_TRUE(shortcuts_->register_shortcut(kCtrlAltShiftF10).has_value());
}

TEST_F(Win32GlobalShortcutsTest, ASecondCopyCannotTakeTheFirstsCombinations) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF9).has_value());
  // A second object in the same process competes for the same system hotkeys.
  const std::unique_ptr<Win32GlobalShortcuts> second = Win32GlobalShortcuts::create();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->register_shortcut(kCtrlAltF9).has_value());
  EXPECT_FALSE(second->is_registered(kCtrlAltF9));
  EXPECT_TRUE(second->register_shortcut(kCtrlAltF11).has_value());
}

TEST_F(Win32GlobalShortcutsTest, APressReachesTheHandlerThroughTheWindow) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF11).has_value());
  press(VK_F11);
  // pump_messages_until dispatches messages to the object's window, whose hotkey message calls the
  // handler.
  EXPECT_TRUE(pump_messages_until([&] { return !presses_.empty(); }));
  EXPECT_EQ(presses_, (std::vector<std::pair<std::uint32_t, ShortcutState>>{
                          {kCtrlAltF11.id(), ShortcutState::Pressed}}));
}

TEST_F(Win32GlobalShortcutsTest, APressReachesTheHandlerThroughANativeEventFilter) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF11).has_value());
  press(VK_F11);
  // As Qt's dispatcher does with a filter installed: each message goes to the filter first and
  // is dispatched only when the filter leaves it.
  int filtered = 0;
  const auto deadline = std::chrono::steady_clock::now() + test::kWaitTimeout;
  while (presses_.empty() && std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // dispatch claims the hotkey message and calls the handler itself; a claimed message must
      // not also be dispatched, so exactly one is counted below.
      if (shortcuts_->dispatch(message)) {
        ++filtered;
      } else {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    // Sleeps until input arrives or 20 ms pass, then checks the loop condition again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  EXPECT_EQ(filtered, 1);
  EXPECT_EQ(presses_, (std::vector<std::pair<std::uint32_t, ShortcutState>>{
                          {kCtrlAltF11.id(), ShortcutState::Pressed}}));
  // Other messages are not the filter's.
  MSG other{};
  // Even a message for the object's own window is left to normal dispatch unless it is a hotkey
  // message.
  other.hwnd = shortcuts_->window();
  other.message = WM_TIMER;
  EXPECT_FALSE(shortcuts_->dispatch(other));
}

TEST_F(Win32GlobalShortcutsTest, AHeldKeyPressesOnce) {
  if (test::running_on_wine()) {
    GTEST_SKIP() << "Wine ignores MOD_NOREPEAT: every repeated key-down gives a WM_HOTKEY";
  }
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF11).has_value());
  // Four downs before one up: with MOD_NOREPEAT only the first gives a press.
  press(VK_F11, 4);
  EXPECT_TRUE(pump_messages_until([&] { return !presses_.empty(); }));
  // A predicate that never holds makes the call pump for the whole kQuietPeriod, giving late
  // repeats time to arrive.
  pump_messages_until([] { return false; }, test::kQuietPeriod);
  EXPECT_EQ(presses_.size(), 1u);
}

TEST_F(Win32GlobalShortcutsTest, EveryPressCounts) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF11).has_value());
  press(VK_F11);
  press(VK_F11);
  // Two separate presses, each with its key-up, count twice; MOD_NOREPEAT suppresses only repeats
  // within one hold.
  EXPECT_TRUE(pump_messages_until([&] { return presses_.size() >= 2; }));
}

TEST_F(Win32GlobalShortcutsTest, AnUnregisteredCombinationPressesNothing) {
  ASSERT_TRUE(shortcuts_->register_shortcut(kCtrlAltF11).has_value());
  ASSERT_TRUE(shortcuts_->unregister_shortcut(kCtrlAltF11).has_value());
  press(VK_F11);
  // Pumps for the full quiet period so a press that did come would be seen.
  pump_messages_until([] { return false; }, test::kQuietPeriod);
  EXPECT_TRUE(presses_.empty());
}

}  // namespace
}  // namespace tapsmith::win32

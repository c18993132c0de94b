/*
 * Tests the hotkey module and the process-wide state it shares. register_all reads each snippet's
 * hotkey from a configuration, asks the global shortcut facility for all readable combinations in
 * one request, fills HOTKEY_TABLE and returns the texts that failed. test_hotkey probes one
 * combination. on_shortcut, also reached through shortcut_handler, handles presses: with
 * INPUT_ENABLED on it types the first bound text on a thread of its own through typing_worker, one
 * press after another; with it off it shows the window and emits a blocked event through
 * APP_HANDLE. GlobalStateGuard puts INPUT_ENABLED, USE_CLIPBOARD and the table back after each
 * test, while APP_HANDLE keeps its first handle.
 */
#include "core/typing/hotkey.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builders.hpp"
#include "core/config/config.hpp"
#include "core/typing/send_text.hpp"
#include "core/typing/shortcut.hpp"
#include "fakes.hpp"

namespace tapsmith {
namespace {

using test::FakeAppHandle;
using test::FakeGlobalShortcuts;
using test::FakeTypingBackend;
using test::GlobalStateGuard;
using test::hotkey_bindings;
using test::kQuietPeriod;
using test::kWaitTimeout;
using test::make_snippet;
using test::make_tab;
using test::process_app_handle;
using test::typed;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The error test_hotkey gives for a text it cannot read.
const std::string kUnusable = "このキーの組み合わせは使えません";
// The error test_hotkey gives when another program holds the combination.
const std::string kBusy = "このキーは他のアプリが使用中です";
const std::string kSendFailed =
    "入力を送れませんでした。管理者権限のウィンドウが前面にある可能性があります。";
// How the handle's call log records the input-failed event, with the message quoted as its
// payload.
const std::string kFailedEvent = "emit tapsmith://input-failed \"" + kSendFailed + "\"";
// The blocked event is emitted with a null payload.
const std::string kBlockedEvent = "emit tapsmith://input-blocked null";

// Records a non-fatal failure for an unreadable text and gives 0 then, so the test goes on but is
// reported as failed.
std::uint32_t id_of(std::string_view text) {
  const auto shortcut = read_shortcut(text);
  EXPECT_TRUE(shortcut.has_value()) << text;
  return shortcut ? shortcut->id() : 0;
}

// An id that no text in these tests reads as.
constexpr std::uint32_t kUnboundId = 0xFFFFFFFF;

Config config_of(std::vector<Tab> tabs) {
  // Clipboard use is off in every configuration these tests build.
  return Config{.tabs = std::move(tabs), .useClipboard = false};
}

void set_table(std::vector<HotkeyBinding> bindings) {
  // Takes the same mutex as the table's readers, so a replacement never overlaps a lookup.
  std::lock_guard lock(HOTKEY_TABLE.mutex);
  HOTKEY_TABLE.bindings = std::move(bindings);
}

// ---- Before the application handle is stored ----------------------------------------------

// APP_HANDLE is filled at most once per process and never emptied. Under ctest each test runs
// in a process of its own, so this test sees the cell empty. When the whole binary runs in one
// process it still does, because it comes first in this file and no earlier test stores a
// handle; in a shuffled run the cell may already be filled, and then there is nothing to test.
TEST(OnShortcutBeforeSetUpTest, InputOffBeforeTheHandleIsStoredDoesNothing) {
  if (APP_HANDLE.get() != nullptr) GTEST_SKIP() << "APP_HANDLE was filled by an earlier test";
  GlobalStateGuard guard;
  FakeTypingBackend backend;
  // The open is refused, so typing_worker stops right after it; reporting that failure needs the
  // handle this test has not stored.
  backend.refuse_open(true);
  set_table({{id_of("Control+KeyA"), "text"}});
  INPUT_ENABLED.store(false);

  // The aliasing constructor with an empty owner points at the stack backend without owning it, so
  // nothing deletes it.
  on_shortcut(id_of("Control+KeyA"), ShortcutState::Pressed,
              std::shared_ptr<TypingBackend>(std::shared_ptr<void>(), &backend));
  // A failing typing thread drops its message as well.
  typing_worker("text", backend);

  EXPECT_EQ(APP_HANDLE.get(), nullptr);
  // The worker call alone logs two entries; a typing thread started by the press would add a third
  // within the quiet period.
  EXPECT_FALSE(backend.log.wait_for_size(3, kQuietPeriod)) << "the press started typing";
  EXPECT_THAT(backend.log.entries(), ElementsAre("sleep 30ms", "open"));
}

// ---- Process-wide state ---------------------------------------------------------------------

// Every test of this binary puts these back, so each test starts from the process's start state.
TEST(HotkeyStateTest, StartsWithInputOffAndAnEmptyTable) {
  EXPECT_FALSE(INPUT_ENABLED.load());
  EXPECT_THAT(hotkey_bindings(), IsEmpty());
}

TEST(HotkeyStateTest, AnAppHandleCellKeepsItsFirstHandle) {
  // A null store is ignored while the cell is empty, and once filled the cell ignores every later
  // store, null or not.
  AppHandleCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  cell.store(nullptr);
  EXPECT_EQ(cell.get(), nullptr);
  const auto first = std::make_shared<FakeAppHandle>();
  const auto second = std::make_shared<FakeAppHandle>();
  cell.store(first);
  cell.store(second);
  EXPECT_EQ(cell.get(), first);
  cell.store(nullptr);
  EXPECT_EQ(cell.get(), first);
}

TEST(HotkeyStateTest, StoreAppHandleKeepsTheFirstHandle) {
  // The process-wide handle is stored on first use and must be the one APP_HANDLE holds; a later
  // store_app_handle leaves it in place.
  FakeAppHandle& app = process_app_handle();
  ASSERT_EQ(APP_HANDLE.get().get(), &app) << "another AppHandle was stored first";
  store_app_handle(std::make_shared<FakeAppHandle>());
  EXPECT_EQ(APP_HANDLE.get().get(), &app);
}

// ---- register_all ---------------------------------------------------------------------------

class RegisterAllTest : public ::testing::Test {
 protected:
  GlobalStateGuard guard;
  FakeGlobalShortcuts shortcuts;
};

// Snippets without a hotkey or with an empty one bind nothing, so the second save releases both
// combinations held from the first and fails nothing.
TEST_F(RegisterAllTest, AConfigurationWithoutHotkeysReleasesEverything) {
  const auto before =
      register_all(shortcuts, config_of({make_tab("t", "t",
                                                  {make_snippet("1", "one", "Control+KeyA"),
                                                   make_snippet("2", "two", "Shift+F5")})}));
  ASSERT_THAT(before, IsEmpty());
  ASSERT_EQ(hotkey_bindings().size(), 2u);
  // Forgets the first save's calls, so only the second save's facility calls are checked.
  shortcuts.clear_calls();

  const auto failures = register_all(
      shortcuts,
      config_of({make_tab("a", "a", {make_snippet("1", "one"), make_snippet("2", "two", "")}),
                 make_tab("b", "b")}));

  EXPECT_THAT(failures, IsEmpty());
  EXPECT_THAT(hotkey_bindings(), IsEmpty());
  EXPECT_THAT(shortcuts.registered(), IsEmpty());
  EXPECT_THAT(shortcuts.calls(), ElementsAre("unregister Control+KeyA", "unregister Shift+F5"));
}

// Only the empty text means no hotkey; " " is not empty, cannot be read, and comes back as a
// failure spelled as stored.
TEST_F(RegisterAllTest, TheEmptyTextIsSkippedButWhiteSpaceIsAFailure) {
  const auto failures =
      register_all(shortcuts, config_of({make_tab("t", "t",
                                                  {
                                                      make_snippet("1", "empty", ""),
                                                      make_snippet("2", "space", " "),
                                                      make_snippet("3", "none"),
                                                      make_snippet("4", "bound", "Control+KeyA"),
                                                  })}));

  EXPECT_THAT(failures, ElementsAre(" "));
  EXPECT_THAT(hotkey_bindings(), ElementsAre(HotkeyBinding{id_of("Control+KeyA"), "bound"}));
  EXPECT_THAT(shortcuts.calls(), ElementsAre("register Control+KeyA"));
}

TEST_F(RegisterAllTest, BindsInConfigurationOrderAndListsFailuresAsStored) {
  // Another program holds Shift+Super+F5, so registering "Shift+Super+F5" below fails.
  shortcuts.hold_elsewhere(Shortcut{.modifiers = kShift | kSuper, .key = Key::F5});
  const Config config = config_of({
      make_tab("t1", "first",
               {
                   make_snippet("1", "one", "Control+Alt+KeyA"),
                   make_snippet("2", "two", " KeyA"),  // no "+": not trimmed
                   make_snippet("3", "three", "ctrl + shift + f5 "),
                   make_snippet("4", "four", "Alt+Control+KeyA"),  // the combination of "one"
               }),
      make_tab("t2", "second",
               {
                   make_snippet("5", "five", "Shift+Super+F5"),  // another program holds it
                   make_snippet("6", "six", "Control+IntlYen"),
                   make_snippet("7", "seven", "keya"),
                   make_snippet("8", "eight", "Control+Alt+KeyA"),  // the same text as "one"
                   make_snippet("9", "nine", "Control+"),
               }),
      make_tab("t3", "empty"),
      make_tab("t4", "third", {make_snippet("10", "ten\r\nlines", "Super+Up")}),
  });

  // Traced: "ctrl + shift + f5 " reads as Control+Shift+F5, "keya" as KeyA and "Super+Up" as
  // Super+ArrowUp. " KeyA", "Control+IntlYen" and "Control+" cannot be read. "Alt+Control+KeyA"
  // and the second "Control+Alt+KeyA" repeat the combination of "one", and Shift+Super+F5 is held
  // elsewhere.
  const auto failures = register_all(shortcuts, config);

  // Failures follow configuration order and keep the spelling the snippet stores.
  EXPECT_THAT(failures, ElementsAre(" KeyA", "Alt+Control+KeyA", "Shift+Super+F5",
                                    "Control+IntlYen", "Control+Alt+KeyA", "Control+"));
  // Only successes are bound, in configuration order, keyed by the id of the combination read,
  // whatever its spelling.
  EXPECT_THAT(hotkey_bindings(),
              ElementsAre(HotkeyBinding{id_of("Control+Alt+KeyA"), "one"},
                          HotkeyBinding{id_of("Control+Shift+F5"), "three"},
                          HotkeyBinding{id_of("KeyA"), "seven"},
                          HotkeyBinding{id_of("Super+ArrowUp"), "ten\r\nlines"}));
  EXPECT_THAT(shortcuts.registered(),
              ElementsAre("Control+Alt+KeyA", "Control+Shift+F5", "KeyA", "Super+ArrowUp"));
  // Texts that cannot be read never reach the facility.
  EXPECT_THAT(shortcuts.calls(),
              ElementsAre("register Control+Alt+KeyA", "register Control+Shift+F5",
                          "register Control+Alt+KeyA", "register Shift+Super+F5", "register KeyA",
                          "register Control+Alt+KeyA", "register Super+ArrowUp"));
  // All readable combinations go to the facility in one request, so that it can ask the
  // system for all of them at once.
  EXPECT_THAT(shortcuts.batch_sizes(), ElementsAre(7u));
}

// A save of a changed configuration: what each snippet's hotkey was before and is now, the text
// it has now, and what becomes of it.
struct SaveCase {
  std::optional<std::string> before;  // none: the snippet is new
  std::optional<std::string> after;   // none: the snippet is gone
  std::string text;
  // kBound: the table binds the after-text; kFailed: the after-hotkey is among the failures;
  // kGone: it appears in neither.
  enum { kBound, kFailed, kGone } outcome;
};

const std::vector<SaveCase> kSaveCases = {
    {std::nullopt, "Control+KeyH", "added", SaveCase::kBound},
    {"Control+KeyA", "Control+KeyA", "a", SaveCase::kBound},            // stays
    {"Control+KeyB", "Control+KeyB", "new b", SaveCase::kBound},        // a new text
    {"Control+Alt+KeyC", "Alt+Control+KeyC", "c", SaveCase::kBound},    // another spelling
    {"Control+KeyD", std::nullopt, "", SaveCase::kGone},                // removed
    {std::nullopt, "Control+KeyG", "g", SaveCase::kFailed},             // another's
    {"Control+KeyE", "Control+KeyF", "e, now on F", SaveCase::kBound},  // changed
    {"Shift+F7", "Shift+F7", "first", SaveCase::kBound},                // stays
    {std::nullopt, "shift + f7", "second", SaveCase::kFailed},          // the same again
    {"Control+KeyI", "Control+", "broken", SaveCase::kFailed},          // unreadable now
    {std::nullopt, "Control+KeyE", "takes E", SaveCase::kBound},        // held, for another snippet
};

// The configuration of the cases before the save (`after` false) or after it, one tab each
// three snippets.
Config save_configuration(bool after) {
  std::vector<Snippet> snippets;
  for (std::size_t i = 0; i < kSaveCases.size(); ++i) {
    const SaveCase& c = kSaveCases[i];
    const auto& hotkey = after ? c.after : c.before;
    if (!hotkey) continue;
    // Before the save every text is "old", so a bound case that keeps its hotkey shows that the
    // text was updated.
    snippets.push_back(make_snippet(std::to_string(i), after ? c.text : "old", *hotkey));
  }
  std::vector<Tab> tabs;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    // A new tab starts at every third snippet, beginning at index 0, so tabs.back() always exists
    // when a snippet is added.
    if (i % 3 == 0) tabs.push_back(make_tab(std::to_string(i), "tab"));
    tabs.back().snippets.push_back(snippets[i]);
  }
  return config_of(std::move(tabs));
}

TEST_F(RegisterAllTest, ASaveKeepsWhatStaysAndChangesOnlyTheRest) {
  // G is held by another program, so the case that adds Control+KeyG fails.
  shortcuts.hold_elsewhere(Shortcut{.modifiers = kControl, .key = Key::KeyG});
  // The before-save hotkeys are all free and distinct, so every one of them binds.
  ASSERT_THAT(register_all(shortcuts, save_configuration(false)), IsEmpty());
  shortcuts.clear_calls();

  const auto failures = register_all(shortcuts, save_configuration(true));

  // Built from the cases in order, so failures and bindings are expected in configuration order.
  std::vector<std::string> failed;
  std::vector<HotkeyBinding> bound;
  for (const SaveCase& c : kSaveCases) {
    if (c.outcome == SaveCase::kFailed) failed.push_back(*c.after);
    if (c.outcome == SaveCase::kBound) bound.push_back({id_of(*c.after), c.text});
  }
  EXPECT_EQ(failures, failed);
  EXPECT_EQ(hotkey_bindings(), bound);
  EXPECT_THAT(shortcuts.registered(),
              ElementsAre("Control+Alt+KeyC", "Control+KeyA", "Control+KeyB", "Control+KeyE",
                          "Control+KeyF", "Control+KeyH", "Shift+F7"));
  // Only what changed reaches the facility: nothing held that stays is released.
  EXPECT_THAT(
      shortcuts.calls(),
      UnorderedElementsAre("keep Control+KeyA", "keep Control+KeyB", "keep Control+Alt+KeyC",
                           "keep Shift+F7", "keep Control+KeyE", "unregister Control+KeyD",
                           "unregister Control+KeyI", "register Control+KeyH",
                           "register Control+KeyG", "register Control+KeyF", "register Shift+F7"));
}

// ---- test_hotkey ----------------------------------------------------------------------------

class TestHotkeyTest : public ::testing::Test {
 protected:
  GlobalStateGuard guard;
  FakeGlobalShortcuts shortcuts;
};

TEST_F(TestHotkeyTest, TextsThatCannotBeReadAreRefused) {
  // The texts include the empty text, a leading space, only modifiers, a modifier after the key
  // and a key that cannot be read. Each is refused without any facility call.
  for (const char* text :
       {"", " ", " KeyA", "Control+", "Control+Alt", "Control+KeyA+Shift", "Control+IntlYen"}) {
    const Status result = test_hotkey(shortcuts, text);
    ASSERT_FALSE(result.has_value()) << "\"" << text << "\"";
    EXPECT_EQ(result.error(), kUnusable) << "\"" << text << "\"";
  }
  EXPECT_THAT(shortcuts.calls(), IsEmpty());
}

TEST_F(TestHotkeyTest, ACombinationAnotherProgramHoldsIsBusy) {
  // The facility is asked whether the program holds the combination, then asked to register it. A
  // refused register gives kBusy, and nothing stays registered.
  shortcuts.hold_elsewhere(Shortcut{.modifiers = kControl | kAlt, .key = Key::KeyA});
  const Status result = test_hotkey(shortcuts, "alt+control+keya");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kBusy);
  EXPECT_THAT(shortcuts.calls(),
              ElementsAre("is_registered Control+Alt+KeyA", "register Control+Alt+KeyA"));
  EXPECT_THAT(shortcuts.registered(), IsEmpty());
}

TEST_F(TestHotkeyTest, AFreeCombinationIsRegisteredAndReleasedAgain) {
  // A binding that test_hotkey must leave untouched.
  set_table({{7, "unrelated"}});
  // Each text reads to the name the facility logs. A free combination is registered and then
  // released again, so the probe leaves nothing held.
  for (const char* text : {"Control+Alt+KeyA", "keya", "Shift + Super + NumPlus"}) {
    SCOPED_TRACE(text);
    shortcuts.clear_calls();
    EXPECT_TRUE(test_hotkey(shortcuts, text).has_value());
    const std::string name = test::shortcut_text(*read_shortcut(text));
    EXPECT_THAT(shortcuts.calls(),
                ElementsAre("is_registered " + name, "register " + name, "unregister " + name));
    EXPECT_THAT(shortcuts.registered(), IsEmpty());
  }
  EXPECT_THAT(hotkey_bindings(), ElementsAre(HotkeyBinding{7, "unrelated"}));
}

TEST_F(TestHotkeyTest, AnErrorWhileReleasingIsIgnored) {
  shortcuts.fail_unregister(true);
  // A failed release still gives success.
  EXPECT_TRUE(test_hotkey(shortcuts, "Control+KeyQ").has_value());
}

TEST_F(TestHotkeyTest, ACombinationTheProgramHoldsSucceedsAndStaysHeld) {
  ASSERT_THAT(
      register_all(shortcuts,
                   config_of({make_tab("t", "t", {make_snippet("1", "a", "Control+Alt+KeyA")})})),
      IsEmpty());
  const auto table = hotkey_bindings();
  shortcuts.clear_calls();

  // "Option+Ctrl+A" reads as Control+Alt+KeyA, which the program already holds. Only the holding
  // question is asked, the combination stays held and the table is unchanged.
  EXPECT_TRUE(test_hotkey(shortcuts, "Option+Ctrl+A").has_value());

  EXPECT_THAT(shortcuts.calls(), ElementsAre("is_registered Control+Alt+KeyA"));
  EXPECT_THAT(shortcuts.registered(), ElementsAre("Control+Alt+KeyA"));
  EXPECT_EQ(hotkey_bindings(), table);
}

// ---- Presses --------------------------------------------------------------------------------

class OnShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needs the handle stored for this process; the presses report to it.
    ASSERT_EQ(APP_HANDLE.get().get(), &app) << "another AppHandle was stored first";
    app.calls.clear();
    USE_CLIPBOARD.store(false);  // type, so that the injector sees the text itself
  }

  // Waits for `count` typing threads to finish and gives what they typed, one text per batch.
  std::vector<std::u16string> typed_batches(std::size_t count) {
    // Waits for `count` closes of the backend, one per finished typing thread.
    EXPECT_TRUE(backend.wait_for_closed(count)) << "typing did not finish";
    std::vector<std::u16string> texts;
    for (const auto& batch : backend.injector.batches())
      texts.push_back(typed(batch));
    return texts;
  }

  GlobalStateGuard guard;  // first made, last put back
  FakeAppHandle& app = process_app_handle();
  FakeTypingBackend backend;  // waits for typing threads still using it
  // The presses' view of it, without ownership: the fixture's backend outlives the threads.
  std::shared_ptr<TypingBackend> shared{std::shared_ptr<void>(), &backend};
};

// The lookup takes the first binding with the pressed id, so "second" is typed and "shadowed"
// never is.
TEST_F(OnShortcutTest, APressWithInputOnTypesTheFirstBoundText) {
  set_table({{id_of("Control+KeyA"), "first"},
             {id_of("Control+KeyB"), "second"},
             {id_of("Control+KeyB"), "shadowed"}});
  INPUT_ENABLED.store(true);

  on_shortcut(id_of("Control+KeyB"), ShortcutState::Pressed, shared);

  EXPECT_THAT(typed_batches(1), ElementsAre(u"second"));
  EXPECT_THAT(backend.log.entries(), ElementsAre("sleep 30ms", "open", "send"));
  EXPECT_THAT(app.calls.entries(), IsEmpty());
}

TEST_F(OnShortcutTest, PressAndReleaseTypeOnce) {
  set_table({{id_of("F8"), "once"}});
  INPUT_ENABLED.store(true);

  on_shortcut(id_of("F8"), ShortcutState::Pressed, shared);
  on_shortcut(id_of("F8"), ShortcutState::Released, shared);

  EXPECT_THAT(typed_batches(1), ElementsAre(u"once"));
  // A single typing logs three entries; a fourth would mean the release typed as well.
  EXPECT_FALSE(backend.log.wait_for_size(4, kQuietPeriod)) << "more than one typing";
}

TEST_F(OnShortcutTest, AReleaseDoesNothing) {
  set_table({{id_of("F8"), "text"}});
  // A release types nothing, whether input is on or off.
  for (bool input : {true, false}) {
    INPUT_ENABLED.store(input);
    on_shortcut(id_of("F8"), ShortcutState::Released, shared);
  }
  EXPECT_FALSE(backend.log.wait_for_size(1, kQuietPeriod)) << "a release started typing";
  EXPECT_THAT(app.calls.entries(), IsEmpty());
}

TEST_F(OnShortcutTest, AnUnboundIdTypesNothing) {
  set_table({{id_of("F8"), "text"}});
  INPUT_ENABLED.store(true);
  // With input on, a press of an id without a binding is silent: nothing is typed and the handle
  // is not called.
  on_shortcut(kUnboundId, ShortcutState::Pressed, shared);
  on_shortcut(id_of("Shift+F8"), ShortcutState::Pressed, shared);
  EXPECT_FALSE(backend.log.wait_for_size(1, kQuietPeriod)) << "an unbound press started typing";
  EXPECT_THAT(app.calls.entries(), IsEmpty());
}

TEST_F(OnShortcutTest, TheHandlerReturnsBeforeTheTypingAndInputOffDoesNotStopIt) {
  set_table({{id_of("F8"), "long\ntext"}});
  INPUT_ENABLED.store(true);
  // Holding the pauses blocks the typing thread in its first wait.
  backend.pauses.hold();

  on_shortcut(id_of("F8"), ShortcutState::Pressed, shared);

  // The typing thread is in its first wait while the handler has returned already.
  ASSERT_TRUE(backend.pauses.wait_for_blocked(1));
  EXPECT_THAT(backend.injector.batches(), IsEmpty());
  INPUT_ENABLED.store(false);
  backend.pauses.release();

  // INPUT_ENABLED is read only at the press. The text is sent in two batches, split after the line
  // break.
  EXPECT_THAT(typed_batches(1), ElementsAre(u"long\n", u"text"));
  EXPECT_THAT(app.calls.entries(), IsEmpty());
}

// The typing thread keeps its own copy of the text from the press, so a save that replaces the
// table's strings during the wait still lets "old" be typed.
TEST_F(OnShortcutTest, TheTypingKeepsTheTextOfThePress) {
  FakeGlobalShortcuts shortcuts;
  ASSERT_THAT(
      register_all(shortcuts, config_of({make_tab("t", "t", {make_snippet("1", "old", "F8")})})),
      IsEmpty());
  INPUT_ENABLED.store(true);
  backend.pauses.hold();

  on_shortcut(id_of("F8"), ShortcutState::Pressed, shared);
  ASSERT_TRUE(backend.pauses.wait_for_blocked(1));
  // The configuration is saved again while the thread waits: the table's strings are released.
  ASSERT_THAT(
      register_all(shortcuts, config_of({make_tab("t", "t", {make_snippet("1", "new", "F8")})})),
      IsEmpty());
  backend.pauses.release();

  EXPECT_THAT(typed_batches(1), ElementsAre(u"old"));
}

TEST_F(OnShortcutTest, TwoQuickPressesTypeOneAfterTheOther) {
  set_table({{id_of("F8"), "one"}, {id_of("F9"), "two"}});
  INPUT_ENABLED.store(true);
  backend.pauses.hold();

  on_shortcut(id_of("F8"), ShortcutState::Pressed, shared);
  on_shortcut(id_of("F9"), ShortcutState::Pressed, shared);

  // The second text waits for the first one to be typed whole.
  ASSERT_TRUE(backend.pauses.wait_for_blocked(1));
  EXPECT_FALSE(backend.pauses.wait_for_blocked(2, kQuietPeriod));
  backend.pauses.release();
  EXPECT_THAT(typed_batches(2), ElementsAre(u"one", u"two"));
}

TEST_F(OnShortcutTest, APressWithInputOffShowsTheWindowThenTellsThePage) {
  set_table({{id_of("F8"), "text"}});
  INPUT_ENABLED.store(false);
  // With input off, a bound id and an unbound one alike bring the window forward and then emit the
  // blocked event, in that order.
  for (std::uint32_t id : {id_of("F8"), kUnboundId}) {
    app.calls.clear();
    on_shortcut(id, ShortcutState::Pressed, shared);
    EXPECT_THAT(app.calls.entries(), ElementsAre("show_main_window", kBlockedEvent));
  }
  EXPECT_FALSE(backend.log.wait_for_size(1, kQuietPeriod)) << "a blocked press started typing";
}

TEST_F(OnShortcutTest, APressThatWentToTheProgramsOwnWindowTypesNothing) {
  set_table({{id_of("F8"), "text"}});
  // Input on: the key reached the page (a hotkey being recorded); nothing is typed into it.
  INPUT_ENABLED.store(true);
  on_shortcut(id_of("F8"), ShortcutState::PressedInOwnWindow, shared);
  EXPECT_FALSE(backend.log.wait_for_size(1, kQuietPeriod)) << "typed into the own window";
  EXPECT_THAT(app.calls.entries(), IsEmpty());
  // Input off: the window comes forward and the page hears of it, as for any press.
  INPUT_ENABLED.store(false);
  on_shortcut(id_of("F8"), ShortcutState::PressedInOwnWindow, shared);
  EXPECT_THAT(app.calls.entries(), ElementsAre("show_main_window", kBlockedEvent));
  EXPECT_FALSE(backend.log.wait_for_size(1, kQuietPeriod)) << "a blocked press started typing";
}

TEST_F(OnShortcutTest, APressWithInputOffDoesNotLookAtTheTable) {
  INPUT_ENABLED.store(false);
  // Holds the table lock while a press runs on another thread. A press that took the lock with
  // input off would not finish within kWaitTimeout.
  std::unique_lock table_lock(HOTKEY_TABLE.mutex);
  auto press =
      std::async(std::launch::async, [&] { on_shortcut(1, ShortcutState::Pressed, shared); });
  const bool finished = press.wait_for(kWaitTimeout) == std::future_status::ready;
  table_lock.unlock();  // lets a press that does wait for the table finish
  press.wait();
  EXPECT_TRUE(finished) << "the blocked press waited for the table";
  EXPECT_THAT(app.calls.entries(), ElementsAre("show_main_window", kBlockedEvent));
}

TEST_F(OnShortcutTest, TheShortcutHandlerPassesEventsOn) {
  set_table({{id_of("F8"), "handled"}});
  INPUT_ENABLED.store(true);
  // The release is ignored, and the press types once.
  shortcut_handler(id_of("F8"), ShortcutState::Released, shared);
  shortcut_handler(id_of("F8"), ShortcutState::Pressed, shared);
  EXPECT_THAT(typed_batches(1), ElementsAre(u"handled"));

  INPUT_ENABLED.store(false);
  shortcut_handler(id_of("F8"), ShortcutState::Pressed, shared);
  EXPECT_THAT(app.calls.entries(), ElementsAre("show_main_window", kBlockedEvent));
  // Three entries come from the one typing; a fourth would mean the blocked press typed.
  EXPECT_FALSE(backend.log.wait_for_size(4, kQuietPeriod)) << "more than one typing";
}

// ---- typing_worker --------------------------------------------------------------------------

class TypingWorkerTest : public OnShortcutTest {};

TEST_F(TypingWorkerTest, WaitsThenSendsTheText) {
  // The worker waits 30 ms, opens the backend and sends "a\n" as one batch. It then waits 350 ms
  // before sending "b".
  typing_worker("a\nb", backend);
  EXPECT_THAT(backend.log.entries(),
              ElementsAre("sleep 30ms", "open", "send", "sleep 350ms", "send"));
  EXPECT_EQ(typed(backend.injector.records()), u"a\nb");
  EXPECT_THAT(app.calls.entries(), IsEmpty());
}

TEST_F(TypingWorkerTest, ARefusedBatchIsReportedToThePage) {
  for (bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "paste" : "type");
    FakeTypingBackend refusing;
    // The injector is set to refuse batches 0 and 1. The page hears one input-failed event, after
    // two batches when pasting and after one when typing.
    refusing.injector.accept_only(0, 0);
    refusing.injector.accept_only(1, 0);
    USE_CLIPBOARD.store(paste);
    app.calls.clear();

    typing_worker("hello", refusing);

    EXPECT_THAT(app.calls.entries(), ElementsAre(kFailedEvent));
    EXPECT_EQ(refusing.injector.batches().size(), paste ? 2u : 1u);
  }
}

TEST_F(TypingWorkerTest, NoDevicesIsReportedToThePage) {
  // A refused open sends nothing and is reported to the page as the same failure.
  backend.refuse_open(true);
  typing_worker("hello", backend);
  EXPECT_THAT(backend.log.entries(), ElementsAre("sleep 30ms", "open"));
  EXPECT_THAT(app.calls.entries(), ElementsAre(kFailedEvent));
}

}  // namespace
}  // namespace tapsmith

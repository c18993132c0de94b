// The program's hotkeys and typing against a real X server: hotkeys pressed with xdotool,
// the text read back from the recorder, a separate X client that takes what it is sent.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "../receivers/difference.hpp"
#include "../temp_dir.hpp"
#include "core/file_io.hpp"
#include "core/typing/send_text.hpp"
#include "core/unicode.hpp"
#include "desk.hpp"
#include "platform/x11/keymap.hpp"
#include "platform/x11/spare_record.hpp"
#include "platform/x11/xkb.hpp"
#include "sample_text.hpp"

namespace tapsmith {
namespace {

using namespace std::chrono_literals;
using test::Desk;
using test::drawn_from;
using test::TempDir;

// Typing switched on, by keys (not through the clipboard).
class Typed : public ::testing::Test {
 protected:
  void SetUp() override {
    USE_CLIPBOARD = false;
    INPUT_ENABLED = true;
    test::process_app_handle().calls.clear();
  }
};

class TypingTest : public Typed {
 protected:
  // Presses the hotkey bound to `text` and gives what arrived.
  std::string type_through_hotkey(const std::string& text) {
    EXPECT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
    test::xdotool({"key", "ctrl+alt+t"});
    return desk.recorder().wait_for_text(text.size(), test::limit(3s));
  }

  TempDir tmp;
  Desk desk{tmp.path()};
};

// Runs a program of the X tools and waits for it; false when it fails.
bool run_tool(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A connection of the test's own, for looking at and changing the keyboard mapping.
struct XConnection {
  XConnection() : c(xcb_connect(nullptr, nullptr)) {}
  ~XConnection() { xcb_disconnect(c); }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  void map(xcb_keycode_t keycode, std::vector<xcb_keysym_t> keysyms) {
    keysyms.resize(2);
    xcb_change_keyboard_mapping(c, 1, keycode, 2, keysyms.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  // The distinct keysyms on a keycode (the core mapping may list one more than once).
  std::set<x11::Keysym> keysyms(xcb_keycode_t keycode) {
    auto keymap = x11::Keymap::read(c);
    if (!keymap) return {};
    const auto all = keymap->keysyms(keycode);
    return {all.begin(), all.end()};
  }
  xcb_connection_t* c;
};

TEST_F(TypingTest, AsciiWithShiftedCharactersArrivesExactly) {
  const std::string text = "Hello, World! ~`!@#$%^&*()_+{}|:\"<>? [];',./-=\\ 0123456789 tab\there";
  EXPECT_EQ(type_through_hotkey(text), text);
}

TEST_F(TypingTest, ThousandJapaneseCharactersArriveExactly) {
  const std::string text = drawn_from(test::japanese_alphabet(140), 1000);
  EXPECT_EQ(type_through_hotkey(text), text);
}

// Every change of the keymap makes each program on the display read it again (Qt and GTK read
// all of it): a text whose characters fit the spare places writes each spare keycode once, not
// once for every part of the text that meets new characters on it.
TEST_F(TypingTest, TextThatFitsTheSparePlacesWritesEachSpareKeycodeOnce) {
  const std::string text = drawn_from(test::japanese_alphabet(100), 1000);  // 266 distinct
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  XConnection watcher;
  const auto keymap = x11::Keymap::read(watcher.c);
  ASSERT_TRUE(keymap);
  const std::size_t spare = keymap->spare_keycodes().size();
  ASSERT_GE(spare * 16, std::size_t{266}) << "the text must fit the spare places";
  const xcb_setup_t* setup = xcb_get_setup(watcher.c);
  const int all_keys = setup->max_keycode - setup->min_keycode + 1;
  // Keycodes written, by the notices of changes to the keyboard mapping. The server tells of
  // the whole keyboard once more when a key gets more symbols than any had before.
  const auto keymap_changes = [&] {
    free(xcb_get_input_focus_reply(watcher.c, xcb_get_input_focus(watcher.c), nullptr));
    int changes = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(watcher.c)) {
      const auto* notice = reinterpret_cast<const xcb_mapping_notify_event_t*>(e);
      if ((e->response_type & 0x7f) == XCB_MAPPING_NOTIFY &&
          notice->request == XCB_MAPPING_KEYBOARD && notice->count != all_keys) {
        changes += notice->count;
      }
      free(e);
    }
    return changes;
  };
  keymap_changes();
  test::xdotool({"key", "ctrl+alt+t"});
  EXPECT_EQ(desk.recorder().wait_for_text(text.size(), test::limit(3s)), text);
  EXPECT_LE(keymap_changes(), static_cast<int>(spare));
}

TEST_F(TypingTest, TwoHundredEmojiArriveExactly) {
  const std::string text = drawn_from(test::emoji_alphabet(), 200);
  EXPECT_EQ(type_through_hotkey(text), text);
}

// Runs xkbcomp, which reads and loads the server's keymap; false when it fails.
bool xkbcomp(const QStringList& arguments) {
  QProcess p;
  p.start(QStringLiteral("xkbcomp"), QStringList{"-w0"} + arguments);
  return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST_F(TypingTest, KeymapWithoutAnAltGrLevelStillTypesExactly) {
  // The server's keymap again, with no real modifier behind the AltGr levels: then no key type
  // has levels chosen by Shift and one other modifier, and spare keys have two levels only.
  const QString display = qEnvironmentVariable("DISPLAY");
  const auto saved = tmp.path() / "saved.xkb";
  const auto edited = tmp.path() / "edited.xkb";
  ASSERT_TRUE(xkbcomp({display, QString::fromStdString(saved.string())}));
  const auto keymap = read_file(saved);
  ASSERT_TRUE(keymap);
  std::istringstream lines(*keymap);
  std::ofstream out(edited, std::ios::binary);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("modifier_map Mod5") == std::string::npos) out << line << '\n';
  }
  out.close();
  ASSERT_TRUE(xkbcomp({QString::fromStdString(edited.string()), display}));
  const auto restore = [&] { xkbcomp({QString::fromStdString(saved.string()), display}); };
  struct OnExit {
    std::function<void()> run;
    ~OnExit() { run(); }
  } on_exit{restore};
  const auto loaded = tmp.path() / "loaded.xkb";
  ASSERT_TRUE(xkbcomp({display, QString::fromStdString(loaded.string())}));
  const auto reloaded = read_file(loaded);
  ASSERT_TRUE(reloaded);
  ASSERT_EQ(reloaded->find("modifier_map Mod5"), std::string::npos);
  // The modifier mapping changed: let the program grab its hotkeys again before one is pressed.
  test::pump_until([] { return false; }, 300ms);

  // 120 distinct characters: they fit the two-level places of Xvfb's 19 spare keycodes.
  const std::string text =
      drawn_from(test::code_points(0x3041, 0x3093) + test::code_points(0x4E00, 0x4E24), 400);
  EXPECT_EQ(type_through_hotkey(text), text);
}

TEST(KeysymFor, LatinOneKeepsItsKeysymsAndEverythingElseIsUnicode) {
  const struct {
    char32_t character;
    x11::Keysym keysym;
  } cases[] = {
      {U'A', 0x41},           {U'~', 0x7e},           {U'\u00e9', 0xe9},
      {U'\u00ff', 0xff},      {U'\u300c', 0x100300c}, {U'\u300d', 0x100300d},
      {U'\u30a2', 0x10030a2}, {U'\u20ac', 0x10020ac}, {U'\U0001F600', 0x101f600},
      {U'\t', 0xff09},        {U'\n', 0xff0d},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(x11::keysym_for(c.character), c.keysym) << static_cast<std::uint32_t>(c.character);
  }
}

TEST(SpareRecord, ReadsBackWhatItWroteAndRefusesMalformedLines) {
  const x11::SpareRecord record{{200, {0x100300c, 0x100300d}}, {8, {0x101f600}}};
  const auto parsed = x11::parse_spare_record(x11::format_spare_record(record));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, record);
  for (const char* bad :
       {"c8\n", "zz 1000041\n", "c8 1000041 x\n", "3 1000041\n", "100 41\n", "c8 0\n"}) {
    EXPECT_FALSE(x11::parse_spare_record(bad)) << bad;
  }
}

TEST(SpareRecord, EmptyRecordRemovesTheFile) {
  TempDir dir;
  const auto path = dir / "record";
  ASSERT_TRUE(x11::write_spare_record(path, {{200, {0x1004e00}}}));
  ASSERT_TRUE(std::filesystem::exists(path));
  ASSERT_TRUE(x11::write_spare_record(path, {}));
  EXPECT_FALSE(std::filesystem::exists(path));
  const auto missing = x11::read_spare_record(path);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

// More distinct missing characters than the spare keys have places: places are used again,
// and the receiver must read every key with the mapping it was sent with.
using SparePlacesReused = Typed;

TEST_F(SparePlacesReused, ManyDistinctCharactersArriveExactly) {
  const struct {
    const char* receiver;
    test::Pace pace;
    const char* ping;
    bool answers;
  } cases[] = {
      {"slow receiver that answers pings as GTK does", 2, "yes", true},
      {"slow receiver that answers pings as Qt does", 2, "qt", true},
      {"receiver that does not speak the ping", 0, "no", false},
      // The measured wait for such receivers holds while one takes at most 2 ms over a key and
      // 20 ms over a change of the keymap; this one takes about half of that (a loaded
      // machine's sleeps run long): 1 ms over a key, 2 ms over each mapping notice, of which
      // Xlib hands it four or five for each spare key changed. (At 10 ms a notice it read keys
      // with later mappings.)
      {"slow receiver that does not speak the ping", {1, 2}, "no", false},
      {"slow receiver that lists the ping and never answers", 2, "silent", false},
  };
  // 600 distinct ideographs: about twice the 304 places of Xvfb's spare keys.
  const std::string text = drawn_from(test::code_points(0x4E00, 0x4E00 + 599), 1500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.receiver);
    TempDir tmp;
    Desk desk(tmp.path(), c.pace, {}, c.ping);
    ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
    const auto pressed_before = desk.last_press();
    test::xdotool({"key", "ctrl+alt+t"});
    // Told apart: a press the program never heard, and a text that did not arrive.
    if (!test::pump_until([&] { return desk.last_press() != pressed_before; }, test::limit(5s))) {
      ADD_FAILURE() << "the press was not heard";
      continue;
    }
    const std::string difference =
        test::first_difference(text, desk.recorder().wait_for_text(text.size(), test::limit(40s)));
    EXPECT_TRUE(difference.empty()) << difference << "\n"
                                    << desk.recorder().log().pings_answered() << " pings answered";
    // The places were used again more than once; an answer the program did not hear would
    // have made it give up pinging after the first.
    if (c.answers) {
      EXPECT_GE(desk.recorder().log().pings_answered(), 2);
    }
  }
}

// Quitting while a text waits for the receiver between parts ends the text at the next part,
// with no key of it left down.
TEST_F(SparePlacesReused, StopEndsTheTextAtTheNextPart) {
  TempDir tmp;
  Desk desk(tmp.path(), 0, {}, "no");  // measured waits between parts
  const std::string text = drawn_from(test::code_points(0x4E00, 0x4E00 + 1999), 3000);
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  test::xdotool({"key", "ctrl+alt+t"});
  ASSERT_TRUE(test::pump_until([&] { return !desk.recorder().log().text().empty(); },
                               test::limit(std::chrono::seconds(20))));
  desk.backend().stop();
  EXPECT_TRUE(test::pump_until([] { return TYPING_WORKERS.running() == 0; },
                               test::limit(std::chrono::seconds(60))));
  const std::string received = desk.recorder().wait_for_text(text.size(), test::limit(1500ms));
  EXPECT_LT(received.size(), text.size());
  EXPECT_TRUE(text.starts_with(received)) << "what arrived is not the text's beginning";
  XConnection x;
  std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> down(
      xcb_query_keymap_reply(x.c, xcb_query_keymap(x.c), nullptr), &std::free);
  ASSERT_TRUE(down);
  EXPECT_TRUE(std::all_of(std::begin(down->keys), std::end(down->keys), [](std::uint8_t bits) {
    return bits == 0;
  })) << "a key was left down";
}

// Things at once: presses while a text types, a save while it types, a quit while the receiver
// is stopped.
using AtOnce = Typed;

// Texts of two quick presses arrive whole, one after the other, in the order of the presses:
// typed at the same time, their lines would mix.
TEST_F(AtOnce, TwoQuickPressesTypeBothTextsWholeInPressOrder) {
  TempDir tmp;
  Desk desk(tmp.path());
  const std::string first = "first one\nsecond one\nthird one";
  const std::string second = "fourth two\nfifth two";
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", first}, {"Control+Alt+KeyY", second}}).empty());
  test::xdotool({"key", "ctrl+alt+t", "ctrl+alt+y"});
  EXPECT_EQ(desk.recorder().wait_for_text(first.size() + second.size(), test::limit(5s)),
            first + second);
}

// Presses of another hotkey while a long text types, whatever level and group the typing has
// the keyboard on at that moment: each is heard, types its text after the first, and none
// reaches the window as a key.
TEST_F(AtOnce, PressesWhileATextTypesAreHeardWhateverTheKeyboardsLevel) {
  // The keyboard's ignore-lock modifiers: the server matches grabs against locked modifiers
  // too, so while the typing holds the upper levels' modifier locked (a moment in each part),
  // it must count for grabs only when pressed.
  XConnection x;
  std::free(xcb_xkb_use_extension_reply(x.c, xcb_xkb_use_extension(x.c, 1, 0), nullptr));
  const auto ignored = [&] {
    std::unique_ptr<xcb_xkb_get_controls_reply_t, decltype(&std::free)> controls(
        xcb_xkb_get_controls_reply(x.c, xcb_xkb_get_controls(x.c, XCB_XKB_ID_USE_CORE_KBD),
                                   nullptr),
        &std::free);
    if (!controls) throw std::runtime_error("no reply to GetControls");
    return controls->ignoreLockModsRealMods;
  };
  const std::uint8_t ignored_before = ignored();
  TempDir tmp;
  Desk desk(tmp.path(), 2);  // a slow receiver: the text takes a while
  // More distinct ideographs than places: many go on the upper levels.
  const std::string text = drawn_from(test::code_points(0x4E00, 0x4E00 + 599), 1500);
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}, {"Control+Alt+KeyY", "Y"}}).empty());
  test::Keyboard keyboard;
  keyboard.control_alt('t');
  ASSERT_TRUE(
      test::pump_until([&] { return !desk.recorder().log().text().empty(); }, test::limit(20s)));
  constexpr int kPresses = 6;
  for (int i = 0; i < kPresses; ++i) {
    const auto pressed_before = desk.last_press();
    keyboard.control_alt('y');
    EXPECT_TRUE(
        test::pump_until([&] { return desk.last_press() != pressed_before; }, test::limit(5s)))
        << "press " << i + 1 << " was not heard";
    test::pump_until([] { return false; }, 100ms);
  }
  ASSERT_LT(desk.recorder().log().text().size(), text.size()) << "the text ended too soon";
  EXPECT_EQ(ignored() & XCB_MOD_MASK_5, XCB_MOD_MASK_5) << "during the text";
  const std::string expected = text + std::string(kPresses, 'Y');
  desk.recorder().wait_for_text(expected.size(), test::limit(30s));
  // A moment more for anything that should not come.
  EXPECT_EQ(desk.recorder().wait_for_text(expected.size() + 1, 1s), expected);
  // And the keyboard's setting as it was once the texts have ended.
  EXPECT_TRUE(test::pump_until([&] { return TYPING_WORKERS.running() == 0; }, test::limit(20s)));
  EXPECT_EQ(ignored(), ignored_before);
}

// A second press begun just as the first text starts: its Control and Alt are down when the
// text begins, and must still be down when its key comes, so that the key meets its grab.
TEST_F(AtOnce, ASecondPressBegunAsTheFirstTextStartsIsHeard) {
  TempDir tmp;
  Desk desk(tmp.path());
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", "first"}, {"Control+Alt+KeyY", "second"}}).empty());
  test::Keyboard keyboard;
  keyboard.control_alt('t');
  keyboard.send(0xffe3 /* Control_L */, true);
  keyboard.send(0xffe9 /* Alt_L */, true);
  test::pump_until([] { return false; }, 300ms);  // the first text is due to begin meanwhile
  keyboard.send('y', true);
  keyboard.send('y', false);
  keyboard.send(0xffe9, false);
  keyboard.send(0xffe3, false);
  const std::string expected = "firstsecond";
  desk.recorder().wait_for_text(expected.size(), test::limit(10s));
  EXPECT_EQ(desk.recorder().wait_for_text(expected.size() + 1, 1s), expected);
}

// The user taps Control again and again while a long text types (the first key of their next
// hotkey, say): it may go down between any two keys of the text, and no key of the text may
// reach the window with it (the recorder reads a letter typed with Control as a control
// character, as Xlib does).
TEST_F(AtOnce, ControlPressedAtAnyMomentOfATextNeverReachesItsKeys) {
  TempDir tmp;
  Desk desk(tmp.path());
  // Letters of the layout only: no spare key is mapped and the text goes out part after part
  // without a pause, so most taps come while a part is on its way.
  std::string text;
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t i = 0; i < 150000; ++i)
    text += letters[(i * 7 + i / letters.size()) % letters.size()];
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  test::xdotool({"key", "ctrl+alt+t"});
  ASSERT_TRUE(
      test::pump_until([&] { return !desk.recorder().log().text().empty(); }, test::limit(20s)));
  test::Keyboard keyboard;
  constexpr int kTaps = 40;
  for (int i = 0; i < kTaps; ++i) {
    keyboard.send(0xffe3 /* Control_L */, true);
    keyboard.send(0xffe3, false);
  }
  ASSERT_LT(desk.recorder().log().text().size(), text.size()) << "the text ended too soon";
  ASSERT_TRUE(test::pump_until([] { return TYPING_WORKERS.running() == 0; }, test::limit(60s)));
  const std::string received = desk.recorder().wait_for_text(text.size(), test::limit(10s));
  const std::string difference = test::first_difference(text, received);
  EXPECT_TRUE(difference.empty()) << difference;
}

// Another program freezes the keyboard while a text types (a window manager's key binding grabs
// so, and the program's own hotkeys from a press until it is answered): the server keeps the keys
// sent meanwhile and reads them when the grab lets go, so the text must not change the keyboard's
// group, level or mapping before the server has taken in the keys that need the earlier ones.
TEST_F(AtOnce, ATextTypedWhileAGrabFreezesTheKeyboardArrivesExactly) {
  TempDir tmp;
  Desk desk(tmp.path());
  // Characters on every group and level of the spare keys, each typed several times.
  const std::string text = drawn_from(test::japanese_alphabet(100), 1000);
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  XConnection grabber;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(grabber.c)).data->root;
  const auto pressed_before = desk.last_press();
  test::xdotool({"key", "ctrl+alt+t"});
  ASSERT_TRUE(
      test::pump_until([&] { return desk.last_press() != pressed_before; }, test::limit(5s)));
  // Frozen as the text begins: its keys wait in the server until the grab ends. (The hotkey's
  // own grab may not have ended yet on a loaded machine: the grab is tried until it is taken.)
  const auto grab = [&] {
    std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> reply(
        xcb_grab_keyboard_reply(grabber.c,
                                xcb_grab_keyboard(grabber.c, 0, root, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC),
                                nullptr),
        &std::free);
    return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
  };
  ASSERT_TRUE(test::pump_until(grab, test::limit(5s)));
  test::pump_until([] { return false; }, 500ms);
  xcb_ungrab_keyboard(grabber.c, XCB_CURRENT_TIME);
  xcb_flush(grabber.c);
  EXPECT_EQ(desk.recorder().wait_for_text(text.size(), test::limit(10s)), text);
}

// A save that adds a hotkey on a key the text still has to type: the rest of the text goes
// around the new grab, so the text arrives whole and the new hotkey is not set off.
TEST_F(AtOnce, ASaveDuringATextNeverLetsTheTextSetOffTheNewHotkey) {
  TempDir tmp;
  Desk desk(tmp.path(), 2);  // a slow receiver: the text takes a while
  // More distinct ideographs than places, so that the text goes in many parts, each after the
  // receiver has read the one before; an A between each two.
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 500; ++c) {
    text += 'A';
    append_utf8(text, c);
  }
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  test::xdotool({"key", "ctrl+alt+t"});
  ASSERT_TRUE(test::pump_until([&] { return desk.recorder().log().text().size() >= 400; },
                               test::limit(20s)));
  ASSERT_LT(desk.recorder().log().text().size(), text.size() / 2) << "the text ended too soon";
  // The save: the same snippet, and one more on Shift+A.
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}, {"Shift+KeyA", "X"}}).empty());
  EXPECT_EQ(desk.recorder().wait_for_text(text.size() + 1, test::limit(5s)), text);
}

// A quit while a stopped receiver holds up the text: every wait ends, the typing ends within
// the quit's bound, and the keymap is as it was before the program typed.
TEST_F(AtOnce, AQuitWithAStoppedReceiverPutsTheKeymapBackWithinItsBound) {
  XConnection x;
  const auto before = x11::Keymap::read(x.c);
  ASSERT_TRUE(before);
  TempDir tmp;
  TypingWorkers workers;                         // stopped by the quit: of this test's own
  Desk desk(tmp.path(), 2, {}, "yes", workers);  // slow: the text takes a while
  const std::string text = drawn_from(test::code_points(0x4E00, 0x4E00 + 1999), 3000);
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  test::xdotool({"key", "ctrl+alt+t"});
  // The receiver has answered pings of the text, so it is waited for as a busy one.
  ASSERT_TRUE(test::pump_until([&] { return desk.recorder().log().pings_answered() >= 2; },
                               test::limit(20s)));
  ASSERT_EQ(kill(desk.recorder().pid(), SIGSTOP), 0);
  // A moment for the typing to get stuck behind the stopped receiver.
  test::pump_until([] { return false; }, 1s);
  ASSERT_LT(desk.recorder().log().text().size(), text.size()) << "the text ended too soon";
  const bool ended = desk.quit();
  kill(desk.recorder().pid(), SIGCONT);
  EXPECT_TRUE(ended) << "the typing went on past the quit's bound";
  EXPECT_EQ(workers.running(), 0u);
  const auto after = x11::Keymap::read(x.c);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->spare_keycodes(), before->spare_keycodes()) << "the keymap was not put back";
}

// Nothing the program types may set off one of its own hotkeys: a character or key whose
// combination is grabbed goes through a spare key instead.
using OwnHotkeys = Typed;

TEST_F(OwnHotkeys, TypedTextNeverSetsThemOff) {
  const struct {
    std::vector<std::pair<std::string, std::string>> other;  // hotkeys the text must not press
    std::string text;
    std::string expected;
  } cases[] = {
      {{{"Shift+KeyA", "ABC"}}, "Apple! AAA", "Apple! AAA"},
      {{{"KeyP", "no"}}, "pepper", "pepper"},
      {{{"Shift+Digit1", "bang"}, {"Control+Alt+KeyQ", "q"}}, "!!1", "!!1"},
      {{{"Enter", "enter"}}, "two\nlines", "two\nlines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir tmp;
    Desk desk(tmp.path());
    auto snippets = c.other;
    snippets.emplace_back("Control+Alt+KeyB", c.text);
    ASSERT_TRUE(desk.bind(snippets).empty());
    test::xdotool({"key", "ctrl+alt+b"});
    // Wait until nothing more comes: a hotkey set off would type its text after the expected.
    EXPECT_EQ(desk.recorder().wait_for_text(c.expected.size() + 100, test::limit(1500ms)),
              c.expected);
  }
}

TEST_F(OwnHotkeys, PasteWithControlVGrabbedStillPastes) {
  USE_CLIPBOARD = true;
  TempDir tmp;
  Desk desk(tmp.path());
  ASSERT_TRUE(desk.bind({{"Control+KeyV", "must not be typed"}, {"Control+Alt+KeyB", "貼る text"}})
                  .empty());
  test::xdotool({"key", "ctrl+alt+b"});
  EXPECT_EQ(desk.recorder().wait_for_text(100, test::limit(1500ms)), "貼る text");
}

TEST_F(TypingTest, HeldControlDoesNotTurnLettersIntoControlCharacters) {
  const std::string text = "abc d\nefg h\nijk l";
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
  // Control is pressed again while the first line is being typed and held over the others.
  test::xdotool(
      {"key", "ctrl+alt+t", "keydown", "Control_L", "sleep", "1.2", "keyup", "Control_L"});
  EXPECT_EQ(desk.recorder().wait_for_text(text.size(), test::limit(2s)), text);
}

TEST_F(TypingTest, CornerBracketsArriveAsThemselves) {
  EXPECT_EQ(type_through_hotkey("「かぎ」『二重』〈山〉"), "「かぎ」『二重』〈山〉");
}

// A keymap loaded anew (the same layout again, or another one) between presses and between
// the lines of one press: the spare keys are taken again and nothing is lost.
TEST_F(TypingTest, KeymapLoadedAnewLosesNothing) {
  struct Restore {
    ~Restore() { run_tool("setxkbmap", {"us"}); }
  } restore;
  const std::string text = drawn_from(test::japanese_alphabet(40), 120) + "abc";
  for (const char* layout : {"us", "us", "jp", "de", "us"}) {
    SCOPED_TRACE(layout);
    ASSERT_TRUE(run_tool("setxkbmap", {layout}));
    // The hotkeys grab their keys again for the new mapping before one is pressed.
    test::pump_until([] { return false; }, 300ms);
    const std::size_t before = desk.recorder().log().text().size();
    ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
    test::xdotool({"key", "ctrl+alt+t"});
    const std::string all = desk.recorder().wait_for_text(before + text.size(), test::limit(3s));
    EXPECT_EQ(all.substr(std::min(before, all.size())), text);
  }

  // During a press: the layout is loaded again in the pause after the first line.
  const std::string first = drawn_from(test::japanese_alphabet(20), 60);
  const std::string lines = first + "\n" + drawn_from(test::emoji_alphabet(), 30) + "\nend";
  const std::size_t before = desk.recorder().log().text().size();
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", lines}}).empty());
  test::xdotool({"key", "ctrl+alt+t"});
  ASSERT_TRUE(test::pump_until(
      [&] { return desk.recorder().log().text().size() >= before + first.size() + 1; }, 10s));
  ASSERT_TRUE(run_tool("setxkbmap", {"us"}));
  const std::string all = desk.recorder().wait_for_text(before + lines.size(), test::limit(3s));
  EXPECT_EQ(all.substr(std::min(before, all.size())), lines);
}

// Spare keycodes that a killed run left mapped are taken back at the next start; keycodes
// another program mapped are left alone.
using KilledRun = Typed;

std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

// A process of the test's own, ended or still running, whose pid a record can carry.
class Process {
 public:
  explicit Process(bool running) : pid_(fork()), running_(running) {
    if (pid_ == 0) {
      if (running) pause();
      _exit(0);
    }
    if (!running_) waitpid(pid_, nullptr, 0);
  }
  ~Process() {
    if (running_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  bool running_;
};

TEST_F(KilledRun, ItsSpareKeycodesAreTakenBackAndNoOthers) {
  XConnection x;
  const auto keymap = x11::Keymap::read(x.c);
  ASSERT_TRUE(keymap);
  const auto& spare = keymap->spare_keycodes();
  ASSERT_GE(spare.size(), 6u);
  const xcb_keycode_t left_by_run = spare[0], also_left = spare[1], foreign = spare[2],
                      changed_since = spare[3], live_copys = spare[4], older_versions = spare[5];
  x.map(left_by_run, {0x100300c, 0x100300d});
  x.map(also_left, {0x1004e00});
  x.map(foreign, {0x1002603});
  x.map(changed_since, {0x1002604});
  x.map(live_copys, {0x1004e02});
  x.map(older_versions, {0x1004e03});
  Process killed(false), live_copy(true);
  const auto path = x11::spare_record_path("", killed.pid());
  const auto live_path = x11::spare_record_path("", live_copy.pid());
  ASSERT_TRUE(path && live_path);
  ASSERT_TRUE(x11::write_spare_record(*path, {{left_by_run, {0x100300c, 0x100300d, 0x1003042}},
                                              {also_left, {0x1004e00}},
                                              {changed_since, {0x1004e01}}}));
  ASSERT_TRUE(x11::write_spare_record(*live_path, {{live_copys, {0x1004e02}}}));
  // Earlier versions wrote one record for the display, without a process.
  const auto older_path = path->parent_path() / ("tapsmith-spare-keys-" + display_name());
  ASSERT_TRUE(x11::write_spare_record(older_path, {{older_versions, {0x1004e03}}}));

  {
    TempDir tmp;
    test::Desk desk(tmp.path());  // starts a typing backend
    EXPECT_TRUE(x.keysyms(left_by_run).empty());
    EXPECT_TRUE(x.keysyms(also_left).empty());
    EXPECT_TRUE(x.keysyms(older_versions).empty());
    EXPECT_FALSE(std::filesystem::exists(older_path));
    EXPECT_EQ(x.keysyms(foreign), std::set<x11::Keysym>{0x1002603});
    EXPECT_EQ(x.keysyms(changed_since), std::set<x11::Keysym>{0x1002604});
    EXPECT_FALSE(std::filesystem::exists(*path));
    // A copy of the program that still runs keeps its keys and its record.
    EXPECT_EQ(x.keysyms(live_copys), std::set<x11::Keysym>{0x1004e02});
    EXPECT_TRUE(std::filesystem::exists(*live_path));
  }
  std::filesystem::remove(*live_path);
  x.map(foreign, {});
  x.map(changed_since, {});
  x.map(live_copys, {});
}

// A run that ends puts the keymap back and leaves no record.
using EndedRun = Typed;

TEST_F(EndedRun, PutsTheSpareKeysBack) {
  XConnection x;
  const auto before = x11::Keymap::read(x.c);
  ASSERT_TRUE(before);
  const auto path = x11::spare_record_path("");
  ASSERT_TRUE(path);
  {
    TempDir tmp;
    test::Desk desk(tmp.path());
    const std::string text = drawn_from(test::japanese_alphabet(30), 90);
    ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
    test::xdotool({"key", "ctrl+alt+t"});
    ASSERT_EQ(desk.recorder().wait_for_text(text.size(), test::limit(3s)), text);
    EXPECT_TRUE(std::filesystem::exists(*path));  // while keys are mapped
  }
  const auto after = x11::Keymap::read(x.c);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->spare_keycodes(), before->spare_keycodes());
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(TypingTest, LinesArriveWithReturnBetweenThem) {
  EXPECT_EQ(type_through_hotkey("first line\r\nsecond\nthird 三行目\n"),
            "first line\nsecond\nthird 三行目\n");
}

TEST_F(TypingTest, PasteSendsTheTextAndPutsTheEarlierTextBack) {
  USE_CLIPBOARD = true;
  ASSERT_TRUE(desk.clipboard().set_text("what the user had"));
  const std::string pasted = type_through_hotkey("貼り付け\nsecond line");
  EXPECT_EQ(pasted, "貼り付け\r\nsecond line");
  EXPECT_TRUE(test::pump_until(
      [&] {
        auto now = desk.clipboard().text();
        return now && *now == "what the user had";
      },
      5s));
}

TEST_F(TypingTest, HeldHotkeyTypesOnce) {
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyH", "once"}}).empty());
  // Long enough for the server's auto-repeat to start.
  test::xdotool({"keydown", "ctrl+alt+h", "sleep", "1.5", "keyup", "h", "keyup", "alt+ctrl"});
  EXPECT_EQ(desk.recorder().wait_for_text(100, test::limit(1500ms)), "once");
}

TEST_F(TypingTest, HotkeyModifiersDoNotReachTheText) {
  ASSERT_TRUE(desk.bind({{"Control+Alt+Shift+KeyM", "plain text 123"}}).empty());
  // The letter is let go first; Control, Alt and Shift are still held while the text is typed.
  test::xdotool(
      {"keydown", "ctrl+alt+shift+m", "keyup", "m", "sleep", "1", "keyup", "shift+alt+ctrl"});
  EXPECT_EQ(desk.recorder().wait_for_text(100, test::limit(1s)), "plain text 123");
}

TEST_F(TypingTest, InputSwitchedOffShowsTheWindowAndTypesNothing) {
  INPUT_ENABLED = false;
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyO", "must not arrive"}}).empty());
  test::xdotool({"key", "ctrl+alt+o"});
  auto& app = test::process_app_handle();
  ASSERT_TRUE(test::pump_until([&] { return app.calls.entries().size() >= 2; }, 5s));
  EXPECT_EQ(app.calls.entries(),
            (std::vector<std::string>{"show_main_window", "emit tapsmith://input-blocked null"}));
  EXPECT_EQ(desk.recorder().wait_for_text(1, test::limit(700ms)), "");
}

TEST_F(TypingTest, CombinationHeldByAnotherProgramFails) {
  // Another client grabs Control+Alt+B in every lock state.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  const xcb_keycode_t b = 56;  // the B key: evdev 48 + 8
  const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                 XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  for (std::uint16_t lock : locks) {
    xcb_grab_key(other, 1, root,
                 static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | lock), b,
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

  EXPECT_EQ(desk.bind({{"Control+Alt+KeyB", "b"}, {"Control+Alt+KeyC", "c"}}),
            std::vector<std::string>{"Control+Alt+KeyB"});
  const Status tested = test_hotkey(desk.shortcuts(), "Alt+Control+KeyB");
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error(), "このキーは他のアプリが使用中です");
  EXPECT_TRUE(test_hotkey(desk.shortcuts(), "Control+Alt+KeyD"));
  xcb_disconnect(other);
  // Once the other program has gone, the combination can be had. The server drops the
  // other client's grabs when it reads the closed connection, which may come after our
  // next request, so give it a moment.
  EXPECT_TRUE(test::pump_until(
      [&] { return test_hotkey(desk.shortcuts(), "Control+Alt+KeyB").has_value(); }, 2s));
}

}  // namespace
}  // namespace tapsmith

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The record of mapped spare keys goes to a runtime folder of the test's own.
  tapsmith::test::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

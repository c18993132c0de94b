/*
 * Checks the command layer the page calls through invoke_handler: name lookup, argument reading
 * and type errors, and the replies of the config, hotkey, file, window and signature commands.
 * FakeCommandContext stands in for the platform: it keeps directories under a temporary folder,
 * records shortcut registrations, counts window hides and returns set answers for the signature
 * commands. The last tests call parse_arguments and the Arguments reader directly and compare
 * exact error texts.
 */
#include "core/page/commands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/config/config_file.hpp"
#include "core/config/config_json.hpp"
#include "core/file_io.hpp"
#include "core/page/command_args.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/send_text.hpp"
#include "fakes.hpp"
#include "platform/linux/app_dirs.hpp"
#include "temp_dir.hpp"

namespace tapsmith {
namespace {

using nlohmann::json;
using test::TempDir;

// Each override answers from a public member, so a test can set the signature text or the dialog's
// Status and read the hide count.
class FakeCommandContext final : public CommandContext {
 public:
  explicit FakeCommandContext(const std::filesystem::path& folder)
      : dirs_(folder.string(), std::nullopt) {}

  AppDirs& dirs() override { return dirs_; }
  GlobalShortcuts& shortcuts() override { return shortcuts_; }
  void hide_main_window() override { ++hides; }
  std::string code_signature_json() override { return signature; }
  Status show_code_signature_certificate() override { return dialog; }

  XdgAppDirs dirs_;
  test::FakeGlobalShortcuts shortcuts_;
  int hides = 0;
  std::string signature = R"({"status":"unsigned"})";
  // A default Status, which the window test shows gives an ok "null" reply. Tests replace it with
  // fail(...) to reach the error path.
  Status dialog;
};

// Error replies carry the message as a JSON string, so the expected text is the message quoted and
// escaped by dump.
std::string rejection(std::string_view message) {
  return json(std::string(message)).dump();
}

class CommandsTest : public ::testing::Test {
 protected:
  // Returns nullopt when the name is not a command; otherwise returns the reply's ok flag and JSON
  // text.
  std::optional<CommandReply> call(std::string_view name, json args = json::object()) {
    return invoke_handler(name, args, context);
  }
  std::filesystem::path config_file() { return *config_path(context.dirs()); }

  test::GlobalStateGuard guard;
  TempDir tmp;
  // Declared after tmp, so the temporary folder exists when the context is built from tmp.path().
  FakeCommandContext context{tmp.path()};
};

TEST_F(CommandsTest, OnlyTheProgramsOwnNamesAreCommands) {
  // Names must match exactly: a changed case, an added suffix, a bare prefix, the empty name and a
  // '|' name are all refused.
  for (const char* name : {"Load_config", "load_configx", "load", "", "window|minimize"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name));
  }
  // unknown_command builds the refusal for a name that is not a command.
  EXPECT_EQ(unknown_command("load_configx"),
            (CommandReply{false, rejection("command load_configx not found")}));
}

TEST_F(CommandsTest, LoadConfigAnswersTheDefaultWithoutAFile) {
  EXPECT_EQ(call("load_config"), (CommandReply{true, serialize_config(default_config())}));
}

// The page learns where a config.json that could not be read was kept.
TEST_F(CommandsTest, LoadConfigNamesTheCopyOfADamagedFile) {
  std::filesystem::create_directories(config_file().parent_path());
  // Writes an unfinished JSON object as config.json.
  std::ofstream(config_file()) << R"({"tabs":[{"id":"a","name":"口座",)";
  const auto reply = call("load_config");
  ASSERT_TRUE(reply && reply->ok);
  const json answer = json::parse(reply->json);
  // The damaged file yields the default tabs, plus damagedConfigCopy, which names an existing file
  // in the same folder.
  EXPECT_EQ(answer["tabs"], json::parse(serialize_config(default_config()))["tabs"]);
  const std::string copy = answer.value("damagedConfigCopy", "");
  EXPECT_EQ(std::filesystem::path(copy).parent_path(), config_file().parent_path());
  EXPECT_TRUE(std::filesystem::is_regular_file(copy)) << copy;
}

TEST_F(CommandsTest, SaveConfigWritesThenSwitchesTheClipboardAndRegisters) {
  // Starts true, so the saved false is seen to take effect.
  USE_CLIPBOARD = true;
  // Control+Alt+KeyB is held elsewhere, so registering it must fail.
  context.shortcuts_.hold_elsewhere(*read_shortcut("Control+Alt+KeyB"));
  const json config = {{"tabs",
                        {{{"id", "t"},
                          {"name", "仕事"},
                          {"snippets",
                           {{{"id", "a"}, {"text", "x"}, {"hotkey", "Control+Alt+KeyA"}},
                            {{"id", "b"}, {"text", "y"}, {"hotkey", "Control+Alt+KeyB"}}}}}}},
                       {"useClipboard", false}};
  const auto reply = call("save_config", {{"config", config}, {"extra", 1}});
  ASSERT_TRUE(reply);
  // The reply lists the shortcuts that could not be registered. Only KeyA ends up registered, and
  // the extra argument is ignored.
  EXPECT_EQ(*reply, (CommandReply{true, R"(["Control+Alt+KeyB"])"}));
  EXPECT_FALSE(USE_CLIPBOARD.load());
  EXPECT_EQ(context.shortcuts_.registered(), std::vector<std::string>{"Control+Alt+KeyA"});
  auto stored = parse_config(*read_file(config_file()));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->useClipboard);
}

TEST_F(CommandsTest, RefusedSaveChangesNothing) {
  // Each refused call must leave no config file, USE_CLIPBOARD unchanged and no shortcut calls, so
  // refusal happens before any of these side effects.
  USE_CLIPBOARD = true;
  json six = json::array();
  // Six snippets in one tab, one more than the limit the message states.
  for (int i = 0; i < 6; ++i)
    six.push_back({{"id", std::to_string(i)}, {"text", "t"}});
  const struct {
    const char* what;
    json args;
    std::string message;
  } cases[] = {
      {"six snippets",
       {{"config",
         {{"tabs", {{{"id", "t"}, {"name", "n"}, {"snippets", six}}}}, {"useClipboard", false}}}},
       rejection("1つのタブに登録できるのは最大5件です")},
      {"no config", json::object(),
       rejection("command `save_config` is missing its argument `config`")},
      {"tab without id",
       {{"config", {{"tabs", {{{"name", "n"}}}}}}},
       rejection("command `save_config` got an invalid argument `config`: missing field `id`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call("save_config", c.args), (CommandReply{false, c.message}));
    EXPECT_FALSE(std::filesystem::exists(config_file()));
    EXPECT_TRUE(USE_CLIPBOARD.load());
    EXPECT_TRUE(context.shortcuts_.calls().empty());
  }
}

TEST_F(CommandsTest, ArgumentsOfTheWrongTypeAreRefused) {
  // Starts false. After all the refusals it must still be false, so no wrong-typed value was taken
  // as true.
  INPUT_ENABLED = false;
  const struct {
    const char* command;
    json args;
    std::string message;
  } cases[] = {
      {"set_input_enabled",
       {{"enabled", "true"}},
       "command `set_input_enabled` got an invalid argument `enabled`: invalid type: string, "
       "expected a boolean"},
      {"set_input_enabled", json::object(),
       "command `set_input_enabled` is missing its argument `enabled`"},
      {"test_hotkey",
       {{"shortcut", 5}},
       "command `test_hotkey` got an invalid argument `shortcut`: invalid type: number, expected "
       "a string"},
      {"export_config", json::object(), "command `export_config` is missing its argument `path`"},
      {"import_config",
       {{"path", nullptr}},
       "command `import_config` got an invalid argument `path`: invalid type: null, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), (CommandReply{false, rejection(c.message)}));
  }
  EXPECT_FALSE(INPUT_ENABLED.load());
}

// Setting the same value twice still succeeds; every call replies "null".
TEST_F(CommandsTest, SetInputEnabledStoresTheSwitch) {
  EXPECT_EQ(call("set_input_enabled", {{"enabled", true}}), (CommandReply{true, "null"}));
  EXPECT_EQ(call("set_input_enabled", {{"enabled", true}}), (CommandReply{true, "null"}));
  EXPECT_TRUE(INPUT_ENABLED.load());
  EXPECT_EQ(call("set_input_enabled", {{"enabled", false}}), (CommandReply{true, "null"}));
  EXPECT_FALSE(INPUT_ENABLED.load());
}

TEST_F(CommandsTest, TestHotkeyAnswersNullOrTheMessage) {
  // A free shortcut replies null, one held elsewhere is refused with one message, and a malformed
  // one with no key gets another.
  context.shortcuts_.hold_elsewhere(*read_shortcut("Control+KeyQ"));
  EXPECT_EQ(call("test_hotkey", {{"shortcut", "Control+KeyW"}}), (CommandReply{true, "null"}));
  EXPECT_EQ(call("test_hotkey", {{"shortcut", "Control+KeyQ"}}),
            (CommandReply{false, rejection("このキーは他のアプリが使用中です")}));
  EXPECT_EQ(call("test_hotkey", {{"shortcut", "Control+"}}),
            (CommandReply{false, rejection("このキーの組み合わせは使えません")}));
}

TEST_F(CommandsTest, FileCommandsAnswerTheirBodiesResults) {
  // The file name is not ASCII.
  const std::string out = (tmp / "出力.txt").string();
  // With no config file, export writes the default config, and import reads it back as the config
  // plus an empty notes list.
  EXPECT_EQ(call("export_config", {{"path", out}}), (CommandReply{true, "null"}));
  const auto imported = call("import_config", {{"path", out}});
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported, (CommandReply{true, "{\"config\":" + serialize_config(default_config()) +
                                               ",\"notes\":[]}"}));
  // File errors add the system error text after the program's message.
  const auto missing = call("import_config", {{"path", (tmp / "nothing").string()}});
  EXPECT_EQ(missing,
            (CommandReply{false, rejection("ファイルを読めません: No such file or directory")}));
  // The parent folder does not exist, so the export fails.
  EXPECT_EQ(
      call("export_config", {{"path", (tmp / "no" / "x.txt").string()}}),
      (CommandReply{false, rejection("ファイルに保存できません: No such file or directory")}));
}

// hide_to_tray must call hide_main_window exactly once, and get_code_signature returns the fake's
// text unchanged.
TEST_F(CommandsTest, WindowAndSignatureCommands) {
  EXPECT_EQ(call("hide_to_tray"), (CommandReply{true, "null"}));
  EXPECT_EQ(context.hides, 1);
  EXPECT_EQ(call("get_code_signature"), (CommandReply{true, context.signature}));
  EXPECT_EQ(call("show_code_signature_certificate"), (CommandReply{true, "null"}));
  context.dialog = fail("署名証明書が見つかりませんでした");
  EXPECT_EQ(call("show_code_signature_certificate"),
            (CommandReply{false, rejection("署名証明書が見つかりませんでした")}));
}

// Nesting of the given depth around an empty array, e.g. 2 -> {"a":[]}.
std::string nested(std::size_t depth) {
  // Depth counts the object plus depth-1 arrays, so 3 gives {"a":[[]]}. Depth must be at least 1,
  // since 0 makes depth - 1 wrap.
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Even 100000 levels must give the depth error. Surrogate escapes must come in pairs whatever the
// case of their hex digits, and the error quotes the escape in lower case. Raw bytes must be
// UTF-8, and an array, cut-off text or empty text is "not a JSON object".
TEST(ArgumentTextTest, IsCheckedBeforeItIsParsed) {
  const std::string too_deep = "command emit: the arguments nest deeper than 128 levels";
  const std::string unicode =
      "command `emit`: the arguments hold a string that is not valid Unicode: ";
  const std::string not_object = "command emit: the arguments are not a JSON object";
  const struct {
    const char* what;
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the deepest nesting allowed", nested(kMaxArgumentDepth), ""},
      {"one level deeper", nested(kMaxArgumentDepth + 1), too_deep},
      {"a hundred thousand levels", nested(100000), too_deep},
      {"brackets inside strings do not nest", R"({"a":")" + std::string(1000, '[') + R"(\"{{{"})",
       ""},
      {"a surrogate pair", R"({"a":"\ud83d\ude00 \uD83D\uDE00"})", ""},
      {"a lone high surrogate", R"({"a":"x\ud800y"})",
       unicode + "\\ud800 is a high surrogate without the low one after it"},
      {"a high surrogate at the end", R"({"a":"\uDBFF"})",
       unicode + "\\udbff is a high surrogate without the low one after it"},
      {"two high surrogates", R"({"a":"\ud800\ud800"})",
       unicode + "\\ud800 is a high surrogate without the low one after it"},
      {"a lone low surrogate", R"({"a":"\udc00"})",
       unicode + "\\udc00 is a low surrogate without the high one before it"},
      {"a lone surrogate in a key", R"({"\ud800":1})",
       unicode + "\\ud800 is a high surrogate without the low one after it"},
      {"an escaped backslash before u is no escape", R"({"a":"\\ud800"})", ""},
      {"bytes that are not UTF-8", "{\"a\":\"\xff\"}", unicode + "the text is not UTF-8"},
      {"a surrogate written as UTF-8", "{\"a\":\"\xed\xa0\x80\"}",
       unicode + "the text is not UTF-8"},
      {"an array", "[1]", not_object},
      {"cut short", "{\"a\":", not_object},
      {"nothing", "", not_object},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto args = parse_arguments("emit", c.text);
    // An empty error means the text must be accepted and parsed as an object.
    if (c.error.empty()) {
      ASSERT_TRUE(args) << args.error();
      EXPECT_TRUE(args->is_object());
    } else {
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error(), c.error);
    }
  }
}

template <class T>
std::string outcome(const Result<T>& read) {
  return read ? "read" : read.error();
}

TEST(ArgumentReaderTest, ChecksTypeAndRangeOfEveryKey) {
  // One key for each JSON type a reader might meet.
  json args = {{"flag", true},  {"text", "t"},       {"whole", 3},
               {"half", 2.5},   {"big", 1e12},       {"none", nullptr},
               {"list", {"a"}}, {"mixed", {"a", 1}}, {"objects", {{{"name", 1}}}}};
  args["nan"] = std::nan("");
  args["inf"] = -std::numeric_limits<double>::infinity();
  // The reader is named "op", so every error message begins with command `op`.
  const Arguments reader("op", args);
  const std::string bad = "command `op` got an invalid argument ";
  // The rows show that null passes only the optional readers, and number ranges include both ends.
  // NaN and infinity are refused as values, and whole-number readers refuse fractions. Errors
  // inside arrays name the index, as in mixed[1].
  const struct {
    const char* what;
    std::string outcome;
    std::string expected;
  } cases[] = {
      {"a boolean", outcome(reader.boolean("flag")), "read"},
      {"a string for a boolean", outcome(reader.boolean("text")),
       bad + "`text`: invalid type: string, expected a boolean"},
      {"null for a boolean", outcome(reader.boolean("none")),
       bad + "`none`: invalid type: null, expected a boolean"},
      {"a missing boolean", outcome(reader.boolean("absent")),
       "command `op` is missing its argument `absent`"},
      {"null for an optional boolean", outcome(reader.optional_boolean("none")), "read"},
      {"a number for an optional string", outcome(reader.optional_string("whole")),
       bad + "`whole`: invalid type: number, expected a string"},
      {"a number in range", outcome(reader.number("whole", 0, 10)), "read"},
      {"a number too large", outcome(reader.number("big", 0, 16777215)),
       bad + "`big`: invalid value: 1e+12, expected a number from 0 to 16777215"},
      {"not a number", outcome(reader.number("nan", -1, 1)),
       bad + "`nan`: invalid value: nan, expected a number from -1 to 1"},
      {"an infinity", outcome(reader.optional_number("inf", -1, 1)),
       bad + "`inf`: invalid value: -inf, expected a number from -1 to 1"},
      {"a string for a number", outcome(reader.number("text", 0, 10)),
       bad + "`text`: invalid type: string, expected a number from 0 to 10"},
      {"null for a number", outcome(reader.number("none", 0, 10)),
       bad + "`none`: invalid type: null, expected a number from 0 to 10"},
      {"a fraction for a whole number", outcome(reader.optional_integer("half", 0, 10)),
       bad + "`half`: invalid value: 2.5, expected a whole number from 0 to 10"},
      {"a whole number out of range", outcome(reader.optional_integer("big", -5, 5)),
       bad + "`big`: invalid value: 1e+12, expected a whole number from -5 to 5"},
      {"a string for a whole number", outcome(reader.optional_integer("text", 0, 10)),
       bad + "`text`: invalid type: string, expected a whole number from 0 to 10"},
      {"strings", outcome(reader.optional_strings("list")), "read"},
      {"a number among strings", outcome(reader.optional_strings("mixed")),
       bad + "`mixed[1]`: invalid type: number, expected a string"},
      {"a string for strings", outcome(reader.optional_strings("text")),
       bad + "`text`: invalid type: string, expected an array of strings"},
      {"a string for objects", outcome(reader.optional_objects("list")),
       bad + "`list[0]`: invalid type: string, expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome, c.expected);
  }

  // optional_objects returns a reader for each element, whose errors carry the full path, such as
  // objects[0].name.
  const auto objects = reader.optional_objects("objects");
  ASSERT_TRUE(objects);
  ASSERT_EQ(objects->value().size(), 1u);
  EXPECT_EQ(outcome(objects->value()[0].optional_string("name")),
            bad + "`objects[0].name`: invalid type: number, expected a string");
  // A null read by an optional reader gives an empty optional, not an error.
  EXPECT_EQ(*reader.optional_boolean("none"), std::nullopt);
  EXPECT_EQ(*reader.optional_integer("whole", 0, 10), 3);
  // any on an absent key gives JSON null rather than an error.
  EXPECT_EQ(reader.any("absent"), json());
}

}  // namespace
}  // namespace tapsmith

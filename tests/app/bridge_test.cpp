// The bridge as a hostile page script uses it: every call, however malformed, is answered once
// with a rejection, and nothing runs.
#include "app/bridge.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "../fakes.hpp"
#include "../temp_dir.hpp"
#include "app/framework.hpp"
#include "core/page/app_context.hpp"
#include "core/page/commands.hpp"
#include "core/page/permissions.hpp"
#include "core/typing/send_text.hpp"
#include "platform/linux/app_dirs.hpp"

namespace tapsmith {
namespace {

using nlohmann::json;

// Commands that must never get as far as the application: every use is a failure.
class NoCommandContext final : public CommandContext {
 public:
  // The application's folders are built from the test's temporary folder, which is where the first
  // test checks that no settings file appeared.
  explicit NoCommandContext(const std::filesystem::path& folder)
      : dirs_(folder.string(), std::nullopt) {}
  AppDirs& dirs() override { return dirs_; }
  // The fake records each shortcut call; the first test expects its record to stay empty.
  GlobalShortcuts& shortcuts() override { return shortcuts_; }
  // A hidden window would mean a command ran, so the call itself fails the test.
  void hide_main_window() override { ADD_FAILURE() << "hide_main_window ran"; }
  std::string code_signature_json() override { return "null"; }
  Status show_code_signature_certificate() override { return {}; }

  XdgAppDirs dirs_;
  test::FakeGlobalShortcuts shortcuts_;
};

// One emission of the bridge's settled signal, as the fixture collects it.
struct Answer {
  bool ok = false;
  std::string message;  // the rejection's text, or the reply's JSON
};

class BridgeTest : public ::testing::Test {
 protected:
  // Each answer must carry the id that call() always sends, so an answer meant for another call
  // would show up as a failure here.
  BridgeTest() {
    QObject::connect(&bridge, &Bridge::settled,
                     [this](const QString& id, bool ok, const QString& text) {
                       EXPECT_EQ(id, QStringLiteral("call-7"));
                       answers.push_back({ok, text.toStdString()});
                     });
  }

  // Sends one call and gives its one answer, with a rejection's JSON string unpacked.
  Answer call(const QString& name, const QString& args_text) {
    // The count is read straight after invoke, with no event loop run, so only an answer emitted
    // before invoke returns is counted; zero or two answers both fail.
    answers.clear();
    bridge.invoke(name, args_text, QStringLiteral("call-7"));
    if (answers.size() != 1) {
      ADD_FAILURE() << answers.size() << " answers to " << name.toStdString();
      return {};
    }
    Answer answer = answers.front();
    if (!answer.ok) {
      // With exceptions off, text that is not JSON parses to a discarded value, which then fails
      // the is_string check instead of throwing out of the test.
      const json message = json::parse(answer.message, nullptr, false);
      EXPECT_TRUE(message.is_string()) << answer.message;
      if (message.is_string()) answer.message = message.get<std::string>();
    }
    return answer;
  }

  test::GlobalStateGuard guard;
  test::TempDir tmp;
  NoCommandContext commands{tmp.path()};
  AppContext context = build_context("127.0.0.1");
  // No window and no updater: a call that got past its arguments would crash the test.
  Framework framework{context, nullptr, nullptr};
  // The bridge reads the origin through the lambda at each call, so a test can change it between
  // calls and the next call sees the new one.
  QString origin = QString::fromUtf8(kPageOrigin.data(), kPageOrigin.size());
  Bridge bridge{framework, commands, QStringLiteral("main"), [this] { return origin; }};
  std::vector<Answer> answers;
};

// Every call of the page that takes arguments, with arguments it would accept, and the keys
// (as JSON pointers) it may leave out. A number written as a whole number must be one.
struct Call {
  const char* name;
  json valid;
  std::set<std::string> optional;
  // Only the wrong-types test reads this set: it skips an array at one of these pointers, since an
  // array of fields is allowed there.
  std::set<std::string> records = {};  // objects that may also be given as arrays of fields
};

// One filter, so its pointers are /filters, /filters/0, /filters/0/name, /filters/0/extensions and
// /filters/0/extensions/0.
json filters() {
  return {{{"name", "n"}, {"extensions", {"txt"}}}};
}

// Numbers written like 800.0 are floats, so a whole number such as 7 is accepted in their place;
// "code": 0 is an integer, so 2.5 is refused there.
const std::vector<Call>& calls() {
  static const std::vector<Call> table = {
      {"window|set_size", {{"width", 800.0}, {"height", 600.0}, {"physical", true}}, {"/physical"}},
      {"window|set_position", {{"x", -20.0}, {"y", 40.0}, {"physical", false}}, {"/physical"}},
      {"window|set_min_size", {{"width", 700.0}, {"height", 460.0}}, {"/width", "/height"}},
      {"window|set_always_on_top", {{"value", true}}, {}},
      {"event|listen", {{"event", "e"}}, {}},
      {"event|unlisten", {{"event", "e"}}, {}},
      {"event|emit", {{"event", "e"}}, {}},
      {"event|emit_to", {{"event", "e"}}, {}},
      {"dialog|open",
       {{"title", "t"}, {"filters", filters()}},
       {"/title", "/filters", "/filters/0/name", "/filters/0/extensions"}},
      {"dialog|save",
       {{"title", "t"}, {"filters", filters()}, {"defaultPath", "a.txt"}},
       {"/title", "/filters", "/filters/0/name", "/filters/0/extensions", "/defaultPath"}},
      {"opener|open_url", {{"url", "https://example.com/"}}, {}},
      {"process|exit", {{"code", 0}}, {"/code"}},
      {"save_config", {{"config", json::object()}}, {}, {"/config"}},
      {"test_hotkey", {{"shortcut", "Control+KeyA"}}, {}},
      {"export_config", {{"path", "/nowhere/x.txt"}}, {}},
      {"import_config", {{"path", "/nowhere/x.txt"}}, {}},
      {"set_input_enabled", {{"enabled", true}}, {}},
  };
  return table;
}

// Every value below the root, by JSON pointer.
void pointers(const json& value, const std::string& at, std::vector<std::string>& out) {
  // The root itself is left out because it is reached with an empty pointer; every value below it
  // is listed. For {"a":[1]} the list is /a, then /a/0.
  if (!at.empty()) out.push_back(at);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      pointers(member, at + "/" + key, out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      pointers(value[i], at + "/" + std::to_string(i), out);
  }
}

// "/filters/0/name" as the messages name it: "filters[0].name".
std::string key_text(const std::string& pointer) {
  std::string out;
  std::size_t start = 1;
  // The loop runs while start is at most the size, so the last token, which has no '/' after it,
  // is handled before start passes the end.
  while (start <= pointer.size()) {
    const std::size_t end = std::min(pointer.find('/', start), pointer.size());
    const std::string token = pointer.substr(start, end - start);
    if (std::isdigit(static_cast<unsigned char>(token[0]))) {
      out += "[" + token + "]";
    } else {
      out += (out.empty() ? "" : ".") + token;
    }
    start = end + 1;
  }
  return out;
}

// The values put in place of a valid one, as JSON text. (No JSON text holds an infinity or
// NaN: the parser refuses numbers beyond the double range.)
const char* const kWrongValues[] = {"true", "7",    "2.5",   "\"x\"", "[]",    "{}",
                                    "null", "1e12", "-1e12", "1e308", "-1e308"};

// Whether `wrong` is wrong where `valid` stands: another JSON type, or a number the call
// cannot take.
bool is_wrong(const json& valid, const json& wrong) {
  // Every kind of JSON number is folded into one kind, so an integer in place of a float counts as
  // the same type and goes on to the range checks.
  const auto kind = [](const json& v) {
    return v.is_number() ? json::value_t::number_float : v.type();
  };
  if (kind(valid) != kind(wrong)) return true;
  if (!valid.is_number()) return false;
  const double number = wrong.get<double>();
  // The bounds themselves count as out of range: 1e12 and -1e12 are refused wherever a number
  // stands.
  const bool out_of_range = !std::isfinite(number) || std::abs(number) >= 1e12;
  // Trace: valid 800.0 with wrong 7 gives the same kind, finite, below 1e12, and valid is not an
  // integer, so 7 is not wrong and the case is skipped.
  const bool fraction = valid.is_number_integer() && number != std::trunc(number);
  return out_of_range || fraction;
}

TEST_F(BridgeTest, EveryWronglyTypedArgumentIsRejectedNamingItsKey) {
  // Input starts off, so the check at the end can show that no call switched it on.
  INPUT_ENABLED = false;
  int rejected = 0;
  for (const Call& c : calls()) {
    std::vector<std::string> keys;
    pointers(c.valid, "", keys);
    for (const std::string& pointer : keys) {
      const json::json_pointer at(pointer);
      const std::string key = key_text(pointer);
      for (const char* wrong_text : kWrongValues) {
        const json wrong = json::parse(wrong_text);
        if (!is_wrong(c.valid[at], wrong)) continue;
        if (wrong.is_array() && c.records.contains(pointer)) continue;
        if (wrong.is_null() && c.optional.contains(pointer)) continue;
        json args = c.valid;
        // A placeholder is swapped for the wrong value's text, so a value like 1e308 reaches the
        // bridge exactly as written rather than as json would dump it.
        args[at] = "placeholder-7f3a";
        std::string text = args.dump();
        const std::string placeholder = "\"placeholder-7f3a\"";
        // The placeholder is a string unlikely to appear anywhere else in the arguments, so find
        // lands on the one that was just put in.
        text.replace(text.find(placeholder), placeholder.size(), wrong_text);
        SCOPED_TRACE(std::string(c.name) + " " + text);
        const Answer answer = call(QString::fromUtf8(c.name), QString::fromStdString(text));
        EXPECT_FALSE(answer.ok);
        // rfind starting at 0 only checks for a prefix; the reason given after ": " is left free.
        EXPECT_EQ(answer.message.rfind("command `" + std::string(c.name) +
                                           "` got an invalid "
                                           "argument `" +
                                           key + "`: ",
                                       0),
                  0u)
            << answer.message;
        ++rejected;
      }
      // Only keys directly under the root are removed: "/filters/0/name" has a second '/', so
      // leaving it out is not tried.
      const bool top_level = pointer.find('/', 1) == std::string::npos;
      if (c.optional.contains(pointer) || !top_level) continue;
      json args = c.valid;
      // The last token of a top-level pointer is the key's own name.
      args.erase(at.back());
      SCOPED_TRACE(std::string(c.name) + " " + args.dump());
      const Answer answer = call(QString::fromUtf8(c.name), QString::fromStdString(args.dump()));
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.message,
                "command `" + std::string(c.name) + "` is missing its argument `" + key + "`");
      ++rejected;
    }
  }
  // The bound fails the test if the table or the wrong values shrink until almost nothing is
  // checked.
  EXPECT_GT(rejected, 300);
  EXPECT_FALSE(INPUT_ENABLED.load());
  EXPECT_TRUE(commands.shortcuts_.calls().empty());
  // Nothing got as far as writing a file under the application's folders.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app.larkmere.tapsmith"));
}

TEST_F(BridgeTest, ArgumentTextThatCannotBeTakenIsRejectedForEveryCall) {
  // 100000 brackets go far past the 128 levels that the expected message names.
  const std::string deep =
      "{\"event\":\"e\",\"payload\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Unpaired surrogates can sit in a QString but have no valid UTF-8 form, so the bridge has to
  // refuse them rather than convert them.
  const QString lone_high = QStringLiteral("{\"path\":\"a") + QChar(0xD800) + QStringLiteral("\"}");
  const QString lone_low = QStringLiteral("{\"path\":\"") + QChar(0xDFFF) + QStringLiteral("b\"}");
  const QString reversed =
      QStringLiteral("{\"path\":\"") + QChar(0xDC00) + QChar(0xD800) + QStringLiteral("\"}");
  const std::string unicode = "the arguments hold a string that is not valid Unicode: ";
  const struct {
    QString text;
    // A message that starts with a backtick follows "command `NAME"; the nesting and non-object
    // messages follow the name without backticks.
    std::string error;  // after "command `NAME`" or "command NAME"
  } cases[] = {
      {QString::fromStdString(deep), ": the arguments nest deeper than 128 levels"},
      {lone_high, "`: " + unicode + "\\ud800 is a high surrogate without the low one after it"},
      {lone_low, "`: " + unicode + "\\udfff is a low surrogate without the high one before it"},
      {reversed, "`: " + unicode + "\\udc00 is a low surrogate without the high one before it"},
      {QStringLiteral(R"({"path":"a\ud800"})"),
       "`: " + unicode + "\\ud800 is a high surrogate without the low one after it"},
      {QStringLiteral("[]"), ": the arguments are not a JSON object"},
  };
  // no_such_command gets the same messages, so the argument text is judged before the name is
  // looked up.
  std::vector<std::string> names = {"load_config", "save_config", "import_config",
                                    "set_input_enabled", "no_such_command"};
  for (std::string_view name : granted_operations())
    names.emplace_back(name);
  for (const std::string& name : names) {
    for (const auto& c : cases) {
      // left(60) keeps the trace short for the case that is 200000 characters long.
      SCOPED_TRACE(name + " " + c.text.left(60).toStdString());
      const Answer answer = call(QString::fromStdString(name), c.text);
      EXPECT_FALSE(answer.ok);
      const std::string prefix = c.error.starts_with('`') ? "command `" : "command ";
      EXPECT_EQ(answer.message, prefix + name + c.error);
    }
  }
}

TEST_F(BridgeTest, AnotherDocumentInTheWindowGetsNoAnswerFromCommandsOrOperations) {
  const std::string out = (tmp.path() / "export.txt").string();
  // A scheme without a host, another https host, and the page's own scheme with a host that only
  // begins like the page's.
  for (const char* other : {"about://", "https://example.com", "tapsmith://localhost.evil"}) {
    origin = QString::fromUtf8(other);
    const struct {
      const char* name;
      json args;
    } cases[] = {
        {"load_config", json::object()},    {"export_config", {{"path", out}}},
        {"import_config", {{"path", out}}}, {"set_input_enabled", {{"enabled", true}}},
        {"hide_to_tray", json::object()},   {"window|minimize", json::object()},
        {"app|version", json::object()},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(other) + " " + c.name);
      const Answer answer = call(QString::fromUtf8(c.name), QString::fromStdString(c.args.dump()));
      EXPECT_FALSE(answer.ok);
      // The refusal names the origin it came from, in quotes.
      EXPECT_NE(answer.message.find("from the origin \"" + std::string(other) + "\""),
                std::string::npos)
          << answer.message;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(INPUT_ENABLED.load());

  // With the page's origin restored, the same kinds of calls succeed, so the refusals above came
  // from the origin alone.
  origin = QString::fromUtf8(kPageOrigin.data(), kPageOrigin.size());
  // The reply is the version as a JSON string, in the form the page receives it.
  EXPECT_EQ(call(QStringLiteral("app|version"), QStringLiteral("{}")).message,
            json(context.identity.version).dump());
  EXPECT_TRUE(call(QStringLiteral("set_input_enabled"), QStringLiteral(R"({"enabled":true})")).ok);
  EXPECT_TRUE(INPUT_ENABLED.load());
}

}  // namespace
}  // namespace tapsmith

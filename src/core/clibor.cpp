/*
 * Turns a Clibor phrase list, exported as comma-separated text, into the program's configuration.
 * for_each_csv_record splits the text into records while reusing field buffers. import_clibor
 * groups the records by their first field, trims phrase and memo, and turns the key column into a
 * shortcut through clibor_shortcut and key_code_name; only the first record to claim a shortcut
 * keeps it. Each group then becomes one or more tabs of at most kMaxSnippetsPerTab snippets, built
 * by clibor_snippets inside a default configuration whose own tabs are removed. Japanese notes on
 * keys that could not be used are collected through Notes.
 */
#include "core/clibor.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/unicode.hpp"

namespace tapsmith {

namespace {

constexpr char ascii_lower(char c) {
  // Adding or subtracting 32 moves between ASCII upper and lower case; every other byte, including
  // UTF-8 bytes, passes through unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
constexpr bool is_ascii_letter(char c) {
  // Lowercasing first lets one range test cover both cases.
  return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z';
}
constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Equal when ASCII letters are compared without case.
bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Aliases share a code name, and the lookup ignores case: "PGDN", "PgDn" and "pagedown" all give
// "PageDown". The array's size, 22, must match the number of entries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kKeyNames{{
    {"bs", "Backspace"},      {"backspace", "Backspace"}, {"pgdn", "PageDown"},
    {"pagedown", "PageDown"}, {"pgup", "PageUp"},         {"pageup", "PageUp"},
    {"end", "End"},           {"home", "Home"},           {"del", "Delete"},
    {"delete", "Delete"},     {"ins", "Insert"},          {"insert", "Insert"},
    {"esc", "Escape"},        {"escape", "Escape"},       {"tab", "Tab"},
    {"enter", "Enter"},       {"return", "Enter"},        {"space", "Space"},
    {"up", "ArrowUp"},        {"down", "ArrowDown"},      {"left", "ArrowLeft"},
    {"right", "ArrowRight"},
}};

// The code name of the key part of a Clibor key, or none.
std::optional<std::string> key_code_name(std::string_view key) {
  // "num " must be followed by exactly one character: "Num 5" gives "Numpad5" and "num *" gives
  // "NumpadMultiply", while "Num +" and "Num 10" give none.
  if (key.size() >= 4 && same_word(key.substr(0, 4), "num ")) {
    if (key.size() != 5) return std::nullopt;
    const char c = key[4];
    if (is_ascii_digit(c)) return std::string("Numpad") + c;
    switch (c) {
      case '*':
        return "NumpadMultiply";
      case '-':
        return "NumpadSubtract";
      case '.':
        return "NumpadDecimal";
      case '/':
        return "NumpadDivide";
      default:
        return std::nullopt;
    }
  }
  if (key.size() == 1 && is_ascii_letter(key[0])) return std::string("Key") + ascii_upper(key[0]);
  if (key.size() == 1 && is_ascii_digit(key[0])) return std::string("Digit") + key[0];
  // Function keys accept either case and leading zeros: "f05" gives "F5", while "F0" and "F25"
  // fail the 1 to 24 range. A lone "f" never gets here, since the single-letter test above has
  // already made it "KeyF".
  if (key.size() > 1 && ascii_lower(key[0]) == 'f' &&
      std::all_of(key.begin() + 1, key.end(), is_ascii_digit)) {
    std::string_view digits = key.substr(1);
    // At least one digit is kept, so "F00" becomes 0 and is refused. More than two digits left
    // over are refused before any arithmetic, so the value cannot overflow.
    while (digits.size() > 1 && digits.front() == '0')
      digits.remove_prefix(1);
    if (digits.size() > 2) return std::nullopt;
    int value = 0;
    for (char d : digits)
      value = value * 10 + (d - '0');
    if (value < 1 || value > 24) return std::nullopt;
    std::string name = "F";
    name += std::to_string(value);
    return name;
  }
  for (const auto& [name, code] : kKeyNames) {
    if (same_word(key, name)) return std::string(code);
  }
  return std::nullopt;
}

// Keeps the first MAX_NOTES notes and counts the rest.
class Notes {
 public:
  void add(std::string note) {
    if (notes_.size() < MAX_NOTES) {
      notes_.push_back(std::move(note));
    } else {
      ++dropped_;
    }
  }
  // Once the cap has been reached, the dropped count is appended as one extra entry: three dropped
  // notes add "ほか3件", so the list can hold one more than MAX_NOTES.
  std::vector<std::string> finish() && {
    if (dropped_ > 0) notes_.push_back("ほか" + std::to_string(dropped_) + "件");
    return std::move(notes_);
  }

 private:
  std::vector<std::string> notes_;
  std::size_t dropped_ = 0;
};

constexpr std::array<bool, 256> byte_set(std::string_view bytes) {
  std::array<bool, 256> set{};
  for (char c : bytes)
    set[static_cast<unsigned char>(c)] = true;
  return set;
}
// Outside quotes, a run of plain text stops at commas, line breaks and quotes. Inside quotes it
// stops only at carriage returns and quotes, so commas and line feeds there stay part of the
// field.
constexpr auto kSpecial = byte_set(",\n\r\"");
constexpr auto kSpecialInQuotes = byte_set("\r\"");

// Reads the records of a comma-separated text one by one, handing each to `take`. The
// record's buffers are reused, so `take` must copy what it keeps.
template <class Take>
void for_each_csv_record(std::string_view text, Take take) {
  CsvRecord record;
  // Buffers beyond `fields` are kept from longer earlier records, so later records reuse their
  // memory.
  std::size_t fields = 0;  // fields of `record` in use; the rest are spare buffers
  const auto field = [&]() -> std::string& {
    if (fields == record.size()) record.emplace_back();
    return record[fields];
  };
  const auto end_field = [&] { ++fields; };  // after field(), so the buffer exists
  const auto end_record = [&] {
    // For example, a three-field record after a five-field one shrinks the vector to three; a
    // longer record grows it again through field().
    record.resize(fields);  // drops spare buffers only when a record is shorter than the last
    take(std::as_const(record));
    for (std::string& f : record)
      f.clear();
    fields = 0;
  };
  bool quoted = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy a run of ordinary characters at once.
    const auto& special = quoted ? kSpecialInQuotes : kSpecial;
    std::size_t stop = i;
    while (stop < text.size() && !special[static_cast<unsigned char>(text[stop])])
      ++stop;
    if (stop > i) {
      field().append(text.substr(i, stop - i));
      i = stop;
      continue;
    }
    const char c = text[i++];
    // Carriage returns are dropped everywhere, inside quotes too: CRLF line ends act as LF, and a
    // CR inside a quoted field is lost.
    if (c == '\r') continue;
    if (quoted) {  // c is a quote
      // A doubled quote inside quotes stands for one quote character: "a""b" gives a"b.
      if (i < text.size() && text[i] == '"') {
        field() += '"';
        ++i;
      } else {
        // Characters after the closing quote join the same field: "ab"c gives abc.
        quoted = false;  // the next character is read outside quotes
      }
      continue;
    }
    switch (c) {
      case ',':
        field();
        end_field();
        break;
      case '\n':
        field();
        end_field();
        end_record();
        break;
      // A quote anywhere in an unquoted field starts quoting, not only at the start of a field.
      default:  // a quote
        quoted = true;
    }
  }
  // The last line counts when it has a field or a character, even without a line break.
  if (fields > 0 || (fields < record.size() && !record[fields].empty())) {
    field();
    end_field();
    end_record();
  }
}

// Hash containers of strings that can be searched with a string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
template <class T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// A column that the record lacks reads as empty text.
std::string_view field(const CsvRecord& record, std::size_t index) {
  return index < record.size() ? std::string_view(record[index]) : std::string_view();
}

}  // namespace

std::vector<CsvRecord> parse_csv(std::string_view text) {
  std::vector<CsvRecord> records;
  // Each record is copied because for_each_csv_record reuses its buffers.
  for_each_csv_record(text, [&](const CsvRecord& record) { records.push_back(record); });
  return records;
}

std::optional<std::string> clibor_shortcut(std::string_view key) {
  bool control = false, alt = false, shift = false, super = false;
  std::string_view key_token;
  // Tokens are split on '+' and trimmed, so a '+' key cannot be named. The last token that is not
  // a modifier becomes the key: "Ctrl+A+B" gives B.
  for (std::size_t start = 0;;) {
    const std::size_t plus = key.find('+', start);
    const std::string_view token = trim_white_space(
        key.substr(start, plus == std::string_view::npos ? key.npos : plus - start));
    if (same_word(token, "ctrl") || same_word(token, "control")) {
      control = true;
    } else if (same_word(token, "alt")) {
      alt = true;
    } else if (same_word(token, "shift")) {
      shift = true;
    } else if (same_word(token, "win") || same_word(token, "meta") || same_word(token, "super")) {
      super = true;
    } else {
      key_token = token;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // At least one modifier is required: "A" gives none, and so does "Ctrl+", whose key token is
  // empty.
  if (!(control || alt || shift || super) || key_token.empty()) return std::nullopt;
  auto code = key_code_name(key_token);
  if (!code) return std::nullopt;
  std::string shortcut;
  // Modifiers are written in a fixed order, so "shift+ctrl+a" and "Ctrl+Shift+A" both give
  // "Control+Shift+KeyA", and import_clibor's duplicate check compares like with like.
  if (control) shortcut += "Control+";
  if (alt) shortcut += "Alt+";
  if (shift) shortcut += "Shift+";
  if (super) shortcut += "Super+";
  return shortcut + *code;
}

// `counter` carries on across calls, so ids stay unique over all tabs ("clibor-1", "clibor-2", and
// so on). The rows' strings are moved out, leaving them empty.
std::vector<Snippet> clibor_snippets(std::span<CliborRow> rows, std::size_t& counter) {
  std::vector<Snippet> snippets;
  snippets.reserve(rows.size());
  for (CliborRow& row : rows) {
    snippets.push_back(Snippet{.id = "clibor-" + std::to_string(++counter),
                               .text = std::move(row.text),
                               .hotkey = std::move(row.hotkey),
                               .memo = std::move(row.memo)});
  }
  return snippets;
}

Result<CliborImport> import_clibor(std::string_view text) {
  std::vector<CliborGroup> groups;
  StringMap<std::size_t> group_index;  // name -> position in groups
  StringSet accepted;                  // shortcuts given out so far
  Notes notes;
  bool any_record = false;
  for_each_csv_record(text, [&](const CsvRecord& record) {
    any_record = true;
    // Each record handed over has at least one field, so record[0] exists. The header text is
    // compared before trimming.
    if (record[0] == "定型文グループ") return;  // a header line, wherever it stands

    std::string_view name = trim_white_space(record[0]);
    if (name.empty()) name = "取り込み";
    auto found = group_index.find(name);
    // The group is made before the phrase is checked, so a group whose lines all lack a phrase
    // still becomes an empty tab further down.
    if (found == group_index.end()) {
      found = group_index.emplace(std::string(name), groups.size()).first;
      groups.push_back(CliborGroup{std::string(name), {}});
    }
    CliborGroup& group = groups[found->second];

    const std::string_view phrase = trim_white_space(field(record, 1));
    // A line without a phrase is skipped without a note.
    if (phrase.empty()) return;

    std::optional<std::string> hotkey;
    const std::string_view key = field(record, 3);
    if (const std::string_view trimmed = trim_white_space(key); !trimmed.empty()) {
      auto shortcut = clibor_shortcut(trimmed);
      if (!shortcut) {
        // The note quotes the key column as written, untrimmed.
        notes.add("キーの形が分からないので未割り当てにします: " + std::string(key));
      } else if (accepted.contains(*shortcut)) {
        notes.add("キーが重なるので未割り当てにします: " + std::string(key));
      } else {
        accepted.insert(*shortcut);
        hotkey = std::move(shortcut);
      }
    }
    group.rows.push_back(CliborRow{.text = std::string(phrase),
                                   .memo = std::string(trim_white_space(field(record, 2))),
                                   .hotkey = std::move(hotkey)});
  });
  // An empty file and a file with no usable phrase fail with different messages.
  if (!any_record) return fail("空のファイルです");
  if (std::none_of(groups.begin(), groups.end(),
                   [](const CliborGroup& g) { return !g.rows.empty(); })) {
    return fail("取り込める定型文が見つかりませんでした");
  }

  // The default configuration supplies every setting except the tabs, which are rebuilt from the
  // groups.
  CliborImport result{.config = default_config(), .notes = {}};
  std::vector<Tab>& tabs = result.config.tabs;
  tabs.clear();
  std::size_t counter = 0;
  for (CliborGroup& group : groups) {
    // Tab ids follow the position in the list: "clibor-tab-0", "clibor-tab-1", and so on.
    const auto next_id = [&] { return "clibor-tab-" + std::to_string(tabs.size()); };
    if (group.rows.empty()) {
      tabs.push_back(Tab{.id = next_id(), .name = group.name, .snippets = {}});
      continue;
    }
    const std::span<CliborRow> rows(group.rows);
    // A large group is split into numbered tabs. At a limit of 100, a group "A" with 250 rows
    // becomes "A", "A (2)" and "A (3)" with 100, 100 and 50 snippets.
    for (std::size_t start = 0, chunk = 1; start < rows.size();
         start += kMaxSnippetsPerTab, ++chunk) {
      const auto part = rows.subspan(start, std::min(kMaxSnippetsPerTab, rows.size() - start));
      tabs.push_back(
          Tab{.id = next_id(),
              .name = chunk == 1 ? group.name : group.name + " (" + std::to_string(chunk) + ")",
              .snippets = clibor_snippets(part, counter)});
    }
    // The rows have already been moved from; swapping with an empty vector also frees their
    // storage.
    std::vector<CliborRow>().swap(group.rows);  // emptied: its memory serves the next tabs
  }
  // finish is called on an rvalue, so the notes are moved out rather than copied.
  result.notes = std::move(notes).finish();
  return result;
}

}  // namespace tapsmith

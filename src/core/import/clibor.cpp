#include "core/import/clibor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/unicode.hpp"

namespace tapsmith {

namespace {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
constexpr bool is_ascii_letter(char c) {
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
  if (key.size() > 1 && ascii_lower(key[0]) == 'f' &&
      std::all_of(key.begin() + 1, key.end(), is_ascii_digit)) {
    std::string_view digits = key.substr(1);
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

// Keeps the first MAX_NOTES notes and counts the rest, without making their texts.
class Notes {
 public:
  // The note `what` followed by `detail`.
  void add(std::string_view what, std::string_view detail) {
    if (notes_.size() < MAX_NOTES) {
      std::string& note = notes_.emplace_back();
      note.reserve(what.size() + detail.size());
      note.append(what).append(detail);
    } else {
      ++dropped_;
    }
  }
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
constexpr auto kSpecial = byte_set(",\n\r\"");
constexpr auto kSpecialInQuotes = byte_set("\r\"");

// Reads the records of a comma-separated text that arrives in pieces, handing each record to
// a callback. Of each record only the first `kept` fields are kept; the record's buffers are
// reused, so the callback must copy what it keeps.
class CsvReader {
 public:
  explicit CsvReader(std::size_t kept) : kept_(std::max<std::size_t>(1, kept)) {}

  template <class Take>
  void feed(std::string_view text, Take&& take) {
    std::size_t i = 0;
    if (quote_waits_ && !text.empty()) {  // a quote in quotes ended the last piece
      quote_waits_ = false;
      if (text[0] == '"') {
        append("\"");
        i = 1;
      } else {
        quoted_ = false;  // the character is read outside quotes
      }
    }
    while (i < text.size()) {
      // Copy a run of ordinary characters at once.
      const auto& special = quoted_ ? kSpecialInQuotes : kSpecial;
      std::size_t stop = i;
      while (stop < text.size() && !special[static_cast<unsigned char>(text[stop])])
        ++stop;
      if (stop > i) {
        append(text.substr(i, stop - i));
        i = stop;
        continue;
      }
      const char c = text[i++];
      if (c == '\r') continue;
      if (quoted_) {  // c is a quote
        if (i == text.size()) {
          quote_waits_ = true;  // the next piece tells whether it is doubled
        } else if (text[i] == '"') {
          append("\"");
          ++i;
        } else {
          quoted_ = false;  // the next character is read outside quotes
        }
        continue;
      }
      switch (c) {
        case ',':
          end_field();
          break;
        case '\n':
          end_field();
          end_record(take);
          break;
        default:  // a quote
          quoted_ = true;
      }
    }
  }

  // The end of the text. A quote that still waits just leaves quotes.
  template <class Take>
  void finish(Take&& take) {
    // The last line counts when it has a field or a character, even without a line break.
    if (fields_ > 0 || (fields_ < record_.size() && !record_[fields_].empty())) {
      end_field();
      end_record(take);
    }
    quoted_ = quote_waits_ = false;
  }

 private:
  void append(std::string_view text) {
    if (fields_ >= kept_) return;
    if (fields_ == record_.size()) record_.emplace_back();
    record_[fields_].append(text);
  }

  void end_field() {
    if (fields_ < kept_ && fields_ == record_.size()) record_.emplace_back();
    ++fields_;
  }

  template <class Take>
  void end_record(Take& take) {
    // Drops spare buffers only when a record is shorter than the last.
    record_.resize(std::min(fields_, kept_));
    take(std::as_const(record_));
    for (std::string& f : record_)
      f.clear();
    fields_ = 0;
  }

  std::size_t kept_;
  CsvRecord record_;        // the kept fields so far, then spare buffers
  std::size_t fields_ = 0;  // fields of the record so far, kept or not
  bool quoted_ = false;
  bool quote_waits_ = false;
};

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

std::string_view field(const CsvRecord& record, std::size_t index) {
  return index < record.size() ? std::string_view(record[index]) : std::string_view();
}

}  // namespace

std::vector<CsvRecord> parse_csv(std::string_view text) {
  std::vector<CsvRecord> records;
  const auto take = [&](const CsvRecord& record) { records.push_back(record); };
  CsvReader reader(SIZE_MAX);
  reader.feed(text, take);
  reader.finish(take);
  return records;
}

std::optional<std::string> clibor_shortcut(std::string_view key) {
  bool control = false, alt = false, shift = false, super = false;
  std::string_view key_token;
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
  if (!(control || alt || shift || super) || key_token.empty()) return std::nullopt;
  auto code = key_code_name(key_token);
  if (!code) return std::nullopt;
  std::string shortcut;
  if (control) shortcut += "Control+";
  if (alt) shortcut += "Alt+";
  if (shift) shortcut += "Shift+";
  if (super) shortcut += "Super+";
  return shortcut + *code;
}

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

// The fields of a record that an import reads: group, phrase, memo and key.
constexpr std::size_t kCliborFields = 4;

namespace {

// The rows of one group while the list is read, their fields one after another in a few
// blocks of memory: a list of many rows costs a few blocks per group instead of strings and
// lists per row, and the blocks are filled, never moved. The snippets take their fields from
// them at the end, in file order, each in a string of its exact size.
class GroupRows {
 public:
  explicit GroupRows(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::string take_name() { return std::move(name_); }
  std::size_t size() const { return rows_; }

  void add(std::string_view text, std::string_view memo, std::optional<std::string_view> hotkey) {
    const std::size_t hotkey_size = hotkey ? hotkey->size() : 0;
    const std::size_t need = 3 * kMaxSizeBytes + text.size() + memo.size() + hotkey_size;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < need) {
      if (blocks_.empty()) blocks_.reserve(4);
      blocks_.emplace_back().reserve(std::max(need, next_block_));
      next_block_ = std::min(next_block_ * 2, kLargestBlock);
    }
    std::string& block = blocks_.back();
    put_size(block, text.size());
    put_size(block, memo.size());
    put_size(block, hotkey ? hotkey_size + 1 : 0);
    block.append(text).append(memo).append(hotkey.value_or(std::string_view()));
    ++rows_;
  }

  // The next `count` rows in file order, in `rows`, each field in a string of its exact size.
  void next_rows(std::size_t count, std::vector<CliborRow>& rows) {
    rows.clear();
    for (std::size_t i = 0; i < count; ++i) {
      if (read_at_ == blocks_[read_block_].size()) {
        ++read_block_;
        read_at_ = 0;
      }
      const std::string& block = blocks_[read_block_];
      const std::size_t text = take_size(block);
      const std::size_t memo = take_size(block);
      const std::size_t hotkey = take_size(block);
      CliborRow& row =
          rows.emplace_back(CliborRow{.text = std::string(block, read_at_, text),
                                      .memo = std::string(block, read_at_ + text, memo),
                                      .hotkey = std::nullopt});
      read_at_ += text + memo;
      if (hotkey > 0) {
        row.hotkey.emplace(block, read_at_, hotkey - 1);
        read_at_ += hotkey - 1;
      }
    }
  }

  // Frees the rows once their snippets are made.
  void clear() {
    std::vector<std::string>().swap(blocks_);
    rows_ = read_block_ = read_at_ = 0;
  }

 private:
  // Sizes are written seven bits to a byte, the last byte without its high bit.
  static constexpr std::size_t kMaxSizeBytes = (sizeof(std::size_t) * 8 + 6) / 7;
  static constexpr std::size_t kLargestBlock = std::size_t{1} << 16;

  static void put_size(std::string& block, std::size_t size) {
    for (; size >= 0x80; size >>= 7)
      block.push_back(static_cast<char>(0x80 | (size & 0x7F)));
    block.push_back(static_cast<char>(size));
  }

  std::size_t take_size(const std::string& block) {
    std::size_t size = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(block[read_at_++]);
      size |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return size;
    }
  }

  std::string name_;                 // trimmed group name, or "取り込み"
  std::vector<std::string> blocks_;  // each row's sizes, text, memo and key, in file order
  std::size_t next_block_ = 256;
  std::size_t rows_ = 0;
  std::size_t read_block_ = 0;  // where next_rows goes on
  std::size_t read_at_ = 0;
};

}  // namespace

struct CliborReader::State {
  CsvReader csv{kCliborFields};
  std::vector<GroupRows> groups;
  StringMap<std::size_t> group_index;  // name -> position in groups
  StringSet accepted;                  // shortcuts given out so far
  Notes notes;
  bool any_record = false;

  void take(const CsvRecord& record);
  Result<CliborImport> build();
};

void CliborReader::State::take(const CsvRecord& record) {
  any_record = true;
  if (record[0] == "定型文グループ") return;  // a header line, wherever it stands

  std::string_view name = trim_white_space(record[0]);
  if (name.empty()) name = "取り込み";
  auto found = group_index.find(name);
  if (found == group_index.end()) {
    found = group_index.emplace(std::string(name), groups.size()).first;
    groups.emplace_back(std::string(name));
  }
  GroupRows& group = groups[found->second];

  const std::string_view phrase = trim_white_space(field(record, 1));
  if (phrase.empty()) return;

  std::optional<std::string_view> hotkey;
  const std::string_view key = field(record, 3);
  if (const std::string_view trimmed = trim_white_space(key); !trimmed.empty()) {
    auto shortcut = clibor_shortcut(trimmed);
    if (!shortcut) {
      notes.add("キーの形が分からないので未割り当てにします: ", key);
    } else if (accepted.contains(*shortcut)) {
      notes.add("キーが重なるので未割り当てにします: ", key);
    } else {
      hotkey = *accepted.insert(std::move(*shortcut)).first;
    }
  }
  group.add(phrase, trim_white_space(field(record, 2)), hotkey);
}

Result<CliborImport> CliborReader::State::build() {
  if (!any_record) return fail("空のファイルです");
  // Each group gives a tab for every kMaxSnippetsPerTab rows, and one when it has none.
  const auto parts = [](const GroupRows& group) {
    return std::max<std::size_t>(1, (group.size() + kMaxSnippetsPerTab - 1) / kMaxSnippetsPerTab);
  };
  std::size_t tab_count = 0;
  bool any_row = false;
  for (const GroupRows& group : groups) {
    tab_count += parts(group);
    any_row = any_row || group.size() > 0;
  }
  if (!any_row) return fail("取り込める定型文が見つかりませんでした");

  CliborImport result{.config = default_config(), .notes = {}};
  std::vector<Tab>& tabs = result.config.tabs;
  tabs.clear();
  tabs.reserve(tab_count);
  std::size_t counter = 0;
  std::vector<CliborRow> rows;  // one part's
  rows.reserve(kMaxSnippetsPerTab);
  for (GroupRows& group : groups) {
    const std::size_t count = parts(group);
    for (std::size_t i = 0; i < count; ++i) {
      group.next_rows(std::min(kMaxSnippetsPerTab, group.size() - i * kMaxSnippetsPerTab), rows);
      std::string id = "clibor-tab-" + std::to_string(tabs.size());
      std::vector<Snippet> snippets = clibor_snippets(rows, counter);
      tabs.push_back(Tab{.id = std::move(id),
                         .name = i == 0 && count == 1 ? group.take_name()
                                 : i == 0             ? group.name()
                                          : group.name() + " (" + std::to_string(i + 1) + ")",
                         .snippets = std::move(snippets)});
    }
    group.clear();  // its memory serves the next group's snippets
  }
  result.notes = std::move(notes).finish();
  return result;
}

CliborReader::CliborReader() : state_(std::make_unique<State>()) {}
CliborReader::CliborReader(CliborReader&&) noexcept = default;
CliborReader& CliborReader::operator=(CliborReader&&) noexcept = default;
CliborReader::~CliborReader() = default;

void CliborReader::feed(std::string_view text) {
  state_->csv.feed(text, [&](const CsvRecord& record) { state_->take(record); });
}

Result<CliborImport> CliborReader::finish() && {
  state_->csv.finish([&](const CsvRecord& record) { state_->take(record); });
  return state_->build();
}

Result<CliborImport> import_clibor(std::string_view text) {
  CliborReader reader;
  reader.feed(text);
  return std::move(reader).finish();
}

}  // namespace tapsmith

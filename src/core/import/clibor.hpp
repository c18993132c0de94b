// Import of Clibor fixed-phrase lists: comma-separated records of group, phrase, memo and key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/result.hpp"

namespace tapsmith {

// Notes kept before the rest are only counted.
inline constexpr std::size_t MAX_NOTES = 5;

// One phrase kept from the list.
struct CliborRow {
  std::string text;  // trimmed, not empty
  std::string memo;  // trimmed
  std::optional<std::string> hotkey;

  bool operator==(const CliborRow&) const = default;
};

struct CliborImport {
  Config config;  // useClipboard true
  std::vector<std::string> notes;
};

using CsvRecord = std::vector<std::string>;

// The records of a comma-separated text. Quotes may start anywhere in a field, "" inside
// quotes is one quote, CR is dropped everywhere, and an unclosed quote takes the rest of the
// text. A final line without a line break is a record; a line break at the very end adds none.
std::vector<CsvRecord> parse_csv(std::string_view text);

// The shortcut text of a Clibor key ("Ctrl+Shift+A" gives "Control+Shift+KeyA"), or none
// when the key cannot be read. `key` is already trimmed.
std::optional<std::string> clibor_shortcut(std::string_view key);

// One snippet per row, with ids "clibor-{n}" counted on from `counter`. The rows' texts are
// moved into the snippets.
std::vector<Snippet> clibor_snippets(std::span<CliborRow> rows, std::size_t& counter);

// The configuration and notes for a Clibor list's text, or "空のファイルです" (no record) or
// "取り込める定型文が見つかりませんでした" (no phrase).
Result<CliborImport> import_clibor(std::string_view text);

// import_clibor over a text that arrives in pieces, cut anywhere. It keeps the rows it has
// read and the record being read, never the text itself, and of each record only the fields
// that count.
class CliborReader {
 public:
  CliborReader();
  CliborReader(CliborReader&&) noexcept;
  CliborReader& operator=(CliborReader&&) noexcept;
  ~CliborReader();

  void feed(std::string_view text);
  // The result for all the text fed so far.
  Result<CliborImport> finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tapsmith

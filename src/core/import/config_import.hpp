// Import of a file the user picked: the program's own export, or a Clibor fixed-phrase list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/result.hpp"

namespace tapsmith {

// What an import hands to the page: the configuration, validated but not stored, and notes
// for the user.
struct ImportResult {
  Config config;
  std::vector<std::string> notes;

  bool operator==(const ImportResult&) const = default;
};

// {"config":<compact Config>,"notes":[...]}
std::string serialize_import_result(const ImportResult& result);

// How many bytes an import reads at a time.
inline constexpr std::size_t kImportPieceSize = std::size_t{1} << 17;

// The largest import the page holds and answers with smoothly: a larger file, or a result of
// more snippets or tabs, is refused.
inline constexpr std::uint64_t kMaxImportBytes = std::uint64_t{4} << 20;
inline constexpr std::size_t kMaxImportSnippets = 5000;
inline constexpr std::size_t kMaxImportTabs = 1000;

// Reads the file and decodes it. Text whose first non-blank character is "{" is read as the
// program's own export (no cut to five snippets); anything else as a Clibor list. Stores
// nothing. Messages: "ファイルを読めません: {}", "Tapsmith が書き出したファイルではないようです",
// the Clibor import's and the validation's, and the refusals of a file beyond the bounds above
// or of one that holds NUL characters (not text). Characters that the decoder had to replace
// and control characters other than tab and line breaks are told in notes before the others.
// The file is read twice, in pieces: once to choose its encoding, once to decode it. A Clibor
// list is never held whole, in bytes or text; an export is held as text while it is parsed.
Result<ImportResult> import_config(const std::filesystem::path& path);

// The same for bytes already read, taken `piece_size` bytes at a time.
Result<ImportResult> import_bytes(std::string_view bytes,
                                  std::size_t piece_size = kImportPieceSize);

}  // namespace tapsmith

// Which spare keycodes the program has mapped, kept in a file per display and process in the
// user's runtime folder, so that a run that was killed (and could not put the keymap back) is
// cleaned up by the next start, while a copy that still runs keeps its keys. The file lists each
// keycode with every keysym the program put on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tapsmith::x11 {

// Keycode -> the keysyms the program may have left on it.
using SpareRecord = std::map<std::uint8_t, std::set<std::uint32_t>>;

// The record's file of this process for a display name ("" means $DISPLAY):
// "tapsmith-spare-keys-<display>-pid<pid>" in $XDG_RUNTIME_DIR, else in /tmp/tapsmith-<uid>,
// made with mode 0700. None when there is no private folder for it (the fallback folder exists
// but belongs to another user or others may write to it).
std::optional<std::filesystem::path> spare_record_path(std::string_view display);
std::optional<std::filesystem::path> spare_record_path(std::string_view display, long pid);

// The records for the display left by processes that have ended, and one without a process
// (as earlier versions wrote them).
std::vector<std::filesystem::path> left_spare_records(std::string_view display);

// The record's text form, one keycode a line: the keycode and its keysyms, in hex.
std::string format_spare_record(const SpareRecord& record);
// A malformed line makes the whole text unreadable: nothing is taken from it.
Result<SpareRecord> parse_spare_record(std::string_view text);

// Reads the file; a missing file is an empty record.
Result<SpareRecord> read_spare_record(const std::filesystem::path& path);
// Replaces the file at once (a new file renamed over it); an empty record removes it.
Status write_spare_record(const std::filesystem::path& path, const SpareRecord& record);

}  // namespace tapsmith::x11

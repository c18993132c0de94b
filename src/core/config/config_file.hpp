// config.json: where it is, reading it at start-up and for the page, storing a save, keeping
// a damaged file before anything replaces it, and exporting what is stored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/result.hpp"
#include "core/system/platform.hpp"

namespace tapsmith {

// The full path of config.json, or "設定フォルダを特定できません: {}".
Result<std::filesystem::path> config_path(const AppDirs& dirs);

// The stored configuration. Never fails: a missing, unreadable, non-UTF-8 or unparsable file,
// and one without tabs, give the default configuration. Tabs are cut to five snippets.
// Nothing is validated and nothing is written.
Config load_config(const AppDirs& dirs);

// What the page is given when it opens.
struct LoadedConfig {
  Config config;  // as load_config gives it
  // When config.json holds something that could not be read as a configuration: the copy of
  // it that is kept beside it ("config.json.broken-<date>-<time>"), which nothing overwrites.
  std::optional<std::filesystem::path> damaged_copy;
};

// load_config, and for a damaged config.json the copy of it: the one an earlier call kept of
// the same bytes, or a new one. A copy that cannot be made is left out (the next save then
// tries again and, failing, refuses to replace the damaged file).
LoadedConfig load_config_keeping_damaged(const AppDirs& dirs);

// The load_config command's reply: the configuration's compact JSON, with the key
// "damagedConfigCopy" (the copy's path) added only when there is a copy.
std::string load_config_reply(const LoadedConfig& loaded);

// Validates, creates the folder (for the user alone) and replaces config.json with the pretty
// JSON text, readable by the user alone. A config.json that cannot be read as a configuration
// is kept first (as load_config_keeping_damaged keeps it); one that cannot be read or kept is
// not replaced. On any failure the stored file keeps its earlier content.
Status write_config(const AppDirs& dirs, const Config& config);

// Writes the stored configuration (as load_config reads it) as pretty JSON to `path` the way
// config.json is written: a failed export leaves the file there as it was, and no new file.
// No folder is created; a path that names a folder, a named pipe, a device or a socket, or
// holds a NUL character, is refused.
Status export_config(const AppDirs& dirs, const std::filesystem::path& path);

}  // namespace tapsmith

// config.json: where it is, reading it at start-up and for the page, storing a save, and
// exporting what is stored.
#pragma once

#include <filesystem>

#include "core/config.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace tapsmith {

// The full path of config.json, or "設定フォルダを特定できません: {}".
Result<std::filesystem::path> config_path(const AppDirs& dirs);

// The stored configuration. Never fails: a missing, unreadable, non-UTF-8 or unparsable file,
// and one without tabs, give the default configuration. Tabs are cut to five snippets.
// Nothing is validated and nothing is written.
Config load_config(const AppDirs& dirs);

// Validates, creates the folder and replaces config.json with the pretty JSON text. On any
// failure the stored file keeps its earlier content.
Status write_config(const AppDirs& dirs, const Config& config);

// Writes the stored configuration (as load_config reads it) as pretty JSON to `path`,
// replacing the file there. No folder is created.
Status export_config(const AppDirs& dirs, const std::filesystem::path& path);

}  // namespace tapsmith

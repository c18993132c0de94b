/*
 * Finds, reads, stores and exports config.json in the application's config folder. Reading goes
 * through read_stored, and load_config turns any of its failures into the default configuration,
 * so start-up never stops on a bad file. Storing validates first and only then creates the folder
 * and replaces the file, so nothing on disk changes when the configuration is rejected.
 */
#include "core/config_file.hpp"

#include <system_error>

#include "core/config_json.hpp"
#include "core/file_io.hpp"
#include "core/unicode.hpp"
#include "core/validate.hpp"

namespace tapsmith {

namespace {

Result<Config> read_stored(const AppDirs& dirs) {
  auto path = config_path(dirs);
  if (!path) return fail(path.error());
  auto bytes = read_file(*path);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("not UTF-8");
  auto config = parse_config(*bytes);
  if (!config) return fail(config.error().text());
  return std::move(config).value();
}

}  // namespace

Result<std::filesystem::path> config_path(const AppDirs& dirs) {
  auto dir = dirs.config_dir();
  if (!dir) return fail("設定フォルダを特定できません: " + dir.error());
  return *dir / "config.json";
}

Config load_config(const AppDirs& dirs) {
  auto stored = read_stored(dirs);
  // A file that parses but holds no tabs also gives the defaults.
  if (!stored || stored->tabs.empty()) return default_config();
  for (Tab& tab : stored->tabs) {
    if (tab.snippets.size() > kMaxSnippetsPerTab) tab.snippets.resize(kMaxSnippetsPerTab);
  }
  return std::move(stored).value();
}

Status write_config(const AppDirs& dirs, const Config& config) {
  if (auto valid = validate_config(config); !valid) return valid;
  auto path = config_path(dirs);
  if (!path) return fail(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail("設定フォルダを作成できません: " + ec.message());
  if (auto written = dirs.replace_file(*path, serialize_config_pretty(config)); !written) {
    return fail("設定を保存できません: " + written.error());
  }
  return {};
}

Status export_config(const AppDirs& dirs, const std::filesystem::path& path) {
  // Exports what load_config gives, so a missing or broken stored file exports the defaults.
  if (auto written = write_file(path, serialize_config_pretty(load_config(dirs))); !written) {
    return fail("ファイルに保存できません: " + written.error());
  }
  return {};
}

}  // namespace tapsmith

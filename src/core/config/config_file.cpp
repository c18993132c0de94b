#include "core/config/config_file.hpp"

#include <ctime>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/config/config_json.hpp"
#include "core/config/validate.hpp"
#include "core/file_io.hpp"
#include "core/json_write.hpp"
#include "core/unicode.hpp"

namespace tapsmith {

namespace fs = std::filesystem;

namespace {

// What config.json holds.
struct Stored {
  enum class State {
    Missing,     // no file: nothing to keep
    Unreadable,  // the file could not be read: `error` says why
    Damaged,     // read, but not a configuration: `bytes` holds it
    Read,        // `config` holds it
  };
  State state = State::Missing;
  std::string error;
  std::string bytes;
  Config config;
};

// Only JSON white space: nothing of the user's to keep.
bool blank(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

Stored read_stored(const fs::path& path) {
  Stored stored;
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return stored;
  auto bytes = read_file(path);
  if (!bytes) {
    stored.state = Stored::State::Unreadable;
    stored.error = std::move(bytes).error();
    return stored;
  }
  if (is_valid_utf8(*bytes)) {
    if (auto config = parse_config(*bytes)) {
      stored.state = Stored::State::Read;
      stored.config = std::move(config).value();
      return stored;
    }
  }
  if (!blank(*bytes)) {
    stored.state = Stored::State::Damaged;
    stored.bytes = std::move(bytes).value();
  }
  return stored;
}

Config usable(Stored stored) {
  if (stored.state != Stored::State::Read || stored.config.tabs.empty()) return default_config();
  for (Tab& tab : stored.config.tabs) {
    if (tab.snippets.size() > kMaxSnippetsPerTab) tab.snippets.resize(kMaxSnippetsPerTab);
  }
  return std::move(stored.config);
}

// The local time as "20261215-093000".
std::string time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  const bool known = localtime_s(&local, &now) == 0;
#else
  const bool known = localtime_r(&now, &local) != nullptr;
#endif
  char text[32] = "00000000-000000";
  if (known) std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Names compared and made in the system's own form: a name in the folder that is not ASCII
// must not have to be converted.
fs::path::string_type damaged_prefix(const fs::path& file) {
  return file.filename().native() + fs::path(".broken-").native();
}

// An earlier copy of these bytes beside `file`, if there is one.
std::optional<fs::path> earlier_copy(const fs::path& file, std::string_view bytes) {
  const fs::path::string_type prefix = damaged_prefix(file);
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().native().starts_with(prefix)) continue;
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec) || it->file_size(size_ec) != bytes.size() || size_ec) {
      continue;
    }
    if (auto kept = read_file(it->path()); kept && *kept == bytes) return it->path();
  }
  return std::nullopt;
}

// Keeps the bytes of a damaged config.json beside it, under a name no other copy has: the
// copy an earlier call made of the same bytes, or a new one.
Result<fs::path> keep_damaged(const AppDirs& dirs, const fs::path& file, std::string_view bytes) {
  if (auto earlier = earlier_copy(file, bytes)) return *earlier;
  const fs::path::string_type name = damaged_prefix(file) + fs::path(time_stamp()).native();
  std::string last_error;
  for (int n = 1; n <= 100; ++n) {
    const fs::path copy =
        file.parent_path() / (n == 1 ? name : name + fs::path("-" + std::to_string(n)).native());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(copy, ec))) continue;
    auto kept = dirs.write_private_file(copy, bytes, AppDirs::Overwrite::No);
    if (kept) return copy;
    last_error = kept.error();
    // Another copy took the name meanwhile: try the next one.
    if (!fs::exists(fs::symlink_status(copy, ec))) break;
  }
  return fail(last_error.empty() ? std::string("no free name for the copy") : last_error);
}

}  // namespace

Result<fs::path> config_path(const AppDirs& dirs) {
  auto dir = dirs.config_dir();
  if (!dir) return fail("設定フォルダを特定できません: " + dir.error());
  return *dir / "config.json";
}

Config load_config(const AppDirs& dirs) {
  auto path = config_path(dirs);
  if (!path) return default_config();
  return usable(read_stored(*path));
}

LoadedConfig load_config_keeping_damaged(const AppDirs& dirs) {
  auto path = config_path(dirs);
  if (!path) return {default_config(), std::nullopt};
  Stored stored = read_stored(*path);
  std::optional<fs::path> copy;
  if (stored.state == Stored::State::Damaged) {
    if (auto kept = keep_damaged(dirs, *path, stored.bytes)) copy = std::move(kept).value();
  }
  return {usable(std::move(stored)), std::move(copy)};
}

std::string load_config_reply(const LoadedConfig& loaded) {
  std::string reply = config_response(loaded.config);
  if (!loaded.damaged_copy) return reply;
  const std::u8string path = loaded.damaged_copy->u8string();
  reply.pop_back();  // the object's "}"
  reply += ",\"damagedConfigCopy\":";
  append_json_string(reply,
                     std::string_view(reinterpret_cast<const char*>(path.data()), path.size()));
  reply += '}';
  return reply;
}

Status write_config(const AppDirs& dirs, const Config& config) {
  if (auto valid = validate_config(config); !valid) return valid;
  auto path = config_path(dirs);
  if (!path) return fail(path.error());
  if (auto made = create_private_folders(path->parent_path()); !made) {
    return fail("設定フォルダを作成できません: " + made.error());
  }
  // Nothing the user stored is replaced before it is kept.
  const Stored stored = read_stored(*path);
  if (stored.state == Stored::State::Unreadable)
    return fail("設定を保存できません: " + stored.error);
  if (stored.state == Stored::State::Damaged) {
    if (auto kept = keep_damaged(dirs, *path, stored.bytes); !kept) {
      return fail("設定を保存できません: " + kept.error());
    }
  }
  if (auto written =
          dirs.write_private_file(*path, serialize_config_pretty(config), AppDirs::Overwrite::Yes);
      !written) {
    return fail("設定を保存できません: " + written.error());
  }
  return {};
}

Status export_config(const AppDirs& dirs, const fs::path& path) {
  Status written = check_file_target(path);
  if (written) written = dirs.replace_file(path, serialize_config_pretty(load_config(dirs)));
  if (!written) return fail("ファイルに保存できません: " + written.error());
  return {};
}

}  // namespace tapsmith

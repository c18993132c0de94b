// What the program knows about itself before it reads any file: its identity, the main
// window's description, the page's content-security policy and the updater's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tapsmith {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after "-"

  // "1.2.3", "1.2.3-beta.1", "1.2.3+build"; build metadata is ignored. None when it is not
  // a semantic version.
  static std::optional<SemanticVersion> parse(std::string_view text);
  // Precedence as semantic versioning orders it (a pre-release comes before its release).
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

struct Identity {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;
  std::string authors;
  std::string description;
};

// The only window, "main"; sizes in logical pixels.
struct WindowDescription {
  std::string label;
  std::string page;  // the entry document
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool transparent = false;
  bool visible_at_start = false;
  bool decorations = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of a minisign public-key file
  std::string windows_install_mode;
};

struct AppContext {
  Identity identity;
  WindowDescription main_window;
  UpdaterSettings updater;
  // The program's own origin: the page is served from it and only it may call the framework.
  std::string page_origin;
};

// The built-in record. `update_host` is the maker's web server ("https://host"), a setting of
// the build.
AppContext build_context(std::string_view update_host);

// The page's content-security policy with the hashes of its script files.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace tapsmith

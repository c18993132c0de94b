// Updates: reading the update manifest, deciding whether it offers a newer version, and
// checking a downloaded package's minisign signature against the program's public key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/page/app_context.hpp"
#include "core/result.hpp"

namespace tapsmith {

// What the manifest offers for this system.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the package's minisign signature file, as Base64 text

  bool operator==(const UpdateOffer&) const = default;
};

// The manifest's offer for `target` (for example "linux-x86_64"): "version" at the top, "url"
// and "signature" at the top or under "platforms"[target]. An error when the text is not such
// a manifest.
Result<UpdateOffer> parse_update_manifest(std::string_view json, std::string_view target);

// The offer when its version is newer than `current`, else none. An error when the offered
// version is not a semantic version.
Result<std::optional<UpdateOffer>> newer_offer(UpdateOffer offer, const SemanticVersion& current);

// Checks `data` against a minisign signature (both the original and the prehashed algorithm)
// made with the secret half of `public_key`. `public_key` is the Base64 of a minisign public-key
// file, `signature` the Base64 of a signature file. Also checks the signature of the trusted
// comment. The error says what is wrong.
Status verify_minisign(std::string_view public_key, std::string_view signature,
                       std::span<const std::uint8_t> data);

// This system's key in a manifest's "platforms".
std::string_view update_target();

}  // namespace tapsmith

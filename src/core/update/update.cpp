/*
 * Reads the update manifest, decides whether it offers a newer version, and verifies a downloaded
 * package's minisign signature. parse_update_manifest takes the version from the top of the JSON,
 * and the url and signature either from the top or from the "platforms" entry for a target such as
 * update_target(). newer_offer strips a leading 'v' and compares the version with the current one.
 * verify_minisign decodes the Base64-wrapped key and signature files into lines and checks that
 * they share a key id. It then verifies the data and the trusted comment with Ed25519.
 */
#include "core/update/update.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace tapsmith {

namespace {

using nlohmann::json;

// The buffer is sized to the text length, which is an upper bound for the decoded size. Spaces, CR
// and LF are skipped. Decoding can stop early at a character it cannot use, and the end check
// turns that case into none as well.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  // Example: "a\r\nb\n" gives {"a","b"} with no trailing empty line, while "a\n\nb" gives
  // {"a","","b"}.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string> text_field(const json& object, const char* key) {
  const auto it = object.find(key);
  // A key holding a number, null or object counts the same as a missing key.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

}  // namespace

std::string_view update_target() {
#if defined(_WIN32)
  // Chosen at compile time; every build other than Windows reports the Linux target.
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Result<UpdateOffer> parse_update_manifest(std::string_view text, std::string_view target) {
  // Parsing without exceptions: invalid JSON yields a discarded value instead of throwing.
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return fail("the update manifest is not a JSON object");
  }
  UpdateOffer offer;
  auto version = text_field(manifest, "version");
  if (!version) return fail("the update manifest has no version");
  // The version is kept as written and is only checked later, by newer_offer.
  offer.version = *version;
  offer.notes = text_field(manifest, "notes");
  offer.pub_date = text_field(manifest, "pub_date");
  const json* source = &manifest;
  if (const auto platforms = manifest.find("platforms");
      platforms != manifest.end() && platforms->is_object()) {
    // Once "platforms" is an object, the target must be in it; the top-level url and signature are
    // not used as a fallback. A "platforms" value that is not an object is ignored.
    const auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object()) {
      return fail("the update manifest has nothing for " + std::string(target));
    }
    source = &*entry;
  }
  auto url = text_field(*source, "url");
  auto signature = text_field(*source, "signature");
  if (!url || !signature) return fail("the update manifest has no url or signature");
  offer.url = *url;
  offer.signature = *signature;
  return offer;
}

Result<std::optional<UpdateOffer>> newer_offer(UpdateOffer offer, const SemanticVersion& current) {
  // Only one leading 'v' is removed: "v1.2.3" is parsed as "1.2.3", while offer.version keeps the
  // 'v'.
  const std::string_view version = std::string_view(offer.version).starts_with('v')
                                       ? std::string_view(offer.version).substr(1)
                                       : std::string_view(offer.version);
  const auto offered = SemanticVersion::parse(version);
  if (!offered) return fail("the offered version is not a version: " + offer.version);
  if (*offered > current) return std::optional<UpdateOffer>(std::move(offer));
  // An equal or older version is not an error, just no offer.
  return std::optional<UpdateOffer>();
}

Status verify_minisign(std::string_view public_key, std::string_view signature,
                       std::span<const std::uint8_t> data) {
  // sodium_init returns 1 when the library is already initialized, so only a negative result
  // counts as failure, and calling it on every check is harmless.
  if (sodium_init() < 0) return fail("the signature library cannot start");

  // Public key: a comment line and the Base64 of "Ed", the key id and the Ed25519 key.
  const auto key_file = base64(public_key);
  if (!key_file) return fail("the public key is not Base64");
  const auto key_lines =
      lines(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  // The first line is the comment; the key is on the second line.
  const auto key = key_lines.size() >= 2 ? base64(key_lines[1]) : std::nullopt;
  // 42 bytes = 2 for "Ed" + 8 for the key id + 32 for the Ed25519 public key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return fail("the public key is not a minisign key");
  }

  // Signature: a comment, the Base64 of the algorithm, key id and signature, the trusted
  // comment, and the Base64 of the signature over the signature and the trusted comment.
  const auto sig_file = base64(signature);
  if (!sig_file) return fail("the signature is not Base64");
  const auto sig_lines =
      lines(std::string_view(reinterpret_cast<const char*>(sig_file->data()), sig_file->size()));
  // The third line must hold the trusted comment, and the fourth line holds its signature.
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with(kTrustedPrefix)) {
    return fail("the signature is not a minisign signature");
  }
  const auto sig = base64(sig_lines[1]);
  const auto global = base64(sig_lines[3]);
  // 74 bytes = 2 for the algorithm + 8 for the key id + 64 for the Ed25519 signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
    return fail("the signature is not a minisign signature");
  }
  // "ED" marks a signature over a hash of the data, and "Ed" marks one over the data itself; no
  // other tag is accepted.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool original = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !original) return fail("the signature's algorithm is unknown");
  // Bytes 2 to 9 of both the signature and the key are the key id.
  if (std::memcmp(sig->data() + 2, key->data() + 2, 8) != 0) {
    return fail("the package was signed with another key");
  }
  // Both the key and the signature start after the 10 bytes of algorithm tag and key id.
  const std::uint8_t* public_bytes = key->data() + 10;
  const std::uint8_t* signature_bytes = sig->data() + 10;

  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // An unkeyed BLAKE2b digest of 64 bytes (crypto_generichash_BYTES_MAX), which is the input
    // that prehashed signatures sign.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), public_bytes);
  } else {
    verified = crypto_sign_verify_detached(signature_bytes, data.data(), data.size(), public_bytes);
  }
  // The data is checked first, so a tampered package is reported as such even when the trusted
  // comment is also wrong.
  if (verified != 0) return fail("the package does not match its signature");

  // The global signature covers the 64 signature bytes followed by the comment text after the
  // prefix, so the comment cannot be moved onto a different signature.
  std::vector<std::uint8_t> trusted(signature_bytes, signature_bytes + crypto_sign_BYTES);
  const std::string comment = sig_lines[2].substr(kTrustedPrefix.size());
  trusted.insert(trusted.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), trusted.data(), trusted.size(), public_bytes) !=
      0) {
    return fail("the signature's trusted comment does not match");
  }
  return {};
}

}  // namespace tapsmith

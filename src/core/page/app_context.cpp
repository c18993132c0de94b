/*
 * Holds the program's built-in description of itself and the semantic-version arithmetic it needs.
 * SemanticVersion::parse splits off the build metadata, then the pre-release, then reads exactly
 * three numeric parts. Its ordering compares those numbers first and looks at the pre-release
 * identifiers only on a tie. build_context fills one AppContext from fixed values plus the
 * caller's update host, and content_security_policy builds the page's policy string from script
 * hashes.
 */
#include "core/page/app_context.hpp"

#include <charconv>
#include <tuple>

#include "tapsmith_version.hpp"

namespace tapsmith {

namespace {

// A numeric identifier: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> number(std::string_view s) {
  // A leading zero refuses "01" but keeps "0"; from_chars also refuses values beyond 64 bits, and
  // a partial read such as "1a" fails the end check.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Letters, digits and the hyphen only; an empty identifier, as between two dots, is refused.
bool valid_identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
             std::string_view::npos;
}

// The public half of the program's update-signing key (a minisign key; the secret half is kept
// apart from the sources).
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMEU3RTVFRjkzQkI2RTlCMwpSV1N6NmJZNytWNStEaH"
    "lN"
    "ZzhvbklEbkMycjAxaCtKWlQ5VmxXREpZZFc4ZEQ0aU0wM3FlYjR3Vgo=";

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  // Build metadata is cut off first, so a hyphen inside it is never taken as the start of a
  // pre-release. Each of its dot-separated identifiers must still be valid, so "1.2.3+" fails on
  // its empty one.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (std::size_t start = 0;;) {
      const std::size_t dot = build.find('.', start);
      if (!valid_identifier(build.substr(start, dot - start))) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    text = text.substr(0, plus);
  }
  SemanticVersion v;
  std::string_view core = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    const std::string_view pre = text.substr(dash + 1);
    for (std::size_t start = 0;;) {
      const std::size_t dot = pre.find('.', start);
      const std::string_view id = pre.substr(start, dot - start);
      // Numeric pre-release identifiers may not carry leading zeros, so "alpha.01" is refused.
      if (!valid_identifier(id) || (is_numeric(id) && !number(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto n = number(core.substr(start, dot - start));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    start = dot + 1;
  }
  return v;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& o) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(o.major, o.minor, o.patch); c != 0) {
    return c;
  }
  // A release comes after its pre-releases.
  if (pre_release.empty() || o.pre_release.empty()) {
    // Bools order false before true, so the side with no pre-release (where empty is true) is
    // greater, and two releases compare equal.
    return pre_release.empty() <=> o.pre_release.empty();
  }
  for (std::size_t i = 0; i < pre_release.size() && i < o.pre_release.size(); ++i) {
    const std::string& a = pre_release[i];
    const std::string& b = o.pre_release[i];
    const bool an = is_numeric(a), bn = is_numeric(b);
    if (an && bn) {
      if (auto c = *number(a) <=> *number(b); c != 0) return c;
    } else if (an != bn) {
      // Numeric identifiers rank below alphanumeric ones; two alphanumeric ones compare as bytes.
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.compare(b) <=> 0; c != 0) {
      return c;
    }
  }
  // When the shared identifiers are equal, the longer list ranks higher: 1.0.0-a < 1.0.0-a.1.
  return pre_release.size() <=> o.pre_release.size();
}

// The parsed version is dereferenced without a check, so kProgramVersion must be a valid semantic
// version.
AppContext build_context(std::string_view update_host) {
  AppContext c;
  c.identity = Identity{.product_name = "Larkmere Tapsmith",
                        .version = std::string(kProgramVersion),
                        .semantic_version = *SemanticVersion::parse(kProgramVersion),
                        .identifier = "app.larkmere.tapsmith",
                        .authors = "Larkmere",
                        .description = "Tapsmith (タップスミス) by Larkmere"};
  c.main_window = WindowDescription{.label = "main",
                                    .page = "index.html",
                                    .title = "タップスミス（ホットキー）",
                                    .width = 790,
                                    .height = 580,
                                    .min_width = 700,
                                    .min_height = 460,
                                    .transparent = true,
                                    .visible_at_start = false,
                                    .decorations = false};
  c.updater =
      UpdaterSettings{.endpoints = {std::string(update_host) + "/updates/tapsmith/latest.json"},
                      .public_key = std::string(kUpdatePublicKey),
                      .windows_install_mode = "passive"};
  c.page_origin = "tapsmith://localhost";
  return c;
}

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script = "script-src 'self'";
  // Each hash is appended verbatim after a space, so any quotes the policy needs must already be
  // in it.
  for (std::string_view hash : script_hashes)
    script.append(" ").append(hash);
  // The page talks to the program only through the webview's own channel, which is no
  // network connection: it may open none.
  return "default-src 'self'; " + script +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'none'; "
         "font-src 'self' data:";
}

}  // namespace tapsmith

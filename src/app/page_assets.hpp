// The page that the program shows in its window, embedded when the program is built
// (web/scripts/embed.mjs writes the definitions from the built page).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tapsmith {

// One file of the page: its exact request path, the media type it is served with and its
// content compressed with Brotli.
struct PageAsset {
  std::string_view path;
  std::string_view media_type;
  std::span<const unsigned char> brotli;
};

// "/index.html", the main module "/assets/index-<hash>.js", the lazily loaded chunk
// "/assets/app-<hash>.js", the style sheet "/assets/index-<hash>.css" and the mascot
// "/images/pico-kun.png", in that order.
extern const std::array<PageAsset, 5> PAGE_ASSETS;

// The content-security policy's hash sources of the page's scripts, "'sha256-<Base64>'": the
// main module, then the lazy chunk.
extern const std::array<std::string_view, 2> SCRIPT_HASHES;

}  // namespace tapsmith

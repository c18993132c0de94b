/*
 * Checks version parsing and ordering, the identity, window and updater settings returned by
 * build_context, and the content security policy text built from a list of script hashes.
 */
#include "core/page/app_context.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tapsmith {
namespace {

TEST(SemanticVersionTest, ReadsVersionsAndRefusesOtherText) {
  const auto v = SemanticVersion::parse("0.1.18");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 18u);
  // Rejected forms include too few or too many parts, a prefix letter, a leading zero, an empty or
  // malformed pre-release or build part, leading space, and "0.1.18-01", where a numeric
  // pre-release identifier has a leading zero.
  for (const char* bad : {"", "0.1", "0.1.18.0", "v0.1.18", "01.1.18", "0.1.18-", "0.1.18-a..b",
                          "0.1.18+", "0.1.x", " 0.1.18", "0.1.18-01"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SemanticVersion::parse(bad));
  }
  // Pre-release and build parts together are accepted.
  EXPECT_TRUE(SemanticVersion::parse("1.0.0-alpha.1+build.5"));
}

TEST(SemanticVersionTest, OrdersAsSemanticVersioningDoes) {
  // Each is older than the next.
  const char* order[] = {"0.1.17",      "0.1.18-alpha",  "0.1.18-alpha.1", "0.1.18-alpha.beta",
                         "0.1.18-beta", "0.1.18-beta.2", "0.1.18-beta.11", "0.1.18-rc.1",
                         "0.1.18",      "0.1.19",        "0.2.0",          "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    SCOPED_TRACE(std::string(order[i]) + " < " + order[i + 1]);
    EXPECT_LT(*SemanticVersion::parse(order[i]), *SemanticVersion::parse(order[i + 1]));
  }
  // Build metadata is left out of comparison, so versions that differ only after '+' are equal.
  EXPECT_EQ(*SemanticVersion::parse("0.1.18+a"), *SemanticVersion::parse("0.1.18+b"));
}

TEST(AppContextTest, HoldsTheProgramsIdentityWindowAndUpdater) {
  // The updater endpoint is the given base with a fixed path appended.
  const AppContext c = build_context("https://updates.example");
  EXPECT_EQ(c.identity.product_name, "Larkmere Tapsmith");
  EXPECT_EQ(c.identity.version, "0.1.18");
  EXPECT_EQ(c.identity.semantic_version, *SemanticVersion::parse("0.1.18"));
  EXPECT_EQ(c.identity.identifier, "app.larkmere.tapsmith");
  EXPECT_EQ(c.main_window.label, "main");
  EXPECT_EQ(c.main_window.title, "タップスミス（ホットキー）");
  EXPECT_EQ(c.main_window.width, 790);
  EXPECT_EQ(c.main_window.height, 580);
  EXPECT_EQ(c.main_window.min_width, 700);
  EXPECT_EQ(c.main_window.min_height, 460);
  EXPECT_FALSE(c.main_window.visible_at_start);
  EXPECT_FALSE(c.main_window.decorations);
  EXPECT_TRUE(c.main_window.transparent);
  EXPECT_EQ(c.updater.endpoints,
            std::vector<std::string>{"https://updates.example/updates/tapsmith/latest.json"});
  // Only the key's length is checked.
  EXPECT_EQ(c.updater.public_key.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

TEST(AppContextTest, PolicyListsTheScriptHashesInOrder) {
  const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  // The hashes appear in the given order inside script-src, after 'self', with the rest of the
  // policy fixed.
  EXPECT_EQ(content_security_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data:; connect-src 'none'; font-src 'self' data:");
}

}  // namespace
}  // namespace tapsmith

/*
 * Checks the update flow's two gates: reading an update offer from a JSON manifest and accepting a
 * package only when its minisign signature verifies. The manifest tests feed text to
 * parse_update_manifest for the "linux-x86_64" system, then pass offers to newer_offer against a
 * parsed current version. The signature tests use the test MinisignSigner to make key and
 * signature pairs, then check verify_minisign's exact error text for each kind of mismatch.
 */
#include "core/update/update.hpp"

#include <gtest/gtest.h>

#include <string>

#include "minisign_signer.hpp"

namespace tapsmith {
namespace {

using test::MinisignSigner;

// Views the string's characters as unsigned bytes without copying, so the span is valid only while
// the string's storage lives.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The offer comes from top-level fields or from the "platforms" entry named by the system; the
// nested manifest has no notes, so that optional stays empty.
TEST(UpdateManifestTest, ReadsTheOfferAtTheTopOrForThisSystem) {
  auto top = parse_update_manifest(
      R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","url":"https://x/p","signature":"sig"})",
      "linux-x86_64");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, (UpdateOffer{"0.2.0", "n", "2026-12-01T00:00:00Z", "https://x/p", "sig"}));

  auto nested = parse_update_manifest(
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://w","signature":"w"},
          "linux-x86_64":{"url":"https://l","signature":"l"}}})",
      "linux-x86_64");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->url, "https://l");
  EXPECT_EQ(nested->signature, "l");
  EXPECT_FALSE(nested->notes);
}

TEST(UpdateManifestTest, RefusesManifestsWithoutWhatIsNeeded) {
  // Each text lacks something required: not an object, a missing url or signature, a non-string
  // version, or no entry for this system.
  for (const char* text :
       {"", "[]", "{}", R"({"version":"0.2.0"})", R"({"version":"0.2.0","url":"https://x"})",
        R"({"version":2,"url":"https://x","signature":"s"})",
        R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_update_manifest(text, "linux-x86_64"));
  }
}

// With current 0.1.18, "0.1.18-rc.1" is a prerelease of the same version and ranks below it,
// "v0.2.0" is read despite its leading v, and "1.0.0-beta" is newer even though it is a
// prerelease.
TEST(UpdateManifestTest, OffersOnlyNewerVersions) {
  const SemanticVersion current = *SemanticVersion::parse("0.1.18");
  const struct {
    const char* version;
    bool offered;
  } cases[] = {{"0.1.17", false}, {"0.1.18", false}, {"0.1.18-rc.1", false},
               {"0.1.19", true},  {"v0.2.0", true},  {"1.0.0-beta", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto newer = newer_offer(UpdateOffer{c.version, {}, {}, "u", "s"}, current);
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->has_value(), c.offered);
  }
  // An unparsable version is an error, unlike an older version, which yields an empty offer.
  EXPECT_FALSE(newer_offer(UpdateOffer{"latest", {}, {}, "u", "s"}, current));
}

TEST(MinisignTest, AcceptsBothAlgorithmsFromTheKey) {
  MinisignSigner signer;
  const std::string package = "the installer's bytes \x01\x02";
  // The second argument picks the algorithm; false gives the legacy form, as the refusal cases
  // show.
  EXPECT_TRUE(verify_minisign(signer.public_key(), signer.sign(package, true), bytes(package)));
  EXPECT_TRUE(verify_minisign(signer.public_key(), signer.sign(package, false), bytes(package)));
}

TEST(MinisignTest, RefusesWhatWasNotSignedByTheKey) {
  MinisignSigner signer, other;
  const std::string package = "the installer's bytes";
  const std::string good = signer.sign(package);
  const struct {
    const char* what;
    std::string key, signature, data, error;
  } cases[] = {
      {"changed package", signer.public_key(), good, package + "!",
       "the package does not match its signature"},
      {"cut package", signer.public_key(), good, package.substr(0, 10),
       "the package does not match its signature"},
      {"another key", signer.public_key(), other.sign(package), package,
       "the package was signed with another key"},
      {"legacy signature of other data", signer.public_key(), signer.sign("other", false), package,
       "the package does not match its signature"},
      {"not Base64", signer.public_key(), "%%%", package, "the signature is not Base64"},
      {"not a signature", signer.public_key(), MinisignSigner::base64("hello\n"), package,
       "the signature is not a minisign signature"},
      {"bad key", MinisignSigner::base64("x\ny\n"), good, package,
       "the public key is not a minisign key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must fail with exactly its own message, so the order of verify_minisign's checks
    // is pinned down.
    const Status verified = verify_minisign(c.key, c.signature, bytes(c.data));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), c.error);
  }
}

TEST(MinisignTest, RefusesAChangedTrustedComment) {
  MinisignSigner signer;
  const std::string package = "p";
  // Swap the trusted comment line of a good signature for another one.
  const auto decoded = [](const std::string& b64) {
    // Base64 text always decodes to fewer bytes than its length, so this buffer is large enough,
    // and length receives the real size.
    std::string out(b64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                      b64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
  };
  std::string file = decoded(signer.sign(package));
  // Adding one moves start past the newline onto the "trusted comment:" text itself.
  const auto start = file.find("\ntrusted comment: ") + 1;  // not the untrusted comment
  const auto end = file.find('\n', start);
  // Only the comment changes, so the package signature still matches and the failure must come
  // from the comment's own signature.
  file.replace(start, end - start, "trusted comment: file:something-else");
  const Status verified =
      verify_minisign(signer.public_key(), MinisignSigner::base64(file), bytes(package));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the signature's trusted comment does not match");
}

TEST(MinisignTest, TheProgramsOwnKeyIsAMinisignKey) {
  // A signature from a test key fails on the key id, not on the key's form.
  MinisignSigner signer;
  const Status verified =
      verify_minisign(build_context("https://x").updater.public_key, signer.sign("p"), bytes("p"));
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the package was signed with another key");
}

}  // namespace
}  // namespace tapsmith

/*
 * Tests the code-signature report. It covers the record's JSON form, the table that turns a trust
 * verdict and certificate details into a status and label, the ranking that picks the signing
 * certificate from a store, reading certificate names from a two-call system function, and turning
 * a FILETIME expiry into a local date. A fake system then drives get_code_signature and
 * show_certificate_dialog end to end and logs each call, so the order of opening, closing and the
 * trust check can be checked. The Linux implementation runs against the real environment, with TZ
 * set for each test.
 */
#include "core/update/signature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/code_signing.hpp"

namespace tapsmith {

// Lets googletest print a CodeSignature as its JSON when an expectation fails.
inline void PrintTo(const CodeSignature& s, std::ostream* os) {
  *os << serialize_code_signature(s);
}

namespace {

namespace chr = std::chrono;
using namespace std::chrono_literals;

using std::nullopt;
using std::optional;
using std::string;

// A table row prints as its name.
template <class Case>
requires requires(const Case& c) {
  c.name;
}
// Any row type with a name member prints as that name, which keeps parameter dumps readable for
// every table below.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The labels the records are expected to carry for the unsigned outcome, the invalid outcome, and
// a valid signature with no name to show.
const string kUnsignedLabel = "未署名（開発用ビルドなど）";
const string kInvalidLabel = "署名はありますが検証に失敗しました";
const string kNoIssuerNameLabel = "署名あり（発行者名を取得できませんでした）";

// A FILETIME count for an instant: 100-nanosecond intervals since 1601-01-01 UTC, which lies
// 11644473600 seconds before the Unix epoch.
std::uint64_t filetime(chr::sys_seconds instant, std::uint64_t extra_ticks = 0) {
  // Worked example: the Unix epoch gives 11644473600 × 10,000,000 = 116444736000000000.
  // extra_ticks adds a fraction of a second, for example 9,999,999 for 0.9999999 s.
  return (static_cast<std::uint64_t>(instant.time_since_epoch().count()) + 11644473600ULL) *
             10'000'000ULL +
         extra_ticks;
}

// Builds a UTC instant from a calendar date and an optional time of day.
constexpr chr::sys_seconds at(chr::year_month_day date, chr::seconds time_of_day = 0s) {
  return chr::sys_seconds{chr::sys_days{date}} + time_of_day;
}

// The zone as a fixed offset from UTC.
class FixedOffsetCalendar final : public LocalCalendar {
 public:
  explicit FixedOffsetCalendar(chr::minutes offset) : offset_(offset) {}
  // Shifts the instant by the offset and then floors it to whole days. Flooring keeps instants
  // before 1970 on the right day, so the epoch at -5h lands on 1969-12-31.
  optional<chr::year_month_day> local_date(chr::sys_seconds instant) const override {
    return chr::year_month_day{chr::floor<chr::days>(instant + offset_)};
  }

 private:
  chr::minutes offset_;
};

// A calendar that holds no date at all.
class EmptyCalendar final : public LocalCalendar {
 public:
  // Plays a local calendar that cannot represent any instant, so callers must handle a missing
  // date.
  optional<chr::year_month_day> local_date(chr::sys_seconds) const override { return nullopt; }
};

const FixedOffsetCalendar kUtc{0min};
// At +9h, kExampleExpiry (23:30 UTC on 31 March) is 08:30 on 1 April; at -5h it is 18:30 on 31
// March.
const FixedOffsetCalendar kTokyo{9h};
const FixedOffsetCalendar kNewYorkWinter{-5h};

// 2027-03-31 23:30 UTC.
const chr::sys_seconds kExampleExpiry = at(2027y / chr::March / 31, 23h + 30min);

// --- JSON ---

struct JsonCase {
  const char* name;
  CodeSignature signature;
  string json;
};

class SignatureJsonTest : public testing::TestWithParam<JsonCase> {};

TEST_P(SignatureJsonTest, WritesKeysInOrderCompactly) {
  EXPECT_EQ(serialize_code_signature(GetParam().signature), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SignatureJsonTest,
    testing::Values(
        JsonCase{"Unsigned",
                 {SignatureStatus::Unsigned, nullopt, nullopt, nullopt, kUnsignedLabel},
                 R"({"status":"unsigned","publisher":null,"issuer":null,"expiresAt":null,)"
                 R"("label":"未署名（開発用ビルドなど）"})"},
        JsonCase{"ValidWithEscapes",
                 {SignatureStatus::Valid, "Larkmere \"K.K.\"", "Root\\CA\n\x01", "2027/04/01",
                  "署名あり（Root\\CA）"},
                 R"({"status":"valid","publisher":"Larkmere \"K.K.\"",)"
                 R"("issuer":"Root\\CA\n\u0001","expiresAt":"2027/04/01",)"
                 R"("label":"署名あり（Root\\CA）"})"},
        JsonCase{"InvalidPartlyNull",
                 {SignatureStatus::Invalid, "LARKMERE", nullopt, "2027/03/31", kInvalidLabel},
                 R"({"status":"invalid","publisher":"LARKMERE","issuer":null,)"
                 R"("expiresAt":"2027/03/31","label":"署名はありますが検証に失敗しました"})"},
        JsonCase{"Error",
                 {SignatureStatus::Error, nullopt, nullopt, nullopt,
                  "確認に失敗しました（No such file）"},
                 R"({"status":"error","publisher":null,"issuer":null,"expiresAt":null,)"
                 R"("label":"確認に失敗しました（No such file）"})"}),
    [](const auto& p) { return string(p.param.name); });

// --- The decision table ---

struct DecisionCase {
  const char* name;
  // The system's trust verdict on the file.
  bool trusted;
  CertificateSummary found;
  CodeSignature expected;
};

class SignatureDecisionTest : public testing::TestWithParam<DecisionCase> {};

// Each trusted row gives Valid, labelled with the issuer, else the publisher, else the no-name
// label. An untrusted row with neither name gives Unsigned and drops even a found date. An
// untrusted row with any name gives Invalid and keeps every field found.
TEST_P(SignatureDecisionTest, GivesStatusLabelAndFields) {
  EXPECT_EQ(decide_code_signature(GetParam().trusted, GetParam().found), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignatureDecisionTest,
    testing::Values(
        DecisionCase{"TrustedNamesTheIssuer",
                     true,
                     {"LARKMERE", "Example Code Signing CA", "2027/04/01"},
                     {SignatureStatus::Valid, "LARKMERE", "Example Code Signing CA", "2027/04/01",
                      "署名あり（Example Code Signing CA）"}},
        DecisionCase{
            "TrustedWithoutIssuerNamesThePublisher",
            true,
            {"Larkmere", nullopt, nullopt},
            {SignatureStatus::Valid, "Larkmere", nullopt, nullopt, "署名あり（Larkmere）"}},
        DecisionCase{"TrustedWithoutNamesKeepsTheDate",
                     true,
                     {nullopt, nullopt, "2030/01/02"},
                     {SignatureStatus::Valid, nullopt, nullopt, "2030/01/02", kNoIssuerNameLabel}},
        DecisionCase{"TrustedWithNothingFound",
                     true,
                     {},
                     {SignatureStatus::Valid, nullopt, nullopt, nullopt, kNoIssuerNameLabel}},
        DecisionCase{"UntrustedWithoutNamesDropsTheDate",
                     false,
                     {nullopt, nullopt, "2030/01/02"},
                     {SignatureStatus::Unsigned, nullopt, nullopt, nullopt, kUnsignedLabel}},
        DecisionCase{"UntrustedWithNothingFound",
                     false,
                     {},
                     {SignatureStatus::Unsigned, nullopt, nullopt, nullopt, kUnsignedLabel}},
        DecisionCase{"UntrustedWithPublisherOnly",
                     false,
                     {"LARKMERE", nullopt, nullopt},
                     {SignatureStatus::Invalid, "LARKMERE", nullopt, nullopt, kInvalidLabel}},
        DecisionCase{
            "UntrustedWithIssuerOnly",
            false,
            {nullopt, "Example CA", "2027/03/31"},
            {SignatureStatus::Invalid, nullopt, "Example CA", "2027/03/31", kInvalidLabel}},
        DecisionCase{
            "UntrustedWithEverything",
            false,
            {"LARKMERE", "Example CA", "2027/03/31"},
            {SignatureStatus::Invalid, "LARKMERE", "Example CA", "2027/03/31", kInvalidLabel}}),
    [](const auto& p) { return string(p.param.name); });

// --- Ranking and the choice of the signer ---

StoreCertificate cert(optional<string> subject, optional<string> issuer,
                      optional<std::uint64_t> not_after = nullopt, bool retained = true) {
  // Builds a store entry. The expiry defaults to absent and retained defaults to true, so most
  // rows name only the subject and the issuer.
  return {std::move(subject), std::move(issuer), not_after, retained};
}

struct RankCase {
  const char* name;
  StoreCertificate certificate;
  int rank;
};

class SignerRankTest : public testing::TestWithParam<RankCase> {};

// The rows set the order. A subject holding the expected name anywhere, in any ASCII letter case,
// ranks 3 whatever the issuer. No subject ranks -1 and no issuer ranks 1. A subject equal to its
// issuer apart from ASCII case ranks 0. Anything else ranks 2, including full-width or split forms
// of the name, an issuer with a trailing space, or a difference only in non-ASCII case.
TEST_P(SignerRankTest, RanksByTheFirstRowThatApplies) {
  EXPECT_EQ(signer_rank(GetParam().certificate), GetParam().rank);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignerRankTest,
    testing::Values(
        RankCase{"ExactExpectedName", cert("LARKMERE", "Example CA"), 3},
        RankCase{"ExpectedNameInsideTheSubject", cert("Larkmere Co., Ltd.", "Example CA"), 3},
        RankCase{"LowerCaseExpectedName", cert("larkmere", "Example CA"), 3},
        RankCase{"ExpectedNameSelfIssued", cert("LARKMERE", "larkmere"), 3},
        RankCase{"ExpectedNameWithoutIssuer", cert("LARKMERE", nullopt), 3},
        RankCase{"FullWidthExpectedName", cert("ＬＡＲＫＭＥＲＥ", "Example CA"), 2},
        RankCase{"ExpectedNameSplit", cert("LARK MERE", "Example CA"), 2},
        RankCase{"NoSubject", cert(nullopt, "LARKMERE"), -1},
        RankCase{"NoSubjectNoIssuer", cert(nullopt, nullopt), -1},
        RankCase{"NoIssuer", cert("Example CA", nullopt), 1},
        RankCase{"SelfIssued", cert("Example Root CA", "Example Root CA"), 0},
        RankCase{"SelfIssuedInOtherCase", cert("Example Root CA", "EXAMPLE root ca"), 0},
        RankCase{"IssuerLonger", cert("Example CA", "Example CA "), 2},
        RankCase{"NonAsciiCaseDiffers", cert("Émile CA", "émile CA"), 2},
        RankCase{"IssuedByAnother", cert("Example Signer", "Example CA"), 2}),
    [](const auto& p) { return string(p.param.name); });

struct ChoiceCase {
  const char* name;
  std::vector<StoreCertificate> store;
  // The index of the expected pick in the store, or none when no entry qualifies.
  optional<std::size_t> chosen;
};

class SignerChoiceTest : public testing::TestWithParam<ChoiceCase> {};

// Checks the index and also that the summary's publisher and issuer come from that same entry.
TEST_P(SignerChoiceTest, ChoosesTheCertificate) {
  const auto& [name, store, chosen] = GetParam();
  // The calendar affects only the date, which this test does not compare.
  const optional<SignerCertificate> signer = find_signer_certificate(store, kUtc);
  ASSERT_EQ(signer.has_value(), chosen.has_value());
  if (!signer) return;
  EXPECT_EQ(signer->index, *chosen);
  // The summary is the chosen certificate's own.
  const StoreCertificate& c = store[*chosen];
  EXPECT_EQ(signer->summary.publisher, c.subject);
  EXPECT_EQ(signer->summary.issuer, c.issuer);
}

const StoreCertificate kRoot = cert("Example Root CA", "Example Root CA");
const StoreCertificate kIntermediate = cert("Example Code Signing CA", "Example Root CA");
const StoreCertificate kSigner = cert("Larkmere", "Example Code Signing CA");
const StoreCertificate kNoSubject = cert(nullopt, "Example Root CA");
const StoreCertificate kNoIssuer = cert("Example Signer", nullopt);

// Marks an entry as one the store did not keep, which the choice passes over.
StoreCertificate not_retained(StoreCertificate c) {
  c.retained = false;
  return c;
}

// The rows expect the first retained certificate to become the candidate whatever its rank. A
// later one replaces it only with a strictly higher rank, so ties keep the earlier entry. Entries
// that are not retained are skipped, and when none is retained the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Stores, SignerChoiceTest,
    testing::Values(
        ChoiceCase{"Empty", {}, nullopt},
        ChoiceCase{"RootFirstThenSigner", {kRoot, kIntermediate, kSigner}, 2},
        ChoiceCase{"SignerFirst", {kSigner, kIntermediate, kRoot}, 0},
        ChoiceCase{"WithoutSignerTheIssuedOneWins", {kRoot, kIntermediate}, 1},
        ChoiceCase{"EqualRanksKeepTheEarlier",
                   {kRoot, kIntermediate, cert("Other CA", "Example Root CA")},
                   1},
        ChoiceCase{"TwoSignersKeepTheEarlier", {kSigner, cert("LARKMERE", "Other CA")}, 0},
        ChoiceCase{"FirstIsCandidateWhateverItsRank", {kNoSubject}, 0},
        ChoiceCase{"LowerRankDoesNotReplace", {kRoot, kNoSubject}, 0},
        ChoiceCase{"NoIssuerBeatsSelfIssued", {kRoot, kNoIssuer}, 1},
        ChoiceCase{"IssuedBeatsNoIssuer", {kNoIssuer, kIntermediate, kRoot}, 1},
        ChoiceCase{
            "SignerNotRetainedIsPassedOver", {kRoot, not_retained(kSigner), kIntermediate}, 2},
        ChoiceCase{"FirstNotRetainedLeavesTheNextAsCandidate",
                   {not_retained(kSigner), kNoSubject, kRoot},
                   2},
        ChoiceCase{"NoneRetained", {not_retained(kSigner), not_retained(kRoot)}, nullopt}),
    [](const auto& p) { return string(p.param.name); });

TEST(SignerChoiceDate, IsTheChosenCertificatesExpiryInTheLocalZone) {
  const std::vector<StoreCertificate> store = {
      cert("Example Root CA", "Example Root CA", filetime(at(2040y / 1 / 1))),
      cert("Larkmere", "Example CA", filetime(kExampleExpiry)),
      cert("Example CA", "Example Root CA", filetime(at(2035y / 6 / 30)))};
  // At +9h the signer's expiry of 23:30 UTC on 31 March becomes 1 April. The date therefore comes
  // from the chosen certificate, not from the first entry or the latest expiry.
  const optional<SignerCertificate> signer = find_signer_certificate(store, kTokyo);
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(signer->summary, (CertificateSummary{"Larkmere", "Example CA", "2027/04/01"}));
}

// --- Certificate names ---

// The system's name function: the first call (no buffer) gives `needed`; the second writes
// the name and its terminating NUL into the buffer, as far as they fit, and gives `returned`.
struct CertNameCase {
  const char* name;
  std::uint32_t needed;
  // Written into the buffer with a NUL after it, cut short at the buffer's length.
  std::u16string text;
  // The count the second call reports, which may disagree with what was written.
  std::uint32_t returned;
  optional<string> expected;
};

class CertNameTest : public testing::TestWithParam<CertNameCase> {};

TEST_P(CertNameTest, ReadsTheName) {
  const CertNameCase& c = GetParam();
  std::vector<std::size_t> buffer_sizes;
  bool zero_filled = true;
  // The fake records each buffer size, so the test can check the call order: an empty span asks
  // for the needed length in UTF-16 units, terminator included.
  const auto system = [&](std::span<char16_t> buffer) -> std::uint32_t {
    buffer_sizes.push_back(buffer.size());
    if (buffer.empty()) return c.needed;
    // Checked before anything is written, which shows that cert_name hands over a buffer that is
    // already zero-filled.
    zero_filled = zero_filled && std::ranges::all_of(buffer, [](char16_t u) { return u == 0; });
    const std::u16string written = c.text + u'\0';
    std::copy_n(written.begin(), std::min(written.size(), buffer.size()), buffer.begin());
    return c.returned;
  };
  EXPECT_EQ(cert_name(system), c.expected);
  // The length first, then, unless the name is empty, a zero-filled buffer of that length.
  ASSERT_FALSE(buffer_sizes.empty());
  EXPECT_EQ(buffer_sizes[0], 0u);
  // A needed length of 0 or 1 leaves no room for any character, so no second call is expected.
  if (c.needed < 2) {
    EXPECT_EQ(buffer_sizes.size(), 1u);
  } else {
    ASSERT_EQ(buffer_sizes.size(), 2u);
    EXPECT_EQ(buffer_sizes[1], c.needed);
    EXPECT_TRUE(zero_filled);
  }
}

// A second call that returns 1 or 0 means no name. The returned count, less its terminator,
// decides how much is kept, so 4 keeps "LAR", and a count past the buffer keeps the whole buffer
// including its NUL. Unpaired or reversed surrogates make the whole name fail, while valid pairs
// become four-byte UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertNameTest,
    testing::Values(CertNameCase{"NothingAtAll", 0, u"", 0, nullopt},
                    CertNameCase{"OnlyTheTerminator", 1, u"", 1, nullopt},
                    CertNameCase{"SecondCallGivesOnlyTheTerminator", 6, u"Lark", 1, nullopt},
                    CertNameCase{"SecondCallFails", 6, u"Lark", 0, nullopt},
                    CertNameCase{"OneLetter", 2, u"A", 2, "A"},
                    CertNameCase{"Ascii", 9, u"LARKMERE", 9, "LARKMERE"},
                    CertNameCase{"Bmp", 10, u"ラークメア株式会社", 10, "ラークメア株式会社"},
                    CertNameCase{"SurrogatePair", 12, u"\U0001F512 Larkmere", 12, "🔒 Larkmere"},
                    CertNameCase{"PairAtTheEnd", 4, u"A\U00010437", 4, "A𐐷"},
                    CertNameCase{"UnpairedHighAtTheEnd", 6, u"Lark\xD83D", 6, nullopt},
                    CertNameCase{"HighBeforeALetter", 3,
                                 u"\xD83D"
                                 u"A",
                                 3, nullopt},
                    CertNameCase{"LoneLow", 6, u"\xDE00Lark", 6, nullopt},
                    CertNameCase{"PairReversed", 3, u"\xDE00\xD83D", 3, nullopt},
                    CertNameCase{"CountBelowTheBuffer", 9, u"LARKMERE", 4, "LAR"},
                    CertNameCase{"CountBeyondTheBuffer", 4, u"abc", 40, string("abc\0", 4)}),
    [](const auto& p) { return string(p.param.name); });

// --- Expiry dates ---

struct ExpiresCase {
  const char* name;
  optional<std::uint64_t> not_after;
  // Points at one of the global calendars, which outlive every test.
  const LocalCalendar* calendar;
  optional<string> expected;
};

class ExpiresAtTest : public testing::TestWithParam<ExpiresCase> {};

TEST_P(ExpiresAtTest, GivesTheLocalDate) {
  EXPECT_EQ(expires_at(GetParam().not_after, *GetParam().calendar), GetParam().expected);
}

const EmptyCalendar kNoDates;
// Midnight UTC on the last day that chrono's year range holds, used to probe the upper edge of
// date conversion.
constexpr chr::sys_seconds kLastDay = at(chr::year::max() / chr::December / 31);

// Zero and any instant before the Unix epoch give no date. A fraction of a second is dropped, not
// rounded, and five-digit years print in full. An instant past the calendar's last day gives none,
// even where the local date would still fit, and so do the largest FILETIME and a calendar without
// the date.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpiresAtTest,
    testing::Values(
        ExpiresCase{"NoCertificateInformation", nullopt, &kUtc, nullopt},
        ExpiresCase{"FileTimeZero", 0, &kUtc, nullopt},
        ExpiresCase{"OneTickBeforeTheEpoch", filetime(at(1970y / 1 / 1)) - 1, &kUtc, nullopt},
        ExpiresCase{"TheEpoch", filetime(at(1970y / 1 / 1)), &kUtc, "1970/01/01"},
        ExpiresCase{"TheEpochWestOfUtc", filetime(at(1970y / 1 / 1)), &kNewYorkWinter,
                    "1969/12/31"},
        ExpiresCase{"ExampleInUtcPlus9", filetime(kExampleExpiry), &kTokyo, "2027/04/01"},
        ExpiresCase{"ExampleInUtcMinus5", filetime(kExampleExpiry), &kNewYorkWinter, "2027/03/31"},
        ExpiresCase{"FractionDropped", filetime(at(2027y / 3 / 31, 23h + 59min + 59s), 9'999'999),
                    &kUtc, "2027/03/31"},
        ExpiresCase{"FiveDigitYear", filetime(at(10000y / 1 / 1, 12h)), &kUtc, "10000/01/01"},
        ExpiresCase{"LastDayTheCalendarHolds", filetime(kLastDay + 23h + 59min + 59s), &kUtc,
                    "32767/12/31"},
        ExpiresCase{"BeyondTheCalendarInUtc", filetime(kLastDay + 24h), &kNewYorkWinter, nullopt},
        ExpiresCase{"LargestFileTime", std::numeric_limits<std::uint64_t>::max(), &kUtc, nullopt},
        ExpiresCase{"LocalCalendarHasNoDate", filetime(kExampleExpiry), &kNoDates, nullopt}),
    [](const auto& p) { return string(p.param.name); });

// --- The report and the dialog over a fake system ---

struct FakeSystem final : CodeSigning {
  // Each member sets one system answer. The defaults describe an existing file with no readable
  // signature, not trusted, whose dialog would open.
  Result<std::filesystem::path> file = std::filesystem::path("/opt/tapsmith/tapsmith");
  optional<std::vector<StoreCertificate>> certificates;  // none: the signature is unreadable
  string unreadable_reason = "no embedded signature (0x800920EB)";
  bool trusted = false;
  bool dialog_shows = true;

  // Every call appends here, so tests can check both which calls happened and in what order.
  std::vector<string> log;
  // What the last dialog request asked for.
  optional<std::size_t> shown_index;
  optional<NativeWindow> shown_owner;
  string shown_title;

  class Signature final : public EmbeddedSignature {
   public:
    explicit Signature(FakeSystem& system) : system_(system) {}
    // Closing is logged on destruction, so the log shows when the caller let go of the signature.
    ~Signature() override { system_.log.push_back("close"); }
    std::span<const StoreCertificate> certificates() const override {
      // Reached only after open_signature has succeeded, which requires certificates to be set.
      return *system_.certificates;
    }
    bool show_certificate(std::size_t index, NativeWindow owner, std::string_view title) override {
      system_.log.push_back("show");
      system_.shown_index = index;
      system_.shown_owner = owner;
      system_.shown_title = title;
      // Whether the dialog opened, as the system reports it.
      return system_.dialog_shows;
    }

   private:
    FakeSystem& system_;
  };

  Result<std::filesystem::path> own_file() override {
    log.push_back("own_file");
    return file;
  }
  Result<std::unique_ptr<EmbeddedSignature>> open_signature(
      const std::filesystem::path& path) override {
    log.push_back("open " + path.string());
    // Without certificates the open fails with the configured reason, which is how a file with no
    // readable signature is played.
    if (!certificates) return fail(unreadable_reason);
    return std::unique_ptr<EmbeddedSignature>(std::make_unique<Signature>(*this));
  }
  bool is_trusted(const std::filesystem::path& path) override {
    log.push_back("trust " + path.string());
    return trusted;
  }
  // Dates are converted in a fixed +9h zone, so kExampleExpiry reads as 1 April.
  optional<chr::year_month_day> local_date(chr::sys_seconds instant) const override {
    return kTokyo.local_date(instant);
  }
};

// The chain is listed root first with the signer in the middle, so a pick by position would go
// wrong. The signer expires at kExampleExpiry.
const std::vector<StoreCertificate> kChain = {
    cert("Example Root CA", "Example Root CA", filetime(at(2040y / 1 / 1))),
    cert("LARKMERE", "Example Code Signing CA", filetime(kExampleExpiry)),
    cert("Example Code Signing CA", "Example Root CA", filetime(at(2035y / 6 / 30)))};

TEST(CodeSignatureReport, PathFailureBecomesAnErrorRecord) {
  FakeSystem system;
  system.file = fail("No such file or directory");
  // When the program's own path cannot be found, the record is an error carrying the failure text,
  // and nothing more is asked of the system.
  EXPECT_EQ(get_code_signature(system),
            (CodeSignature{SignatureStatus::Error, nullopt, nullopt, nullopt,
                           "確認に失敗しました（No such file or directory）"}));
  EXPECT_EQ(system.log, std::vector<string>{"own_file"});
}

TEST(CodeSignatureReport, ClosesTheSignatureBeforeTheTrustCheck) {
  FakeSystem system;
  system.certificates = kChain;
  system.trusted = true;
  (void)get_code_signature(system);
  // The signature must already be closed when the trust check is made.
  EXPECT_EQ(system.log, (std::vector<string>{"own_file", "open /opt/tapsmith/tapsmith", "close",
                                             "trust /opt/tapsmith/tapsmith"}));
}

struct ReportCase {
  const char* name;
  optional<std::vector<StoreCertificate>> certificates;
  bool trusted;
  CodeSignature expected;
};

class CodeSignatureReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(CodeSignatureReportTest, ReportsTheSignerAndTheVerdict) {
  FakeSystem system;
  system.certificates = GetParam().certificates;
  system.trusted = GetParam().trusted;
  EXPECT_EQ(get_code_signature(system), GetParam().expected);
}

// An unreadable signature is treated like an empty store, and the verdict alone decides between
// Valid and Unsigned. Without the expected name, the highest-ranked certificate (here the
// intermediate) is reported with its own issuer and its own expiry.
INSTANTIATE_TEST_SUITE_P(
    Files, CodeSignatureReportTest,
    testing::Values(
        ReportCase{"NoEmbeddedSignature",
                   nullopt,
                   false,
                   {SignatureStatus::Unsigned, nullopt, nullopt, nullopt, kUnsignedLabel}},
        ReportCase{"NoEmbeddedSignatureButTrusted",
                   nullopt,
                   true,
                   {SignatureStatus::Valid, nullopt, nullopt, nullopt, kNoIssuerNameLabel}},
        ReportCase{"EmptyStore",
                   std::vector<StoreCertificate>{},
                   false,
                   {SignatureStatus::Unsigned, nullopt, nullopt, nullopt, kUnsignedLabel}},
        ReportCase{"ValidChain",
                   kChain,
                   true,
                   {SignatureStatus::Valid, "LARKMERE", "Example Code Signing CA", "2027/04/01",
                    "署名あり（Example Code Signing CA）"}},
        ReportCase{"ChangedAfterSigning",
                   kChain,
                   false,
                   {SignatureStatus::Invalid, "LARKMERE", "Example Code Signing CA", "2027/04/01",
                    kInvalidLabel}},
        ReportCase{"TrustedWithoutTheExpectedName",
                   std::vector<StoreCertificate>{kChain[0], kChain[2],
                                                 cert("Someone Else", "Example Code Signing CA")},
                   true,
                   {SignatureStatus::Valid, "Example Code Signing CA", "Example Root CA",
                    "2035/06/30", "署名あり（Example Root CA）"}}),
    [](const auto& p) { return string(p.param.name); });

struct DialogCase {
  const char* name;
  Result<std::filesystem::path> file;
  optional<std::vector<StoreCertificate>> certificates;
  bool dialog_shows;
  optional<string> message;  // none: shown and closed
};

class SignatureCertificateDialogTest : public testing::TestWithParam<DialogCase> {};

TEST_P(SignatureCertificateDialogTest, ShowsTheReportedCertificateOrSaysWhyNot) {
  FakeSystem system;
  system.file = GetParam().file;
  system.certificates = GetParam().certificates;
  system.dialog_shows = GetParam().dialog_shows;
  // The owner handle is an arbitrary value that must be passed through to show_certificate.
  const Status status = show_certificate_dialog(system, 0x5A17);
  if (GetParam().message) {
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), *GetParam().message);
  } else {
    EXPECT_TRUE(status.has_value());
  }
  // The trust verdict plays no part; everything opened is closed again.
  for (const string& entry : system.log)
    EXPECT_NE(entry.rfind("trust", 0), 0u) << entry;
  const auto opened = std::count_if(system.log.begin(), system.log.end(),
                                    [](const string& e) { return e.starts_with("open"); });
  // Each opened signature must be closed. When the path or the signature is missing nothing was
  // opened, so no close is expected.
  EXPECT_EQ(std::count(system.log.begin(), system.log.end(), "close"),
            GetParam().certificates && GetParam().file ? opened : 0);
}

// The rows expect the path error as it stands and the unreadable reason after a fixed prefix. An
// empty store and a store with nothing retained give the same message, and a dialog that does not
// open gives a separate one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureCertificateDialogTest,
    testing::Values(
        DialogCase{"PathUnknown", fail("No such file or directory"), kChain, true,
                   "No such file or directory"},
        DialogCase{"SignatureUnreadable", std::filesystem::path("/opt/tapsmith/tapsmith"), nullopt,
                   true, "署名証明書を読み込めませんでした: no embedded signature (0x800920EB)"},
        DialogCase{"NoCertificate", std::filesystem::path("/opt/tapsmith/tapsmith"),
                   std::vector<StoreCertificate>{}, true, "署名証明書が見つかりませんでした"},
        DialogCase{"NoRetainedCertificate", std::filesystem::path("/opt/tapsmith/tapsmith"),
                   std::vector<StoreCertificate>{not_retained(kSigner)}, true,
                   "署名証明書が見つかりませんでした"},
        DialogCase{"DialogRefused", std::filesystem::path("/opt/tapsmith/tapsmith"), kChain, false,
                   "Windows の証明書情報を開けませんでした"},
        DialogCase{"ShownAndClosed", std::filesystem::path("/opt/tapsmith/tapsmith"), kChain, true,
                   nullopt}),
    [](const auto& p) { return string(p.param.name); });

TEST(SignatureCertificateDialog, ShowsTheSignersCertificateOwnedByTheWindow) {
  FakeSystem system;
  system.certificates = kChain;
  ASSERT_TRUE(show_certificate_dialog(system, 0x5A17).has_value());
  // Index 1 is the expected-name certificate in kChain, the same one the report names.
  EXPECT_EQ(system.shown_index, 1u);
  EXPECT_EQ(system.shown_owner, NativeWindow{0x5A17});
  EXPECT_EQ(system.shown_title, "タップスミス（ホットキー）の署名証明書");
  // The certificate is released (the signature closed) only after the dialog has closed.
  EXPECT_EQ(system.log.back(), "close");
}

// --- Linux ---

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  // Saves TZ if it is set, then applies the new zone. tzset makes the C library reread TZ for
  // local-time conversion.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;
  // Restores the old TZ or removes it, then calls tzset again so later tests use the machine's own
  // zone.
  ~ZoneGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was unset before, so the destructor unsets it rather than setting it to an empty
  // string.
  optional<string> old_;
};

struct LinuxZoneCase {
  const char* name;
  const char* zone;  // POSIX TZ text: the offset is west of UTC, "<+09>-9" is UTC+9
  std::uint64_t not_after;
  optional<string> expected;
};

class LinuxCodeSigningZoneTest : public testing::TestWithParam<LinuxZoneCase> {};

TEST_P(LinuxCodeSigningZoneTest, ConvertsInTheMachinesZone) {
  const ZoneGuard zone(GetParam().zone);
  // LinuxCodeSigning serves as the LocalCalendar here and converts through the process time zone.
  EXPECT_EQ(expires_at(GetParam().not_after, LinuxCodeSigning{}), GetParam().expected);
}

// The last row is 23:00 UTC on the calendar's last day, which is already the next year at UTC+9.
// That local date lies beyond the calendar, so no date is given.
INSTANTIATE_TEST_SUITE_P(
    Zones, LinuxCodeSigningZoneTest,
    testing::Values(LinuxZoneCase{"UtcPlus9", "<+09>-9", filetime(kExampleExpiry), "2027/04/01"},
                    LinuxZoneCase{"UtcMinus5", "<-05>5", filetime(kExampleExpiry), "2027/03/31"},
                    LinuxZoneCase{"Utc", "UTC0", filetime(at(1970y / 1 / 1)), "1970/01/01"},
                    LinuxZoneCase{"LocalYearBeyondTheCalendar", "<+09>-9", filetime(kLastDay + 23h),
                                  nullopt}),
    [](const auto& p) { return string(p.param.name); });

TEST(LinuxCodeSigning, ReportsTheRunningProgramAsUnsigned) {
  LinuxCodeSigning system;
  const Result<std::filesystem::path> file = system.own_file();
  ASSERT_TRUE(file.has_value()) << file.error();
  // The test binary is the running program, so its file name must match.
  EXPECT_EQ(file->filename(), "core_tests");
  // A file with no embedded signature and no trust gives the unsigned record on this platform.
  EXPECT_EQ(serialize_code_signature(get_code_signature(system)),
            R"({"status":"unsigned","publisher":null,"issuer":null,"expiresAt":null,)"
            R"("label":"未署名（開発用ビルドなど）"})");
}

TEST(LinuxCodeSigning, CertificateDialogSaysTheSignatureCannotBeRead) {
  LinuxCodeSigning system;
  const Status status = show_certificate_dialog(system, 0);
  ASSERT_FALSE(status.has_value());
  const string prefix = "署名証明書を読み込めませんでした: ";
  EXPECT_TRUE(status.error().starts_with(prefix)) << status.error();
  // The reason after the prefix comes from the platform and is not fixed, so it is only required
  // to be non-empty.
  EXPECT_GT(status.error().size(), prefix.size()) << status.error();
}

}  // namespace
}  // namespace tapsmith

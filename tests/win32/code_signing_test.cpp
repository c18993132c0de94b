#include "platform/win32/code_signing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/update/signature.hpp"
#include "support.hpp"

namespace tapsmith {

inline void PrintTo(const StoreCertificate& c, std::ostream* os) {
  *os << "{" << c.subject.value_or("(none)") << " | " << c.issuer.value_or("(none)") << " | "
      << (c.not_after ? std::to_string(*c.not_after) : "(none)") << " | "
      << (c.retained ? "retained" : "not retained") << "}";
}

namespace win32 {
namespace {

namespace chr = std::chrono;
using namespace std::chrono_literals;

const std::string kRootName = "Tapsmith テストルート CA";
const std::string kSignerName = "Larkmere Code Signing";
// An instant as a FILETIME count: 100-nanosecond intervals since 1601-01-01 UTC, which lies
// 11644473600 seconds before the Unix epoch.
constexpr std::uint64_t filetime(chr::sys_seconds instant) {
  return static_cast<std::uint64_t>(instant.time_since_epoch().count() + 11644473600) * 10'000'000;
}
// The end of the signer certificate that make-signed-copies makes.
constexpr std::uint64_t kSignerNotAfter = filetime(chr::sys_days{2037y / 3 / 31} + 12h);
const std::string kDialogTitle = "タップスミス（ホットキー）の署名証明書";

// The system side for another file than the running program, as if that file were running.
class FileCodeSigning final : public Win32CodeSigning {
 public:
  explicit FileCodeSigning(std::filesystem::path file) : file_(std::move(file)) {}
  Result<std::filesystem::path> own_file() override { return file_; }

 private:
  std::filesystem::path file_;
};

TEST(Win32CodeSigning, OwnFileIsTheRunningProgram) {
  const Result<std::filesystem::path> file = Win32CodeSigning{}.own_file();
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(*file, test::test_folder() / L"win32_tests.exe");
}

TEST(Win32CodeSigning, TheUnsignedRunningProgramReportsUnsigned) {
  Win32CodeSigning system;
  EXPECT_EQ(serialize_code_signature(get_code_signature(system)),
            R"({"status":"unsigned","publisher":null,"issuer":null,"expiresAt":null,)"
            R"("label":"未署名（開発用ビルドなど）"})");
}

TEST(Win32CodeSigning, AFileWithoutSignatureCannotBeOpenedAndTheDialogSaysSo) {
  Win32CodeSigning system;
  const Result<std::unique_ptr<EmbeddedSignature>> signature =
      system.open_signature(system.own_file().value());
  ASSERT_FALSE(signature.has_value());
  // CRYPT_E_NO_MATCH: the file holds no object of the kind asked for.
  EXPECT_NE(signature.error().find("(0x80092009)"), std::string::npos) << signature.error();

  const Status dialog = show_certificate_dialog(system, 0);
  ASSERT_FALSE(dialog.has_value());
  EXPECT_EQ(dialog.error(), "署名証明書を読み込めませんでした: " + signature.error());
}

// Copies of win32_test_helper.exe that scripts/test-windows signs before the tests run
// (tests/win32/make-signed-copies): the chain is a root CA and the signer's certificate.
class Win32SignedCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    signed_ = test::fixture(L"TAPSMITH_SIGNED_EXE");
    tampered_ = test::fixture(L"TAPSMITH_TAMPERED_EXE");
    ASSERT_TRUE(signed_ && tampered_);
  }

  std::optional<std::filesystem::path> signed_, tampered_;
};

TEST_F(Win32SignedCopyTest, ReadsEveryCertificateInTheStoresOrder) {
  FileCodeSigning system(*signed_);
  const Result<std::unique_ptr<EmbeddedSignature>> signature = system.open_signature(*signed_);
  ASSERT_TRUE(signature.has_value()) << signature.error();
  const std::span<const StoreCertificate> certificates = (*signature)->certificates();
  ASSERT_EQ(certificates.size(), 2u);

  // The root comes first in this store, so choosing the signer takes the ranking.
  const StoreCertificate& root = certificates[0];
  EXPECT_EQ(root.subject, kRootName);
  EXPECT_EQ(root.issuer, kRootName);
  ASSERT_TRUE(root.not_after.has_value());
  EXPECT_GT(*root.not_after, kSignerNotAfter);
  EXPECT_TRUE(root.retained);

  EXPECT_EQ(certificates[1], (StoreCertificate{.subject = kSignerName,
                                               .issuer = kRootName,
                                               .not_after = kSignerNotAfter,
                                               .retained = true}));
}

TEST_F(Win32SignedCopyTest, TheSignerIsReportedOverTheRoot) {
  FileCodeSigning system(*signed_);
  const Result<std::unique_ptr<EmbeddedSignature>> signature = system.open_signature(*signed_);
  ASSERT_TRUE(signature.has_value()) << signature.error();
  const std::optional<SignerCertificate> signer =
      find_signer_certificate((*signature)->certificates(), system);
  ASSERT_TRUE(signer.has_value());
  EXPECT_EQ(signer->index, 1u);
  EXPECT_EQ(signer->summary,
            (CertificateSummary{
                .publisher = kSignerName, .issuer = kRootName, .expiresAt = "2037/03/31"}));
}

TEST_F(Win32SignedCopyTest, TheVerdictOnTheSignedCopy) {
  FileCodeSigning system(*signed_);
  // Windows does not trust a root it has never seen: CERT_E_UNTRUSTEDROOT, so "invalid". Wine's
  // WinVerifyTrust checks the file's digest and the signature but not whether the root is
  // trusted, and gives 0.
  const bool trusted = test::running_on_wine();
  EXPECT_EQ(system.is_trusted(*signed_), trusted);
  const std::string names = R"("publisher":"Larkmere Code Signing","issuer":")" + kRootName +
                            R"(","expiresAt":"2037/03/31",)";
  EXPECT_EQ(
      serialize_code_signature(get_code_signature(system)),
      trusted
          ? R"({"status":"valid",)" + names + R"("label":"署名あり（)" + kRootName + R"(）"})"
          : R"({"status":"invalid",)" + names + R"("label":"署名はありますが検証に失敗しました"})");
}

TEST_F(Win32SignedCopyTest, ACopyChangedAfterSigningIsInvalidWithItsNames) {
  FileCodeSigning system(*tampered_);
  EXPECT_FALSE(system.is_trusted(*tampered_));
  EXPECT_EQ(serialize_code_signature(get_code_signature(system)),
            R"({"status":"invalid","publisher":"Larkmere Code Signing","issuer":")" + kRootName +
                R"(","expiresAt":"2037/03/31","label":"署名はありますが検証に失敗しました"})");
}

// What the certificate dialog showed, read while it is open, and closed with its OK button.
struct DialogSeen {
  bool found = false;
  HWND owner = nullptr;
  std::vector<std::string> texts;
};

// Whether a control of the dialog shows the text.
bool shows(const DialogSeen& seen, const std::string& part) {
  return std::any_of(seen.texts.begin(), seen.texts.end(), [&part](const std::string& text) {
    return text.find(part) != std::string::npos;
  });
}

BOOL CALLBACK collect_text(HWND child, LPARAM texts) {
  wchar_t text[1024];
  const int length = GetWindowTextW(child, text, 1024);
  reinterpret_cast<std::vector<std::string>*>(texts)->push_back(
      narrow(std::wstring_view(text, static_cast<std::size_t>(length))));
  return TRUE;
}

TEST_F(Win32SignedCopyTest, TheCertificateDialogShowsTheSignersCertificate) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"Tapsmith test owner", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                               100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  DialogSeen seen;
  std::thread closer([&seen] {
    const std::wstring title(L"タップスミス（ホットキー）の署名証明書");
    const auto deadline = chr::steady_clock::now() + test::kWaitTimeout;
    while (chr::steady_clock::now() < deadline) {
      if (HWND dialog = FindWindowW(nullptr, title.c_str())) {
        seen.found = true;
        seen.owner = GetWindow(dialog, GW_OWNER);
        // The page fills in its fields once it is shown.
        for (;;) {
          seen.texts.clear();
          EnumChildWindows(dialog, collect_text, reinterpret_cast<LPARAM>(&seen.texts));
          if (shows(seen, kSignerName) || chr::steady_clock::now() >= deadline) break;
          std::this_thread::sleep_for(20ms);
        }
        SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  FileCodeSigning system(*signed_);
  const Status status = show_certificate_dialog(system, reinterpret_cast<NativeWindow>(owner));
  closer.join();
  DestroyWindow(owner);

  ASSERT_TRUE(seen.found) << "no window titled " << kDialogTitle;
  EXPECT_TRUE(status.has_value()) << status.error();
  // Wine's certificate dialog belongs to no window, whatever parent it is given; on Windows the
  // calling window owns it.
  if (!test::running_on_wine()) {
    EXPECT_EQ(seen.owner, owner);
  }
  EXPECT_TRUE(shows(seen, kSignerName));
  EXPECT_TRUE(shows(seen, kRootName));
}

// The local date of an instant. The system's zone cannot be changed from inside a program, so
// scripts/test-windows runs this test once for each zone of the table, with TZ naming it (Wine
// takes its zone from TZ).
struct ZoneCase {
  const char* zone;
  const char* expected;
};

constexpr ZoneCase kZones[] = {
    {"Asia/Tokyo", "2027/04/01"}, {"America/New_York", "2027/03/31"}, {"UTC", "2027/03/31"}};

std::optional<std::string> local_text(chr::sys_seconds instant) {
  const std::optional<chr::year_month_day> date = Win32CodeSigning{}.local_date(instant);
  if (!date) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(date->year()),
                static_cast<unsigned>(date->month()), static_cast<unsigned>(date->day()));
  return std::string(text);
}

TEST(Win32LocalDate, IsTheDateInTheMachinesZone) {
  const std::optional<std::wstring> zone = test::environment(L"TZ");
  ASSERT_TRUE(zone.has_value()) << "set TZ to a zone of the table (scripts/test-windows does)";
  const auto it = std::find_if(std::begin(kZones), std::end(kZones),
                               [&](const ZoneCase& c) { return narrow(*zone) == c.zone; });
  ASSERT_NE(it, std::end(kZones)) << "no expected date for TZ=" << narrow(*zone);
  // 2027-03-31 23:30 UTC.
  EXPECT_EQ(local_text(chr::sys_days{2027y / 3 / 31} + 23h + 30min), it->expected);
  // A date in the zone's summer (New York is UTC-4 then): still the same side of midnight.
  EXPECT_EQ(local_text(chr::sys_days{2027y / 7 / 1} + 12h), "2027/07/01");
}

TEST(Win32LocalDate, NoneOutsideTheSystemsCalendar) {
  // FILETIME starts in 1601 and ends in the year 30828.
  EXPECT_EQ(local_text(chr::sys_days{1600y / 6 / 1}), std::nullopt);
  EXPECT_EQ(local_text(chr::sys_days{chr::year{30900} / 1 / 1}), std::nullopt);
  EXPECT_EQ(local_text(chr::sys_days{1970y / 1 / 2} + 12h), "1970/01/02");
  EXPECT_EQ(local_text(chr::sys_days{chr::year{9999} / 6 / 15} + 12h), "9999/06/15");
}

}  // namespace
}  // namespace win32
}  // namespace tapsmith

#include "platform/win32/autostart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace tapsmith::win32 {
namespace {

using test::read_registry;
using test::RegistryValueGuard;

const std::wstring kRun(kRunKey);
const std::wstring kApproved(kStartupApprovedKey);
const std::filesystem::path kExecutable = L"C:\\Program Files\\Larkmere Tapsmith\\tapsmith.exe";

std::vector<BYTE> utf16_bytes(std::wstring_view text) {
  const auto* first = reinterpret_cast<const BYTE*>(text.data());
  std::vector<BYTE> bytes(first, first + text.size() * sizeof(wchar_t));
  bytes.insert(bytes.end(), {0, 0});  // the terminating NUL
  return bytes;
}

const std::vector<BYTE> kSwitchedOn{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// What the system's start-up settings write when the user switches an entry off: 3 and the
// time (a FILETIME) in the last 8 bytes.
const std::vector<BYTE> kSwitchedOff{3, 0, 0, 0, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0xDA, 0x01};

// Each test starts without the entry and leaves the registry as it found it.
class Win32AutostartTest : public testing::Test {
 protected:
  void SetUp() override {
    test::delete_registry(kRun, L"Tapsmith");
    test::delete_registry(kApproved, L"Tapsmith");
  }

  RegistryValueGuard run_guard_{kRun, L"Tapsmith"};
  RegistryValueGuard approved_guard_{kApproved, L"Tapsmith"};
  Win32Autostart autostart_{"Tapsmith", kExecutable, {"--autostart"}};
};

TEST_F(Win32AutostartTest, WithoutTheRunValueItIsNotEnabled) {
  EXPECT_EQ(autostart_.is_enabled().value(), false);
  // A switch in the start-up settings alone is no entry.
  test::write_registry(kApproved, L"Tapsmith", REG_BINARY, kSwitchedOn);
  EXPECT_EQ(autostart_.is_enabled().value(), false);
}

TEST_F(Win32AutostartTest, EnableWritesTheQuotedCommandLineAndSwitchesTheEntryOn) {
  ASSERT_TRUE(autostart_.enable().has_value());

  const auto run = read_registry(kRun, L"Tapsmith");
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->first, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(run->second,
            utf16_bytes(L"\"C:\\Program Files\\Larkmere Tapsmith\\tapsmith.exe\" --autostart"));

  const auto approved = read_registry(kApproved, L"Tapsmith");
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->first, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(approved->second, kSwitchedOn);

  EXPECT_EQ(autostart_.is_enabled().value(), true);
}

TEST_F(Win32AutostartTest, EnablingAgainSwitchesOnAnEntryTheUserSwitchedOff) {
  ASSERT_TRUE(autostart_.enable().has_value());
  test::write_registry(kApproved, L"Tapsmith", REG_BINARY, kSwitchedOff);
  EXPECT_EQ(autostart_.is_enabled().value(), false);

  ASSERT_TRUE(autostart_.enable().has_value());
  EXPECT_EQ(read_registry(kApproved, L"Tapsmith")->second, kSwitchedOn);
  EXPECT_EQ(autostart_.is_enabled().value(), true);
}

// For its lifetime, this process's HKEY_CURRENT_USER is an empty key of the test's own, removed
// afterwards: a test can see what the program does for a fresh user without deleting anything
// of the real user's.
class FreshCurrentUser {
 public:
  FreshCurrentUser() {
    path_ =
        L"SOFTWARE\\Larkmere Tapsmith Tests\\fresh user " + std::to_wstring(GetCurrentProcessId());
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
  }
  FreshCurrentUser(const FreshCurrentUser&) = delete;
  FreshCurrentUser& operator=(const FreshCurrentUser&) = delete;
  ~FreshCurrentUser() {
    if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ == nullptr) return;
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
    // The parent goes too when no other run uses it (it fails while it has subkeys).
    RegDeleteKeyW(HKEY_CURRENT_USER, L"SOFTWARE\\Larkmere Tapsmith Tests");
  }
  bool active() const { return overridden_; }

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
  bool overridden_ = false;
};

TEST_F(Win32AutostartTest, EnableMakesTheKeysWhenTheyAreMissing) {
  // A fresh user: neither the Run key nor the start-up settings' key exists yet.
  const FreshCurrentUser fresh;
  ASSERT_TRUE(fresh.active());
  ASSERT_FALSE(read_registry(kRun, L"Tapsmith").has_value());
  HKEY approved = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kApproved.c_str(), 0, KEY_READ, &approved),
            ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(autostart_.enable().has_value());
  EXPECT_EQ(read_registry(kRun, L"Tapsmith")->second, utf16_bytes(autostart_.command_line()));
  EXPECT_EQ(read_registry(kApproved, L"Tapsmith")->second, kSwitchedOn);
  EXPECT_EQ(autostart_.is_enabled().value(), true);
}

struct ApprovalCase {
  const char* name;
  std::optional<std::vector<BYTE>> value;  // none: no value in the start-up settings
  bool enabled;
};

class Win32AutostartApprovalTest : public Win32AutostartTest,
                                   public testing::WithParamInterface<ApprovalCase> {};

TEST_P(Win32AutostartApprovalTest, OnlyTheLastEightBytesTellSwitchedOff) {
  test::write_registry(kRun, L"Tapsmith", REG_SZ, utf16_bytes(autostart_.command_line()));
  if (GetParam().value) test::write_registry(kApproved, L"Tapsmith", REG_BINARY, *GetParam().value);
  const Result<bool> enabled = autostart_.is_enabled();
  ASSERT_TRUE(enabled.has_value()) << enabled.error();
  EXPECT_EQ(*enabled, GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Win32AutostartApprovalTest,
    testing::Values(ApprovalCase{"NoValue", std::nullopt, true},
                    ApprovalCase{"SwitchedOn", kSwitchedOn, true},
                    ApprovalCase{"SwitchedOffByTheUser", kSwitchedOff, false},
                    // The first four bytes do not count, the fifth does.
                    ApprovalCase{"OnlyTheFourthByteSet",
                                 std::vector<BYTE>{3, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}, true},
                    ApprovalCase{"TheFifthByteSet",
                                 std::vector<BYTE>{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false},
                    ApprovalCase{"TheLastByteSet",
                                 std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
                    ApprovalCase{"ShortValueAllZero", std::vector<BYTE>{0, 0, 0, 0}, true},
                    ApprovalCase{"ShortValueWithAByteSet", std::vector<BYTE>{0, 0, 0, 6}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The command line reads back, through the system's own parser, as the program and exactly its
// arguments.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::wstring> parsed;
};

class Win32AutostartCommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(Win32AutostartCommandLineTest, ParsesBackAsTheProgramAndItsArguments) {
  const Win32Autostart autostart("Tapsmith", kExecutable, GetParam().arguments);
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(autostart.command_line().c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::wstring> parsed(argv, argv + count);
  LocalFree(argv);
  std::vector<std::wstring> expected{kExecutable.wstring()};
  expected.insert(expected.end(), GetParam().parsed.begin(), GetParam().parsed.end());
  EXPECT_EQ(parsed, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, Win32AutostartCommandLineTest,
    testing::Values(CommandLineCase{"Autostart", {"--autostart"}, {L"--autostart"}},
                    CommandLineCase{"None", {}, {}},
                    CommandLineCase{"WithSpace", {"a b", "c"}, {L"a b", L"c"}},
                    CommandLineCase{"Empty", {""}, {L""}},
                    CommandLineCase{"Quotes", {"say \"hi\""}, {L"say \"hi\""}},
                    CommandLineCase{"BackslashesBeforeAQuote",
                                    {"C:\\dir\\", "a\\\"b"},
                                    {L"C:\\dir\\", L"a\\\"b"}},
                    CommandLineCase{"NonAscii", {"タップ スミス"}, {L"タップ スミス"}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tapsmith::win32

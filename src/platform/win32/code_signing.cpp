#include "platform/win32/code_signing.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <prsht.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// After prsht.h and wincrypt.h.
#include <cryptuiapi.h>

#include <string>
#include <vector>

#include "core/update/signature.hpp"
#include "platform/win32/system_text.hpp"

namespace tapsmith::win32 {

namespace {

namespace chr = std::chrono;

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
constexpr std::int64_t kFiletimeUnixEpochSeconds = 11644473600;
constexpr std::int64_t kFiletimeTicksPerSecond = 10'000'000;

// The trust data as Windows 8 and later read it, one pointer longer than the WINTRUST_DATA
// of mingw's headers: the signature settings, which stay null. cbStruct tells the system
// which form it is given.
struct TrustData {
  WINTRUST_DATA data;
  void* signature_settings;
};
static_assert(sizeof(WINTRUST_FILE_INFO) == 32);
static_assert(sizeof(TrustData) == 88);

std::optional<std::string> name_of(PCCERT_CONTEXT certificate, DWORD flags) {
  return cert_name([certificate, flags](std::span<char16_t> buffer) -> std::uint32_t {
    return CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr,
                              buffer.empty() ? nullptr : reinterpret_cast<wchar_t*>(buffer.data()),
                              static_cast<DWORD>(buffer.size()));
  });
}

class Win32EmbeddedSignature final : public EmbeddedSignature {
 public:
  Win32EmbeddedSignature(HCERTSTORE store, HCRYPTMSG message, DWORD encoding)
      : store_(store), message_(message) {
    PCCERT_CONTEXT previous = nullptr;
    while (PCCERT_CONTEXT current =
               CertFindCertificateInStore(store_, encoding, 0, CERT_FIND_ANY, nullptr, previous)) {
      StoreCertificate entry;
      entry.subject = name_of(current, 0);
      entry.issuer = name_of(current, CERT_NAME_ISSUER_FLAG);
      if (current->pCertInfo != nullptr) {
        const FILETIME& end = current->pCertInfo->NotAfter;
        entry.not_after = (std::uint64_t{end.dwHighDateTime} << 32) | end.dwLowDateTime;
      }
      PCCERT_CONTEXT kept = CertDuplicateCertificateContext(current);
      entry.retained = kept != nullptr;
      certificates_.push_back(std::move(entry));
      kept_.push_back(kept);
      // The next call releases `current`.
      previous = current;
    }
  }

  ~Win32EmbeddedSignature() override {
    for (PCCERT_CONTEXT certificate : kept_) {
      if (certificate != nullptr) CertFreeCertificateContext(certificate);
    }
    CryptMsgClose(message_);
    CertCloseStore(store_, 0);
  }

  std::span<const StoreCertificate> certificates() const override { return certificates_; }

  bool show_certificate(std::size_t index, NativeWindow owner, std::string_view title) override {
    if (index >= kept_.size() || kept_[index] == nullptr) return false;
    const std::wstring caption = wide(title);
    return CryptUIDlgViewContext(CERT_STORE_CERTIFICATE_CONTEXT, kept_[index],
                                 reinterpret_cast<HWND>(owner), caption.c_str(), 0,
                                 nullptr) != FALSE;
  }

 private:
  HCERTSTORE store_;
  HCRYPTMSG message_;
  std::vector<StoreCertificate> certificates_;
  std::vector<PCCERT_CONTEXT> kept_;
};

}  // namespace

Result<std::filesystem::path> Win32CodeSigning::own_file() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(last_error_text());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::unique_ptr<EmbeddedSignature>> Win32CodeSigning::open_signature(
    const std::filesystem::path& file) {
  DWORD encoding = 0, content = 0, format = 0;
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, &encoding, &content, &format, &store, &message, nullptr)) {
    return fail(last_error_text());
  }
  return std::unique_ptr<EmbeddedSignature>(
      std::make_unique<Win32EmbeddedSignature>(store, message, encoding));
}

bool Win32CodeSigning::is_trusted(const std::filesystem::path& file) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = file.c_str();
  file_info.hFile = nullptr;
  file_info.pgKnownSubject = nullptr;

  TrustData trust{};
  WINTRUST_DATA& data = trust.data;
  data.cbStruct = sizeof trust;
  data.pPolicyCallbackData = nullptr;
  data.pSIPClientData = nullptr;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.hWVTStateData = nullptr;
  data.pwszURLReference = nullptr;
  data.dwProvFlags = 0;
  data.dwUIContext = 0;
  trust.signature_settings = nullptr;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG verdict = WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return verdict == 0;
}

std::optional<chr::year_month_day> Win32CodeSigning::local_date(chr::sys_seconds instant) const {
  const std::int64_t seconds = instant.time_since_epoch().count();
  // FILETIME holds instants from 1601 up to 2^63 ticks (the year 30828).
  if (seconds < -kFiletimeUnixEpochSeconds ||
      seconds > (INT64_MAX / kFiletimeTicksPerSecond) - kFiletimeUnixEpochSeconds) {
    return std::nullopt;
  }
  const auto ticks =
      static_cast<std::uint64_t>((seconds + kFiletimeUnixEpochSeconds) * kFiletimeTicksPerSecond);
  const FILETIME utc_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&utc_time, &utc)) return std::nullopt;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  return chr::year_month_day{chr::year{local.wYear}, chr::month{local.wMonth},
                             chr::day{local.wDay}};
}

}  // namespace tapsmith::win32

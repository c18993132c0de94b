// The code-signature report's system side on Windows: the Authenticode signature embedded in
// the program's file, read with Crypt32, judged by WinTrust and shown by CryptUI.
#pragma once

#include "core/system/code_signing.hpp"

namespace tapsmith::win32 {

class Win32CodeSigning : public CodeSigning {
 public:
  // GetModuleFileNameW of the program.
  Result<std::filesystem::path> own_file() override;
  // CryptQueryObject on the file (an embedded PKCS #7 signature, binary), then every
  // certificate of its store in the store's order, each with its simple display names and
  // NotAfter and a reference of its own (CertDuplicateCertificateContext).
  Result<std::unique_ptr<EmbeddedSignature>> open_signature(
      const std::filesystem::path& file) override;
  // WinVerifyTrust with WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface, no revocation
  // checks: true when it returns 0. Its state is closed again with a second call.
  bool is_trusted(const std::filesystem::path& file) override;
  // The date in the system's time zone (SystemTimeToTzSpecificLocalTime).
  std::optional<std::chrono::year_month_day> local_date(
      std::chrono::sys_seconds instant) const override;
};

}  // namespace tapsmith::win32

// The code-signature report's system side on Linux. An ELF program file carries no embedded
// Authenticode signature and the system has no trust verdict on one, so the report reads
// "unsigned" and the certificate dialog says why it cannot open.
#pragma once

#include "core/system/code_signing.hpp"

namespace tapsmith {

class LinuxCodeSigning final : public CodeSigning {
 public:
  // The file /proc/self/exe names.
  Result<std::filesystem::path> own_file() override;
  // Always the error that the file carries no embedded signature.
  Result<std::unique_ptr<EmbeddedSignature>> open_signature(
      const std::filesystem::path& file) override;
  // Always false.
  bool is_trusted(const std::filesystem::path& file) override;
  // Through localtime_r, in the zone TZ or the system's zone names at the time of the call.
  std::optional<std::chrono::year_month_day> local_date(
      std::chrono::sys_seconds instant) const override;
};

}  // namespace tapsmith

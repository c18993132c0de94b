// What the code-signature report needs from the system: the program's own file, the
// certificates embedded in its signature, the system's trust verdict on it, the local calendar
// and the system's certificate dialog. Every rule of the report (which certificate is the
// signer, what its names and date read, what the user is told) lives in core/update/signature.hpp;
// an implementation only reads and shows what the system has.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tapsmith {

// A window as the system knows it: an HWND on Windows, an X window id on X11 (what Qt's
// winId() gives).
using NativeWindow = std::uintptr_t;

// One certificate of a signature, as read from the signature's certificate store.
struct StoreCertificate {
  // The simple display names of the subject and of the issuer, each made by cert_name
  // (core/update/signature.hpp) from what the system returned.
  std::optional<std::string> subject;
  std::optional<std::string> issuer;
  // The end of the validity (NotAfter) as a FILETIME count: 100-nanosecond intervals since
  // 1601-01-01 UTC. Absent when the certificate carries no certificate information.
  std::optional<std::uint64_t> not_after;
  // False when the system could not keep a reference to this certificate (its duplication
  // failed); such a certificate is passed over and can never be the one reported or shown.
  bool retained = true;

  bool operator==(const StoreCertificate&) const = default;
};

// The signature embedded in the program's file, open. Destroying it releases every certificate
// reference, message and store the system handed out for it.
class EmbeddedSignature {
 public:
  virtual ~EmbeddedSignature() = default;

  // Every certificate of the signature's store, in the store's own order; possibly none.
  virtual std::span<const StoreCertificate> certificates() const = 0;

  // Shows the system's modal certificate dialog for certificates()[index], owned by `owner`
  // and titled `title` (UTF-8), and returns when the user has closed it. False when the
  // dialog could not be shown. Only called for a retained certificate.
  virtual bool show_certificate(std::size_t index, NativeWindow owner, std::string_view title) = 0;
};

// Dates in the machine's local time zone.
class LocalCalendar {
 public:
  virtual ~LocalCalendar() = default;

  // The local date at the instant, or none when the system's calendar cannot hold it (its
  // year beyond std::chrono::year::max() included).
  virtual std::optional<std::chrono::year_month_day> local_date(
      std::chrono::sys_seconds instant) const = 0;
};

// The program's own file and its Authenticode signature.
class CodeSigning : public LocalCalendar {
 public:
  // The full path of the running program's file. The error is the system's own text.
  virtual Result<std::filesystem::path> own_file() = 0;

  // Opens the signature embedded in the file. The error is the system's text for why it cannot
  // be read: its message followed by the error code in brackets, or the code alone when the
  // system has no text for it.
  virtual Result<std::unique_ptr<EmbeddedSignature>> open_signature(
      const std::filesystem::path& file) = 0;

  // The system's verdict on the file's signature, checked without any user interface and
  // without revocation checks: true only when the system trusts it. Everything the check
  // opened is closed again before this returns.
  virtual bool is_trusted(const std::filesystem::path& file) = 0;
};

}  // namespace tapsmith

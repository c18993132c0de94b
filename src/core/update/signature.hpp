// The code-signature report of the settings dialog: whether the running program file carries
// a signature the system trusts, who signed it, who issued the signer's certificate and until
// when that certificate is valid; and the system's certificate dialog for that certificate.
// The report only informs the user: nothing in the program depends on its outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/system/code_signing.hpp"

namespace tapsmith {

// The name of the party that signs the program's releases, in upper-case ASCII letters and
// spaces: the build setting TAPSMITH_EXPECTED_PUBLISHER, by default the maker's name as in the
// application identifier "app.larkmere.tapsmith". A certificate whose subject contains it is the
// signer's; it only chooses which certificate of the signature is reported, never whether the
// signature counts as valid.
#ifndef TAPSMITH_EXPECTED_PUBLISHER
#define TAPSMITH_EXPECTED_PUBLISHER "LARKMERE"
#endif
inline constexpr std::string_view kExpectedPublisher = TAPSMITH_EXPECTED_PUBLISHER;

// The title of the certificate dialog.
inline constexpr std::string_view kCertificateDialogTitle =
    "タップスミス（ホットキー）の署名証明書";

enum class SignatureStatus { Valid, Invalid, Unsigned, Error };

// "valid", "invalid", "unsigned" or "error".
std::string_view status_name(SignatureStatus status);

// The reply of the command get_code_signature.
struct CodeSignature {
  SignatureStatus status = SignatureStatus::Unsigned;
  // The simple display names of the reported certificate's subject (the signer) and issuer.
  std::optional<std::string> publisher;
  std::optional<std::string> issuer;
  // The end of that certificate's validity as a local date, "YYYY/MM/DD" (year of at least
  // four digits).
  std::optional<std::string> expiresAt;
  // The sentence the page shows as the status.
  std::string label;

  bool operator==(const CodeSignature&) const = default;
};

// {"status":...,"publisher":...,"issuer":...,"expiresAt":...,"label":...}: compact, keys in this
// order, null for an absent value.
std::string serialize_code_signature(const CodeSignature& signature);

// What the report tells of one certificate.
struct CertificateSummary {
  std::optional<std::string> publisher;
  std::optional<std::string> issuer;
  std::optional<std::string> expiresAt;

  bool operator==(const CertificateSummary&) const = default;
};

// The certificate reported as the signer's.
struct SignerCertificate {
  CertificateSummary summary;
  // Its position in the list it was chosen from.
  std::size_t index = 0;

  bool operator==(const SignerCertificate&) const = default;
};

// The record for the system's trust verdict and the reported certificate (all absent when the
// signature could not be read or holds no certificate). The verdict alone decides "valid";
// without it the names tell "invalid" (a name present) from "unsigned" (none: then the date is
// dropped too).
CodeSignature decide_code_signature(bool trusted, CertificateSummary found);

// How well a certificate fits as the one to report, higher is better: -1 without a subject
// name; 3 when the subject, its ASCII letters upper-cased, contains kExpectedPublisher; 1
// without an issuer name; 0 when subject and issuer are equal ignoring ASCII case (a
// self-issued certificate, such as a root); 2 otherwise.
int signer_rank(const StoreCertificate& certificate);

// The certificate to report among those of a signature, in store order: the first retained
// one, replaced by each later retained one of strictly higher rank. None when no certificate
// is retained.
std::optional<SignerCertificate> find_signer_certificate(
    std::span<const StoreCertificate> certificates, const LocalCalendar& calendar);

// Asks the system for a certificate name in UTF-16 units. Called with an empty span, it gives
// the length the name needs, its terminating NUL included; called with a zero-filled buffer of
// that length, it fills the buffer and gives the count of units written, the NUL included.
using NameStringReader = std::function<std::uint32_t(std::span<char16_t> buffer)>;

// A certificate name through the system's two-call protocol: absent when either call gives less
// than 2 (an empty name); otherwise the written units without the terminating NUL (never more
// than the buffer holds), converted strictly from UTF-16 to UTF-8, so that an unpaired
// surrogate makes the name absent.
std::optional<std::string> cert_name(const NameStringReader& read_name);

// A certificate's NotAfter (FILETIME count) as the date the report shows: absent without a
// value or before 1970-01-01 00:00:00 UTC; otherwise the whole seconds since then (the
// fraction dropped), absent when the calendar cannot hold that instant's UTC date, else the
// calendar's local date "YYYY/MM/DD" (absent when it has none).
std::optional<std::string> expires_at(std::optional<std::uint64_t> not_after,
                                      const LocalCalendar& calendar);

// Examines the running program's file: the report, or the system's message when the file
// cannot be named. The signature is closed again before the trust check runs.
Result<CodeSignature> check_code_signature(CodeSigning& system);

// The body of get_code_signature: check_code_signature, with a message turned into a record
// of status "error". Never fails.
CodeSignature get_code_signature(CodeSigning& system);

// Shows the system's certificate dialog for the certificate that the report names, owned by
// `owner`, and returns when the user has closed it. The messages: the system's text when the
// program's file cannot be named, and the user-facing texts for an unreadable signature, a
// signature without certificates and a dialog that cannot be shown. Whether the signature is
// trusted does not matter here.
Status show_certificate_dialog(CodeSigning& system, NativeWindow owner);

}  // namespace tapsmith

/*
 * Builds the code-signature report for the running program's file and shows the system dialog for
 * the reported certificate. check_code_signature names the file through CodeSigning, opens its
 * embedded signature, picks one retained certificate by signer_rank and summarizes its names and
 * NotAfter date. It then asks the system for its trust verdict, and decide_code_signature turns
 * the verdict and the summary into a status and a label. get_code_signature turns any failure into
 * an "error" record, and serialize_code_signature writes the record as JSON.
 * show_certificate_dialog repeats the same file and certificate choice, so the dialog opens on the
 * certificate the report names.
 */
#include "core/update/signature.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/json_write.hpp"
#include "core/unicode.hpp"

namespace tapsmith {

namespace {

namespace chr = std::chrono;

// The signed label places the certificate name between the prefix and the suffix, and the error
// label places the failure message between its own prefix and suffix.
constexpr std::string_view kLabelSignedPrefix = "署名あり（";
constexpr std::string_view kLabelSignedSuffix = "）";
constexpr std::string_view kLabelSignedNoName = "署名あり（発行者名を取得できませんでした）";
constexpr std::string_view kLabelUnsigned = "未署名（開発用ビルドなど）";
constexpr std::string_view kLabelInvalid = "署名はありますが検証に失敗しました";
constexpr std::string_view kLabelErrorPrefix = "確認に失敗しました（";
constexpr std::string_view kLabelErrorSuffix = "）";

// The failure texts of show_certificate_dialog; the first is followed by the system's own message.
constexpr std::string_view kUnreadableSignature = "署名証明書を読み込めませんでした: ";
constexpr std::string_view kNoCertificate = "署名証明書が見つかりませんでした";
constexpr std::string_view kDialogFailed = "Windows の証明書情報を開けませんでした";

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000;
// Example: a not_after of kFiletimeUnixEpoch + 864000000000 ticks gives 86400 seconds, which is
// 1970-01-02 UTC.
constexpr std::uint64_t kFiletimeTicksPerSecond = 10'000'000;

// The last second of the last day the program's calendar (std::chrono's) can hold.
constexpr std::uint64_t kLastCalendarSecond = static_cast<std::uint64_t>(
    (chr::sys_seconds{chr::sys_days{chr::year::max() / chr::December / 31} + chr::days{1}} -
     chr::seconds{1})
        .time_since_epoch()
        .count());

// An absent value is written as the literal null, so the key is always present in the JSON.
void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

// Only a to z change, so the bytes of multi-byte UTF-8 characters pass through unchanged and are
// compared exactly.
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The sizes are checked first, so std::equal never reads past the end of b.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

// Strict UTF-16 to UTF-8: none when a surrogate is unpaired.
std::optional<std::string> utf8_from_utf16(std::u16string_view units) {
  std::string out;
  // One byte per unit is only a lower bound, because append_utf8 can grow the string further.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // A low surrogate with no high surrogate before it.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate in the last position has no partner.
      if (i + 1 == units.size()) return std::nullopt;
      const char32_t low = units[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Example: D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

// "%Y/%m/%d": the year with at least four digits, month and day with two.
std::string format_date(const chr::year_month_day& date) {
  std::string out = std::to_string(static_cast<int>(date.year()));
  // Example: year 999 becomes "0999", while year 12345 keeps all five digits.
  if (out.size() < 4) out.insert(0, 4 - out.size(), '0');
  const auto two_digits = [&out](unsigned value) {
    out += '/';
    // Months and days are at most 31, so two digits suffice: 7 becomes "07".
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
  };
  two_digits(static_cast<unsigned>(date.month()));
  two_digits(static_cast<unsigned>(date.day()));
  return out;
}

}  // namespace

std::string_view status_name(SignatureStatus status) {
  switch (status) {
    case SignatureStatus::Valid:
      return "valid";
    case SignatureStatus::Invalid:
      return "invalid";
    case SignatureStatus::Unsigned:
      return "unsigned";
    case SignatureStatus::Error:
      return "error";
  }
  // Reached only by a value outside the four named enumerators.
  return "error";
}

std::string serialize_code_signature(const CodeSignature& signature) {
  std::string out = "{\"status\":";
  append_json_string(out, status_name(signature.status));
  out += ",\"publisher\":";
  append_optional(out, signature.publisher);
  out += ",\"issuer\":";
  append_optional(out, signature.issuer);
  out += ",\"expiresAt\":";
  append_optional(out, signature.expiresAt);
  out += ",\"label\":";
  append_json_string(out, signature.label);
  out += '}';
  return out;
}

CodeSignature decide_code_signature(bool trusted, CertificateSummary found) {
  if (trusted) {
    // The label names the issuer of the signer's certificate, the signer only when the issuer
    // has no name.
    const std::optional<std::string>& named = found.issuer ? found.issuer : found.publisher;
    // The label is built while `named` still refers into `found`, before the moves on the next
    // statement empty it.
    std::string label =
        named ? std::string(kLabelSignedPrefix) + *named + std::string(kLabelSignedSuffix)
              : std::string(kLabelSignedNoName);
    return {SignatureStatus::Valid, std::move(found.publisher), std::move(found.issuer),
            std::move(found.expiresAt), std::move(label)};
  }
  // An untrusted file with neither name counts as unsigned, and any expiry date in `found` is
  // discarded.
  if (!found.publisher && !found.issuer) {
    return {SignatureStatus::Unsigned, std::nullopt, std::nullopt, std::nullopt,
            std::string(kLabelUnsigned)};
  }
  return {SignatureStatus::Invalid, std::move(found.publisher), std::move(found.issuer),
          std::move(found.expiresAt), std::string(kLabelInvalid)};
}

int signer_rank(const StoreCertificate& certificate) {
  if (!certificate.subject) return -1;
  std::string upper = *certificate.subject;
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  // Example ranks: a root certificate whose subject equals its issuer gets 0, and an intermediate
  // gets 2, so the intermediate is preferred.
  if (upper.find(kExpectedPublisher) != std::string::npos) return 3;
  if (!certificate.issuer) return 1;
  if (equal_ignoring_ascii_case(*certificate.subject, *certificate.issuer)) return 0;
  return 2;
}

std::optional<SignerCertificate> find_signer_certificate(
    std::span<const StoreCertificate> certificates, const LocalCalendar& calendar) {
  std::optional<std::size_t> candidate;
  // This starting value is never compared, because the first retained certificate is taken through
  // !candidate.
  int candidate_rank = 0;
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    if (!certificates[i].retained) continue;
    const int rank = signer_rank(certificates[i]);
    // The comparison is strict, so ties keep the earlier certificate: ranks 2,0,2,3 choose index
    // 3, and ranks 2,2 choose index 0.
    if (!candidate || rank > candidate_rank) {
      candidate = i;
      candidate_rank = rank;
    }
  }
  if (!candidate) return std::nullopt;
  const StoreCertificate& chosen = certificates[*candidate];
  // The index counts every entry in the span, retained or not, so
  // EmbeddedSignature::show_certificate can be given the same position.
  return SignerCertificate{.summary = {.publisher = chosen.subject,
                                       .issuer = chosen.issuer,
                                       .expiresAt = expires_at(chosen.not_after, calendar)},
                           .index = *candidate};
}

std::optional<std::string> cert_name(const NameStringReader& read_name) {
  const std::uint32_t needed = read_name({});
  if (needed < 2) return std::nullopt;
  std::u16string buffer(needed, u'\0');
  // The buffer is zero-filled and sized exactly as the first call asked.
  const std::uint32_t written = read_name(buffer);
  if (written < 2) return std::nullopt;
  // Example: needed 6 and written 6 give 5 units; a reader that claims more than it was given is
  // capped at the buffer size.
  const std::size_t count = std::min<std::size_t>(written - 1, buffer.size());
  return utf8_from_utf16(std::u16string_view(buffer).substr(0, count));
}

std::optional<std::string> expires_at(std::optional<std::uint64_t> not_after,
                                      const LocalCalendar& calendar) {
  // Instants before 1970 are rejected here, because the unsigned subtraction on the next line
  // would otherwise wrap.
  if (!not_after || *not_after < kFiletimeUnixEpoch) return std::nullopt;
  const std::uint64_t seconds = (*not_after - kFiletimeUnixEpoch) / kFiletimeTicksPerSecond;
  // This bound keeps the cast below within the range of chrono seconds and the date within the
  // range of chrono years.
  if (seconds > kLastCalendarSecond) return std::nullopt;
  const chr::sys_seconds instant{chr::seconds{static_cast<chr::seconds::rep>(seconds)}};
  const std::optional<chr::year_month_day> date = calendar.local_date(instant);
  // ok() rejects dates the calendar produced but cannot represent.
  if (!date || !date->ok()) return std::nullopt;
  return format_date(*date);
}

Result<CodeSignature> check_code_signature(CodeSigning& system) {
  Result<std::filesystem::path> file = system.own_file();
  // The only failure check_code_signature can report; every later problem still yields a record.
  if (!file) return fail(std::move(file).error());
  CertificateSummary found;
  {
    // An unreadable signature (none embedded, for one) leaves every name absent; the trust
    // check below still gives the verdict.
    Result<std::unique_ptr<EmbeddedSignature>> signature = system.open_signature(*file);
    // A failed open leaves `found` empty, which decide_code_signature reads as unsigned unless the
    // system trusts the file.
    if (signature) {
      // The CodeSigning object itself serves as the calendar for the expiry date.
      if (auto signer = find_signer_certificate((*signature)->certificates(), system)) {
        found = std::move(signer->summary);
      }
    }
  }
  // By this point the unique_ptr declared inside the block above has been destroyed.
  const bool trusted = system.is_trusted(*file);
  return decide_code_signature(trusted, std::move(found));
}

CodeSignature get_code_signature(CodeSigning& system) {
  Result<CodeSignature> checked = check_code_signature(system);
  if (checked) return std::move(checked).value();
  // Example: the message "X" becomes the error prefix, then "X", then the error suffix.
  return {SignatureStatus::Error, std::nullopt, std::nullopt, std::nullopt,
          std::string(kLabelErrorPrefix) + checked.error() + std::string(kLabelErrorSuffix)};
}

Status show_certificate_dialog(CodeSigning& system, NativeWindow owner) {
  Result<std::filesystem::path> file = system.own_file();
  if (!file) return fail(std::move(file).error());
  Result<std::unique_ptr<EmbeddedSignature>> signature = system.open_signature(*file);
  // Unlike the report, the dialog needs a readable signature and fails without one.
  if (!signature) return fail(std::string(kUnreadableSignature) + signature.error());
  // `signature` owns this object until the function returns, so the index stays valid for the
  // dialog call.
  EmbeddedSignature& open = **signature;
  const std::optional<SignerCertificate> signer =
      find_signer_certificate(open.certificates(), system);
  if (!signer) return fail(std::string(kNoCertificate));
  if (!open.show_certificate(signer->index, owner, kCertificateDialogTitle)) {
    return fail(std::string(kDialogFailed));
  }
  return {};
}

}  // namespace tapsmith

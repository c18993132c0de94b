/*
 * Finds the running program's own file, always reports that it has no embedded signature and no
 * trust, and turns an instant into the local calendar date.
 */
#include "platform/linux/code_signing.hpp"

#include <ctime>
#include <system_error>
#include <utility>

namespace tapsmith {

Result<std::filesystem::path> LinuxCodeSigning::own_file() {
  std::error_code ec;
  // The error_code overload reports a failed link read as an error instead of throwing.
  std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return file;
}

Result<std::unique_ptr<EmbeddedSignature>> LinuxCodeSigning::open_signature(
    const std::filesystem::path&) {
  return fail(
      "the program file has no embedded signature: an ELF file carries no Authenticode "
      "signature");
}

bool LinuxCodeSigning::is_trusted(const std::filesystem::path&) {
  return false;
}

std::optional<std::chrono::year_month_day> LinuxCodeSigning::local_date(
    std::chrono::sys_seconds instant) const {
  const auto seconds = instant.time_since_epoch().count();
  // A count that does not fit time_t, as on a system with a 32-bit time_t, gives no date instead
  // of a wrapped one.
  if (!std::in_range<std::time_t>(seconds)) return std::nullopt;
  const auto time = static_cast<std::time_t>(seconds);
  // localtime_r need not look at the zone again; tzset makes it follow a change since start.
  tzset();
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::nullopt;
  // Summed as long long so adding 1900 to a large tm_year cannot overflow int.
  const long long year = 1900LL + local.tm_year;
  // std::chrono::year holds only -32767 to 32767; a local year outside that gives no date.
  if (year < static_cast<int>(std::chrono::year::min()) ||
      year > static_cast<int>(std::chrono::year::max())) {
    return std::nullopt;
  }
  // tm_mon counts from 0, so it gets 1 added; tm_mday already counts from 1.
  return std::chrono::year_month_day{std::chrono::year{static_cast<int>(year)},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace tapsmith

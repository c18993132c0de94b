#include "platform/win32/autostart.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win32/system_text.hpp"

namespace tapsmith::win32 {

namespace {

// What the start-up settings write for an entry that is switched on.
constexpr std::array<BYTE, 12> kSwitchedOn{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Where those settings keep the time an entry was switched off: the value's last 8 bytes.
constexpr std::size_t kSwitchedOffStampSize = 8;

// Quotes an argument the way CommandLineToArgvW and the C runtime read it back, when it needs
// quoting at all.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L'"';
}

// Opens a key of the current user; ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS open_key(std::wstring_view path, REGSAM access, HKEY* key) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(path).c_str(), 0, access, key);
}

// The bytes of a value; none when the key or the value is missing.
Result<std::optional<std::vector<BYTE>>> read_value(std::wstring_view key_path,
                                                    const std::wstring& name) {
  HKEY key = nullptr;
  LSTATUS status = open_key(key_path, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::vector<BYTE>>{};
  if (status != ERROR_SUCCESS) return fail(error_text(static_cast<std::uint32_t>(status)));
  std::vector<BYTE> data;
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(key, name.c_str(), nullptr, nullptr,
                              data.empty() ? nullptr : data.data(), &size);
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && data.empty() && size > 0)) {
      data.resize(size);
      continue;
    }
    if (status == ERROR_SUCCESS) data.resize(size);
    break;
  }
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::vector<BYTE>>{};
  if (status != ERROR_SUCCESS) return fail(error_text(static_cast<std::uint32_t>(status)));
  return std::optional<std::vector<BYTE>>{std::move(data)};
}

Status write_value(std::wstring_view key_path, const std::wstring& name, DWORD type,
                   const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, std::wstring(key_path).c_str(), 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail(error_text(static_cast<std::uint32_t>(status)));
  status = RegSetValueExW(key, name.c_str(), 0, type, data, size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return fail(error_text(static_cast<std::uint32_t>(status)));
  return {};
}

}  // namespace

Win32Autostart::Win32Autostart(std::string name, std::filesystem::path executable,
                               std::vector<std::string> arguments)
    : name_(wide(name)), executable_(std::move(executable)), arguments_(std::move(arguments)) {}

std::wstring Win32Autostart::command_line() const {
  // The path is always quoted: unquoted, a path with spaces would let the system start another
  // program found at a shorter prefix of it ("C:\Program.exe" for "C:\Program Files\...").
  std::wstring line = L"\"" + executable_.wstring() + L"\"";
  for (const std::string& argument : arguments_)
    line += L" " + quote_argument(wide(argument));
  return line;
}

Result<bool> Win32Autostart::is_enabled() {
  auto run = read_value(kRunKey, name_);
  if (!run) return fail(std::move(run).error());
  if (!*run) return false;
  auto approved = read_value(kStartupApprovedKey, name_);
  if (!approved) return fail(std::move(approved).error());
  if (!*approved) return true;
  const std::vector<BYTE>& bytes = **approved;
  const std::size_t stamp = std::min(bytes.size(), kSwitchedOffStampSize);
  return std::all_of(bytes.end() - static_cast<std::ptrdiff_t>(stamp), bytes.end(),
                     [](BYTE b) { return b == 0; });
}

Status Win32Autostart::enable() {
  const std::wstring line = command_line();
  if (auto written =
          write_value(kRunKey, name_, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                      static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
      !written) {
    return written;
  }
  return write_value(kStartupApprovedKey, name_, REG_BINARY, kSwitchedOn.data(),
                     static_cast<DWORD>(kSwitchedOn.size()));
}

}  // namespace tapsmith::win32

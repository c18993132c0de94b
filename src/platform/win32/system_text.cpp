#include "platform/win32/system_text.hpp"

#include <windows.h>

#include <cstdio>

namespace tapsmith::win32 {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

std::optional<std::string> system_message(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string message = narrow(text);
  LocalFree(buffer);
  if (message.empty()) return std::nullopt;
  return message;
}

std::string error_text(std::uint32_t code) {
  char number[16];
  if (code & 0x80000000u) {
    std::snprintf(number, sizeof number, "(0x%08X)", static_cast<unsigned>(code));
  } else {
    std::snprintf(number, sizeof number, "(%u)", static_cast<unsigned>(code));
  }
  const std::optional<std::string> message = system_message(code);
  return message ? *message + " " + number : std::string(number);
}

std::string last_error_text() {
  return error_text(GetLastError());
}

}  // namespace tapsmith::win32

// Text as the Windows API takes and gives it: UTF-16 strings, and error codes with the
// system's own message for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tapsmith::win32 {

// UTF-8 to UTF-16. Ill-formed input gives U+FFFD in its place.
std::wstring wide(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate gives U+FFFD in its place.
std::string narrow(std::wstring_view utf16);

// The system's message for an error code (a Win32 error or an HRESULT), without the line
// break it ends with; none when the system has no text for it.
std::optional<std::string> system_message(std::uint32_t code);

// The message followed by the code in brackets, "Access is denied. (5)", or the code alone,
// "(0x80092009)", when the system has no text. Codes with the top bit set (HRESULTs) are
// written in hexadecimal.
std::string error_text(std::uint32_t code);

// error_text of GetLastError().
std::string last_error_text();

}  // namespace tapsmith::win32

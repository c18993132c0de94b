#include "platform/win32/clipboard.hpp"

#include <windows.h>

#include <cstring>
#include <thread>

#include "platform/win32/message_window.hpp"
#include "platform/win32/system_text.hpp"

namespace tapsmith::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"TapsmithClipboard";

// Closes the clipboard when the scope ends.
struct OpenClipboardScope {
  ~OpenClipboardScope() { CloseClipboard(); }
};

}  // namespace

Win32Clipboard::Win32Clipboard(ClipboardRetry retry)
    : retry_(retry), window_(create_message_window(kWindowClass, DefWindowProcW)) {}

Win32Clipboard::~Win32Clipboard() {
  if (window_ != nullptr) DestroyWindow(window_);
}

Status Win32Clipboard::open() {
  if (window_ == nullptr) return fail("the clipboard window could not be created");
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < retry_.attempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(retry_.pause);
    if (OpenClipboard(window_)) return {};
    error = GetLastError();
  }
  return fail(error_text(error));
}

Result<std::string> Win32Clipboard::text() {
  if (auto opened = open(); !opened) return fail(std::move(opened).error());
  const OpenClipboardScope close;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return fail("the clipboard holds no text");
  const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
  if (units == nullptr) return fail(last_error_text());
  const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < capacity && units[length] != L'\0')
    ++length;
  std::string text = narrow(std::wstring_view(units, length));
  GlobalUnlock(data);
  return text;
}

Status Win32Clipboard::set_text(std::string_view text) {
  const std::wstring units = wide(text);
  const std::size_t bytes = (units.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return fail(last_error_text());
  void* target = GlobalLock(memory);
  if (target == nullptr) {
    const std::string error = last_error_text();
    GlobalFree(memory);
    return fail(error);
  }
  std::memcpy(target, units.c_str(), bytes);
  GlobalUnlock(memory);

  if (auto opened = open(); !opened) {
    GlobalFree(memory);
    return opened;
  }
  const OpenClipboardScope close;
  if (!EmptyClipboard() || SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    const std::string error = last_error_text();
    GlobalFree(memory);
    return fail(error);
  }
  // The clipboard owns the memory now.
  return {};
}

Status Win32Clipboard::clear() {
  if (auto opened = open(); !opened) return opened;
  const OpenClipboardScope close;
  if (!EmptyClipboard()) return fail(last_error_text());
  return {};
}

}  // namespace tapsmith::win32

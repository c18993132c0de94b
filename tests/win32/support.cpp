/*
 * Shared helpers for the Windows tests: paths beside the test executable, environment fixtures,
 * scratch folders, a message pump, a child process that holds a hotkey, a window that records
 * typed characters, and registry values restored after a test. HotkeyHolder and CharRecorder each
 * own a process or a thread: their constructors block until it is ready, and their destructors
 * signal it and wait for it to end. CharRecorder's characters and pastes sit under one mutex and
 * one condition variable, shared between its window thread and the test thread.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tapsmith::win32::test {

namespace fs = std::filesystem;

fs::path test_folder() {
  // 32768 wide characters holds the longest extended-length path, so the module name is not cut
  // off; the buffer is then shrunk to the length returned.
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return fs::path(buffer).parent_path();
}

fs::path helper_program() {
  return test_folder() / L"win32_test_helper.exe";
}

bool running_on_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // The check succeeds only when ntdll exports wine_get_version.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::wstring> environment(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  // The first call returns the size including the NUL, or 0 when the variable is missing. The
  // second returns the length without the NUL, which trims the string.
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::optional<fs::path> fixture(const wchar_t* variable) {
  const std::optional<std::wstring> value = environment(variable);
  // A missing or empty variable records a non-fatal failure and returns nothing, so the calling
  // test must check the result to stop.
  if (!value || value->empty()) {
    ADD_FAILURE() << narrow(variable)
                  << " is not set: run the Windows tests through scripts/test-windows, which "
                     "makes the files they need";
    return std::nullopt;
  }
  return fs::path(*value);
}

std::optional<std::string> file_bytes(const fs::path& path) {
  // Binary mode returns the bytes unchanged, CR LF included; a file that cannot be opened gives
  // nothing.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TempFolder::TempFolder() {
  // The counter is shared by every instance and thread, and the process id keeps parallel test
  // processes apart. A name left over from an earlier run just moves on to the next number, while
  // any other error throws.
  static std::atomic<unsigned> counter{0};
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    path_ = base / (L"tapsmith-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(counter++));
    if (CreateDirectoryW(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temporary folder");
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code form keeps a folder that cannot be fully removed from throwing out of the
  // destructor.
  fs::remove_all(path_, ec);
}

std::vector<std::wstring> TempFolder::entries() const {
  std::vector<std::wstring> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_)) {
    names.push_back(entry.path().filename().wstring());
  }
  // directory_iterator gives no fixed order, so the names are sorted to compare as a list.
  std::sort(names.begin(), names.end());
  return names;
}

// Every queued message is dispatched before each check of done. Between checks the thread sleeps
// on its queue for at most 20 ms and wakes early when input arrives. For example, a 50 ms timeout
// checks at about 0, 20, 40 and 50 ms, then returns false.
bool pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    MsgWaitForMultipleObjects(
        0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 20)), QS_ALLINPUT);
  }
}

HotkeyHolder::HotkeyHolder(UINT modifiers, UINT virtual_key) {
  // Built the same way as TempFolder's names, so holders in one run or in parallel runs do not
  // share events.
  static std::atomic<unsigned> counter{0};
  const std::wstring base = L"tapsmith-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++);
  const std::wstring ready_name = base + L"-ready";
  const std::wstring release_name = base + L"-release";
  // Manual-reset events stay set once signalled, so it does not matter whether the waiter starts
  // before or after SetEvent.
  ready_ = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
  release_ = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
  if (ready_ == nullptr || release_ == nullptr) return;
  std::wstring command = L"\"" + helper_program().wstring() + L"\" hold-hotkey " +
                         std::to_wstring(modifiers) + L" " + std::to_wstring(virtual_key) + L" " +
                         ready_name + L" " + release_name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Handles are not inherited; the helper opens both events by name.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process_)) {
    process_ = {};
    return;
  }
  // Waits for ready or for the helper's exit. holding_ is true only when ready came first, so a
  // helper that exits with 3 because registration failed, or a timeout, leaves it false.
  const HANDLE waits[] = {ready_, process_.hProcess};
  holding_ = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(kWaitTimeout.count())) ==
             WAIT_OBJECT_0;
}

// Returns the helper's exit code, or STILL_ACTIVE when no helper ran or it did not exit in time. A
// second call finds process_ cleared and returns STILL_ACTIVE.
DWORD HotkeyHolder::release() {
  DWORD code = STILL_ACTIVE;
  if (process_.hProcess == nullptr) return code;
  SetEvent(release_);
  WaitForSingleObject(process_.hProcess, static_cast<DWORD>(kWaitTimeout.count()));
  GetExitCodeProcess(process_.hProcess, &code);
  CloseHandle(process_.hProcess);
  CloseHandle(process_.hThread);
  process_ = {};
  holding_ = false;
  return code;
}

HotkeyHolder::~HotkeyHolder() {
  // Releasing first lets the helper unregister and exit before the events it waits on are closed.
  release();
  if (ready_ != nullptr) CloseHandle(ready_);
  if (release_ != nullptr) CloseHandle(release_);
}

// Blocks until run has published window_ and thread_id_, so callers can use them at once.
CharRecorder::CharRecorder() : thread_([this] { run(); }) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return started_; });
}

CharRecorder::~CharRecorder() {
  // WM_QUIT ends run's loop; the window is then destroyed on the thread that created it before
  // join returns.
  if (thread_id_ != 0) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
  thread_.join();
}

void CharRecorder::run() {
  // Registered once per process; the creation parameter this is what procedure stores to find the
  // recorder.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CharRecorder::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"TapsmithTestCharRecorder";
    return RegisterClassExW(&wc);
  }();
  HWND window =
      CreateWindowExW(0, MAKEINTATOM(atom), L"Tapsmith test recorder", WS_OVERLAPPEDWINDOW, 100,
                      100, 400, 200, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window != nullptr) {
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // Foreground and focus send injected keys to this window; focused() checks that both held.
    SetForegroundWindow(window);
    SetFocus(window);
  }
  {
    std::lock_guard lock(mutex_);
    window_ = window;
    thread_id_ = GetCurrentThreadId();
    started_ = true;
  }
  changed_.notify_all();
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and either one ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (window != nullptr) DestroyWindow(window);
}

LRESULT CALLBACK CharRecorder::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages before WM_NCCREATE find no recorder stored and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CharRecorder*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_CHAR && self != nullptr) {
    std::optional<std::wstring> pasted;
    // For Ctrl+V the clipboard is read while the message is handled. Each Ctrl+V whose clipboard
    // opens adds one entry: its text, or an empty string when it holds no text.
    if (wparam == 0x16 && OpenClipboard(window)) {
      pasted.emplace();
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
          pasted = text;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
    }
    {
      std::lock_guard lock(self->mutex_);
      // WM_CHAR brings one UTF-16 unit at a time, so a surrogate pair arrives as two messages and
      // is stored as two units.
      self->chars_ += static_cast<char16_t>(wparam);
      if (pasted) self->pasted_.push_back(*pasted);
    }
    self->changed_.notify_all();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool CharRecorder::focused() const {
  // GetFocus is per thread: ask for the recorder's thread.
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetForegroundWindow() == window_ && GetGUIThreadInfo(thread_id_, &info) &&
         info.hwndFocus == window_;
}

bool CharRecorder::wait_for_chars(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate runs under the lock before any wait, so characters that came earlier count; the
  // result is false if fewer than count arrive in time.
  return changed_.wait_for(lock, timeout, [&] { return chars_.size() >= count; });
}

std::u16string CharRecorder::chars() const {
  std::lock_guard lock(mutex_);
  return chars_;
}

void CharRecorder::clear() {
  std::lock_guard lock(mutex_);
  chars_.clear();
  pasted_.clear();
}

std::vector<std::wstring> CharRecorder::pasted() const {
  std::lock_guard lock(mutex_);
  return pasted_;
}

std::optional<std::pair<DWORD, std::vector<BYTE>>> read_registry(const std::wstring& key,
                                                                 const std::wstring& name) {
  // A first call with no buffer gets the size and a second fills the bytes. RRF_NOEXPAND keeps
  // REG_EXPAND_SZ text as it is stored.
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                   nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<BYTE> bytes(size);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                   bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Shrinks to the size the second call reports.
  bytes.resize(size);
  return std::pair{type, std::move(bytes)};
}

void write_registry(const std::wstring& key, const std::wstring& name, DWORD type,
                    const std::vector<BYTE>& bytes) {
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), type,
                                         bytes.data(), static_cast<DWORD>(bytes.size()));
  // ASSERT in a void helper returns only from this function; the test goes on and is marked
  // failed.
  ASSERT_EQ(status, ERROR_SUCCESS) << "writing " << narrow(key) << "\\" << narrow(name);
}

void delete_registry(const std::wstring& key, const std::wstring& name) {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
  // A value that is already gone counts as deleted.
  ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
      << "deleting " << narrow(key) << "\\" << narrow(name) << ": " << status;
}

// The value, or its absence, is saved at construction. The destructor writes the saved type and
// bytes back or deletes the value, so a test may change it freely.
RegistryValueGuard::RegistryValueGuard(std::wstring key, std::wstring name)
    : key_(std::move(key)), name_(std::move(name)), saved_(read_registry(key_, name_)) {}

RegistryValueGuard::~RegistryValueGuard() {
  if (saved_) {
    write_registry(key_, name_, saved_->first, saved_->second);
  } else {
    delete_registry(key_, name_);
  }
}

}  // namespace tapsmith::win32::test

// What the Windows tests share: the folder of the test programs, temporary folders, this
// thread's messages, the helper program, a window that records the characters it is sent, and
// registry values put back after a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/system/platform.hpp"
#include "platform/win32/system_text.hpp"
// windows.h after the program's headers: its VK_ macros would rename their constants.
#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>

namespace tapsmith::win32::test {

using namespace std::chrono_literals;

// How long a test waits for the system before it gives up; only a failing test waits that long.
inline constexpr std::chrono::milliseconds kWaitTimeout{10000};
// How long a test watches for something that must not happen.
inline constexpr std::chrono::milliseconds kQuietPeriod{300};

// The folder of win32_tests.exe, and the helper program beside it.
std::filesystem::path test_folder();
std::filesystem::path helper_program();

// Whether the system is Wine (its ntdll tells its version), for the few checks of things Wine
// does not do as Windows does; each says what and why where it skips.
bool running_on_wine();

// An environment variable; none when it is not set.
std::optional<std::wstring> environment(const wchar_t* name);
// A file the test needs, named by an environment variable that scripts/test-windows sets:
// none (and a failure recorded) when it is missing.
std::optional<std::filesystem::path> fixture(const wchar_t* variable);

// The bytes of a file; none when it cannot be read.
std::optional<std::string> file_bytes(const std::filesystem::path& path);

// A fresh folder under the temporary folder, removed with its content at the end.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }
  // The names of the folder's entries, sorted.
  std::vector<std::wstring> entries() const;

 private:
  std::filesystem::path path_;
};

// Dispatches this thread's messages until `done` gives true (true) or the time runs out
// (false). `done` is asked before each wait, also before the first.
bool pump_messages_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = kWaitTimeout);

// win32_test_helper.exe holding a hotkey (RegisterHotKey without a window) until release()
// or the object's end.
class HotkeyHolder {
 public:
  HotkeyHolder(UINT modifiers, UINT virtual_key);
  HotkeyHolder(const HotkeyHolder&) = delete;
  HotkeyHolder& operator=(const HotkeyHolder&) = delete;
  ~HotkeyHolder();
  // Whether the helper holds the hotkey; false when it could not start or register it.
  bool holding() const { return holding_; }
  // Lets the hotkey go and waits for the helper to end; its exit code.
  DWORD release();

 private:
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
};

// A top-level window on a thread of its own that is brought to the foreground and records
// every WM_CHAR it gets. A Ctrl+V character (0x16) also records the clipboard's text at that
// moment, as a program that pastes would read it. (Wine takes two seconds to destroy a shown
// window on an X server without a window manager: share one where you can.)
class CharRecorder {
 public:
  CharRecorder();
  CharRecorder(const CharRecorder&) = delete;
  CharRecorder& operator=(const CharRecorder&) = delete;
  ~CharRecorder();

  HWND window() const { return window_; }
  // Whether the window is the foreground window and has the keyboard focus.
  bool focused() const;
  // Waits until at least `count` characters arrived; false when the time ran out first.
  bool wait_for_chars(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout);
  std::u16string chars() const;
  std::vector<std::wstring> pasted() const;
  // Forgets what arrived so far.
  void clear();

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run();

  std::thread thread_;
  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::u16string chars_;
  std::vector<std::wstring> pasted_;
};

// Saves a registry value of the current user and puts it back (or deletes it, when it did
// not exist) at the end.
class RegistryValueGuard {
 public:
  RegistryValueGuard(std::wstring key, std::wstring name);
  RegistryValueGuard(const RegistryValueGuard&) = delete;
  RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;
  ~RegistryValueGuard();

 private:
  std::wstring key_, name_;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> saved_;
};

// A value of the current user: its type and bytes; none when the key or value is missing.
std::optional<std::pair<DWORD, std::vector<BYTE>>> read_registry(const std::wstring& key,
                                                                 const std::wstring& name);
void write_registry(const std::wstring& key, const std::wstring& name, DWORD type,
                    const std::vector<BYTE>& bytes);
void delete_registry(const std::wstring& key, const std::wstring& name);

}  // namespace tapsmith::win32::test

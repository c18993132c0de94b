// win32_test_helper.exe: a second program for the Windows tests.
//
//   win32_test_helper.exe
//       does nothing and exits with 0; the tests read the program's resources from this file
//       and sign copies of it
//   win32_test_helper.exe hold-hotkey MODIFIERS VIRTUAL_KEY READY_EVENT RELEASE_EVENT
//       registers the hotkey (for the thread, without a window), sets the event READY_EVENT and
//       holds the hotkey until RELEASE_EVENT is set; exits with 3 when it cannot register
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <cwchar>
#include <string_view>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 1;
  if (argc == 1) return 0;
  if (argc == 6 && std::wstring_view(argv[1]) == L"hold-hotkey") {
    const UINT modifiers = static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10));
    const UINT virtual_key = static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10));
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[5]);
    if (ready == nullptr || release == nullptr) return 2;
    if (!RegisterHotKey(nullptr, 1, modifiers, virtual_key)) return 3;
    SetEvent(ready);
    WaitForSingleObject(release, 60000);
    UnregisterHotKey(nullptr, 1);
    return 0;
  }
  return 1;
}

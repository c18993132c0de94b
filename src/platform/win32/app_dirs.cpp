#include "platform/win32/app_dirs.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/win32/system_text.hpp"

namespace tapsmith::win32 {

namespace fs = std::filesystem;

namespace {

// Closes the handle when the scope ends.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now; false when closing failed.
  bool close() {
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

 private:
  HANDLE handle_;
};

// The file a path ends at once every symbolic link on the way is followed; the path itself
// when it names no existing file.
fs::path final_path(const fs::path& path) {
  FileHandle file(CreateFileW(path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return path;
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(length);
  }
}

// A name of the program's own for the new file: the process and a counter keep two writers
// apart, the tick count keeps apart the runs of one process id.
std::wstring temporary_name(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return L"." + target.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

Result<fs::path> Win32AppDirs::config_dir() const {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);
    return fail(error_text(static_cast<std::uint32_t>(result)));
  }
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path / kAppIdentifier;
}

Status Win32AppDirs::replace_file(const fs::path& target, std::string_view bytes) const {
  const fs::path real = final_path(target);
  const fs::path temp = real.parent_path() / temporary_name(real);

  FileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(last_error_text());
  const auto abandon = [&](DWORD code) -> Status {
    if (file.valid()) file.close();
    DeleteFileW(temp.c_str());
    return fail(error_text(code));
  };
  if (!write_all(file.get(), bytes)) return abandon(GetLastError());
  if (!FlushFileBuffers(file.get())) return abandon(GetLastError());
  if (!file.close()) return abandon(GetLastError());
  if (!MoveFileExW(temp.c_str(), real.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return abandon(GetLastError());
  }
  return {};
}

}  // namespace tapsmith::win32

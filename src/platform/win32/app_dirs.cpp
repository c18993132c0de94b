#include "platform/win32/app_dirs.hpp"

#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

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

// A temporary file of a save that has not finished for this long is taken as left behind by
// a writer that died, also when its process id has since been given to another process.
constexpr ULONGLONG kStaleTempAgeSeconds = 60;

std::wstring temporary_prefix(const fs::path& target) {
  return L"." + target.filename().wstring() + L".tmp-";
}

// A name of the program's own for the new file: the process and a counter keep two writers
// apart, the tick count keeps apart the runs of one process id.
std::wstring temporary_name(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return temporary_prefix(target) + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
}

// The writer's process id in a name that temporary_name made for the target; 0 for any other
// name.
DWORD temporary_writer(std::wstring_view name, std::wstring_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  // Three decimal numbers joined by "-": process id, tick count, counter.
  unsigned long long numbers[3] = {};
  for (int field = 0; field < 3; ++field) {
    if (field > 0) {
      if (!name.starts_with(L'-')) return 0;
      name.remove_prefix(1);
    }
    std::size_t digits = 0;
    for (; digits < name.size() && name[digits] >= L'0' && name[digits] <= L'9'; ++digits) {
      if (digits == 19) return 0;
      numbers[field] = numbers[field] * 10 + static_cast<unsigned>(name[digits] - L'0');
    }
    if (digits == 0) return 0;
    name.remove_prefix(digits);
  }
  if (!name.empty() || numbers[0] > 0xFFFFFFFFull) return 0;
  return static_cast<DWORD>(numbers[0]);
}

bool process_is_gone(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

ULONGLONG as_number(FILETIME time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Deletes the temporary files that killed or crashed saves of `target` left beside it: only
// plain files under the program's own names, only when their writer is gone or they are old.
// A live save holds its file open without sharing, so it could not be deleted anyway.
void remove_stale_temporaries(const fs::path& target) {
  const std::wstring prefix = temporary_prefix(target);
  const fs::path pattern = target.parent_path() / (prefix + L"*");
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_time{};
  GetSystemTimeAsFileTime(&now_time);
  const ULONGLONG now = as_number(now_time);
  constexpr ULONGLONG kTicksPerSecond = 10'000'000;  // FILETIME counts 100 ns
  do {
    const DWORD writer = temporary_writer(found.cFileName, prefix);
    if (writer == 0) continue;
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    const ULONGLONG written = as_number(found.ftLastWriteTime);
    const bool old = now > written && now - written > kStaleTempAgeSeconds * kTicksPerSecond;
    if (old || process_is_gone(writer)) {
      DeleteFileW((target.parent_path() / found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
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

Status write_beside(const fs::path& target, std::string_view bytes, AppDirs::Overwrite overwrite) {
  const bool replace = overwrite == AppDirs::Overwrite::Yes;
  const fs::path real = replace ? final_path(target) : target;
  if (!replace && GetFileAttributesW(real.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return fail(error_text(ERROR_FILE_EXISTS));  // the move below checks again, without a gap
  }
  // Windows refuses to move over a read-only file, but not every system that runs the program
  // does (Wine), so the file's attribute is asked first: the user's read-only file stays.
  if (const DWORD attributes = GetFileAttributesW(real.c_str());
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return fail(error_text(ERROR_ACCESS_DENIED));
  }
  remove_stale_temporaries(real);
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
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!MoveFileExW(temp.c_str(), real.c_str(), flags)) return abandon(GetLastError());
  return {};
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
  return write_beside(target, bytes, Overwrite::Yes);
}

// The user's folders carry ACLs that give the user alone access, and a new file inherits
// them; so a private file is written as any other.
Status Win32AppDirs::write_private_file(const fs::path& target, std::string_view bytes,
                                        Overwrite overwrite) const {
  return write_beside(target, bytes, overwrite);
}

}  // namespace tapsmith::win32

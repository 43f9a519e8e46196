#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "history/spool_file.h"

namespace tgu::history {
namespace {

// Another program that holds the spool for a moment (a virus scanner, a reader) keeps a rename
// from replacing it: tried again for about a second.
constexpr int kReplaceTries = 50;
constexpr std::chrono::milliseconds kReplacePause{20};

HANDLE AsHandle(void* handle) {
  return static_cast<HANDLE>(handle);
}

// The whole file, as far as a lock can reach.
bool LockRange(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  return LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

bool SeekTo(HANDLE file, std::uint64_t offset, DWORD from) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(file, distance, nullptr, from) != 0;
}

}  // namespace

bool SpoolFile::Open(const std::filesystem::path& path, Mode mode) {
  Close();
  mode_ = mode;
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read:
      break;
    case Mode::Lock:
    case Mode::Append:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::Overwrite:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  // Shared for deleting too, so that a rewrite can be renamed over a spool that others have open,
  // as on POSIX. The handle is not inherited by the programs this one starts.
  handle_ = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  missing_ = !Valid() && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  SetLastError(error);
  return Valid();
}

bool SpoolFile::Valid() const {
  return AsHandle(handle_) != INVALID_HANDLE_VALUE;
}

void SpoolFile::Close() {
  if (Valid()) CloseHandle(AsHandle(handle_));  // which also releases its lock
  handle_ = INVALID_HANDLE_VALUE;
}

bool SpoolFile::Lock(bool wait, bool& busy) {
  busy = false;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockRange(AsHandle(handle_), flags)) return true;
  busy = GetLastError() == ERROR_LOCK_VIOLATION;
  return false;
}

bool SpoolFile::Size(std::uint64_t& size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(AsHandle(handle_), &length)) return false;
  size = static_cast<std::uint64_t>(length.QuadPart);
  return true;
}

bool SpoolFile::ReadFrom(std::uint64_t offset, std::string& bytes) {
  bytes.clear();
  std::array<char, 65536> buffer;
  while (true) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                  &at)) {
      return GetLastError() == ERROR_HANDLE_EOF;
    }
    if (got == 0) return true;
    bytes.append(buffer.data(), got);
    offset += got;
  }
}

bool SpoolFile::Write(std::string_view bytes) {
  if (mode_ == Mode::Append && !SeekTo(AsHandle(handle_), 0, FILE_END)) return false;
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(AsHandle(handle_), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool SpoolFile::Sync() {
  return FlushFileBuffers(AsHandle(handle_)) != 0;
}

bool SpoolFile::Truncate(std::uint64_t size) {
  return SeekTo(AsHandle(handle_), size, FILE_BEGIN) && SetEndOfFile(AsHandle(handle_)) != 0;
}

bool ReplaceSpoolFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 1;; ++attempt) {
    // Write-through: the call returns once the new name is on the disk.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt == kReplaceTries) {
      return false;
    }
    std::this_thread::sleep_for(kReplacePause);
    SetLastError(error);
  }
}

bool SyncFolderOf(const std::filesystem::path&) {
  // NTFS keeps a file's creation and renames in its journal; the file's own flush and the
  // write-through rename put them on the disk. There is no folder handle to flush.
  return true;
}

std::string LastSpoolFileError() {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' ||
                           wide.back() == L' ')) {
    wide.pop_back();
  }
  if (wide.empty()) return "system error " + std::to_string(error);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace tgu::history

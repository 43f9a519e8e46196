/*
 * Carries out the spool's file operations on a single POSIX descriptor, which is -1 while closed.
 * Open has to succeed before the calls that lock, read or write. Failures come back as false with
 * the reason left in errno, where LastSpoolFileError reads it, so another system call in between
 * can replace it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "history/spool_file.h"

namespace tgu::history {
namespace {

// Read and write for the owner only; it counts just when open creates the file, and an existing
// one keeps its mode.
constexpr mode_t kPrivate = 0600;

int OpenRetrying(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    // Close-on-exec: a started program that inherited the descriptor would keep its flock held
    // after Close here.
    fd = open(path.c_str(), flags | O_CLOEXEC, kPrivate);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool SpoolFile::Open(const std::filesystem::path& path, Mode mode) {
  Close();
  mode_ = mode;
  int flags = O_RDONLY;
  switch (mode) {
    case Mode::Read:
      break;
    case Mode::Lock:
      flags = O_RDWR | O_CREAT;
      break;
    case Mode::Append:
      flags = O_RDWR | O_CREAT | O_APPEND;
      break;
    case Mode::Overwrite:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  fd_ = OpenRetrying(path, flags);
  missing_ = fd_ < 0 && errno == ENOENT;
  return fd_ >= 0;
}

bool SpoolFile::Valid() const {
  return fd_ >= 0;
}

void SpoolFile::Close() {
  if (fd_ >= 0) close(fd_);  // which also releases its flock
  fd_ = -1;
}

bool SpoolFile::Lock(bool wait, bool& busy) {
  busy = false;
  int status;
  do {
    status = flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (status != 0 && errno == EINTR);
  // Only a lock held elsewhere counts as busy; any other failure returns false with busy false.
  busy = status != 0 && errno == EWOULDBLOCK;
  return status == 0;
}

bool SpoolFile::Size(std::uint64_t& size) {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool SpoolFile::ReadFrom(std::uint64_t offset, std::string& bytes) {
  bytes.clear();
  std::array<char, 65536> buffer;
  auto at = static_cast<off_t>(offset);
  while (true) {
    const ssize_t got = pread(fd_, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // Only 0 marks the end; a read shorter than the buffer just moves the offset on.
    if (got == 0) return true;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
}

bool SpoolFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // A write may take only part of the bytes, so the rest goes round again. On failure, earlier
    // parts stay in the file.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool SpoolFile::Sync() {
  return fdatasync(fd_) == 0;
}

bool SpoolFile::Truncate(std::uint64_t size) {
  return ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool ReplaceSpoolFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool SyncFolderOf(const std::filesystem::path& file) {
  // A bare file name has an empty parent path, which open would reject; its folder is the current
  // one.
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  // close may change errno, so the reason of a failed fsync is put back after it.
  const int saved = errno;
  close(fd);
  errno = saved;
  return synced;
}

std::string LastSpoolFileError() {
  return std::strerror(errno);
}

}  // namespace tgu::history

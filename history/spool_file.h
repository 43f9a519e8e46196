#pragma once
// The few file operations the spool is made of, on POSIX descriptors or on Win32 handles: open,
// an exclusive lock held until the file is closed, reads at an offset, appends, syncs to the disk,
// and the rename that puts a rewritten spool in place. Every failure leaves its reason for
// LastSpoolFileError(), taken at once.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tgu::history {

class SpoolFile {
 public:
  enum class Mode {
    Read,       // an existing file, to read
    Lock,       // created when missing, only to be locked
    Append,     // created when missing, to read and to append to
    Overwrite,  // created anew or emptied, to write
  };

  SpoolFile() = default;
  ~SpoolFile() { Close(); }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  bool Open(const std::filesystem::path& path, Mode mode);
  bool Valid() const;
  // The last Open failed because the file (or its folder) is not there.
  bool Missing() const { return missing_; }
  // An exclusive lock on the file; `busy` (and false) when another holder has it and `wait` is
  // false.
  bool Lock(bool wait, bool& busy);
  bool Size(std::uint64_t& size);
  // Everything from offset to the end.
  bool ReadFrom(std::uint64_t offset, std::string& bytes);
  // At the end in Append mode, else where the last write ended.
  bool Write(std::string_view bytes);
  // The file's data on the disk.
  bool Sync();
  bool Truncate(std::uint64_t size);
  void Close();

 private:
#ifdef _WIN32
  void* handle_ = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
  int fd_ = -1;
#endif
  Mode mode_ = Mode::Read;
  bool missing_ = false;
};

// Puts `from` in the place of `to`, at once for every reader.
bool ReplaceSpoolFile(const std::filesystem::path& from, const std::filesystem::path& to);
// A file's new name survives a crash once its folder is synced too.
bool SyncFolderOf(const std::filesystem::path& file);
// Why the last of these calls on this thread failed, in the system's words.
std::string LastSpoolFileError();

}  // namespace tgu::history

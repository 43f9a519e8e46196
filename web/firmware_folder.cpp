/*
 * Turns a plain file name into the path of a regular file lying directly in one folder, and lists
 * the names that work. The constructor resolves the folder once and keeps either its canonical
 * path or a problem text, which Resolve and List look at before anything else. List puts each
 * directory entry through Resolve, so a listed name has passed the same checks as a requested one.
 */
#include "web/firmware_folder.h"

#include <algorithm>

#include "history/sha256.h"

namespace tgu::web {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

std::optional<std::string> NameProblem(std::string_view name) {
  if (name.empty()) return "no firmware named";
  if (name.size() > kMaxNameBytes) return "the firmware name is too long";
  if (name == "." || name == "..") return "not a file name";
  // Separators of either system, a drive or stream (Windows), and bytes no file name has.
  for (const char c : name) {
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 name would be negative there,
    // hence below 0x20, and be refused; as 195 it passes.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) {
      return "a firmware name is a plain file name of the firmware folder";
    }
  }
  return std::nullopt;
}

}  // namespace

FirmwareFolder::FirmwareFolder(const std::string& path) {
  std::error_code error;
  folder_ = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_directory(folder_, error)) {
    problem_ = path + ": no folder";
  }
}

std::variant<std::filesystem::path, std::string> FirmwareFolder::Resolve(
    std::string_view name) const {
  if (problem_) return *problem_;
  if (auto problem = NameProblem(name)) return *problem;
  std::error_code error;
  // Resolved, so that a symbolic link leading out of the folder is seen for what it is.
  const auto resolved = std::filesystem::canonical(folder_ / std::string(name), error);
  if (error) return "no such firmware: " + std::string(name);
  // Both sides are canonical, so comparing them is enough. A link to another file of this folder
  // passes; one to a file in a subfolder is refused like one leading outside.
  if (resolved.parent_path() != folder_) {
    return std::string(name) + " leads out of the firmware folder";
  }
  if (!std::filesystem::is_regular_file(resolved, error)) {
    return std::string(name) + " is no regular file";
  }
  return resolved;
}

std::vector<FirmwareFolder::Entry> FirmwareFolder::List() const {
  std::vector<Entry> entries;
  if (problem_) return entries;
  try {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      const auto resolved = Resolve(name);
      const auto* path = std::get_if<std::filesystem::path>(&resolved);
      if (path == nullptr) continue;
      Entry entry;
      entry.name = name;
      std::error_code sizeError;
      entry.size = std::filesystem::file_size(*path, sizeError);
      // The file can vanish after Resolve; it is then left out rather than listed with a false
      // size.
      if (sizeError) continue;
      entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // Cut after sorting, so the first names in order stay, and before hashing, so no dropped file
    // is read.
    if (entries.size() > kMaxListed) entries.resize(kMaxListed);
    for (Entry& entry : entries) {
      if (entry.size <= kMaxHashedBytes) {
        entry.sha256 = history::FileSha256Hex((folder_ / entry.name).string());
      }
    }
  } catch (const std::exception&) {
    // Out of memory, or a name the system cannot convert: what was found so far.
  }
  return entries;
}

}  // namespace tgu::web

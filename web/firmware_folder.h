#pragma once
// The firmware folder of a server: the only files a request can name, each by its plain file
// name. A name with a separator, "." or "..", or one that leads out of the folder through a
// symbolic link (checked after resolving it) names nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tgu::web {

class FirmwareFolder {
 public:
  // The folder as given; Problem says whether it can be used.
  explicit FirmwareFolder(const std::string& path);
  const std::optional<std::string>& Problem() const { return problem_; }
  const std::filesystem::path& Path() const { return folder_; }

  struct Entry {
    std::string name;
    std::uintmax_t size = 0;
    std::optional<std::string> sha256;  // nothing for a file too large to be an image
  };
  // The regular files of the folder that a name can reach, by name, at most kMaxListed.
  std::vector<Entry> List() const;

  // The file that name reaches, resolved; the problem when it reaches none.
  std::variant<std::filesystem::path, std::string> Resolve(std::string_view name) const;

  static constexpr std::size_t kMaxListed = 500;
  static constexpr std::uintmax_t kMaxHashedBytes = 64 * 1024 * 1024;

 private:
  std::filesystem::path folder_;  // canonical
  std::optional<std::string> problem_;
};

}  // namespace tgu::web

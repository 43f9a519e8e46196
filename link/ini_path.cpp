// Where the INI file is: beside the executable, named after it. The same on every system.
#include <filesystem>

#include "link/ini_config.h"
#include "link/platform.h"

namespace tgu {

namespace {

inline constexpr const char* kIniExtension = ".INI";

}  // namespace

std::string IniPathFor(const std::string& executablePath) {
  std::filesystem::path path(executablePath);
  path.replace_extension(kIniExtension);
  return path.string();
}

std::string ExecutablePath() {
  return platform::ExecutablePath();
}

}  // namespace tgu

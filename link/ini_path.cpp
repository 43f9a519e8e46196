// Where the INI file is: beside the executable, named after it. The same on every system.
#include <filesystem>

#include "link/ini_config.h"
#include "link/platform.h"

namespace tgu {

namespace {

inline constexpr const char* kIniExtension = ".INI";

}  // namespace

// On the text itself, as replace_extension would: on Windows std::filesystem reads a narrow name
// byte by byte, and a folder named beyond ASCII would come back as another name.
std::string IniPathFor(const std::string& executablePath) {
#ifdef _WIN32
  constexpr const char* kSeparators = "\\/";
#else
  constexpr const char* kSeparators = "/";
#endif
  const auto separator = executablePath.find_last_of(kSeparators);
  const std::size_t nameAt = separator == std::string::npos ? 0 : separator + 1;
  const auto dot = executablePath.rfind('.');
  std::string path = executablePath;
  // A name that starts with its only dot (".hidden") has no extension.
  if (dot != std::string::npos && dot > nameAt) path.resize(dot);
  return path + kIniExtension;
}

std::string ExecutablePath() {
  return platform::ExecutablePath();
}

}  // namespace tgu

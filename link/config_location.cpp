/*
 * Works out which path the INI readers should be given when the file may not lie beside the
 * executable. ConfigSearchDirs lists the fallback folders, and IniLookupPath tests the real
 * executable first and then its file name in each folder, in order. The result names an
 * executable, real or imagined, and not the INI file itself.
 */
#include "link/config_location.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "link/ini_config.h"

namespace tgu {

namespace {

inline constexpr const char* kLowerIniExtension = ".ini";

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload does not throw: a path that is missing or cannot be examined counts as
  // no file.
  return std::filesystem::is_regular_file(path, error);
}

// Whether ReadTargetAddress would find a file for this executable path.
bool HasIniFile(const std::filesystem::path& executable) {
  std::filesystem::path ini(IniPathFor(executable.string()));
  if (IsFile(ini)) return true;
  ini.replace_extension(kLowerIniExtension);
  return IsFile(ini);
}

#ifndef _WIN32
// An absolute path from the environment, or nothing: a relative one is ignored, as the XDG base
// directory rules ask.
std::filesystem::path AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}
#endif

}  // namespace

std::vector<std::string> ConfigSearchDirs() {
#ifdef _WIN32
  return {};
#else
  std::vector<std::string> dirs;
  std::filesystem::path userConfig = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
  if (userConfig.empty()) {
    const std::filesystem::path home = AbsoluteFromEnvironment("HOME");
    if (!home.empty()) userConfig = home / ".config";
  }
  if (!userConfig.empty()) dirs.push_back((userConfig / kConfigFolderName).string());
  dirs.push_back(kSystemConfigDir);
  return dirs;
#endif
}

std::string IniLookupPath(const std::string& executablePath, const std::vector<std::string>& dirs) {
  const std::filesystem::path executable(executablePath);
  // A path without a file name, such as "/usr/bin/", leaves nothing to look for in the folders.
  if (executable.filename().empty() || HasIniFile(executable)) return executablePath;
  for (const std::string& dir : dirs) {
    // With /usr/bin/app and the folder /etc/tgu-loader, this gives /etc/tgu-loader/app, whose INI
    // file is then looked for.
    const std::filesystem::path candidate = std::filesystem::path(dir) / executable.filename();
    if (HasIniFile(candidate)) return candidate.string();
  }
  return executablePath;
}

}  // namespace tgu

#pragma once
// Where the INI file is looked for. Beside the executable first, as always; a program installed
// into a shared folder such as /usr/bin has none there, so then the user's configuration folder
// and the system's are tried, with the same file name.
#include <string>
#include <vector>

namespace tgu {

inline constexpr const char* kConfigFolderName = "tgu-loader";
inline constexpr const char* kSystemConfigDir = "/etc/tgu-loader";

// The folders tried after the executable's own, in order: $XDG_CONFIG_HOME/tgu-loader
// (~/.config/tgu-loader when XDG_CONFIG_HOME is unset, empty or not absolute), then
// /etc/tgu-loader. None on Windows, where the file lives beside the executable only.
std::vector<std::string> ConfigSearchDirs();

// The path to give ReadTargetAddress in place of the executable's: the executable's own when its
// INI file (.INI or .ini) lies beside it, else the executable's file name in the first of dirs
// that holds that INI file; the executable's own again when none does, so the default applies.
std::string IniLookupPath(const std::string& executablePath,
                          const std::vector<std::string>& dirs = ConfigSearchDirs());

}  // namespace tgu

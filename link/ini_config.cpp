#include "link/ini_config.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "link/platform.h"

namespace tgu {

namespace {

inline constexpr const char* kIniExtension = ".INI";
inline constexpr const char* kLowerIniExtension = ".ini";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Keeps the first value of the key, as the platform's INI reading does.
int CollectAddress(void* user, const char* section, const char* name, const char* value) {
  auto& address = *static_cast<std::optional<std::string>*>(user);
  if (!address && EqualsIgnoringCase(section, kIniSection) &&
      EqualsIgnoringCase(name, kIniAddressKey)) {
    address = value;
  }
  return 1;  // go on; a malformed line elsewhere does not hide the key
}

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The first [Net] Interface value, as CollectAddress keeps the first Address.
int CollectInterface(void* user, const char* section, const char* name, const char* value) {
  auto& found = *static_cast<std::optional<std::string>*>(user);
  if (!found && EqualsIgnoringCase(section, kIniSection) &&
      EqualsIgnoringCase(name, kIniInterfaceKey)) {
    found = value;
  }
  return 1;
}

// The INI file beside the executable, in either spelling of its extension.
std::filesystem::path FindIniFile(const std::string& executablePath) {
  std::filesystem::path path(IniPathFor(executablePath));
  // On a case-sensitive file system the file may well be spelt in lower case.
  if (!IsFile(path)) {
    std::filesystem::path lower = path;
    lower.replace_extension(kLowerIniExtension);
    if (IsFile(lower)) path = lower;
  }
  return path;
}

}  // namespace

std::string IniPathFor(const std::string& executablePath) {
  std::filesystem::path path(executablePath);
  path.replace_extension(kIniExtension);
  return path.string();
}

std::string ReadTargetAddress(const std::string& executablePath) {
  const std::filesystem::path path = FindIniFile(executablePath);
  std::optional<std::string> address;
  ini_parse(path.string().c_str(), CollectAddress, &address);
  return address.value_or(kIniDefaultAddress);
}

std::optional<std::string> ReadInterfaceSetting(const std::string& executablePath) {
  const std::filesystem::path path = FindIniFile(executablePath);
  std::optional<std::string> value;
  if (IsFile(path)) ini_parse(path.string().c_str(), CollectInterface, &value);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::string ExecutablePath() {
  return platform::ExecutablePath();
}

}  // namespace tgu

// The INI file read with inih on POSIX systems; Windows reads it with its own profile functions.
#include "link/ini_config.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tgu {

namespace {

inline constexpr const char* kLowerIniExtension = ".ini";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A value written in one pair of double or single quotes is read without them, as the platform's
// own INI reader does; anything else is the value as written.
std::string_view WithoutEnclosingQuotes(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Keeps the first value of the key, as the platform's INI reading does.
int CollectAddress(void* user, const char* section, const char* name, const char* value) {
  auto& address = *static_cast<std::optional<std::string>*>(user);
  if (!address && EqualsIgnoringCase(section, kIniSection) &&
      EqualsIgnoringCase(name, kIniAddressKey)) {
    address = std::string(WithoutEnclosingQuotes(value));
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
    found = std::string(WithoutEnclosingQuotes(value));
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

std::string ReadTargetAddress(const std::string& executablePath) {
  // Anything but a regular file counts as absent: opening a FIFO would wait for a writer.
  const std::filesystem::path path = FindIniFile(executablePath);
  std::optional<std::string> address;
  if (IsFile(path)) ini_parse(path.string().c_str(), CollectAddress, &address);
  return address.value_or(kIniDefaultAddress);
}

std::optional<std::string> ReadInterfaceSetting(const std::string& executablePath) {
  const std::filesystem::path path = FindIniFile(executablePath);
  std::optional<std::string> value;
  if (IsFile(path)) ini_parse(path.string().c_str(), CollectInterface, &value);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace tgu

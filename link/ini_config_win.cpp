// The INI file read by Windows' own profile functions, whose conventions the file follows: section
// and key in any letter case, blanks around the value and one enclosing pair of quotes removed,
// the first of repeated keys counts.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "link/ini_config.h"

namespace tgu {

namespace {

// Long enough for any address; a longer value makes the buffer grow.
constexpr DWORD kInitialValueSize = 256;
constexpr DWORD kMaxValueSize = 65536;

// The key's value in the section of the executable's INI file, or the fallback when the file or the
// key is missing.
std::string ReadKey(const std::string& executablePath, const char* section, const char* key,
                    const char* fallback) {
  std::error_code error;
  // Without a folder in the path the profile functions would look in the Windows folder.
  const std::filesystem::path path =
      std::filesystem::absolute(std::filesystem::path(IniPathFor(executablePath)), error);
  if (error || !std::filesystem::is_regular_file(path, error)) return fallback;
  const std::string file = path.string();
  std::string value(kInitialValueSize, '\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(value.size());
    const DWORD length =
        GetPrivateProfileStringA(section, key, fallback, value.data(), size, file.c_str());
    // A value that filled the buffer may have been cut short.
    if (length + 1 < size || size >= kMaxValueSize) {
      value.resize(length);
      return value;
    }
    value.resize(static_cast<std::size_t>(size) * 2);
  }
}

std::string ReadNetKey(const std::string& executablePath, const char* key, const char* fallback) {
  return ReadKey(executablePath, kIniSection, key, fallback);
}

}  // namespace

std::string ReadTargetAddress(const std::string& executablePath) {
  return ReadNetKey(executablePath, kIniAddressKey, kIniDefaultAddress);
}

std::optional<std::string> ReadInterfaceSetting(const std::string& executablePath) {
  std::string value = ReadNetKey(executablePath, kIniInterfaceKey, "");
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadHistoryDatabase(const std::string& executablePath) {
  std::string value = ReadKey(executablePath, kIniHistorySection, kIniDatabaseKey, "");
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadStationSetting(const std::string& executablePath, const char* key) {
  std::string value = ReadKey(executablePath, kIniStationSection, key, "");
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace tgu

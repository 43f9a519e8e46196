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

// A name in the process's code page as the file system takes it: std::filesystem would read the
// text byte by byte as UTF-16 units, and a folder named beyond ASCII would hold no INI file.
std::filesystem::path NativePath(const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return std::filesystem::path(wide);
}

// The name back in the process's code page, for the profile functions.
std::string CodePageText(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// The key's value in the section of the executable's INI file, or the fallback when the file or the
// key is missing.
std::string ReadKey(const std::string& executablePath, const char* section, const char* key,
                    const char* fallback) {
  std::error_code error;
  // Without a folder in the path the profile functions would look in the Windows folder.
  const std::filesystem::path path =
      std::filesystem::absolute(NativePath(IniPathFor(executablePath)), error);
  if (error || !std::filesystem::is_regular_file(path, error)) return fallback;
  const std::string file = CodePageText(path);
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

std::optional<std::string> ReadServeSetting(const std::string& executablePath, const char* key) {
  std::string value = ReadKey(executablePath, kIniServeSection, key, "");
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

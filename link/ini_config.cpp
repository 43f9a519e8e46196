// The INI file on POSIX systems, read by the rules of the Windows profile functions that read it
// on Windows, so that one file names the same address on both: a line is a section ("[Net]"),
// "key=value" split at its first '=', or anything else, which names no value; blanks around
// lines, keys and values do not count, and nothing else is special. A ';' after a value is part
// of it, not a comment, and ':' separates nothing.
#include "link/ini_config.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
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

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr char kSectionOpen = '[';
constexpr char kSectionClose = ']';
constexpr char kCommentStart = ';';
constexpr char kKeyValueSeparator = '=';

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The value of the first key of that name in a section of that name, as written.
std::optional<std::string> FindValue(std::string_view text, std::string_view section,
                                     std::string_view key) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  bool inSection = false;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.front() == kCommentStart) continue;
    if (line.front() == kSectionOpen) {
      const std::size_t close = line.find(kSectionClose);
      if (close != std::string_view::npos) {
        inSection = EqualsIgnoringCase(line.substr(1, close - 1), section);
        continue;
      }
    }
    const std::size_t separator = line.find(kKeyValueSeparator);
    if (!inSection || separator == std::string_view::npos) continue;
    if (EqualsIgnoringCase(Trimmed(line.substr(0, separator)), key)) {
      return std::string(WithoutEnclosingQuotes(Trimmed(line.substr(separator + 1))));
    }
  }
  return std::nullopt;
}

bool IsFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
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

// The value of the key in the section of the INI file beside the executable, if the file has one.
std::optional<std::string> ReadKey(const std::string& executablePath, std::string_view section,
                                   std::string_view key) {
  // Anything but a regular file counts as absent: opening a FIFO would wait for a writer.
  const std::filesystem::path path = FindIniFile(executablePath);
  if (!IsFile(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return FindValue(text, section, key);
}

std::optional<std::string> ReadNetKey(const std::string& executablePath, std::string_view key) {
  return ReadKey(executablePath, kIniSection, key);
}

}  // namespace

std::string ReadTargetAddress(const std::string& executablePath) {
  return ReadNetKey(executablePath, kIniAddressKey).value_or(kIniDefaultAddress);
}

std::optional<std::string> ReadInterfaceSetting(const std::string& executablePath) {
  std::optional<std::string> value = ReadNetKey(executablePath, kIniInterfaceKey);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadHistoryDatabase(const std::string& executablePath) {
  std::optional<std::string> value = ReadKey(executablePath, kIniHistorySection, kIniDatabaseKey);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadServeSetting(const std::string& executablePath, const char* key) {
  std::optional<std::string> value = ReadKey(executablePath, kIniServeSection, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> ReadStationSetting(const std::string& executablePath, const char* key) {
  std::optional<std::string> value = ReadKey(executablePath, kIniStationSection, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace tgu

/*
 * Sorts a location text into off, PostgreSQL or SQLite, builds the default file path, and masks
 * passwords for messages. One prefix test, SchemeLength, steers both the parsing and the masking,
 * so a text stored as a PostgreSQL target is later masked as a URL. Parsing keeps the target
 * exactly as given, password included, so masking is a separate step before the text is shown. The
 * functions share no state of their own.
 */
#include "history/history_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace tgu::history {
namespace {

constexpr std::string_view kOff = "off";
constexpr std::string_view kPostgresSchemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kPasswordKey = "password";
constexpr std::string_view kMask = "***";
constexpr const char* kAppFolder = "tgu-loader";
constexpr const char* kFileName = "history.sqlite";

std::size_t SchemeLength(std::string_view text) {
  for (const auto scheme : kPostgresSchemes) {
    if (text.substr(0, scheme.size()) == scheme) return scheme.size();
  }
  return 0;
}

// Masks the value of every "password=" parameter in a URL's query text.
std::string MaskQuery(std::string_view query) {
  std::string masked;
  std::size_t at = 0;
  // For "a=1&password=x" the first pass copies "a=1&" and moves to 4; the second writes
  // "password=***" and moves to 15, past the size of 14, which ends the loop.
  while (at <= query.size()) {
    auto end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    const auto parameter = query.substr(at, end - at);
    const auto equals = parameter.find('=');
    if (equals != std::string_view::npos && parameter.substr(0, equals) == kPasswordKey) {
      masked.append(parameter.substr(0, equals + 1)).append(kMask);
    } else {
      masked.append(parameter);
    }
    if (end < query.size()) masked += '&';
    at = end + 1;
  }
  return masked;
}

std::string MaskUrl(std::string_view url, std::size_t schemeLength) {
  std::string masked(url.substr(0, schemeLength));
  auto rest = url.substr(schemeLength);
  const auto queryAt = rest.find('?');
  const auto beforeQuery = rest.substr(0, queryAt);
  // The last '@' ends the user's part, so a password with an '@' or a '/' in it is masked whole.
  const auto at = beforeQuery.rfind('@');
  if (at != std::string_view::npos) {
    // The first colon ends the user name: in "ann:p@w@db/x" the colon is at 3 and the last '@' at
    // 7, giving "ann:***@db/x".
    const auto colon = beforeQuery.substr(0, at).find(':');
    if (colon != std::string_view::npos) {
      masked.append(beforeQuery.substr(0, colon + 1)).append(kMask);
      masked.append(beforeQuery.substr(at));
    } else {
      masked.append(beforeQuery);
    }
  } else {
    masked.append(beforeQuery);
  }
  if (queryAt != std::string_view::npos) masked += '?' + MaskQuery(rest.substr(queryAt + 1));
  return masked;
}

// The end of a key=value text's value that starts at `at`: a quoted value with backslash escapes,
// or one up to the next space.
std::size_t ValueEnd(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '\'') {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        // Stepping over the escaped character keeps a \' from ending the value early, which would
        // leave the rest of a password unmasked.
        ++i;
      } else if (text[i] == '\'') {
        return i + 1;
      }
    }
    return text.size();
  }
  while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

std::size_t SkipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

std::string MaskKeyValues(std::string_view text) {
  std::string masked;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto keyStart = SkipSpaces(text, at);
    masked.append(text.substr(at, keyStart - at));
    auto keyEnd = keyStart;
    while (keyEnd < text.size() && text[keyEnd] != '=' &&
           !std::isspace(static_cast<unsigned char>(text[keyEnd]))) {
      ++keyEnd;
    }
    const auto equals = SkipSpaces(text, keyEnd);
    if (equals >= text.size() || text[equals] != '=') {
      masked.append(text.substr(keyStart));
      break;
    }
    const auto valueStart = SkipSpaces(text, equals + 1);
    const auto valueEnd = ValueEnd(text, valueStart);
    // Key, '=' and the spaces around it are copied as they stand, so "password = 'a b' port=1"
    // becomes "password = *** port=1".
    masked.append(text.substr(keyStart, valueStart - keyStart));
    if (text.substr(keyStart, keyEnd - keyStart) == kPasswordKey) {
      masked.append(kMask);
    } else {
      masked.append(text.substr(valueStart, valueEnd - valueStart));
    }
    at = valueEnd;
  }
  return masked;
}

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

std::optional<HistoryLocation> ParseHistoryLocation(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Only this exact text turns the history off; "./off" is a SQLite file.
  if (text == kOff) return HistoryLocation{HistoryKind::Off, {}};
  if (SchemeLength(text) > 0) return HistoryLocation{HistoryKind::Postgres, std::string(text)};
  return HistoryLocation{HistoryKind::Sqlite, std::string(text)};
}

std::filesystem::path DefaultHistoryPath() {
  std::filesystem::path base;
  // Looking for a leading '/' rules out an empty value as well as a relative one.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    base = data;
  } else {
    const auto home = HomeFolder();
    if (home.empty()) return {};
    base = home / ".local" / "share";
  }
  return base / kAppFolder / kFileName;
}

std::string MaskPassword(std::string_view location) {
  // The URL test must come first: a URL's parameters hold '=' too and would otherwise be read as
  // key=value text.
  if (const auto schemeLength = SchemeLength(location); schemeLength > 0) {
    return MaskUrl(location, schemeLength);
  }
  if (location.find('=') != std::string_view::npos) return MaskKeyValues(location);
  return std::string(location);
}

}  // namespace tgu::history

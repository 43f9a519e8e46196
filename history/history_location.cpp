/*
 * Sorts the user's text into off, a server or a file by exact match and prefix, checks the
 * outcome, and builds the per-user default path. Parsing accepts any text but an empty one, so a
 * URL with a mistyped scheme comes out as a SQLite path; HistoryLocationProblem catches that and
 * belongs between parsing and opening. An empty path from DefaultHistoryPath means that no usable
 * base folder was found.
 */
#include "history/history_location.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdlib>
#include <vector>

namespace tgu::history {
namespace {

constexpr std::string_view kOff = "off";
constexpr std::string_view kPostgresSchemes[] = {"postgresql://", "postgres://"};
constexpr const char* kAppFolder = "tgu-loader";
constexpr const char* kFileName = "history.sqlite";

std::size_t SchemeLength(std::string_view text) {
  for (const auto scheme : kPostgresSchemes) {
    if (text.substr(0, scheme.size()) == scheme) return scheme.size();
  }
  return 0;
}

#ifdef _WIN32
// The user's own data folder on this PC (not the roaming one: the history belongs to the station),
// read as UTF-16, so that a user name beyond the code page names the right folder.
std::filesystem::path LocalAppData() {
  std::wstring value(MAX_PATH, L'\0');
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(),
                                         static_cast<DWORD>(value.size()));
  // A buffer that is too small gets back the size needed with the terminator, a success the length
  // without it. For a value of 300 characters the first call returns 301, the second 300.
  if (length >= value.size()) {
    value.resize(length);
    length = GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(),
                                     static_cast<DWORD>(value.size()));
  }
  // Zero is an unset or empty variable; a length that still does not fit means the value grew
  // between the two calls.
  if (length == 0 || length >= value.size()) return {};
  value.resize(length);
  const std::filesystem::path folder(value);
  return folder.is_absolute() ? folder : std::filesystem::path();
}
#else
std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}
#endif

}  // namespace

std::optional<HistoryLocation> ParseHistoryLocation(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Only this exact spelling turns the history off; "./off" still names a SQLite file.
  if (text == kOff) return HistoryLocation{HistoryKind::Off, {}};
  if (SchemeLength(text) > 0) return HistoryLocation{HistoryKind::Postgres, std::string(text)};
  return HistoryLocation{HistoryKind::Sqlite, std::string(text)};
}

std::optional<std::string> HistoryLocationProblem(const HistoryLocation& location) {
  std::optional<std::string> problem;
  if (location.kind == HistoryKind::Postgres) {
#ifdef TGU_HAVE_POSTGRES
    problem = PasswordProblem(location.target);
#else
    problem = kNoPostgresInThisBuild;
#endif
  } else if (location.kind == HistoryKind::Sqlite && StartsWithUrlScheme(location.target)) {
    problem =
        "a URL of a scheme this program does not know: postgresql:// or postgres:// names a "
        "server, a path a SQLite file";
  }
  if (!problem) return std::nullopt;
  // The target may hold a password, so only its masked form goes into the message.
  return MaskPassword(location.target) + ": " + *problem;
}

std::filesystem::path DefaultHistoryPath() {
#ifdef _WIN32
  const auto base = LocalAppData();
  if (base.empty()) return {};
  return base / kAppFolder / kFileName;
#else
  std::filesystem::path base;
  // Testing the first character for a slash also turns down an empty value, whose first character
  // is the terminator.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    base = data;
  } else {
    const auto home = HomeFolder();
    if (home.empty()) return {};
    base = home / ".local" / "share";
  }
  return base / kAppFolder / kFileName;
#endif
}

}  // namespace tgu::history

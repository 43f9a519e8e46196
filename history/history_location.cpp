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
constexpr const char* kAppFolder = "tgu-loader";
constexpr const char* kFileName = "history.sqlite";

std::size_t SchemeLength(std::string_view text) {
  for (const auto scheme : kPostgresSchemes) {
    if (text.substr(0, scheme.size()) == scheme) return scheme.size();
  }
  return 0;
}

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

}  // namespace

std::optional<HistoryLocation> ParseHistoryLocation(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text == kOff) return HistoryLocation{HistoryKind::Off, {}};
  if (SchemeLength(text) > 0) return HistoryLocation{HistoryKind::Postgres, std::string(text)};
  return HistoryLocation{HistoryKind::Sqlite, std::string(text)};
}

std::optional<std::string> HistoryLocationProblem(const HistoryLocation& location) {
  std::optional<std::string> problem;
  if (location.kind == HistoryKind::Postgres) {
    problem = PasswordProblem(location.target);
  } else if (location.kind == HistoryKind::Sqlite && StartsWithUrlScheme(location.target)) {
    problem =
        "a URL of a scheme this program does not know: postgresql:// or postgres:// names a "
        "server, a path a SQLite file";
  }
  if (!problem) return std::nullopt;
  return MaskPassword(location.target) + ": " + *problem;
}

std::filesystem::path DefaultHistoryPath() {
  std::filesystem::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    base = data;
  } else {
    const auto home = HomeFolder();
    if (home.empty()) return {};
    base = home / ".local" / "share";
  }
  return base / kAppFolder / kFileName;
}

}  // namespace tgu::history

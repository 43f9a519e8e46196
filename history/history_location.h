#pragma once
// Where the history goes, as the user gives it: "off", a PostgreSQL URL (postgresql://...,
// postgres://...) for a plant's server, or the path of a SQLite file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "history/password_mask.h"

namespace tgu::history {

enum class HistoryKind { Off, Sqlite, Postgres };

struct HistoryLocation {
  HistoryKind kind = HistoryKind::Off;
  // The SQLite file's path or the PostgreSQL connection text; empty when off.
  std::string target;

  bool operator==(const HistoryLocation&) const = default;
};

// Nothing for an empty text.
std::optional<HistoryLocation> ParseHistoryLocation(std::string_view text);

// $XDG_DATA_HOME/tgu-loader/history.sqlite, or ~/.local/share/tgu-loader/history.sqlite when
// XDG_DATA_HOME is unset or not absolute; empty when there is no home folder either. On Windows
// %LOCALAPPDATA%\tgu-loader\history.sqlite, empty when LOCALAPPDATA names no absolute folder.
std::filesystem::path DefaultHistoryPath();

// What a build without PostgreSQL's client (the Windows build) says of a server's URL.
inline constexpr char kNoPostgresInThisBuild[] =
    "this build has no PostgreSQL client: its history is a SQLite file (--history PATH)";

// Why the text names no place the history can go to, found before anything is written: a URL
// of another scheme than PostgreSQL's (a mistyped one would make a local file of that name), a
// PostgreSQL URL whose password libpq would misread, or any PostgreSQL URL in a build without its
// client. Nothing for a place that may be tried.
std::optional<std::string> HistoryLocationProblem(const HistoryLocation& location);

}  // namespace tgu::history

#pragma once
// Where the history goes, as the user gives it: "off", a PostgreSQL URL (postgresql://...,
// postgres://...) for a plant's server, or the path of a SQLite file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
// XDG_DATA_HOME is unset or not absolute; empty when there is no home folder either.
std::filesystem::path DefaultHistoryPath();

// The location with any password replaced by "***", in a URL (user:PASSWORD@, ?password=) or in a
// key=value connection text: the only form of a location that may appear in a message.
std::string MaskPassword(std::string_view location);

}  // namespace tgu::history

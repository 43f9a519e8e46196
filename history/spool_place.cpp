/*
 * Names a history location without its password, and turns such a name back into a location by
 * comparing it with the name of the program's own history.
 */
#include "history/spool_place.h"

#include <system_error>

#include "history/path_text.h"

namespace tgu::history {

SpoolPlace SpoolPlaceOf(const HistoryLocation& location) {
  SpoolPlace place;
  place.kind = location.kind;
  if (location.kind == HistoryKind::Postgres) {
    place.text = MaskPassword(location.target);
    place.masked = place.text != location.target;
    return place;
  }
  // A relative path means another file to a program started elsewhere.
  std::error_code error;
  const auto absolute = std::filesystem::absolute(PathFromText(location.target), error);
  place.text = error ? location.target : PathText(absolute.lexically_normal());
  return place;
}

std::optional<HistoryLocation> ResolveSpoolPlace(const SpoolPlace& place,
                                                 const HistoryLocation& own) {
  if (place.kind != HistoryKind::Sqlite && place.kind != HistoryKind::Postgres) return std::nullopt;
  // Tested before the masked check: own still has the password that place.text has lost, so equal
  // names are enough to write there.
  if (own.kind != HistoryKind::Off && SpoolPlaceOf(own) == place) return own;
  if (place.masked) return std::nullopt;
  return HistoryLocation{place.kind, place.text};
}

}  // namespace tgu::history

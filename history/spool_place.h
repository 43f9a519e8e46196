#pragma once
// Which place a spooled record is written to later. The spool never holds a password: a SQLite
// file is named by its absolute path, a PostgreSQL server by its URL with the password masked. A
// place that had no password in it is written to by any program; one that had is written to only
// by a program whose own history is that same place, which gives the password from its own
// configuration.
#include <optional>

#include "history/history_location.h"
#include "history/history_spool.h"

namespace tgu::history {

// The spool's name for a location (not for "off").
SpoolPlace SpoolPlaceOf(const HistoryLocation& location);

// Where a record spooled for `place` goes, for a program whose own history is `own`; nothing when
// that program cannot write there (the password is not its to give).
std::optional<HistoryLocation> ResolveSpoolPlace(const SpoolPlace& place,
                                                 const HistoryLocation& own);

}  // namespace tgu::history

#pragma once
// One pass over the spool: each record is written to the place it was meant for, unless that
// place holds it already (a write that was given up on may have arrived after all), and leaves the
// spool once it is there. A place that fails keeps its records for the next pass.
#include <cstddef>
#include <functional>
#include <memory>

#include "history/history_location.h"
#include "history/history_spool.h"
#include "history/history_store.h"

namespace tgu::history {

using StoreOpener =
    std::function<HistoryError(const HistoryLocation& location, std::unique_ptr<HistoryStore>&)>;

struct SpoolPass {
  SpoolDrained drained;
  bool stopped = false;  // `stop` said so before every entry was offered
  HistoryError failure;  // why the program's own place could not be written, if it could not
  HistoryError spool;    // why the spool itself could not be read or rewritten
};

// Writes what waits for `own` (the program's own history, its store in `ownStore`, opened with
// `open` when empty and left open for the caller), and with `everyPlace` also what waits for
// other places that need no password. `stop` is asked before each entry.
SpoolPass DrainSpool(const HistorySpool& spool, const HistoryLocation& own,
                     std::unique_ptr<HistoryStore>& ownStore, const StoreOpener& open,
                     bool everyPlace, const std::function<bool()>& stop);

}  // namespace tgu::history

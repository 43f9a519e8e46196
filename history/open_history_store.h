#pragma once
// Opens the store that a location names.
#include <memory>

#include "history/history_location.h"
#include "history/history_store.h"

namespace tgu::history {

// `store` is left empty when the location is off (no reason) or the store cannot be opened (the
// reason, with any password masked).
HistoryError OpenHistoryStore(const HistoryLocation& location,
                              std::unique_ptr<HistoryStore>& store);

}  // namespace tgu::history

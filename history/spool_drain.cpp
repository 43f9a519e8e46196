#include "history/spool_drain.h"

#include <map>

#include "history/spool_place.h"

namespace tgu::history {
namespace {

// A place's store for the pass, or why it could not be written this time.
struct PlaceStore {
  std::unique_ptr<HistoryStore> store;
  HistoryError failure;
};

// Writes the record unless the store holds it already; opens the store first when it is not open.
HistoryError WriteOnce(const HistoryLocation& location, std::unique_ptr<HistoryStore>& store,
                       const StoreOpener& open, const HistoryRecord& record) {
  if (!store) {
    if (auto error = open(location, store)) return error;
    if (!store) return "history " + MaskPassword(location.target) + ": cannot be opened";
  }
  return store->AppendOnce(record);
}

}  // namespace

SpoolPass DrainSpool(const HistorySpool& spool, const HistoryLocation& own,
                     std::unique_ptr<HistoryStore>& ownStore, const StoreOpener& open,
                     bool everyPlace, const std::function<bool()>& stop) {
  SpoolPass pass;
  const bool ownOn = own.kind != HistoryKind::Off;
  const SpoolPlace ownPlace = ownOn ? SpoolPlaceOf(own) : SpoolPlace{};
  std::map<std::string, PlaceStore> others;
  const auto take = [&](const SpoolEntry& entry) {
    if (stop && stop()) {
      pass.stopped = true;
      return SpoolTake::Stop;
    }
    if (ownOn && entry.place == ownPlace) {
      if (pass.failure) return SpoolTake::Kept;
      pass.failure = WriteOnce(own, ownStore, open, entry.record);
      // The next pass opens it afresh: a broken connection or a lock is not kept.
      if (pass.failure) ownStore.reset();
      return pass.failure ? SpoolTake::Kept : SpoolTake::Taken;
    }
    if (!everyPlace) return SpoolTake::Kept;
    const auto location = ResolveSpoolPlace(entry.place, own);
    if (!location) return SpoolTake::Kept;
    auto& place = others[entry.place.text];
    if (place.failure) return SpoolTake::Kept;
    place.failure = WriteOnce(*location, place.store, open, entry.record);
    return place.failure ? SpoolTake::Kept : SpoolTake::Taken;
  };
  pass.spool = spool.Drain(take, pass.drained);
  return pass;
}

}  // namespace tgu::history

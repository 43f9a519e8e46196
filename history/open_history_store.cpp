/*
 * Chooses the history backend by the location's kind and returns that backend's own Open result
 * unchanged.
 */
#include "history/open_history_store.h"

#include "history/postgres_history_store.h"
#include "history/sqlite_history_store.h"

namespace tgu::history {

HistoryError OpenHistoryStore(const HistoryLocation& location,
                              std::unique_ptr<HistoryStore>& store) {
  // Destroys any store the caller still held, so Off leaves the pointer empty too.
  store.reset();
  switch (location.kind) {
    case HistoryKind::Off:
      return std::nullopt;
    case HistoryKind::Sqlite:
      return SqliteHistoryStore::Open(location.target, store);
    case HistoryKind::Postgres:
      return PostgresHistoryStore::Open(location.target, store);
  }
  return std::nullopt;
}

}  // namespace tgu::history

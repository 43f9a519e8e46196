/*
 * Chooses the backend by the location's kind and passes on that backend's own result.
 */
#include "history/open_history_store.h"

#include "history/path_text.h"
#include "history/sqlite_history_store.h"

#ifdef TGU_HAVE_POSTGRES
#include "history/postgres_history_store.h"
#endif

namespace tgu::history {

HistoryError OpenHistoryStore(const HistoryLocation& location,
                              std::unique_ptr<HistoryStore>& store) {
  // Dropped first, so a failure or an Off location cannot leave the caller holding an earlier
  // store.
  store.reset();
  switch (location.kind) {
    case HistoryKind::Off:
      return std::nullopt;
    case HistoryKind::Sqlite:
      return SqliteHistoryStore::Open(PathFromText(location.target), store);
    case HistoryKind::Postgres:
#ifdef TGU_HAVE_POSTGRES
      return PostgresHistoryStore::Open(location.target, store);
#else
      return "history " + MaskPassword(location.target) + ": " + kNoPostgresInThisBuild;
#endif
  }
  // Reached only by a kind no case names: no error, and an empty store.
  return std::nullopt;
}

}  // namespace tgu::history

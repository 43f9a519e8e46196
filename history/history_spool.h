#pragma once
// Records that could not be stored at once wait in the spool, a file of the user's own beside the
// default SQLite file, until a program writes them to the place they were meant for. One line per
// record, appended and synced before the record counts as kept; every line carries a checksum, so
// a line cut short when the machine stopped is skipped, never misread. Appends take a short lock;
// one drainer at a time takes records out, and only the drainer rewrites the file.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_location.h"
#include "history/history_record.h"
#include "history/history_store.h"

namespace tgu::history {

// Where a spooled record belongs, with no secret in it: a SQLite file by its absolute path, a
// PostgreSQL server by its URL with any password masked.
struct SpoolPlace {
  HistoryKind kind = HistoryKind::Sqlite;
  std::string text;
  bool masked = false;  // a password was taken out of the text

  bool operator==(const SpoolPlace&) const = default;
};

struct SpoolEntry {
  SpoolPlace place;
  HistoryRecord record;  // its id is not kept

  bool operator==(const SpoolEntry&) const = default;
};

// One entry as its line in the file, with the newline.
std::string EncodeSpoolEntry(const SpoolEntry& entry);
// One line without its newline; nothing for a line that is not a whole, intact entry.
std::optional<SpoolEntry> ParseSpoolEntry(std::string_view line);

// What a drainer does with an entry: it is stored now (or was already) and leaves the spool, it
// stays, or it stays and so does every later one (the drainer stops).
enum class SpoolTake { Taken, Kept, Stop };

struct SpoolDrained {
  std::size_t taken = 0;
  std::size_t left = 0;        // entries still waiting afterwards, of those read
  std::size_t unreadable = 0;  // lines that were no intact entry, now removed
  bool busy = false;           // another drainer is at work: nothing was done
};

class HistorySpool {
 public:
  explicit HistorySpool(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& Path() const { return path_; }

  // Appends the entries and syncs them to the disk; the reason when they are not kept.
  HistoryError Append(const std::vector<SpoolEntry>& entries) const;
  // The entries waiting now, oldest first; lines that are no intact entry are left out. A spool
  // that does not exist is empty.
  HistoryError Read(std::vector<SpoolEntry>& entries) const;
  // Offers each entry to `take`, oldest first, and removes those taken and the unreadable lines.
  // Entries appended meanwhile stay. Does nothing when another drainer is at work.
  HistoryError Drain(const std::function<SpoolTake(const SpoolEntry&)>& take,
                     SpoolDrained& drained) const;
  // Whether the file exists and holds anything; cheap, for deciding whether to drain.
  bool MayHoldEntries() const;

 private:
  std::filesystem::path path_;
};

// history.spool beside DefaultHistoryPath(); empty when there is no home folder.
std::filesystem::path DefaultSpoolPath();

}  // namespace tgu::history

#pragma once
// Writes the history off the path of the records in flight. Append queues the record and returns
// at once; a thread of its own writes it to the store. A record that is not stored within
// kHistoryStoreWait (the store fails, holds a lock, or does not answer) goes to the spool, written
// by a second thread that never waits on the store, so no caller waits on the store for longer.
// Records in the spool are written to their place in the background, as soon as it takes them
// again, and by every writer that starts. A record is lost only when even the spool cannot be
// written; that comes back as a reason, which the caller takes when it suits it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history_location.h"
#include "history/history_store.h"
#include "history/spool_drain.h"

namespace tgu::history {

inline constexpr std::size_t kHistoryQueueCapacity = 1024;
// How long a record may wait for its store before it goes to the spool.
inline constexpr std::chrono::milliseconds kHistoryStoreWait{100};
// How often the spool is tried again while the store fails.
inline constexpr std::chrono::milliseconds kSpoolRetryInterval{2000};
// How long a close waits for the records to be stored or spooled and for the threads to end.
inline constexpr std::chrono::milliseconds kHistoryCloseTimeout{2000};

// What became of a record: stored, waiting in the spool, or lost (the spool failed too).
enum class HistoryFate { Stored, Spooled, Lost };

struct WriteOutcome {
  HistoryFate fate = HistoryFate::Stored;
  std::string reason;  // why it was not stored, when it was not
};

struct HistoryWriterTimes {
  std::chrono::milliseconds storeWait = kHistoryStoreWait;
  std::chrono::milliseconds retryInterval = kSpoolRetryInterval;
};

class HistoryWriter {
 public:
  // Writes to the store at `location`, opened with `open` on the writer's thread (again after a
  // failure); records that must wait go to the spool at `spoolPath` (none when empty: they are
  // lost, with a reason). Starts by writing what waits in the spool for places it can reach.
  HistoryWriter(HistoryLocation location, std::filesystem::path spoolPath,
                StoreOpener open = OpenHistoryStoreAt, HistoryWriterTimes times = {},
                std::size_t capacity = kHistoryQueueCapacity);
  // Closes with kHistoryCloseTimeout.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Called on one of the writer's threads once the record is stored, spooled or lost; not at all
  // after Close returned. A record spooled because its write outlasted the wait, whose write then
  // succeeds, is reported a second time, as stored (the two calls may come in either order).
  using Done = std::function<void(const WriteOutcome&)>;

  // Queues the record. False when the queue is full or the writer closed: the record is lost,
  // and a reason says so (done is not called then).
  bool Append(HistoryRecord record, Done done = {});
  // The reasons of the records lost since the last call, oldest first.
  std::vector<std::string> TakeFailures();
  // What the store said meanwhile that deserves a warning (a server's notices), oldest first.
  std::vector<std::string> TakeNotices();
  // Waits at most `timeout` for the queued records to be stored or spooled and for the threads
  // to end; a store call still under way then goes on in the background, its record already in
  // the spool. True when everything ended in time.
  bool Close(std::chrono::milliseconds timeout);

  const std::filesystem::path& SpoolPath() const;

  // OpenHistoryStore as a StoreOpener.
  static HistoryError OpenHistoryStoreAt(const HistoryLocation& location,
                                         std::unique_ptr<HistoryStore>& store);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tgu::history

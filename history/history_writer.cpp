#include "history/history_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "history/open_history_store.h"
#include "history/spool_place.h"

namespace tgu::history {
namespace {

using Clock = std::chrono::steady_clock;

void Earlier(std::optional<Clock::time_point>& due, Clock::time_point when) {
  if (!due || when < *due) due = when;
}

}  // namespace

// Shared with the threads, which may outlive the writer when a close times out.
struct HistoryWriter::State {
  HistoryLocation location;
  HistorySpool spool{std::filesystem::path()};
  SpoolPlace place;
  std::string where;  // the location with any password masked, for reasons
  StoreOpener open;
  HistoryWriterTimes times;
  std::size_t capacity = kHistoryQueueCapacity;

  struct Item {
    HistoryRecord record;
    Done done;
    Clock::time_point deadline;  // it goes to the spool if not stored by then
    bool claimed = false;        // the store thread is writing it
    bool toSpool = false;        // its write failed
    std::string reason;          // why it is spooled
  };
  using Items = std::vector<std::shared_ptr<Item>>;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Item>> items;  // not yet stored, spooled or lost; oldest first
  std::size_t settling = 0;                 // taken from items, their done not yet called
  bool failing = false;                     // new records go straight to the spool
  std::string failure;                      // why the store failed last
  std::optional<Clock::time_point> drainDue;
  bool closing = false;
  bool closed = false;
  bool storerEnded = false;
  bool spoolerEnded = false;
  std::vector<std::string> failures;
  std::vector<std::string> notices;
  std::thread storer;
  std::thread spooler;

  // Held while done callbacks run, so that none runs after Close has returned.
  std::mutex doneMutex;
  bool doneClosed = false;

  void RunStorer();
  void RunSpooler();
  // The oldest record the store thread may take: not while the store fails, and not one whose
  // time is up (the spool thread takes that).
  std::shared_ptr<Item> NextFresh(Clock::time_point now) const;
  // The records whose time is up or whose write failed, taken out of `items`.
  Items TakeDue(Clock::time_point now, std::optional<Clock::time_point>& next);
  void Report(const Items& settled, const std::vector<WriteOutcome>& outcomes);
  HistoryError Write(std::unique_ptr<HistoryStore>& store, const HistoryRecord& record);
  // Keeps what the store said for TakeNotices; called with `mutex` held.
  void KeepNotices(HistoryStore* store);
};

void HistoryWriter::State::KeepNotices(HistoryStore* store) {
  if (store == nullptr || closed) return;
  std::vector<std::string> said = store->TakeNotices();
  notices.insert(notices.end(), said.begin(), said.end());
}

std::shared_ptr<HistoryWriter::State::Item> HistoryWriter::State::NextFresh(
    Clock::time_point now) const {
  if (failing) return nullptr;
  for (const auto& item : items) {
    if (!item->claimed && !item->toSpool && now < item->deadline) return item;
  }
  return nullptr;
}

HistoryWriter::State::Items HistoryWriter::State::TakeDue(Clock::time_point now,
                                                          std::optional<Clock::time_point>& next) {
  Items due;
  next.reset();
  for (auto it = items.begin(); it != items.end();) {
    Item& item = **it;
    if (item.toSpool || (failing && !item.claimed) || now >= item.deadline) {
      if (item.reason.empty()) {
        item.reason = failing ? failure
                              : "history " + where + ": not stored within " +
                                    std::to_string(times.storeWait.count()) + " ms";
      }
      due.push_back(std::move(*it));
      it = items.erase(it);
    } else {
      Earlier(next, item.deadline);
      ++it;
    }
  }
  return due;
}

void HistoryWriter::State::Report(const Items& settled, const std::vector<WriteOutcome>& outcomes) {
  const std::lock_guard guard(doneMutex);
  if (doneClosed) return;
  for (std::size_t i = 0; i < settled.size(); ++i) {
    if (settled[i]->done) settled[i]->done(outcomes[i]);
  }
}

HistoryError HistoryWriter::State::Write(std::unique_ptr<HistoryStore>& store,
                                         const HistoryRecord& record) {
  if (!store) {
    if (auto error = open(location, store)) return error;
    if (!store) return "history " + where + ": cannot be opened";
  }
  // As a record taken from the spool is: this one may be in the spool already, if this write
  // outlasted its wait, and another program may be taking it out just now.
  return store->AppendOnce(record);
}

// Spools what is due: records whose store did not take them in time, or failed, or fails now.
// It never touches the store, so a store that hangs holds up no record for longer than its wait.
void HistoryWriter::State::RunSpooler() {
  std::unique_lock lock(mutex);
  while (true) {
    std::optional<Clock::time_point> next;
    const Items due = TakeDue(Clock::now(), next);
    if (!due.empty()) {
      settling += due.size();
      lock.unlock();
      std::vector<SpoolEntry> entries;
      for (const auto& item : due) entries.push_back(SpoolEntry{place, item->record});
      const HistoryError error = spool.Append(entries);
      std::vector<WriteOutcome> outcomes;
      for (const auto& item : due) {
        if (!error) {
          outcomes.push_back({HistoryFate::Spooled, item->reason});
        } else {
          outcomes.push_back({HistoryFate::Lost, "history: the record of adapter " +
                                                     item->record.adapterId +
                                                     " is lost: " + item->reason + "; " + *error});
        }
      }
      lock.lock();
      if (error) {
        for (const auto& outcome : outcomes) {
          if (!closed) failures.push_back(outcome.reason);
        }
      } else {
        // Taken out again once the store takes records (it may have taken these after all).
        Earlier(drainDue, Clock::now() + times.retryInterval);
      }
      lock.unlock();
      Report(due, outcomes);
      lock.lock();
      settling -= due.size();
      changed.notify_all();
      continue;
    }
    if (closing && items.empty()) break;
    if (next) {
      changed.wait_until(lock, *next);
    } else {
      changed.wait(lock);
    }
  }
  spoolerEnded = true;
  changed.notify_all();
}

// Writes new records to the store, and what waits in the spool once the store takes records.
void HistoryWriter::State::RunStorer() {
  std::unique_ptr<HistoryStore> store;
  bool firstPass = true;
  std::unique_lock lock(mutex);
  drainDue = Clock::now();
  while (true) {
    if (auto item = NextFresh(Clock::now())) {
      item->claimed = true;
      lock.unlock();
      const HistoryError error = Write(store, item->record);
      lock.lock();
      KeepNotices(store.get());
      const auto found = std::find(items.begin(), items.end(), item);
      const bool mine = found != items.end();
      if (!error && mine) {
        items.erase(found);
        ++settling;
        lock.unlock();
        Report({item}, {WriteOutcome{}});
        lock.lock();
        --settling;
      } else if (!error) {
        // Spooled meanwhile: the spool's copy is found stored and taken out. Said once more, so
        // that a caller does not report as waiting what is stored.
        Earlier(drainDue, Clock::now());
        lock.unlock();
        Report({item}, {WriteOutcome{}});
        lock.lock();
      } else {
        // A broken connection or a lock is not kept: the next try opens the store afresh.
        store.reset();
        failing = true;
        failure = *error;
        drainDue = Clock::now() + times.retryInterval;
        if (mine) {
          item->toSpool = true;
          item->reason = *error;
        }
      }
      changed.notify_all();
      continue;
    }
    if (closing) break;
    if (drainDue && Clock::now() >= *drainDue) {
      drainDue.reset();
      const bool everyPlace = std::exchange(firstPass, false);
      lock.unlock();
      const SpoolPass pass = DrainSpool(spool, location, store, open, everyPlace, [this] {
        const std::lock_guard guard(mutex);
        return closing || NextFresh(Clock::now()) != nullptr;
      });
      lock.lock();
      KeepNotices(store.get());
      if (pass.failure) {
        failing = true;
        failure = *pass.failure;
        drainDue = Clock::now() + times.retryInterval;
      } else if (pass.stopped) {
        // Goes on once the new records are written.
        drainDue = Clock::now();
      } else if (pass.drained.busy || pass.spool) {
        drainDue = Clock::now() + times.retryInterval;
      } else {
        failing = false;
      }
      changed.notify_all();
      continue;
    }
    if (drainDue) {
      changed.wait_until(lock, *drainDue);
    } else {
      changed.wait(lock);
    }
  }
  storerEnded = true;
  changed.notify_all();
}

HistoryError HistoryWriter::OpenHistoryStoreAt(const HistoryLocation& location,
                                               std::unique_ptr<HistoryStore>& store) {
  return OpenHistoryStore(location, store);
}

HistoryWriter::HistoryWriter(HistoryLocation location, std::filesystem::path spoolPath,
                             StoreOpener open, HistoryWriterTimes times, std::size_t capacity)
    : state_(std::make_shared<State>()) {
  state_->location = location;
  state_->spool = HistorySpool(std::move(spoolPath));
  state_->place = SpoolPlaceOf(location);
  state_->where = MaskPassword(location.target);
  state_->open = std::move(open);
  state_->times = times;
  state_->capacity = capacity;
  state_->storer = std::thread([state = state_] { state->RunStorer(); });
  state_->spooler = std::thread([state = state_] { state->RunSpooler(); });
}

HistoryWriter::~HistoryWriter() {
  Close(kHistoryCloseTimeout);
}

const std::filesystem::path& HistoryWriter::SpoolPath() const {
  return state_->spool.Path();
}

bool HistoryWriter::Append(HistoryRecord record, Done done) {
  const std::lock_guard lock(state_->mutex);
  if (state_->closing) {
    state_->failures.push_back("history: the record of adapter " + record.adapterId +
                               " came after the history was closed");
    return false;
  }
  if (state_->items.size() >= state_->capacity) {
    state_->failures.push_back(
        "history: too many records waiting to be written; the record of "
        "adapter " +
        record.adapterId + " is dropped");
    return false;
  }
  auto item = std::make_shared<State::Item>();
  item->record = std::move(record);
  item->done = std::move(done);
  item->deadline = Clock::now() + state_->times.storeWait;
  state_->items.push_back(std::move(item));
  state_->changed.notify_all();
  return true;
}

std::vector<std::string> HistoryWriter::TakeFailures() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->failures, {});
}

std::vector<std::string> HistoryWriter::TakeNotices() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->notices, {});
}

bool HistoryWriter::Close(std::chrono::milliseconds timeout) {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (state.closed) return true;
  state.closing = true;
  state.changed.notify_all();
  const bool ended = state.changed.wait_for(lock, timeout, [&state] {
    return state.items.empty() && state.settling == 0 && state.storerEnded && state.spoolerEnded;
  });
  // Left only when the spool itself could not be written in time.
  State::Items left(state.items.begin(), state.items.end());
  state.items.clear();
  std::vector<WriteOutcome> outcomes;
  for (const auto& item : left) {
    outcomes.push_back({HistoryFate::Lost, "history: the record of adapter " +
                                               item->record.adapterId +
                                               " was still waiting when the history was closed"});
    state.failures.push_back(outcomes.back().reason);
  }
  if (state.settling > 0) {
    state.failures.push_back("history: " + std::to_string(state.settling) +
                             " records were still being spooled when the history was closed");
  }
  state.closed = true;
  const bool storerEnded = state.storerEnded;
  const bool spoolerEnded = state.spoolerEnded;
  lock.unlock();
  state.Report(left, outcomes);
  {
    const std::lock_guard guard(state.doneMutex);
    state.doneClosed = true;
  }
  // A thread stuck in a store call (or a disk) that outlasts the wait finishes on its own.
  for (auto [thread, done] :
       {std::pair{&state.storer, storerEnded}, std::pair{&state.spooler, spoolerEnded}}) {
    if (done) {
      thread->join();
    } else {
      thread->detach();
    }
  }
  return ended;
}

}  // namespace tgu::history

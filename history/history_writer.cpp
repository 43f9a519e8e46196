/*
 * Moves records from callers to a store through a bounded queue and one thread. Append queues, Run
 * takes records one at a time in order, and Write opens the store when needed and collects failure
 * reasons. The mutex guards the queue, the flags and the reasons, and one condition variable
 * signals both new work and finished work. Close either drains the queue and joins the thread, or
 * drops what is left and detaches it.
 */
#include "history/history_writer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tgu::history {

// Shared with the thread, which may outlive the writer when a close times out.
struct HistoryWriter::State {
  Opener open;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  struct Item {
    HistoryRecord record;
    Done done;
  };
  std::deque<Item> queue;
  bool writing = false;  // a record taken from the queue is being written
  bool closing = false;
  bool closed = false;
  std::vector<std::string> failures;
  std::thread thread;

  void Run();
  // The reason the record was not written, if it was not.
  HistoryError Write(std::unique_ptr<HistoryStore>& store, const HistoryRecord& record);
};

void HistoryWriter::State::Run() {
  // Declared before the lock, so on return the mutex is released first and the store is destroyed
  // without holding it.
  std::unique_ptr<HistoryStore> store;
  std::unique_lock lock(mutex);
  while (true) {
    changed.wait(lock, [this] { return closing || !queue.empty(); });
    // An empty queue here means closing, so records queued before the close are still written
    // first.
    if (queue.empty()) return;
    Item item = std::move(queue.front());
    queue.pop_front();
    // Set before unlocking; otherwise Close could see an empty queue and report success while this
    // record is still in hand.
    writing = true;
    // The write runs unlocked so that Append need not wait for the store, and because Write locks
    // this same mutex to record a failure.
    lock.unlock();
    const HistoryError error = Write(store, item.record);
    if (item.done) item.done(error);
    lock.lock();
    writing = false;
    changed.notify_all();
  }
}

HistoryError HistoryWriter::State::Write(std::unique_ptr<HistoryStore>& store,
                                         const HistoryRecord& record) {
  HistoryError error;
  if (!store) error = open(store);
  if (!error && store) error = store->Append(record);
  if (!error) return std::nullopt;  // written, or the history is off
  const std::lock_guard lock(mutex);
  if (!closed) failures.push_back(*error);
  return error;
}

HistoryWriter::HistoryWriter(Opener open, std::size_t capacity)
    : state_(std::make_shared<State>()) {
  state_->open = std::move(open);
  state_->capacity = capacity;
  // Started last, since Run uses the opener without locking. The thread's own shared_ptr keeps the
  // state alive after a detach.
  state_->thread = std::thread([state = state_] { state->Run(); });
}

HistoryWriter::~HistoryWriter() {
  Close(kHistoryCloseTimeout);
}

bool HistoryWriter::Append(HistoryRecord record, Done done) {
  const std::lock_guard lock(state_->mutex);
  if (state_->closing) {
    state_->failures.push_back("history: the record of adapter " + record.adapterId +
                               " came after the history was closed");
    return false;
  }
  // The record being written has already left the queue and does not count towards the capacity.
  if (state_->queue.size() >= state_->capacity) {
    state_->failures.push_back(
        "history: too many records waiting to be written; the record of "
        "adapter " +
        record.adapterId + " is dropped");
    return false;
  }
  state_->queue.push_back(State::Item{std::move(record), std::move(done)});
  state_->changed.notify_all();
  return true;
}

std::vector<std::string> HistoryWriter::TakeFailures() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->failures, {});
}

bool HistoryWriter::Close(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) return true;
  state_->closing = true;
  state_->changed.notify_all();
  const bool done = state_->changed.wait_for(
      lock, timeout, [this] { return state_->queue.empty() && !state_->writing; });
  if (!done) {
    // Emptying the queue under the lock means the thread, once its current write ends, finds
    // nothing left and returns.
    std::deque<State::Item> dropped = std::move(state_->queue);
    state_->queue.clear();
    std::vector<std::string> reasons;
    for (const auto& item : dropped) {
      reasons.push_back("history: the record of adapter " + item.record.adapterId +
                        " was still waiting when the history was closed");
      state_->failures.push_back(reasons.back());
    }
    // Outside the lock: a caller's callback may take locks of its own.
    lock.unlock();
    // These callbacks run on the thread that called Close.
    for (std::size_t i = 0; i < dropped.size(); ++i) {
      if (dropped[i].done) dropped[i].done(reasons[i]);
    }
    lock.lock();
  }
  state_->closed = true;
  // Released before the join, because the thread needs the mutex to see the closing flag and
  // return.
  lock.unlock();
  // A thread stuck in a write that outlasts the wait finishes on its own.
  if (done) {
    state_->thread.join();
  } else {
    state_->thread.detach();
  }
  return done;
}

}  // namespace tgu::history

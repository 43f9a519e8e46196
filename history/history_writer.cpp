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
  std::deque<HistoryRecord> queue;
  bool writing = false;  // a record taken from the queue is being written
  bool closing = false;
  bool closed = false;
  std::vector<std::string> failures;
  std::thread thread;

  void Run();
  void Write(std::unique_ptr<HistoryStore>& store, const HistoryRecord& record);
};

void HistoryWriter::State::Run() {
  std::unique_ptr<HistoryStore> store;
  std::unique_lock lock(mutex);
  while (true) {
    changed.wait(lock, [this] { return closing || !queue.empty(); });
    if (queue.empty()) return;
    auto record = std::move(queue.front());
    queue.pop_front();
    writing = true;
    lock.unlock();
    Write(store, record);
    lock.lock();
    writing = false;
    changed.notify_all();
  }
}

void HistoryWriter::State::Write(std::unique_ptr<HistoryStore>& store,
                                 const HistoryRecord& record) {
  HistoryError error;
  if (!store) error = open(store);
  if (!error && store) error = store->Append(record);
  if (!error && !store) return;  // the history is off
  if (!error) return;
  const std::lock_guard lock(mutex);
  if (!closed) failures.push_back(*error);
}

HistoryWriter::HistoryWriter(Opener open, std::size_t capacity)
    : state_(std::make_shared<State>()) {
  state_->open = std::move(open);
  state_->capacity = capacity;
  state_->thread = std::thread([state = state_] { state->Run(); });
}

HistoryWriter::~HistoryWriter() {
  Close(kHistoryCloseTimeout);
}

bool HistoryWriter::Append(HistoryRecord record) {
  const std::lock_guard lock(state_->mutex);
  if (state_->closing) {
    state_->failures.push_back("history: the record of adapter " + record.adapterId +
                               " came after the history was closed");
    return false;
  }
  if (state_->queue.size() >= state_->capacity) {
    state_->failures.push_back(
        "history: too many records waiting to be written; the record of "
        "adapter " +
        record.adapterId + " is dropped");
    return false;
  }
  state_->queue.push_back(std::move(record));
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
    for (const auto& record : state_->queue) {
      state_->failures.push_back("history: the record of adapter " + record.adapterId +
                                 " was still waiting when the history was closed");
    }
    state_->queue.clear();
  }
  state_->closed = true;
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

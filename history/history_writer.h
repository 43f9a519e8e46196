#pragma once
// Writes the history off the path of the records in flight: Append queues the record and returns
// at once, one thread of its own opens the store and writes. Records that cannot be written come
// back as reasons, which the caller takes when it suits it and reports once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history_store.h"

namespace tgu::history {

inline constexpr std::size_t kHistoryQueueCapacity = 1024;
inline constexpr std::chrono::milliseconds kHistoryCloseTimeout{10000};

class HistoryWriter {
 public:
  // Opens the store; called on the writer's thread before the first record is written, and again
  // before a later one for as long as it fails.
  using Opener = std::function<HistoryError(std::unique_ptr<HistoryStore>&)>;

  explicit HistoryWriter(Opener open, std::size_t capacity = kHistoryQueueCapacity);
  // Closes with kHistoryCloseTimeout.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Called on the writer's thread once the record is written (nothing) or dropped (the reason);
  // not at all for a record whose write outlasts Close.
  using Done = std::function<void(const HistoryError&)>;

  // Queues the record. False when the queue is full or the writer closed: the record is dropped,
  // and a reason says so (done is not called then).
  bool Append(HistoryRecord record, Done done = {});
  // The reasons of the records dropped since the last call, oldest first.
  std::vector<std::string> TakeFailures();
  // Waits at most `timeout` for the queued records, then stops the writer. Records still queued
  // then are dropped with a reason; a write under way goes on in the background, and its outcome
  // is no longer reported. True when every queued record was handled in time.
  bool Close(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tgu::history

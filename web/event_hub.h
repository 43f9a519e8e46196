#pragma once
// The readers of the event stream (the pages' Server-Sent Events): each has a bounded queue of
// events not yet written. An event is queued for every reader at once and never waits for one; a
// reader whose queue overflows (a slow or hung client) is dropped, so it holds neither the loop
// nor a run.
#include <cstddef>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "link/asio.h"

namespace tgu::web {

class EventHub {
 public:
  class Reader {
   public:
    explicit Reader(asio::io_context& io) : wake_(io, asio::steady_timer::time_point::max()) {}
    // The next events, as Server-Sent Events text; empty once dropped or the hub closed. Waits
    // at most until the deadline (then empty too, with Open() still true).
    asio::awaitable<std::string> Next(asio::steady_timer::time_point deadline);
    bool Open() const { return open_; }

   private:
    friend class EventHub;
    asio::steady_timer wake_;
    std::string pending_;
    bool open_ = true;
  };

  EventHub(asio::io_context& io, std::size_t maxReaders, std::size_t maxPendingBytes);

  // A new reader, or nothing when there are as many as allowed.
  std::shared_ptr<Reader> Join();
  void Leave(const std::shared_ptr<Reader>& reader);
  void Publish(const nlohmann::ordered_json& event);
  // Every reader is dropped; none joins after.
  void Close();
  std::size_t Readers() const { return readers_.size(); }

 private:
  asio::io_context& io_;
  std::size_t maxReaders_;
  std::size_t maxPendingBytes_;
  std::vector<std::shared_ptr<Reader>> readers_;
  bool closed_ = false;
};

}  // namespace tgu::web

#pragma once
// --deadline: an adapter's run that takes longer is ended as Ctrl-C ends it, and its row says why.
#include <memory>
#include <optional>

#include "link/asio.h"

namespace tgu::cli {

class AdapterSession;

class RunDeadline {
 public:
  // Nothing happens without seconds.
  RunDeadline(asio::io_context& io, std::optional<double> seconds, AdapterSession& session);
  ~RunDeadline();
  RunDeadline(const RunDeadline&) = delete;
  RunDeadline& operator=(const RunDeadline&) = delete;

  // Whether the deadline ended the run.
  bool Passed() const { return state_->passed; }

 private:
  struct State {
    AdapterSession* session;
    bool passed = false;
  };
  // The timer's handler may run after the session has gone: it finds this expired then.
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

}  // namespace tgu::cli

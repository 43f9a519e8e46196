#include "fleet/run_deadline.h"

#include <chrono>

#include "session/adapter_session.h"

namespace tgu::cli {

RunDeadline::RunDeadline(asio::io_context& io, std::optional<double> seconds,
                         AdapterSession& session)
    : state_(std::make_shared<State>(State{&session})), timer_(io) {
  if (!seconds) return;
  timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(*seconds)));
  timer_.async_wait([state = std::weak_ptr<State>(state_)](const AsioError& error) {
    const auto alive = state.lock();
    if (error || !alive) return;
    alive->passed = true;
    alive->session->Interrupt();
  });
}

RunDeadline::~RunDeadline() {
  timer_.cancel();
}

}  // namespace tgu::cli

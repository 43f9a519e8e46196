#pragma once
// The operator's request to stop a program cleanly, delivered on its main loop: Ctrl-C, and SIGTERM
// on POSIX systems. Windows has no SIGTERM; there Ctrl-C and Ctrl-Break come through the console's
// control handler, whose thread hands them to the loop.
#include "link/asio.h"
#include <functional>
#include <optional>

namespace tgu {

class StopRequest {
 public:
  // onStop runs on a thread that runs io.
  StopRequest(asio::io_context& io, std::function<void()> onStop);
  ~StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

 private:
  asio::io_context& io_;
  std::function<void()> onStop_;
#ifdef _WIN32
  friend void AskToStop(StopRequest& request);  // from the console's handler thread
  // Keeps the loop running until a request came, as a signal wait does on POSIX.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> waiting_;
#else
  asio::signal_set signals_;
#endif
};

}  // namespace tgu

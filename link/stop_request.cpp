#include "link/stop_request.h"

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#else
#include <csignal>
#endif

namespace tgu {

#ifdef _WIN32

void AskToStop(StopRequest& request);

namespace {

// The console calls its handlers on a thread of its own; the request is passed to the loop of the
// one StopRequest alive, or left to the system's default (ending the process) when there is none.
std::mutex activeMutex;
StopRequest* active = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const std::lock_guard lock(activeMutex);
  if (active == nullptr) return FALSE;
  AskToStop(*active);
  return TRUE;
}

}  // namespace

void AskToStop(StopRequest& request) {
  asio::post(request.io_, [&request] {
    request.waiting_.reset();
    request.onStop_();
  });
}

StopRequest::StopRequest(asio::io_context& io, std::function<void()> onStop)
    : io_(io), onStop_(std::move(onStop)), waiting_(asio::make_work_guard(io)) {
  const std::lock_guard lock(activeMutex);
  active = this;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopRequest::~StopRequest() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  const std::lock_guard lock(activeMutex);
  if (active == this) active = nullptr;
}

#else

StopRequest::StopRequest(asio::io_context& io, std::function<void()> onStop)
    : io_(io), onStop_(std::move(onStop)), signals_(io, SIGINT, SIGTERM) {
  // A later signal stays caught, and is ignored: the program is stopping already.
  signals_.async_wait([this](const AsioError& error, int) {
    if (!error) onStop_();
  });
}

StopRequest::~StopRequest() = default;

#endif

}  // namespace tgu

#include "cli/session_loop.h"

#include <algorithm>

#include "cli/cli_session.h"

namespace tgu::cli {

SessionLoop::SessionLoop() : stop_(io_, [this] { StopAll(); }) {}

void SessionLoop::StopAll() {
  if (stopping_) return;
  stopping_ = true;
  // A session's interrupt only ends its waits; none of them leaves the list meanwhile.
  for (CliSession* session : sessions_) session->Interrupt();
  if (onStop_) onStop_();
}

SessionLoop::Enlistment::Enlistment(SessionLoop& loop, CliSession& session)
    : loop_(loop), session_(session), enlisted_(!loop.stopping_) {
  if (enlisted_) loop_.sessions_.push_back(&session_);
}

SessionLoop::Enlistment::~Enlistment() {
  if (!enlisted_) return;
  auto& sessions = loop_.sessions_;
  sessions.erase(std::remove(sessions.begin(), sessions.end(), &session_), sessions.end());
}

}  // namespace tgu::cli

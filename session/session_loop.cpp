#include "session/session_loop.h"

#include <algorithm>
#include <stdexcept>

#include "session/adapter_session.h"

namespace tgu::cli {

SessionLoop::SessionLoop()
    : poster_(std::make_shared<Poster>(io_)),
      own_(std::make_unique<SessionGroup>(*this)),
      stop_(io_, [this] { StopAll(); }) {}

SessionLoop::~SessionLoop() {
  poster_->Forget();
}

void SessionLoop::Poster::Post(std::function<void()> work) {
  const std::lock_guard lock(mutex_);
  if (io_ != nullptr) asio::post(*io_, std::move(work));
}

void SessionLoop::Poster::Forget() {
  const std::lock_guard lock(mutex_);
  io_ = nullptr;
}

void SessionLoop::Run(asio::awaitable<void> task) {
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io_, std::move(task), [&](std::exception_ptr thrown) {
    error = thrown;
    done = true;
  });
  RunUntil(done);
  if (error) std::rethrow_exception(error);
  if (!done) throw std::logic_error("the loop stopped before its task ended");
}

void SessionLoop::RunUntil(const bool& done) {
  // Bounded by the task: each turn runs one handler, and every wait of a session is bounded.
  while (!done && io_.run_one() > 0) {
  }
}

void SessionLoop::StopAll() {
  if (stopping_) return;
  stopping_ = true;
  // A group's stop only ends its sessions' waits; no group goes meanwhile.
  const std::vector<SessionGroup*> groups = groups_;
  for (SessionGroup* group : groups) group->Stop();
  if (onStop_) onStop_();
}

SessionGroup::SessionGroup(SessionLoop& loop) : loop_(loop), stopping_(loop.stopping_) {
  loop_.groups_.push_back(this);
}

SessionGroup::~SessionGroup() {
  auto& groups = loop_.groups_;
  groups.erase(std::remove(groups.begin(), groups.end(), this), groups.end());
}

asio::io_context& SessionGroup::Io() const {
  return loop_.Io();
}

void SessionGroup::Stop() {
  if (stopping_) return;
  stopping_ = true;
  // A session's interrupt only ends its waits; none of them leaves the list meanwhile.
  for (AdapterSession* session : sessions_) session->Interrupt();
  if (onStop_) onStop_();
}

SessionGroup::Enlistment::Enlistment(SessionGroup& group, AdapterSession& session)
    : group_(group), session_(session), enlisted_(!group.stopping_) {
  if (enlisted_) group_.sessions_.push_back(&session_);
}

SessionGroup::Enlistment::~Enlistment() {
  if (!enlisted_) return;
  auto& sessions = group_.sessions_;
  sessions.erase(std::remove(sessions.begin(), sessions.end(), &session_), sessions.end());
}

}  // namespace tgu::cli

#pragma once
// The loop that runs sessions: one io_context on the calling thread, Ctrl-C delivered on it to
// every session that is running, and the top coroutine (one adapter's command or a whole fleet)
// run to its end. A single-adapter command is a fleet of one: the same loop, the same session.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "link/asio.h"
#include "link/stop_request.h"

namespace tgu::cli {

class AdapterSession;
class SessionLoop;

// The sessions of one run on a loop (a fleet, a station): Ctrl-C stops every group on the loop,
// and a group can be stopped alone, as a page stops its station while the loop serves others.
class SessionGroup {
 public:
  explicit SessionGroup(SessionLoop& loop);
  ~SessionGroup();
  SessionGroup(const SessionGroup&) = delete;
  SessionGroup& operator=(const SessionGroup&) = delete;

  SessionLoop& Loop() const { return loop_; }
  asio::io_context& Io() const;

  // Interrupts every session of the group; none starts after that. The group's onStop runs
  // once, after the interrupts.
  void Stop();
  bool Stopping() const { return stopping_; }
  void SetOnStop(std::function<void()> onStop) { onStop_ = std::move(onStop); }

  // Keeps a session among those that a stop reaches for exactly as long as it lives, however its
  // coroutine ends: a session gone must not be interrupted.
  class Enlistment {
   public:
    Enlistment(SessionGroup& group, AdapterSession& session);
    ~Enlistment();
    Enlistment(const Enlistment&) = delete;
    Enlistment& operator=(const Enlistment&) = delete;
    // False when the group was stopping: the session must not start.
    explicit operator bool() const { return enlisted_; }

   private:
    SessionGroup& group_;
    AdapterSession& session_;
    bool enlisted_;
  };

 private:
  SessionLoop& loop_;
  std::vector<AdapterSession*> sessions_;
  bool stopping_;
  std::function<void()> onStop_;
};

class SessionLoop {
 public:
  SessionLoop();
  ~SessionLoop();
  SessionLoop(const SessionLoop&) = delete;
  SessionLoop& operator=(const SessionLoop&) = delete;

  asio::io_context& Io() { return io_; }

  // Hands work to the loop's thread from any other thread (the history's writer); work that comes
  // once the loop is gone is dropped, never run on a destroyed loop.
  class Poster {
   public:
    explicit Poster(asio::io_context& io) : io_(&io) {}
    void Post(std::function<void()> work);
    void Forget();

   private:
    std::mutex mutex_;  // guards io_ against the loop's end
    asio::io_context* io_;
  };
  const std::shared_ptr<Poster>& PosterToLoop() const { return poster_; }

  // Runs after Ctrl-C has reached every session (once).
  void SetOnStop(std::function<void()> onStop) { onStop_ = std::move(onStop); }
  // Whether Ctrl-C came.
  bool Stopping() const { return stopping_; }

  // A session of the loop's own group (a single adapter's command, an address plan), reached by
  // Ctrl-C for as long as it lives.
  class Enlistment : public SessionGroup::Enlistment {
   public:
    Enlistment(SessionLoop& loop, AdapterSession& session)
        : SessionGroup::Enlistment(*loop.own_, session) {}
  };

  // Runs task on the loop until it ends, with everything else the loop has to do meanwhile; its
  // result, or the error that ended it.
  template <typename T>
  T Run(asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr thrown, T value) {
      error = thrown;
      if (!thrown) result = std::move(value);
      done = true;
    });
    RunUntil(done);
    if (error) std::rethrow_exception(error);
    if (!result) throw std::logic_error("the loop stopped before its task ended");
    return std::move(*result);
  }
  void Run(asio::awaitable<void> task);

 private:
  friend class SessionGroup;

  void StopAll();
  // Runs the loop's handlers one at a time until done is set (by the task's completion).
  void RunUntil(const bool& done);

  asio::io_context io_;
  std::shared_ptr<Poster> poster_;
  bool stopping_ = false;
  std::function<void()> onStop_;
  std::vector<SessionGroup*> groups_;  // every group on the loop, its own among them
  std::unique_ptr<SessionGroup> own_;  // after what its making reads
  StopRequest stop_;  // last: its handler reaches what comes before it
};

}  // namespace tgu::cli

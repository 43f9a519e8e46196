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

  // Keeps a session among those that Ctrl-C reaches for exactly as long as it lives, however its
  // coroutine ends: a session gone must not be interrupted.
  class Enlistment {
   public:
    Enlistment(SessionLoop& loop, AdapterSession& session);
    ~Enlistment();
    Enlistment(const Enlistment&) = delete;
    Enlistment& operator=(const Enlistment&) = delete;
    // False when the loop was stopping: the session must not start.
    explicit operator bool() const { return enlisted_; }

   private:
    SessionLoop& loop_;
    AdapterSession& session_;
    bool enlisted_;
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
  void StopAll();
  // Runs the loop's handlers one at a time until done is set (by the task's completion).
  void RunUntil(const bool& done);

  asio::io_context io_;
  std::shared_ptr<Poster> poster_;
  std::vector<AdapterSession*> sessions_;
  bool stopping_ = false;
  std::function<void()> onStop_;
  StopRequest stop_;  // last: its handler reaches what comes before it
};

}  // namespace tgu::cli

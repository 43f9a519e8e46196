#pragma once
// The receive thread: waits on the link's socket, at most one receive timeout at a time, and hands
// each reply to the main thread, blocking until the main thread has dealt with it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "link/link_seams.h"
#include "link/reply_reader.h"
#include "link/udp_control.h"
#include "protocol/status_reply.h"

namespace tgu {

class TCRecvThread {
 public:
  // Created running. The link must be active, and it, the hand-off and the sink must outlive the
  // thread.
  TCRecvThread(IdUDPControl& link, HandOff& handOff, ReceiveSink& sink);
  // Stops the thread first if it is still running (see Stop).
  ~TCRecvThread();
  TCRecvThread(const TCRecvThread&) = delete;
  TCRecvThread& operator=(const TCRecvThread&) = delete;

  // Sets the stop request; the thread sees it after the receive or hand-off in progress.
  void Terminate() { stopRequested_.store(true); }
  bool Terminated() const { return stopRequested_.load(); }
  // The thread has left its loop.
  bool Finished() const { return finished_.load(); }
  // Main thread: sets the stop request, keeps running pending hand-offs until the thread has left
  // its loop, then joins it. Takes at most one receive timeout plus one hand-off.
  void Stop();

  // Read by the sink during a hand-off; the thread does not touch them until the hand-off returns.
  const ReplyBytes& ReplyBuffer() const { return reader_.ReplyBuffer(); }
  std::int32_t ReplyLength() const { return reader_.ReplyLength(); }

 private:
  void Execute();
  // One pass: a receive and, for a reply, its hand-off. False when the socket failed for good.
  bool ReceiveOne();
  void HandOffReply();
  void ReportFailure(const std::string& error);

  IdUDPControl& link_;
  HandOff& handOff_;
  ReceiveSink& sink_;

  ReplyReader reader_;
  // Built once, so a hand-off allocates nothing.
  std::function<void()> dispatchReply_;

  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace tgu

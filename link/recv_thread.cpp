#include "link/recv_thread.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace tgu {

namespace {
// How long the stopping main thread sleeps between runs of the pending hand-offs.
inline constexpr std::chrono::milliseconds kStopPollInterval{1};
}  // namespace

TCRecvThread::TCRecvThread(IdUDPControl& link, HandOff& handOff, ReceiveSink& sink)
    : link_(link),
      handOff_(handOff),
      sink_(sink),
      dispatchReply_([this] { sink_.OnReply(replyBuffer_, replyLength_); }),
      thread_([this] { Execute(); }) {}

TCRecvThread::~TCRecvThread() {
  Stop();
}

void TCRecvThread::Stop() {
  Terminate();
  if (!thread_.joinable()) return;
  while (!Finished()) {
    handOff_.ProcessPending();
    std::this_thread::sleep_for(kStopPollInterval);
  }
  thread_.join();
}

void TCRecvThread::Execute() {
  while (!Terminated()) {
    if (!ReceiveOne()) break;
  }
  finished_.store(true);
}

bool TCRecvThread::ReceiveOne() {
  ReceivedDatagram received;
  try {
    received = link_.ReceiveDatagram(scratch_);
  } catch (const std::exception& error) {
    ReportFailure(error.what());
    return false;
  }
  replyLength_ = 0;
  // A stray empty or oversized datagram, a transient error or a datagram from a stranger is
  // dropped: none of them may deafen the tool or touch the last reply.
  if (received.kind != ReceivedDatagram::Kind::Datagram || received.length == 0 ||
      !link_.AcceptsSource(received.sourceAddress)) {
    return true;
  }
  std::copy_n(scratch_.begin(), received.length, replyBuffer_.begin());
  replyLength_ = static_cast<std::int32_t>(received.length);
  HandOffReply();
  return true;
}

void TCRecvThread::HandOffReply() {
  try {
    handOff_.RunOnMainThread(dispatchReply_);
  } catch (...) {
    // The sink deals with its own errors; whatever a hand-off carries back must not end reception.
  }
}

void TCRecvThread::ReportFailure(const std::string& error) {
  try {
    handOff_.RunOnMainThread([this, &error] { sink_.OnReceiveFailed(error); });
  } catch (...) {
    // The thread ends anyway; there is nobody left to tell.
  }
}

}  // namespace tgu

#include "link/recv_thread.h"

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
      dispatchReply_([this] { sink_.OnReply(reader_.ReplyBuffer(), reader_.ReplyLength()); }),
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
  bool replied = false;
  try {
    replied = reader_.Receive(link_, true) == ReplyReader::Outcome::Reply;
  } catch (const std::exception& error) {
    ReportFailure(error.what());
    return false;
  }
  if (replied) HandOffReply();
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

#pragma once
// The link's side of the seams: what the controller sends through and what receives its replies.
// Below the controller, so that the link implements them without including anything above it.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "protocol/status_reply.h"

namespace tgu {

// What the receive thread hands to the main thread.
class ReceiveSink {
 public:
  virtual ~ReceiveSink() = default;
  // One datagram of 1 to 256 bytes; the buffer keeps what longer, earlier datagrams left in it.
  virtual void OnReply(const ReplyBytes& replyBuffer, int replyLength) = 0;
  // The thread ended on an error it cannot recover from.
  virtual void OnReceiveFailed(const std::string& error) = 0;
};

// The UDP link: one socket for the whole run and the receive thread on it.
class Link {
 public:
  virtual ~Link() = default;
  // Host, Port 16388, ReceiveTimeout 1000 ms, Active; raises an error when no socket can be made.
  virtual void Activate(const std::string& host) = 0;
  // One datagram holding exactly these bytes, to Host and Port. Raises on failure.
  virtual void SendDatagram(std::span<const std::uint8_t> datagram) = 0;
  // Starts the receive thread; each datagram reaches the sink on the main thread.
  virtual void StartReceiving(ReceiveSink& sink) = 0;
  // Asks the thread to stop and keeps running pending hand-offs until it has left its loop.
  virtual void StopReceiving() = 0;
};

// Runs work on the main thread for the receive thread, and blocks the caller until it has run.
class HandOff {
 public:
  virtual ~HandOff() = default;
  virtual void RunOnMainThread(const std::function<void()>& work) = 0;
  // Main thread: runs the hand-offs that are waiting (used while waiting for the thread to stop).
  virtual void ProcessPending() = 0;
};

}  // namespace tgu

#pragma once
// Test doubles for the link's tests: a queued blocking hand-off that the test's own thread drains
// as the main thread, a sink that records what reached the main thread, and a plain UDP peer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Loader/seams.h"
#include "link/platform.h"
#include "test_sockets.h"

namespace tgu::test {

// A wired card as the system lists it: up, multicast, a /24; a test changes what it is about.
inline platform::InterfaceAddress EligibleCard(const char* name, unsigned index,
                                               std::uint32_t address) {
  platform::InterfaceAddress entry;
  entry.interfaceName = name;
  entry.index = index;
  entry.address = address;
  entry.prefixLength = 24;
  entry.up = true;
  entry.multicast = true;
  return entry;
}

// The receive thread queues its work and waits until the main thread (the test) has run it.
class QueueHandOff final : public HandOff {
 public:
  void RunOnMainThread(const std::function<void()>& work) override {
    std::unique_lock lock(mutex_);
    Pending item{&work, false, nullptr};
    pending_.push_back(&item);
    changed_.notify_all();
    changed_.wait(lock, [&item] { return item.done; });
    if (item.error) std::rethrow_exception(item.error);
  }

  void ProcessPending() override {
    std::unique_lock lock(mutex_);
    while (!pending_.empty()) {
      Pending* item = pending_.front();
      pending_.pop_front();
      lock.unlock();
      std::exception_ptr error;
      try {
        (*item->work)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      item->error = error;
      item->done = true;  // the waiting thread may release the item from here on
      changed_.notify_all();
    }
  }

  // Waits until the receive thread has queued a hand-off, without running it.
  bool WaitForPending(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !pending_.empty(); });
  }

  // The test's main loop: runs hand-offs until the condition holds or the time is up.
  template <typename Condition>
  bool RunUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      ProcessPending();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      WaitForPending(std::chrono::milliseconds(5));
    }
  }

 private:
  struct Pending {
    const std::function<void()>* work;
    bool done = false;
    std::exception_ptr error;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending*> pending_;
};

// Records each hand-off on the main thread, with the thread it ran on.
class RecordingSink final : public ReceiveSink {
 public:
  struct Reply {
    ReplyBytes buffer;
    int length;
    std::thread::id thread;
  };
  void OnReply(const ReplyBytes& replyBuffer, int replyLength) override {
    replies.push_back({replyBuffer, replyLength, std::this_thread::get_id()});
    if (onReply) onReply();
  }
  void OnReceiveFailed(const std::string& error) override { failures.push_back(error); }

  std::vector<Reply> replies;
  std::vector<std::string> failures;
  std::function<void()> onReply;
};

// A datagram as a peer received it.
struct PeerDatagram {
  std::vector<std::uint8_t> bytes;
  std::string sourceAddress;
  std::uint16_t sourcePort = 0;
};

// A UDP socket on a loopback address and an ephemeral port, standing in for an adapter.
class UdpPeer {
 public:
  // On this port, or an ephemeral one for 0.
  explicit UdpPeer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  void SendTo(std::uint16_t port, std::span<const std::uint8_t> datagram,
              const std::string& address = "127.0.0.1");
  std::optional<PeerDatagram> Receive(std::chrono::milliseconds timeout);
  // Far more than any receive buffer holds, at a socket that nothing reads meanwhile: large
  // datagrams first, then tiny ones into what room is left, so that not even a short reply fits.
  void Flood(std::uint16_t port, const std::string& address = "127.0.0.1");

 private:
  testing::TestSocket socket_ = testing::kNoTestSocket;
  std::uint16_t port_ = 0;
};

// A UDP port on 127.0.0.1 that nobody listens on (bound once, then released).
std::uint16_t UnusedPort();

}  // namespace tgu::test

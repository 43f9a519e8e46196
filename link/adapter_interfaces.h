#pragma once
// Which interface each adapter answered on, learned from the answers to the requests that left by
// every eligible interface. Later requests to that adapter leave by its interface only, so that a
// run's records go down one network. Written by whoever reads the socket (the receive thread in
// the window), read by the sender: guarded by a lock of its own.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "link/platform.h"
#include "protocol/status_reply.h"

namespace tgu {

// An adapter that answered on a second interface: it stays on the first.
struct InterfaceClash {
  AdapterId id;
  platform::InterfaceAddress kept;
  platform::InterfaceAddress other;
};

class AdapterInterfaces {
 public:
  // A request to every adapter, carrying this ControlSeq, left by these interfaces.
  void NoteSpread(std::uint16_t controlSeq, const std::vector<platform::InterfaceAddress>& by);
  // A datagram of at least a reply's length arrived on the interface with this index. It teaches
  // its adapter's interface when it answers a spread request; a known adapter answering on
  // another interface is a clash, noted once.
  void NoteReply(std::span<const std::uint8_t> reply, unsigned arrivalIndex);

  std::optional<platform::InterfaceAddress> Of(AdapterId id) const;
  // The clashes noted since the last call.
  std::vector<InterfaceClash> TakeClashes();

  // From now on, every interface each adapter answers a spread request on is kept for TakeHeard:
  // a watcher that sees adapters come and go learns where each answer came in, not only where
  // the adapter answered first.
  void KeepHeard() {
    const std::lock_guard lock(mutex_);
    keepHeard_ = true;
  }
  // Each adapter and interface heard since the last call, once, in the order first heard.
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> TakeHeard();

 private:
  // A few requests back: a survey repeats its request, and a late answer to an earlier copy still
  // tells where its adapter is.
  static constexpr std::size_t kRememberedRequests = 16;

  mutable std::mutex mutex_;
  // ControlSeq of the latest spread requests. A vector: a deque takes half a KiB even empty, in
  // every session of a fleet, where only a link that spreads its requests ever notes one.
  std::vector<std::uint16_t> spread_;
  std::vector<platform::InterfaceAddress> interfaces_;  // every interface they left by
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> known_;
  std::vector<std::pair<AdapterId, unsigned>> reported_;  // clashes noted, never again
  std::vector<InterfaceClash> clashes_;
  bool keepHeard_ = false;
  std::vector<std::pair<AdapterId, platform::InterfaceAddress>> heard_;
};

}  // namespace tgu

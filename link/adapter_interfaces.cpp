/*
 * Learns from replies which interface reaches each adapter. NoteSpread remembers the sequence
 * numbers and interfaces of outgoing requests, NoteReply accepts a reply only when it matches
 * both, and Of then gives the sender the first interface learned. The Take functions empty what
 * has gathered since their last call.
 */
#include "link/adapter_interfaces.h"

#include <algorithm>

#include "protocol/byte_order.h"

namespace tgu {

void AdapterInterfaces::NoteSpread(std::uint16_t controlSeq,
                                   const std::vector<platform::InterfaceAddress>& by) {
  const std::lock_guard lock(mutex_);
  spread_.push_back(controlSeq);
  // The oldest goes first: a seventeenth request drops the first, and a late reply to that one
  // then teaches nothing.
  if (spread_.size() > kRememberedRequests) spread_.erase(spread_.begin());
  for (const auto& entry : by) {
    const auto same = std::find_if(interfaces_.begin(), interfaces_.end(),
                                   [&](const auto& other) { return other.index == entry.index; });
    if (same == interfaces_.end()) {
      interfaces_.push_back(entry);
    } else {
      *same = entry;  // its address may have changed since
    }
  }
}

void AdapterInterfaces::NoteReply(std::span<const std::uint8_t> reply, unsigned arrivalIndex) {
  if (arrivalIndex == 0 || reply.size() < reply::kMinLength) return;
  const AdapterId id = ReadAdapterId(reply, reply::kAdapterIdOffset);
  if (id.IsNone()) return;  // 0000 addresses every adapter: no route can be kept for it
  const std::uint16_t echo = ReadU16BE(reply, reply::kControlSeqOffset);
  const std::lock_guard lock(mutex_);
  // Only an answer to a request of ours: a stranger cannot steer an adapter's records elsewhere
  // without knowing the sequence.
  if (std::find(spread_.begin(), spread_.end(), echo) == spread_.end()) return;
  const auto arrival = std::find_if(interfaces_.begin(), interfaces_.end(),
                                    [&](const auto& entry) { return entry.index == arrivalIndex; });
  // The reply carries only an index here, so without an entry from NoteSpread there is no address
  // to keep.
  if (arrival == interfaces_.end()) return;
  // Done before the returns below, so an adapter already known is still heard again after
  // TakeHeard has emptied the list.
  if (keepHeard_ && std::none_of(heard_.begin(), heard_.end(), [&](const auto& entry) {
        return entry.first == id && entry.second.index == arrivalIndex;
      })) {
    heard_.emplace_back(id, *arrival);
  }
  const auto known = std::find_if(known_.begin(), known_.end(),
                                  [&](const auto& entry) { return entry.first == id; });
  if (known == known_.end()) {
    known_.emplace_back(id, *arrival);
    return;
  }
  if (known->second.index == arrivalIndex) return;
  // An adapter known on interface 2 that answers on 3 is noted as (id, 3), and known_ keeps 2.
  // TakeClashes does not clear reported_, so further replies on 3 stay silent.
  const std::pair<AdapterId, unsigned> clash{id, arrivalIndex};
  if (std::find(reported_.begin(), reported_.end(), clash) != reported_.end()) return;
  reported_.push_back(clash);
  clashes_.push_back(InterfaceClash{id, known->second, *arrival});
}

std::optional<platform::InterfaceAddress> AdapterInterfaces::Of(AdapterId id) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [adapter, entry] : known_) {
    if (adapter == id) return entry;
  }
  return std::nullopt;
}

std::vector<InterfaceClash> AdapterInterfaces::TakeClashes() {
  const std::lock_guard lock(mutex_);
  return std::exchange(clashes_, {});
}

std::vector<std::pair<AdapterId, platform::InterfaceAddress>> AdapterInterfaces::TakeHeard() {
  const std::lock_guard lock(mutex_);
  return std::exchange(heard_, {});
}

}  // namespace tgu

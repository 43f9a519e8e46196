#include "sim/adapter_sim.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tgu::sim {

namespace {

// With claimedIp, the reply names that address instead of the adapter's own.
Reply MakeReply(const AdapterState& adapter, std::uint16_t controlSeq, std::uint8_t type,
                std::uint16_t statusWord, const IpAddress* claimedIp = nullptr) {
  Reply bytes{};
  bytes[frame::kMarkerOffset] = frame::kMarker0;
  bytes[frame::kMarkerOffset + 1] = frame::kMarker1;
  StatusReply fields;
  fields.controlSeq = controlSeq;
  fields.type = type;
  fields.adapterId = adapter.id;
  fields.ipAddress = claimedIp != nullptr ? *claimedIp : adapter.ip;
  fields.statusWord = statusWord;
  fields.dataSeq = adapter.dataSeq;
  EncodeStatusReply(fields, bytes);
  return bytes;
}

std::string HexWord(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

std::uint16_t IdKey(AdapterId id) {
  return static_cast<std::uint16_t>(id.high << 8 | id.low);
}

// Compares an adapter's index with an ID key either way round, for equal_range.
struct IdOrder {
  const std::vector<AdapterState>& adapters;
  bool operator()(std::size_t index, std::uint16_t key) const {
    return IdKey(adapters[index].id) < key;
  }
  bool operator()(std::uint16_t key, std::size_t index) const {
    return key < IdKey(adapters[index].id);
  }
};

}  // namespace

std::string IdText(AdapterId id) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X", static_cast<unsigned>(id.high),
                static_cast<unsigned>(id.low));
  return text;
}

AdapterSim::AdapterSim(std::vector<AdapterConfig> adapters, Behaviour behaviour) {
  for (const auto& config : adapters) {
    AdapterState state;
    state.id = config.id;
    state.ip = config.ip;
    state.behaviour = config.behaviour.value_or(behaviour);
    state.present = config.presence.empty() || !config.presence.front().present;
    adapters_.push_back(std::move(state));
    presence_.push_back(Presence{config.presence, config.ip});
  }
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    everyAdapter_.push_back(i);
    if (!presence_[i].changes.empty()) comesAndGoes_.push_back(i);
  }
  byId_ = everyAdapter_;
  std::stable_sort(byId_.begin(), byId_.end(), [this](std::size_t a, std::size_t b) {
    return IdKey(adapters_[a].id) < IdKey(adapters_[b].id);
  });
}

std::span<const std::size_t> AdapterSim::Addressed(AdapterId target) const {
  if (target.IsNone()) return everyAdapter_;
  const auto [first, last] =
      std::equal_range(byId_.begin(), byId_.end(), IdKey(target), IdOrder{adapters_});
  return {first, last};
}

FeedResult AdapterSim::Feed(std::span<const std::uint8_t> datagram) {
  FeedResult result;
  Feed(datagram, result);
  return result;
}

void AdapterSim::Feed(std::span<const std::uint8_t> datagram, FeedResult& result) {
  result.request.reset();
  result.answers.clear();
  result.images.clear();
  const auto request = DecodeRequest(datagram);
  if (!request) return;
  result.request =
      RequestHeader{request->target, request->controlSeq, request->code, datagram.size()};
  for (const std::size_t i : Addressed(request->target)) {
    if (!adapters_[i].present) continue;
    ++adapters_[i].requests;
    Answer answer = Handle(i, *request, datagram.size(), result);
    answer.adapter = i;
    answer.controlSeq = request->controlSeq;
    result.answers.push_back(std::move(answer));
  }
}

Answer AdapterSim::Handle(std::size_t index, const Request& request, std::size_t length,
                          FeedResult& result) {
  AdapterState& adapter = adapters_[index];
  switch (request.code) {
    case code::kCapture:
      return HandleCapture(adapter, request);
    case code::kDataRecord:
      return HandleDataRecord(adapter, request, length);
    case code::kSetAddress:
      return HandleSetAddress(adapter, request);
    case code::kReset:
      return HandleReset(adapter, request, result);
    default: {
      // Status, and the commands this loader only acknowledges (invalidate, erase...).
      Answer answer;
      answer.note =
          request.code == code::kStatus ? "status" : "code " + std::to_string(request.code);
      answer.reply = MakeReply(adapter, request.controlSeq, request.code, adapter.statusWord);
      return answer;
    }
  }
}

Answer AdapterSim::HandleCapture(AdapterState& adapter, const Request& request) {
  Answer answer;
  if (adapter.statusWord & status::kLoaderMode) {
    answer.note = "capture, already in loader mode";
  } else if (++adapter.captureRequests >= adapter.behaviour.captureAfter) {
    adapter.statusWord |= status::kLoaderMode;
    answer.note = "capture, loader mode";
  } else {
    answer.note = "capture " + std::to_string(adapter.captureRequests) + "/" +
                  std::to_string(adapter.behaviour.captureAfter);
  }
  answer.reply = MakeReply(adapter, request.controlSeq, code::kCapture, adapter.statusWord);
  return answer;
}

Answer AdapterSim::HandleDataRecord(AdapterState& adapter, const Request& request,
                                    std::size_t length) {
  Answer answer;
  answer.recordAck = true;
  if (!(adapter.statusWord & status::kLoaderMode)) {
    answer.note = "record refused, not in loader mode";
    answer.reply = MakeReply(adapter, request.controlSeq, code::kDataRecord,
                             adapter.statusWord | status::kCommandOutsideLoaderMode);
    return answer;
  }
  if (length != frame::kDataRecordLength) {
    answer.note = "record refused, " + std::to_string(length) + " bytes";
    answer.reply = MakeReply(adapter, request.controlSeq, code::kDataRecord,
                             adapter.statusWord | status::kRecordFrameLengthError);
    return answer;
  }
  Record record;
  std::copy_n(request.payload.begin(), record.size(), record.begin());

  // The protocol has no record number, and the tool sends a retransmission exactly like the next
  // record: same code, ControlSeq one higher. A firmware file may hold two identical records in a
  // row, so an identical payload alone does not make a retransmission. What does is whether the
  // tool can have seen the acknowledgement: the tool retransmits only when it got none, and on
  // loopback the only replies that go missing are the ones this simulator drops or holds back
  // itself (--loss, --late; --silent-after never answers at all). So an identical record is a
  // repeat when its acknowledgement was not delivered, or when it carries the very ControlSeq of
  // the last arrival (a duplicated datagram; within a run the tool never reuses a value). A repeat
  // gets the same answer as the original and is stored once. This keeps the image byte-exact under
  // every fault the simulator injects, including a file with identical neighbouring records.
  const bool repeat = adapter.lastRecord && *adapter.lastRecord == record &&
                      (!adapter.lastAckDelivered || request.controlSeq == adapter.lastRecordSeq);
  if (repeat) {
    adapter.lastRecordSeq = request.controlSeq;
    adapter.lastAckDelivered = true;
    answer.note = "ack repeated, retransmission not stored";
    answer.reply =
        MakeReply(adapter, request.controlSeq, code::kDataRecord, adapter.lastRecordStatus);
    return answer;
  }

  const Behaviour& behaviour = adapter.behaviour;
  const std::size_t stored = adapter.image.size() / frame::kRecordLength;
  if (behaviour.silentAfter && stored >= *behaviour.silentAfter) {
    answer.note = "silent";
    return answer;
  }
  std::uint16_t statusWord = adapter.statusWord;
  const auto& errorAt = behaviour.errorAt;
  if (errorAt && !adapter.errorInjected && stored + 1 == errorAt->record) {
    adapter.errorInjected = true;
    statusWord |= errorAt->mask;
  }
  // Bits that abort the tool's run mean the record was not taken; any other injected bit lets the
  // run go on, so the record must be stored or the image would lack it.
  if (statusWord & kRecordRefusedMask) {
    answer.note = "record refused, injected " + HexWord(statusWord & kRecordRefusedMask);
  } else {
    adapter.image.insert(adapter.image.end(), record.begin(), record.end());
    ++adapter.dataSeq;
    ++adapter.recordsStored;
    adapter.bytesStored += record.size();
    answer.note = "ack";
    if (statusWord != adapter.statusWord) answer.note += ", injected " + HexWord(statusWord);
    if (behaviour.dropAck && !adapter.ackDropped && stored + 1 == *behaviour.dropAck) {
      adapter.ackDropped = true;
      answer.drop = true;
    }
  }
  adapter.lastRecord = record;
  adapter.lastRecordSeq = request.controlSeq;
  adapter.lastRecordStatus = statusWord;
  adapter.lastAckDelivered = true;
  answer.reply = MakeReply(adapter, request.controlSeq, code::kDataRecord, statusWord);
  return answer;
}

Answer AdapterSim::HandleSetAddress(AdapterState& adapter, const Request& request) {
  Answer answer;
  if (request.payload.size() < frame::kAddressLength) {
    answer.note = "address unchanged, short request";
  } else if (adapter.behaviour.ignoreSetIp) {
    // Its reply names the new address as if it had taken it; only asking again shows it did not.
    IpAddress claimed{};
    std::copy_n(request.payload.begin(), frame::kAddressLength, claimed.begin());
    answer.note = "address " + FormatIpAddress(claimed) + " acknowledged, " +
                  FormatIpAddress(adapter.ip) + " kept";
    answer.reply =
        MakeReply(adapter, request.controlSeq, code::kSetAddress, adapter.statusWord, &claimed);
    return answer;
  } else {
    std::copy_n(request.payload.begin(), frame::kAddressLength, adapter.ip.begin());
    answer.note = "address " + FormatIpAddress(adapter.ip);
  }
  answer.reply = MakeReply(adapter, request.controlSeq, code::kSetAddress, adapter.statusWord);
  return answer;
}

Answer AdapterSim::HandleReset(AdapterState& adapter, const Request& request, FeedResult& result) {
  Answer answer;
  answer.note = "reset";
  if (!adapter.image.empty()) {
    answer.note += ", image " + std::to_string(adapter.image.size()) + " bytes";
    result.images.push_back(FinishedImage{adapter.id, std::move(adapter.image)});
  }
  // A restarted loader begins a new image with fresh counters.
  adapter.image.clear();
  adapter.statusWord &= static_cast<std::uint16_t>(~status::kLoaderMode);
  adapter.captureRequests = 0;
  adapter.dataSeq = 0;
  adapter.errorInjected = false;
  adapter.ackDropped = false;
  adapter.lastRecord.reset();
  adapter.lastAckDelivered = true;
  answer.reply = MakeReply(adapter, request.controlSeq, code::kReset, adapter.statusWord);
  return answer;
}

void AdapterSim::SetAckDelivered(std::size_t adapter, std::uint16_t controlSeq, bool delivered) {
  AdapterState& state = adapters_.at(adapter);
  if (state.lastRecord && state.lastRecordSeq == controlSeq) state.lastAckDelivered = delivered;
}

void AdapterSim::UpdatePresence(std::chrono::nanoseconds elapsed,
                                std::vector<FinishedImage>& images) {
  for (const std::size_t i : comesAndGoes_) {
    const auto& changes = presence_[i].changes;
    bool present = !changes.front().present;
    for (const PresenceChange& change : changes) {
      if (change.after > elapsed) break;
      present = change.present;
    }
    AdapterState& adapter = adapters_[i];
    if (present == adapter.present) continue;
    if (!present) {
      if (!adapter.image.empty()) {
        images.push_back(FinishedImage{adapter.id, std::move(adapter.image)});
      }
      adapter.present = false;
      continue;
    }
    // A new unit: only the totals of the summary carry over.
    AdapterState fresh;
    fresh.id = adapter.id;
    fresh.ip = presence_[i].configuredIp;
    fresh.behaviour = adapter.behaviour;
    fresh.requests = adapter.requests;
    fresh.recordsStored = adapter.recordsStored;
    fresh.bytesStored = adapter.bytesStored;
    adapter = std::move(fresh);
  }
}

std::vector<FinishedImage> AdapterSim::PendingImages() const {
  std::vector<FinishedImage> images;
  for (const auto& adapter : adapters_) {
    if (!adapter.image.empty()) images.push_back(FinishedImage{adapter.id, adapter.image});
  }
  return images;
}

}  // namespace tgu::sim

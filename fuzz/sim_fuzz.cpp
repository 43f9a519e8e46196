// Fuzzes the simulator's request handling: a configuration as the command line could give it, then
// datagrams from two peers. Every datagram the simulator sends must be a well-formed reply to a
// request it received from that peer, or (with --junk) the one junk datagram after a request's
// replies, which never echoes that request's ControlSeq. A broken rule aborts with a line that says
// which one.
//
// Input: adapters (count, first of a ring of IDs), capture-after, --error-at (record, mask word),
// --silent-after, --drop-ack, faults (flags; loss, dup, late, junk; seed word), whether lines are
// formatted; then datagrams, each a form byte and its fields (Datagram() below). To see what the
// simulator made of an input: TGU_FUZZ_TRACE=1 fuzz_sim FILE
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "byte_reader.h"
#include "protocol/byte_order.h"
#include "sim/simulator.h"

namespace tgu::fuzz {
namespace {

using sim::AdapterConfig;
using sim::Behaviour;
using sim::FaultOptions;
using sim::Peer;

constexpr std::array<AdapterId, 6> kIdRing{
    {{0x00, 0xA1}, {0x00, 0xB2}, {0x12, 0xAB}, {0xFF, 0xFF}, {0x00, 0x01}, {0x80, 0x00}}};
constexpr std::array<Peer, 2> kPeers{{{{127, 0, 0, 1}, 40000}, {{127, 0, 0, 9}, 40001}}};

bool trace = false;

[[noreturn]] void Fail(int datagram, const char* what) {
  std::fprintf(stderr, "RULE BROKEN at datagram %d: %s\n", datagram, what);
  std::abort();
}

// A request as its peer sent it, by what an honest reply to it carries; with the adapter IDs it
// was sent to (0000 for every adapter).
using SentKey = std::tuple<IpAddress, std::uint16_t, std::uint16_t, std::uint8_t>;
using SentTargets = std::set<std::uint16_t>;

std::uint16_t IdWord(AdapterId id) {
  return static_cast<std::uint16_t>(id.high << 8 | id.low);
}

class Harness {
 public:
  explicit Harness(ByteReader& input) : input_(input), simulator_(Configure()) {
    simulator_.SetLines((input_.Byte() & 1) != 0 || trace);
  }

  void Run() {
    while (!input_.Empty()) Datagram();
    for (const auto& adapter : simulator_.Adapters().Adapters()) {
      if (adapter.image.size() % frame::kRecordLength != 0) Fail(count_, "a partial record stored");
      if (adapter.bytesStored != adapter.recordsStored * frame::kRecordLength)
        Fail(count_, "stored bytes and records disagree");
    }
    for (const auto& image : simulator_.Adapters().PendingImages()) {
      if (image.bytes.empty()) Fail(count_, "an empty image is pending");
    }
  }

 private:
  sim::Simulator Configure() {
    const std::size_t count = 1 + input_.Byte() % 4;
    const std::size_t first = input_.Byte();
    for (std::size_t i = 0; i < count; ++i) {
      const AdapterId id = kIdRing[(first + i) % kIdRing.size()];
      adapters_.push_back(AdapterConfig{id, {10, 0, 0, id.low}});
    }
    Behaviour behaviour;
    behaviour.captureAfter = 1 + input_.Byte() % 3;
    const std::uint8_t options = input_.Byte();
    if ((options & 1) != 0)
      behaviour.errorAt = sim::ErrorInjection{1u + input_.Byte() % 8, input_.Word()};
    if ((options & 2) != 0) behaviour.silentAfter = input_.Byte() % 8;
    if ((options & 4) != 0) behaviour.dropAck = 1u + input_.Byte() % 8;
    if ((options & 8) != 0) {
      faults_.loss = input_.Byte() / 256.0;
      faults_.dup = input_.Byte() / 256.0;
      faults_.late = input_.Byte() / 256.0;
      faults_.junk = input_.Byte() / 256.0;
      faults_.seed = input_.Word();
    }
    return sim::Simulator(adapters_, behaviour, faults_);
  }

  // Form bit 0: a request built from fields, else raw bytes; bit 1: the second peer; bit 2: a
  // payload length of its own instead of the code's; bits 3-4: the high bits of a raw length.
  void Datagram() {
    ++count_;
    const std::uint8_t form = input_.Byte();
    const Peer& from = kPeers[(form >> 1) & 1];
    std::vector<std::uint8_t> bytes;
    if ((form & 1) != 0) {
      const std::uint8_t targetChoice = input_.Byte();
      const AdapterId target =
          targetChoice == 0 ? AdapterId{} : kIdRing[targetChoice % kIdRing.size()];
      const std::uint16_t controlSeq = input_.Word();
      const std::uint8_t code = input_.Byte() % 16;
      std::size_t payload = code == code::kDataRecord   ? frame::kRecordLength
                            : code == code::kSetAddress ? frame::kAddressLength
                                                        : 0;
      if ((form & 4) != 0) payload = input_.Byte();
      CommandFrame frame{};
      WriteRequestHeader(frame, target, controlSeq);
      frame[frame::kCodeOffset] = code;
      bytes.assign(frame.begin(), frame.begin() + frame::kPayloadOffset);
      const auto payloadBytes = input_.Bytes(payload);
      bytes.insert(bytes.end(), payloadBytes.begin(), payloadBytes.end());
    } else {
      const std::size_t length = input_.Byte() | static_cast<std::size_t>((form >> 3) & 3) << 8;
      const auto raw = input_.Bytes(length);
      bytes.assign(raw.begin(), raw.end());
    }

    const auto junkBefore = simulator_.Counts().junkSent;
    simulator_.Receive(from, bytes, step_);
    if (trace) std::fprintf(stderr, "%d: %s\n", count_, step_.line.c_str());
    const auto request = DecodeRequest(bytes);
    if (!request) {
      if (!step_.send.empty()) Fail(count_, "a datagram that is no request was answered");
      return;
    }
    sent_[{from.address, from.port, request->controlSeq, request->code}].insert(
        IdWord(request->target));
    const bool junk = simulator_.Counts().junkSent != junkBefore;
    for (std::size_t i = 0; i < step_.send.size(); ++i) {
      const auto& out = step_.send[i];
      if (junk && i + 1 == step_.send.size()) {
        if (out.to != from) Fail(count_, "junk went to another peer");
        if (out.bytes.size() > frame::kControlSeqOffset + 1 &&
            ReadU16BE({out.bytes.data(), out.bytes.size()}, frame::kControlSeqOffset) ==
                request->controlSeq)
          Fail(count_, "junk echoes the request's ControlSeq");
        continue;
      }
      CheckReply(out, *request, from);
    }
    for (const auto& image : step_.images) {
      if (image.bytes.size() % frame::kRecordLength != 0) Fail(count_, "an image of part records");
    }
  }

  void CheckReply(const sim::Outgoing& out, const Request& request, const Peer& from) {
    const auto& bytes = out.bytes;
    if (bytes.size() != sim::kReplyLength) Fail(count_, "a reply of the wrong length");
    if (bytes.data()[0] != frame::kMarker0 || bytes.data()[1] != frame::kMarker1)
      Fail(count_, "a reply without the marker");
    for (std::size_t zero : {2, 3, 7, 8, 9}) {
      if (bytes.data()[zero] != 0) Fail(count_, "a reply with a reserved byte set");
    }
    const StatusReply fields = DecodeStatusReply({bytes.data(), bytes.size()});
    const auto adapter = std::find_if(adapters_.begin(), adapters_.end(),
                                      [&](const auto& a) { return a.id == fields.adapterId; });
    if (adapter == adapters_.end()) Fail(count_, "a reply from an adapter not simulated");
    const bool faults = faults_.Any();
    if (!faults) {
      // Without faults every reply answers this request at once.
      if (out.to != from) Fail(count_, "a reply went to another peer");
      if (fields.controlSeq != request.controlSeq || fields.type != request.code)
        Fail(count_, "a reply that answers another request");
      if (!request.target.IsNone() && fields.adapterId != request.target)
        Fail(count_, "a reply from an adapter that was not addressed");
      return;
    }
    // Late replies answer an earlier request of the same peer.
    const auto sent = sent_.find({out.to.address, out.to.port, fields.controlSeq, fields.type});
    if (sent == sent_.end() ||
        (!sent->second.contains(0) && !sent->second.contains(IdWord(fields.adapterId))))
      Fail(count_, "a reply that answers no request of its peer");
  }

  ByteReader& input_;
  std::vector<AdapterConfig> adapters_;
  FaultOptions faults_;
  sim::Simulator simulator_;
  sim::Step step_;
  std::map<SentKey, SentTargets> sent_;
  int count_ = 0;
};

}  // namespace
}  // namespace tgu::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tgu::fuzz::trace = std::getenv("TGU_FUZZ_TRACE") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tgu::fuzz::ByteReader input({data, size});
  tgu::fuzz::Harness harness(input);
  harness.Run();
  return 0;
}

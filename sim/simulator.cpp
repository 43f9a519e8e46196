#include "sim/simulator.h"

#include <utility>

namespace tgu::sim {

std::string FormatPeer(const Peer& peer) {
  return peer.address + ":" + std::to_string(peer.port);
}

Simulator::Simulator(std::vector<AdapterConfig> adapters, Behaviour behaviour, FaultOptions faults)
    : adapters_(std::move(adapters), behaviour), faults_(faults) {}

Step Simulator::Receive(const Peer& from, std::span<const std::uint8_t> datagram) {
  Step step;
  step.line = "rx " + FormatPeer(from) + " ";
  FeedResult fed = adapters_.Feed(datagram);
  if (!fed.request) {
    ++totals_.ignored;
    step.line += std::to_string(datagram.size()) + " bytes ignored, not a request";
    return step;
  }
  ++totals_.requests;
  const RequestHeader& request = *fed.request;
  step.line += "code " + std::to_string(request.code) + " seq " +
               std::to_string(request.controlSeq) + " to " + IdText(request.target) + " ->";
  if (fed.answers.empty()) step.line += " no such adapter";

  // Replies held back by an earlier request go out after this request's own replies.
  std::vector<Held> due = std::move(held_);
  held_.clear();

  bool first = true;
  for (Answer& answer : fed.answers) {
    step.line += first ? " " : ", ";
    first = false;
    step.line += IdText(adapters_.Adapters()[answer.adapter].id) + " " + answer.note;
    if (!answer.reply) continue;
    const ReplyFate fate = faults_.NextReplyFate();
    if (fate.lost || answer.drop) {
      ++totals_.repliesLost;
      step.line += " [lost]";
      if (answer.recordAck) adapters_.SetAckDelivered(answer.adapter, answer.controlSeq, false);
      continue;
    }
    if (fate.copies > 1) {
      ++totals_.repliesDoubled;
      step.line += " [twice]";
    }
    if (fate.late) {
      ++totals_.repliesLate;
      step.line += " [late]";
      if (answer.recordAck) adapters_.SetAckDelivered(answer.adapter, answer.controlSeq, false);
      held_.push_back(Held{from, std::move(*answer.reply), fate.copies, answer.adapter,
                           answer.controlSeq, answer.recordAck});
      continue;
    }
    for (int i = 0; i < fate.copies; ++i) step.send.push_back(Outgoing{from, *answer.reply});
  }

  if (!due.empty()) step.line += "; " + std::to_string(due.size()) + " late sent";
  for (Held& late : due) {
    // Sent at last: if it is still the latest acknowledgement of the adapter's last record, the
    // tool may take it, so a repeat of that record is a new record again.
    if (late.recordAck) adapters_.SetAckDelivered(late.adapter, late.controlSeq, true);
    for (int i = 0; i < late.copies; ++i) step.send.push_back(Outgoing{late.to, late.bytes});
  }

  if (auto junk = faults_.NextJunk(request.controlSeq)) {
    ++totals_.junkSent;
    step.line += "; junk " + std::to_string(junk->size()) + " bytes";
    step.send.push_back(Outgoing{from, std::move(*junk)});
  }
  totals_.repliesSent += step.send.size();
  step.images = std::move(fed.images);
  return step;
}

std::vector<std::string> Simulator::Summary() const {
  std::vector<std::string> lines;
  lines.push_back("tgu-sim stopped: " + std::to_string(totals_.requests) + " requests, " +
                  std::to_string(totals_.ignored) + " ignored datagrams, " +
                  std::to_string(totals_.repliesSent) + " datagrams sent");
  if (totals_.repliesLost + totals_.repliesLate + totals_.repliesDoubled + totals_.junkSent > 0) {
    lines.push_back("  faults: " + std::to_string(totals_.repliesLost) + " replies lost, " +
                    std::to_string(totals_.repliesLate) + " late, " +
                    std::to_string(totals_.repliesDoubled) + " sent twice, " +
                    std::to_string(totals_.junkSent) + " junk datagrams, " +
                    std::to_string(held_.size()) + " late replies never sent");
  }
  for (const auto& adapter : adapters_.Adapters()) {
    lines.push_back("  " + IdText(adapter.id) + " " + FormatIpAddress(adapter.ip) + ": " +
                    std::to_string(adapter.requests) + " requests, " +
                    std::to_string(adapter.recordsStored) + " records, " +
                    std::to_string(adapter.bytesStored) + " bytes");
  }
  return lines;
}

}  // namespace tgu::sim

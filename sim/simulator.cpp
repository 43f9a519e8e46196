#include "sim/simulator.h"

#include <utility>

namespace tgu::sim {

std::string FormatPeer(const Peer& peer) {
  return FormatIpAddress(peer.address) + ":" + std::to_string(peer.port);
}

Simulator::Simulator(std::vector<AdapterConfig> adapters, Behaviour behaviour, FaultOptions faults)
    : adapters_(std::move(adapters), behaviour), faults_(faults) {}

Step Simulator::Receive(const Peer& from, std::span<const std::uint8_t> datagram) {
  Step step;
  Receive(from, datagram, step);
  return step;
}

void Simulator::Receive(const Peer& from, std::span<const std::uint8_t> datagram, Step& step) {
  step.send.clear();
  step.images.clear();
  step.line.clear();
  std::string& line = step.line;
  if (lines_) line += "rx " + FormatPeer(from) + " ";
  adapters_.Feed(datagram, fed_);
  if (!fed_.request) {
    ++totals_.ignored;
    if (lines_) line += std::to_string(datagram.size()) + " bytes ignored, not a request";
    return;
  }
  ++totals_.requests;
  const RequestHeader& request = *fed_.request;
  if (lines_) {
    line += "code " + std::to_string(request.code) + " seq " + std::to_string(request.controlSeq) +
            " to " + IdText(request.target) + " ->";
    if (fed_.answers.empty()) line += " no such adapter";
  }

  // Replies held back by an earlier request go out after this request's own replies.
  due_.clear();
  due_.swap(held_);

  bool first = true;
  for (const Answer& answer : fed_.answers) {
    if (lines_) {
      line += first ? " " : ", ";
      line += IdText(adapters_.Adapters()[answer.adapter].id) + " " + answer.note;
    }
    first = false;
    if (!answer.reply) continue;
    const ReplyFate fate = faults_.NextReplyFate();
    if (fate.lost || answer.drop) {
      ++totals_.repliesLost;
      if (lines_) line += " [lost]";
      if (answer.recordAck) adapters_.SetAckDelivered(answer.adapter, answer.controlSeq, false);
      continue;
    }
    if (fate.copies > 1) {
      ++totals_.repliesDoubled;
      if (lines_) line += " [twice]";
    }
    if (fate.late) {
      ++totals_.repliesLate;
      if (lines_) line += " [late]";
      if (answer.recordAck) adapters_.SetAckDelivered(answer.adapter, answer.controlSeq, false);
      held_.push_back(Held{from, *answer.reply, fate.copies, answer.adapter, answer.controlSeq,
                           answer.recordAck});
      continue;
    }
    for (int i = 0; i < fate.copies; ++i) step.send.emplace_back(from, *answer.reply);
  }

  if (lines_ && !due_.empty()) line += "; " + std::to_string(due_.size()) + " late sent";
  for (const Held& late : due_) {
    // Sent at last: if it is still the latest acknowledgement of the adapter's last record, the
    // tool may take it, so a repeat of that record is a new record again.
    if (late.recordAck) adapters_.SetAckDelivered(late.adapter, late.controlSeq, true);
    for (int i = 0; i < late.copies; ++i) step.send.emplace_back(late.to, late.bytes);
  }

  if (auto junk = faults_.NextJunk(request.controlSeq)) {
    ++totals_.junkSent;
    if (lines_) line += "; junk " + std::to_string(junk->size()) + " bytes";
    step.send.emplace_back(from, *junk);
  }
  totals_.repliesSent += step.send.size();
  step.images.swap(fed_.images);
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

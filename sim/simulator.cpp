#include "sim/simulator.h"

#include <utility>

namespace tgu::sim {

namespace {
// Orders the waiting replies as a min-heap: the earliest due on top, ties in order of arrival.
constexpr auto kDueLater = [](const auto& a, const auto& b) {
  // The standard heap functions put the greatest element on top, so the comparison is reversed to
  // bring up the earliest.
  return a.reply.due != b.reply.due ? a.reply.due > b.reply.due : a.order > b.order;
};
}  // namespace

std::string FormatPeer(const Peer& peer) {
  return FormatIpAddress(peer.address) + ":" + std::to_string(peer.port);
}

Simulator::Simulator(std::vector<AdapterConfig> adapters, Behaviour behaviour, FaultOptions faults,
                     SimTime start)
    : adapters_(std::move(adapters), behaviour),
      faults_(faults),
      start_(start),
      adapterDue_(adapters_.Adapters().size()) {}

Step Simulator::Receive(const Peer& from, std::span<const std::uint8_t> datagram, SimTime now) {
  Step step;
  Receive(from, datagram, step, now);
  return step;
}

void Simulator::Receive(const Peer& from, std::span<const std::uint8_t> datagram, Step& step,
                        SimTime now) {
  step.send.clear();
  step.images.clear();
  step.line.clear();
  // Replies that fell due while this datagram was on its way leave before anything it causes.
  TakeDue(now, step.send);
  std::string& line = step.line;
  if (lines_) line += "rx " + FormatPeer(from) + " ";
  // Whoever has appeared or left by now hears this datagram or does not.
  leftWith_.clear();
  adapters_.UpdatePresence(now - start_, leftWith_);
  adapters_.Feed(datagram, fed_);
  for (FinishedImage& image : leftWith_) step.images.push_back(std::move(image));
  if (!fed_.request) {
    ++totals_.ignored;
    if (lines_) line += std::to_string(datagram.size()) + " bytes ignored, not a request";
    totals_.repliesSent += step.send.size();
    return;
  }
  ++totals_.requests;
  const RequestHeader& request = *fed_.request;
  CountByCode(request.code);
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
    // Storing a record takes the adapter its store time; everything else is answered at once.
    const auto storeTime = answer.recordAck
                               ? adapters_.Adapters()[answer.adapter].behaviour.ackDelay
                               : std::chrono::nanoseconds(0);
    const Held reply{from,           *answer.reply,     fate.copies,
                     answer.adapter, answer.controlSeq, answer.recordAck,
                     now + storeTime};
    if (fate.late) {
      ++totals_.repliesLate;
      if (lines_) line += " [late]";
      if (answer.recordAck) adapters_.SetAckDelivered(answer.adapter, answer.controlSeq, false);
      held_.push_back(reply);
      continue;
    }
    if (Dispatch(reply, now, step.send) && lines_) line += " [delayed]";
  }

  if (lines_ && !due_.empty()) line += "; " + std::to_string(due_.size()) + " late sent";
  for (const Held& late : due_) Dispatch(late, now, step.send);

  if (auto junk = faults_.NextJunk(request.controlSeq)) {
    ++totals_.junkSent;
    if (lines_) line += "; junk " + std::to_string(junk->size()) + " bytes";
    step.send.emplace_back(from, *junk);
  }
  totals_.repliesSent += step.send.size();
  for (FinishedImage& image : fed_.images) step.images.push_back(std::move(image));
}

// Returns true if the reply was queued, false if it was sent. With an adapter busy until 30 ms, a
// status reply made at 5 ms waits until 30, and an acknowledgement due at 25 also leaves at 30, in
// order of arrival.
bool Simulator::Dispatch(const Held& reply, SimTime now, std::vector<Outgoing>& send) {
  SimTime& adapterDue = adapterDue_[reply.adapter];
  const SimTime due = std::max(reply.due, adapterDue);
  if (due <= now) {
    // Sent: if it is still the latest acknowledgement of the adapter's last record, the tool may
    // take it, so a repeat of that record is a new record again.
    if (reply.recordAck) adapters_.SetAckDelivered(reply.adapter, reply.controlSeq, true);
    for (int i = 0; i < reply.copies; ++i) send.emplace_back(reply.to, reply.bytes);
    return false;
  }
  // The tool cannot have it yet: the same record arriving meanwhile is a retransmission.
  if (reply.recordAck) adapters_.SetAckDelivered(reply.adapter, reply.controlSeq, false);
  adapterDue = due;
  waiting_.push_back(Queued{reply, waitingOrder_++});
  // The heap sorts by this field and NextDue reports it, so it must hold the adjusted time before
  // push_heap runs.
  waiting_.back().reply.due = due;
  std::push_heap(waiting_.begin(), waiting_.end(), kDueLater);
  ++totals_.repliesDelayed;
  return true;
}

void Simulator::TakeDue(SimTime now, std::vector<Outgoing>& send, std::size_t most) {
  for (std::size_t taken = 0;
       taken < most && !waiting_.empty() && waiting_.front().reply.due <= now; ++taken) {
    std::pop_heap(waiting_.begin(), waiting_.end(), kDueLater);
    const Held& reply = waiting_.back().reply;
    if (reply.recordAck) adapters_.SetAckDelivered(reply.adapter, reply.controlSeq, true);
    for (int i = 0; i < reply.copies; ++i) send.emplace_back(reply.to, reply.bytes);
    waiting_.pop_back();
  }
}

void Simulator::SendDue(SimTime now, Step& step, std::size_t most) {
  step.send.clear();
  step.images.clear();
  step.line.clear();
  TakeDue(now, step.send, most);
  totals_.repliesSent += step.send.size();
}

// Covers only the timed queue: replies in held_ wait for a request, not for a time, and so give no
// wake-up.
std::optional<SimTime> Simulator::NextDue() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().reply.due;
}

void Simulator::CountByCode(std::uint8_t requestCode) {
  switch (requestCode) {
    case code::kStatus:
      ++totals_.statusRequests;
      break;
    case code::kSetAddress:
      ++totals_.setAddressRequests;
      break;
    case code::kCapture:
      ++totals_.captureRequests;
      break;
    case code::kDataRecord:
      ++totals_.dataRecords;
      break;
    case code::kReset:
      ++totals_.resetRequests;
      break;
    default:
      ++totals_.otherRequests;
      break;
  }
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
  if (totals_.repliesDelayed > 0) {
    lines.push_back("  ack delay: " + std::to_string(totals_.repliesDelayed) +
                    " replies waited for an adapter, " + std::to_string(waiting_.size()) +
                    " never sent");
  }
  for (const auto& adapter : adapters_.Adapters()) {
    lines.push_back("  " + IdText(adapter.id) + " " + FormatIpAddress(adapter.ip) + ": " +
                    std::to_string(adapter.requests) + " requests, " +
                    std::to_string(adapter.recordsStored) + " records, " +
                    std::to_string(adapter.bytesStored) + " bytes");
  }
  lines.push_back("  requests: status " + std::to_string(totals_.statusRequests) +
                  ", set-address " + std::to_string(totals_.setAddressRequests) + ", capture " +
                  std::to_string(totals_.captureRequests) + ", data record " +
                  std::to_string(totals_.dataRecords) + ", reset " +
                  std::to_string(totals_.resetRequests) + ", other " +
                  std::to_string(totals_.otherRequests));
  return lines;
}

}  // namespace tgu::sim

#pragma once
// Sees records that may have reached the adapter twice. The protocol carries no record number: a
// record sent again after --ack-timeout goes out with a new ControlSeq, and an adapter that got
// both transmissions stores it twice. Nothing can prevent that, but it shows: the acknowledgement
// of an earlier transmission of the record in flight arrives after the record was sent again. The
// controller drops such a reply as out of sequence; this watch, between the controller and the
// link, sees it first.
#include <cstdint>
#include <functional>
#include <vector>

#include "Loader/seams.h"

namespace tgu::cli {

class LateAckWatch final : public Link, private ReceiveSink {
 public:
  // The number of the record in flight, as the controller counts them (1 for the first); read
  // when a data record goes out.
  using RecordInFlight = std::function<std::uint64_t()>;
  // A record that may have been stored twice; called once per record.
  using Warn = std::function<void(std::uint64_t record)>;

  LateAckWatch(Link& link, RecordInFlight recordInFlight, Warn warn);

  void Activate(const std::string& host) override { link_.Activate(host); }
  void SendDatagram(std::span<const std::uint8_t> datagram) override;
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override { link_.StopReceiving(); }

  // Records warned about so far.
  std::uint64_t RecordsWarned() const { return recordsWarned_; }

 private:
  void OnReply(const ReplyBytes& replyBuffer, int replyLength) override;
  void OnReceiveFailed(const std::string& error) override { sink_->OnReceiveFailed(error); }

  Link& link_;
  RecordInFlight recordInFlight_;
  Warn warn_;
  ReceiveSink* sink_ = nullptr;

  bool recordSent_ = false;
  std::uint64_t record_ = 0;            // the record in flight
  AdapterId target_;                    // the adapter it went to
  std::uint16_t latestSeq_ = 0;         // ControlSeq of its latest transmission
  std::vector<std::uint16_t> earlier_;  // ControlSeq of the transmissions before that one
  bool warned_ = false;                 // about the record in flight
  std::uint64_t recordsWarned_ = 0;
};

}  // namespace tgu::cli

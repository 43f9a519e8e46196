#pragma once
// Counts the copies of records that may have reached the adapter more than once. The protocol
// carries no record number: a record sent again after --ack-timeout goes out with a new
// ControlSeq, and an adapter that got both transmissions stores it twice. A missing
// acknowledgement does not say which was lost, the record or its acknowledgement, so every
// transmission after the first one that left may be an extra stored copy. Sometimes it shows for
// certain: the acknowledgement of an earlier transmission of the record in flight arrives after
// the record was sent again. The controller drops such a reply as out of sequence; this watch,
// between the controller and the link, sees it first.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Loader/seams.h"

namespace tgu::cli {

// "2 records may be stored twice, so the image in the adapter may not equal the file"
std::string StoredTwiceNote(std::uint64_t records);

// One record that may be stored more than once.
struct StoredAgain {
  std::uint64_t record = 0;         // as the controller counts them (1 for the first)
  std::uint64_t transmissions = 0;  // of this record that left so far
  // False: sent again, and the earlier transmissions may have been stored. True: an earlier
  // transmission was acknowledged late, so the adapter stored the record at least twice.
  bool confirmed = false;
};

class LateAckWatch final : public Link, private ReceiveSink {
 public:
  // The number of the record in flight, as the controller counts them (1 for the first); read
  // when a data record goes out.
  using RecordInFlight = std::function<std::uint64_t()>;
  // Called for every transmission of a record after its first, and once per record when a late
  // acknowledgement confirms it.
  using Warn = std::function<void(const StoredAgain&)>;

  LateAckWatch(Link& link, RecordInFlight recordInFlight, Warn warn);

  void Activate(const std::string& host) override { link_.Activate(host); }
  void SendDatagram(std::span<const std::uint8_t> datagram) override;
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override { link_.StopReceiving(); }

  // Copies of records beyond one that the adapter may have stored: one for every transmission of
  // a record after its first that left.
  std::uint64_t PossibleExtraCopies() const { return possibleExtraCopies_; }
  // Records that went out more than once, each counted once.
  std::uint64_t RecordsSentAgain() const { return recordsSentAgain_; }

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
  bool confirmed_ = false;              // a late acknowledgement was seen for the record in flight
  std::uint64_t possibleExtraCopies_ = 0;
  std::uint64_t recordsSentAgain_ = 0;
};

}  // namespace tgu::cli

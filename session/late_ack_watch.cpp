/*
 * Sits in both directions of a link. Outgoing data records are compared with the record in flight
 * to count repeats, and incoming replies are checked against the sequence numbers of its earlier
 * transmissions, then passed on unchanged. StartReceiving has to run before a reply arrives,
 * because it sets the sink that replies go to. The state covers one record at a time.
 */
#include "session/late_ack_watch.h"

#include <algorithm>

#include "protocol/command_frame.h"

namespace tgu::cli {

std::string StoredTwiceNote(std::uint64_t records) {
  return std::to_string(records) + (records == 1 ? " record" : " records") +
         " may be stored twice, so the image in the adapter may not equal the file";
}

LateAckWatch::LateAckWatch(Link& link, RecordInFlight recordInFlight, Warn warn)
    : link_(link), recordInFlight_(std::move(recordInFlight)), warn_(std::move(warn)) {}

void LateAckWatch::SendDatagram(std::span<const std::uint8_t> datagram) {
  link_.SendDatagram(datagram);
  // Only a transmission that left counts.
  const auto request = DecodeRequest(datagram);
  if (!request || request->code != code::kDataRecord) return;
  const std::uint64_t record = recordInFlight_();
  const bool again = recordSent_ && record == record_;
  if (again) {
    // Record 7 sent with sequence 10 and then 11: the first send leaves earlier_ empty, the second
    // moves 10 into it and reports 2 transmissions.
    earlier_.push_back(latestSeq_);
  } else {
    recordSent_ = true;
    record_ = record;
    earlier_.clear();
    confirmed_ = false;
  }
  target_ = request->target;
  latestSeq_ = request->controlSeq;
  if (again) {
    // Size 1 is the second transmission, so a third adds a possible copy but not another record.
    if (earlier_.size() == 1) ++recordsSentAgain_;
    ++possibleExtraCopies_;
    warn_(StoredAgain{record_, earlier_.size() + 1, false});
  }
}

void LateAckWatch::StartReceiving(ReceiveSink& sink) {
  sink_ = &sink;
  link_.StartReceiving(*this);
}

void LateAckWatch::OnReply(const ReplyBytes& replyBuffer, int replyLength) {
  if (!confirmed_ && !earlier_.empty() && replyLength >= static_cast<int>(reply::kMinLength)) {
    const StatusReply fields = DecodeStatusReply(replyBuffer);
    // A record refused with error bits was not stored, and ends the run anyway.
    constexpr std::uint16_t kRefused = status::kRecordErrorMask | status::kCommandOutsideLoaderMode;
    // The latest sequence number is not in earlier_ yet, so a prompt acknowledgement does not
    // match.
    if (fields.type == code::kDataRecord && fields.adapterId == target_ &&
        (fields.statusWord & kRefused) == 0 &&
        std::find(earlier_.begin(), earlier_.end(), fields.controlSeq) != earlier_.end()) {
      confirmed_ = true;
      warn_(StoredAgain{record_, earlier_.size() + 1, true});
    }
  }
  sink_->OnReply(replyBuffer, replyLength);
}

}  // namespace tgu::cli

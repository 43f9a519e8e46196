/*
 * Records the sequence number of each survey request sent, then matches incoming status replies
 * against that list. A match has its address noted and is shown to the observer; it then goes to
 * the earlier-answer callback or, if it answers the latest copy, on to the sink. Replies that
 * match nothing pass straight to the sink. Conflicts reads the notes, which outlast End and are
 * cleared by the next Begin.
 */
#include "session/survey_answers.h"

#include <algorithm>

#include "Loader/controller.h"
#include "protocol/command_frame.h"

namespace tgu::cli {

std::string JoinAddresses(const AddressConflict& conflict) {
  std::string text;
  for (std::size_t i = 0; i < conflict.addresses.size(); ++i) {
    // Three addresses give "A, B and C", two give "A and B".
    if (i > 0) text += i + 1 == conflict.addresses.size() ? " and " : ", ";
    text += FormatIpAddress(conflict.addresses[i]);
  }
  return text;
}

SurveyAnswers::SurveyAnswers(Link& link, EarlierAnswer earlierAnswer)
    : link_(link), earlierAnswer_(std::move(earlierAnswer)) {}

void SurveyAnswers::Begin() {
  surveying_ = true;
  copies_.clear();
  seen_.clear();
}

void SurveyAnswers::SendDatagram(std::span<const std::uint8_t> datagram) {
  link_.SendDatagram(datagram);
  if (!surveying_) return;
  // Only a copy that left counts.
  const auto request = DecodeRequest(datagram);
  // Requests to a single adapter, or with another code, are not copies of the survey's.
  if (request && request->code == code::kStatus && request->target.IsNone()) {
    copies_.push_back(request->controlSeq);
  }
}

void SurveyAnswers::StartReceiving(ReceiveSink& sink) {
  sink_ = &sink;
  link_.StartReceiving(*this);
}

void SurveyAnswers::OnReply(const ReplyBytes& replyBuffer, int replyLength) {
  // Outside a survey, or before its first copy has left, replies pass unexamined; too short a
  // reply is not decoded.
  if (surveying_ && !copies_.empty() && replyLength >= static_cast<int>(reply::kMinLength)) {
    const StatusReply fields = DecodeStatusReply(replyBuffer);
    const auto copy = std::find(copies_.begin(), copies_.end(), fields.controlSeq);
    if (fields.type == code::kStatus && copy != copies_.end()) {
      NoteAddress(fields.adapterId, fields.ipAddress);
      if (answerObserver_) answerObserver_(ReplyWorkingCopy(replyBuffer, replyLength));
      // With copies 5, 6 and 7 sent, an answer to 6 goes to the callback and stops here, while one
      // to 7 continues to the sink.
      if (copy + 1 != copies_.end()) {
        earlierAnswer_(ReplyWorkingCopy(replyBuffer, replyLength));
        return;
      }
    }
  }
  sink_->OnReply(replyBuffer, replyLength);
}

void SurveyAnswers::NoteAddress(AdapterId id, const IpAddress& address) {
  auto entry = std::find_if(seen_.begin(), seen_.end(),
                            [&](const AddressConflict& known) { return known.id == id; });
  if (entry == seen_.end()) {
    seen_.push_back(AddressConflict{id, {address}});
    return;
  }
  // An adapter answering several copies from one address is listed once, so it makes no conflict.
  if (std::find(entry->addresses.begin(), entry->addresses.end(), address) ==
      entry->addresses.end()) {
    entry->addresses.push_back(address);
  }
}

std::vector<AddressConflict> SurveyAnswers::Conflicts() const {
  std::vector<AddressConflict> conflicts;
  for (const AddressConflict& entry : seen_) {
    if (entry.addresses.size() > 1) conflicts.push_back(entry);
  }
  // Entries were noted in order of arrival. The high part decides first: high 0, low 0xA1 comes
  // before high 1, low 0.
  std::sort(conflicts.begin(), conflicts.end(),
            [](const AddressConflict& a, const AddressConflict& b) {
              return a.id.high != b.id.high ? a.id.high < b.id.high : a.id.low < b.id.low;
            });
  return conflicts;
}

}  // namespace tgu::cli

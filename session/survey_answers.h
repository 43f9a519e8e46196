#pragma once
// The answers to a survey's status request, whichever copy of it they answer. A survey sends its
// request to every adapter again while it waits, and each copy carries a new ControlSeq: the
// controller takes only answers to the latest copy and would drop a late answer to an earlier one
// as out of sequence, losing an adapter whose answer to the latest copy was lost. This watch,
// between the controller and the link, sees every answer first: it hands an answer to an earlier
// copy to the session itself, and notes every address each ID answers from.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Loader/seams.h"

namespace tgu::cli {

// One ID that answered from more than one address: two adapters may share it.
struct AddressConflict {
  AdapterId id;
  std::vector<IpAddress> addresses;  // in the order they answered
};

// The conflict's addresses as a sentence lists them: "A, B and C".
std::string JoinAddresses(const AddressConflict& conflict);

class SurveyAnswers final : public Link, private ReceiveSink {
 public:
  // An answer (its working copy) to a copy of the request before the latest one.
  using EarlierAnswer = std::function<void(const ReplyBytes& record)>;

  SurveyAnswers(Link& link, EarlierAnswer earlierAnswer);

  void Activate(const std::string& host) override { link_.Activate(host); }
  void SendDatagram(std::span<const std::uint8_t> datagram) override;
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override { link_.StopReceiving(); }

  // From Begin to End, status requests to every adapter are copies of one survey's request.
  void Begin();
  void End() { surveying_ = false; }

  // The IDs that answered the survey from more than one address, in ID order.
  std::vector<AddressConflict> Conflicts() const;

  // Sees every answer to any copy of the survey's request as it comes (a station notes who is
  // there); nothing: none does.
  void SetAnswerObserver(EarlierAnswer observer) { answerObserver_ = std::move(observer); }

 private:
  void OnReply(const ReplyBytes& replyBuffer, int replyLength) override;
  void OnReceiveFailed(const std::string& error) override { sink_->OnReceiveFailed(error); }
  void NoteAddress(AdapterId id, const IpAddress& address);

  Link& link_;
  EarlierAnswer earlierAnswer_;
  EarlierAnswer answerObserver_;
  ReceiveSink* sink_ = nullptr;

  bool surveying_ = false;
  std::vector<std::uint16_t> copies_;  // ControlSeq of each copy sent, the latest last
  std::vector<AddressConflict> seen_;  // every ID that answered, with its addresses
};

}  // namespace tgu::cli

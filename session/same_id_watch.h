#pragma once
// A second adapter with the run's ID. Requests to an ID reach every adapter that has it, so once
// an answer as that ID comes from another address, no acknowledgement can be told from the other
// adapter's, and each record may be stored by both. This watch, between the controller and the
// link, sees every reply first: the first one from another address is a conflict, and from then
// on no reply reaches the controller, so nothing more is sent in answer to one.
#include <functional>
#include <optional>

#include "Loader/seams.h"
#include "session/survey_answers.h"

namespace tgu::cli {

class SameIdWatch final : public Link, private ReceiveSink {
 public:
  // Called once, when the conflict is found (or given).
  using Conflicted = std::function<void(const AddressConflict&)>;

  SameIdWatch(Link& link, Conflicted conflicted);

  void Activate(const std::string& host) override { link_.Activate(host); }
  void SendDatagram(std::span<const std::uint8_t> datagram) override {
    link_.SendDatagram(datagram);
  }
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override { link_.StopReceiving(); }

  // From now on, answers as id are the run's adapter's; its address is the first one an answer
  // reports, when none is given. ID 0000 is every adapter's and is never watched.
  void Watch(AdapterId id, std::optional<IpAddress> address);
  // A conflict found elsewhere (a station's survey heard the ID from another address).
  void Conflict(const AddressConflict& conflict);
  const std::optional<AddressConflict>& Found() const { return conflict_; }

 private:
  void OnReply(const ReplyBytes& replyBuffer, int replyLength) override;
  void OnReceiveFailed(const std::string& error) override { sink_->OnReceiveFailed(error); }

  Link& link_;
  Conflicted conflicted_;
  ReceiveSink* sink_ = nullptr;
  std::optional<AdapterId> id_;
  std::optional<IpAddress> address_;
  std::optional<AddressConflict> conflict_;
};

}  // namespace tgu::cli

#pragma once
// Keeps a command for one adapter to that adapter's lines. The controller takes every answer to
// the status request, as the window does, and would print the report of each adapter on the
// group; between the controller and the link, this mutes the log while the controller handles a
// reply of any other adapter (with --verbose nothing is muted).
#include <functional>
#include <optional>

#include "Loader/seams.h"
#include "session/session_panel.h"

namespace tgu::cli {

class ReplyFocus final : public Link, private ReceiveSink {
 public:
  ReplyFocus(Link& link, SessionPanel& panel) : link_(link), panel_(panel) {}

  // The adapter whose replies are logged; nothing: every adapter's.
  void SetFocus(std::optional<AdapterId> adapter) { focus_ = adapter; }
  // Runs handle, with the log muted when the reply is another adapter's.
  void Handle(const ReplyBytes& reply, int replyLength, const std::function<void()>& handle);

  void Activate(const std::string& host) override { link_.Activate(host); }
  void SendDatagram(std::span<const std::uint8_t> datagram) override {
    link_.SendDatagram(datagram);
  }
  void StartReceiving(ReceiveSink& sink) override;
  void StopReceiving() override { link_.StopReceiving(); }

 private:
  void OnReply(const ReplyBytes& replyBuffer, int replyLength) override;
  void OnReceiveFailed(const std::string& error) override { sink_->OnReceiveFailed(error); }

  Link& link_;
  SessionPanel& panel_;
  ReceiveSink* sink_ = nullptr;
  std::optional<AdapterId> focus_;
};

}  // namespace tgu::cli

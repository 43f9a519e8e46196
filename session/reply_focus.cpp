#include "session/reply_focus.h"

#include "protocol/status_reply.h"

namespace tgu::cli {

void ReplyFocus::StartReceiving(ReceiveSink& sink) {
  sink_ = &sink;
  link_.StartReceiving(*this);
}

void ReplyFocus::Handle(const ReplyBytes& reply, int replyLength,
                        const std::function<void()>& handle) {
  // A datagram too short to name its adapter is the controller's to set aside, as always.
  const bool other = focus_ && replyLength >= static_cast<int>(reply::kMinLength) &&
                     DecodeStatusReply(reply).adapterId != *focus_;
  if (!other) {
    handle();
    return;
  }
  // Unmuted again however the handling ends.
  struct Muted {
    SessionPanel& panel;
    explicit Muted(SessionPanel& mutedPanel) : panel(mutedPanel) { panel.SetLogMuted(true); }
    ~Muted() { panel.SetLogMuted(false); }
    Muted(const Muted&) = delete;
    Muted& operator=(const Muted&) = delete;
  } muted(panel_);
  handle();
}

void ReplyFocus::OnReply(const ReplyBytes& replyBuffer, int replyLength) {
  Handle(replyBuffer, replyLength, [&] { sink_->OnReply(replyBuffer, replyLength); });
}

}  // namespace tgu::cli

#include "link/reply_reader.h"

#include <algorithm>

namespace tgu {

ReplyReader::Outcome ReplyReader::Receive(IdUDPControl& link, bool wait) {
  const ReceivedDatagram received =
      wait ? link.ReceiveDatagram(scratch_) : link.ReadDatagram(scratch_);
  replyLength_ = 0;
  if (received.kind == ReceivedDatagram::Kind::Nothing) return Outcome::Nothing;
  if (received.kind != ReceivedDatagram::Kind::Datagram || received.length == 0 ||
      !link.AcceptsSource(received.sourceAddress)) {
    return Outcome::Dropped;
  }
  std::copy_n(scratch_.begin(), received.length, replyBuffer_.begin());
  replyLength_ = static_cast<std::int32_t>(received.length);
  return Outcome::Reply;
}

}  // namespace tgu

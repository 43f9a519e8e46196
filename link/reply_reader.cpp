#include "link/reply_reader.h"

#include <algorithm>

namespace tgu {

ReplyKeeper::Outcome ReplyKeeper::Keep(const IdUDPControl& link,
                                       std::span<const std::uint8_t> bytes,
                                       const ReceivedDatagram& received) {
  replyLength_ = 0;
  if (received.kind == ReceivedDatagram::Kind::Nothing) return Outcome::Nothing;
  // Never more than both buffers hold: a caller's own buffer may be longer than a reply.
  if (received.kind != ReceivedDatagram::Kind::Datagram || received.length == 0 ||
      received.length > std::min(bytes.size(), replyBuffer_.size()) ||
      !link.AcceptsSource(received.sourceAddress)) {
    return Outcome::Dropped;
  }
  std::copy_n(bytes.begin(), received.length, replyBuffer_.begin());
  replyLength_ = static_cast<std::int32_t>(received.length);
  return Outcome::Reply;
}

ReplyKeeper::Outcome ReplyKeeper::Take(IdUDPControl& link, std::span<const std::uint8_t> bytes,
                                       const platform::RecvResult& received) {
  return Keep(link, bytes, link.TakeDatagram(bytes, received));
}

ReplyReader::Outcome ReplyReader::Receive(IdUDPControl& link, bool wait) {
  return Keep(link, scratch_, wait ? link.ReceiveDatagram(scratch_) : link.ReadDatagram(scratch_));
}

ReplyReader::Outcome ReplyReader::ReceiveWithin(IdUDPControl& link, int timeoutMs) {
  return Keep(link, scratch_, link.ReadDatagramWithin(scratch_, timeoutMs));
}

}  // namespace tgu

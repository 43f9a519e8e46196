/*
 * Both receive calls read one datagram into the scratch buffer and let Keep decide whether it
 * becomes the held reply, so what is dropped never overwrites the reply held before.
 */
#include "link/reply_reader.h"

#include <algorithm>

namespace tgu {

ReplyReader::Outcome ReplyReader::Receive(IdUDPControl& link, bool wait) {
  return Keep(link, wait ? link.ReceiveDatagram(scratch_) : link.ReadDatagram(scratch_));
}

ReplyReader::Outcome ReplyReader::ReceiveWithin(IdUDPControl& link, int timeoutMs) {
  return Keep(link, link.ReadDatagramWithin(scratch_, timeoutMs));
}

ReplyReader::Outcome ReplyReader::Keep(const IdUDPControl& link, const ReceivedDatagram& received) {
  // Cleared first, so every outcome other than Reply leaves length 0 even though the old bytes
  // stay.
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

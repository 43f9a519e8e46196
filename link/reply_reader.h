#pragma once
// What the link keeps of the datagrams on its socket for the dispatcher: the last reply, in one
// 256-byte buffer that is never cleared. Shared by the receive thread and by a main loop that
// reads the socket itself.
#include <cstdint>
#include <span>

#include "link/udp_control.h"
#include "protocol/status_reply.h"

namespace tgu {

// The last reply and the rule for what may be one, for a reader with a buffer of its own for the
// datagrams it reads (so that one dropped leaves ReplyBuffer as it was).
class ReplyKeeper {
 public:
  enum class Outcome {
    Nothing,  // no datagram was waiting (or came within the wait)
    Dropped,  // a datagram that cannot be a reply, gone
    Reply,    // ReplyBuffer and ReplyLength hold a new reply
  };

  // Keeps what a read of the link's socket brought into bytes when it may be a reply. A stray
  // empty or oversized datagram, a transient error or a datagram from a stranger is dropped and
  // leaves ReplyBuffer as it was.
  Outcome Keep(const IdUDPControl& link, std::span<const std::uint8_t> bytes,
               const ReceivedDatagram& received);
  // The same for a datagram that the caller received itself (bytes, as the read reported it).
  // Raises on a socket error the link cannot recover from.
  Outcome Take(IdUDPControl& link, std::span<const std::uint8_t> bytes,
               const platform::RecvResult& received);

  const ReplyBytes& ReplyBuffer() const { return replyBuffer_; }
  // The length of the reply held, or 0 when the last receive kept nothing.
  std::int32_t ReplyLength() const { return replyLength_; }

 private:
  ReplyBytes replyBuffer_{};
  std::int32_t replyLength_ = 0;
};

// A keeper that reads the link's socket into a buffer of its own.
class ReplyReader : public ReplyKeeper {
 public:
  // Receives one datagram, waiting up to the link's receive timeout when wait is set, and keeps it
  // when it may be a reply. Raises on a socket error the link cannot recover from.
  Outcome Receive(IdUDPControl& link, bool wait);
  // Receives one datagram, waiting for it inside the read for at most timeoutMs (see
  // IdUDPControl::ReadDatagramWithin); keeps it as Receive does.
  Outcome ReceiveWithin(IdUDPControl& link, int timeoutMs);

 private:
  // Datagrams land here first, so one that is dropped leaves ReplyBuffer as it was.
  ReplyBytes scratch_{};
};

}  // namespace tgu

/*
 * Builds the front of an outgoing request and takes a received one apart, both through the same
 * offsets, so sender and receiver agree on the layout.
 */
#include "protocol/command_frame.h"

#include "protocol/byte_order.h"

namespace tgu {

// Bytes from 6 on keep what the frame last held, so the caller sets the code and any payload
// itself.
void WriteRequestHeader(CommandFrame& frame, AdapterId target, std::uint16_t controlSeq) {
  frame[frame::kMarkerOffset] = frame::kMarker0;
  frame[frame::kMarkerOffset + 1] = frame::kMarker1;
  frame[frame::kTargetIdOffset] = target.high;
  frame[frame::kTargetIdOffset + 1] = target.low;
  WriteU16BE(frame, frame::kControlSeqOffset, controlSeq);
}

std::optional<Request> DecodeRequest(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < frame::kPayloadOffset || datagram[0] != frame::kMarker0 ||
      datagram[1] != frame::kMarker1) {
    return std::nullopt;
  }
  Request request;
  request.target = ReadAdapterId(datagram, frame::kTargetIdOffset);
  request.controlSeq = ReadU16BE(datagram, frame::kControlSeqOffset);
  request.code = datagram[frame::kCodeOffset];
  // A view, not a copy: usable only while the datagram's buffer lives, and empty for a 7-byte
  // request.
  request.payload = datagram.subspan(frame::kPayloadOffset);
  return request;
}

}  // namespace tgu

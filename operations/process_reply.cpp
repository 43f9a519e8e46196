// The reply dispatcher: accepts only replies to the latest request, adopts a target adapter and
// routes the target's replies by their type.
#include "Loader/controller.h"

namespace tgu {

ReplyBytes ReplyWorkingCopy(const ReplyBytes& replyBuffer, int replyLength) {
  ReplyBytes reply = replyBuffer;
  if (replyLength < static_cast<int>(reply.size()))
    reply[static_cast<std::size_t>(replyLength)] = 0;
  return reply;
}

bool Controller::SelectionHeld() const {
  if (firmwareOpen_) return true;
  const bool capturing = timer1Handler_ == Timer1Handler::DiscoverySupervisor && timer_.IsRunning();
  // A capture sent to every adapter has none of its own to keep.
  return capturing && !captureTarget_.IsNone();
}

void Controller::ProcessReply(const ReplyBytes& replyBuffer, int replyLength) {
  // A reply too short to carry a status would be read over the leftovers of an earlier datagram.
  if (replyLength < static_cast<int>(reply::kMinLength)) return;

  // The fields lie within the first kMinLength bytes: they read the same from the buffer as from
  // the working copy.
  const StatusReply fields = DecodeStatusReply(replyBuffer);

  // Wider than 16 bits, so nothing is in sequence while ControlSeq is still 0.
  const std::int32_t latestSent = static_cast<std::int32_t>(controlSeq_.Value()) - 1;
  if (static_cast<std::int32_t>(fields.controlSeq) != latestSent) {
    LogLine("**ERROR Out of Sequence Control PDU Seq: " + std::to_string(fields.controlSeq));
    return;
  }

  if (targetId_.IsNone()) targetId_ = fields.adapterId;
  if (fields.adapterId != targetId_) {
    const ReplyBytes reply = ReplyWorkingCopy(replyBuffer, replyLength);
    if (SelectionHeld()) {
      // Another adapter answered in sequence: were it selected, the rest of the capture or the
      // image would go to it while the result named the adapter the operator chose.
      ReportOtherAdapter(reply);
      return;
    }
    ReportStatus(reply);
    ShowSelectedAddress();
    return;
  }
  // A record's acknowledgement usually only sends the next record: it copies the reply only when
  // it reports it.
  if (fields.type == code::kDataRecord) {
    ProcessRecordReply(replyBuffer, replyLength, fields.statusWord);
    return;
  }

  const ReplyBytes reply = ReplyWorkingCopy(replyBuffer, replyLength);

  const std::uint16_t statusWord = fields.statusWord;
  switch (fields.type) {
    case code::kStatus:
    case code::kCapture:
    case code::kReset:
      ReportStatus(reply);
      ApplyAdapterState(statusWord);
      ShowSelectedAddress();
      break;
    case code::kSetAddress:
      ReportStatus(reply);
      controls_.SetEnabled(ControlName::CBIPaddr, true);
      SetCBIPaddrChecked(false);
      controls_.SetEnabled(ControlName::EIPAddr, false);
      controls_.SetEnabled(ControlName::BUpdateTGU, false);
      ShowSelectedAddress();
      break;
    case code::kInvalidateProgram:
      targetInLoaderMode_ = false;
      LogLine("TGU program space invalidated");
      ReportStatus(reply);
      ShowSelectedAddress();
      break;
    case code::kEraseDevice:
    case code::kEraseProgramMemory:
    case code::kEraseEeprom: {
      // Reported as always, but a run's supervisor is the run's own to stop.
      if (!firmwareOpen_) Timer1Stop();
      LogLine(fields.type == code::kEraseDevice          ? "Device Erased"
              : fields.type == code::kEraseProgramMemory ? "PGM Memory Only Erased"
                                                         : "EEPROM Erased");
      ApplyAdapterState(statusWord);
      ReportStatus(reply);
      ShowSelectedAddress();
      break;
    }
    default:  // 5 and 10 to 255 answer no request of ours
      ShowSelectedAddress();
      break;
  }
}

}  // namespace tgu

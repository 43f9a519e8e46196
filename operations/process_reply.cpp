// The reply dispatcher: accepts only replies to the latest request, adopts a target adapter and
// routes the target's replies by their type.
#include "Loader/controller.h"

namespace tgu {

void Controller::ProcessReply(const ReplyBytes& replyBuffer, int replyLength) {
  // A reply too short to carry a status would be read over the leftovers of an earlier datagram.
  if (replyLength < static_cast<int>(reply::kMinLength)) return;

  ReplyBytes reply = replyBuffer;
  if (replyLength < static_cast<int>(reply.size()))
    reply[static_cast<std::size_t>(replyLength)] = 0;
  const StatusReply fields = DecodeStatusReply(reply);

  // Wider than 16 bits, so nothing is in sequence while ControlSeq is still 0.
  const std::int32_t latestSent = static_cast<std::int32_t>(controlSeq_.Value()) - 1;
  if (static_cast<std::int32_t>(fields.controlSeq) != latestSent) {
    LogLine("**ERROR Out of Sequence Control PDU Seq: " + std::to_string(fields.controlSeq));
    return;
  }

  if (targetId_.IsNone()) targetId_ = fields.adapterId;
  if (fields.adapterId != targetId_) {
    ReportStatus(reply);
    ShowSelectedAddress();
    return;
  }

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
    case code::kDataRecord:
      ProcessRecordReply(reply, statusWord);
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

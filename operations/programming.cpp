// Firmware programming: the file streamed in 24-byte records, one in flight at a time, each
// acknowledged by a type-4 reply and supervised by Timer1.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Loader/controller.h"
#include "operations/firmware_path.h"

namespace tgu {
namespace {

constexpr std::size_t kRecordLength = frame::kRecordLength;

struct RecordErrorLine {
  std::uint16_t mask;
  const char* line;
};
constexpr RecordErrorLine kRecordErrorLines[] = {
    {status::kRecordFrameLengthError, "  record frame length error"},
    {status::kRecordFramingError, "  record framing error"},
    {status::kRecordChecksumError, "  record checksum error"},
    {status::kMissingType4Record, "  missing Type 4 record"},
};

// The progress display is refreshed at a bounded rate, not per record.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

std::uint64_t RecordsIn(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(FirmwareFsPath(path), error);
  if (error) return 0;
  return (size + kRecordLength - 1) / kRecordLength;
}

}  // namespace

void Controller::BSourceClick() {
  firmwarePath_.clear();
  controls_.SetText(ControlName::ESource, "");
  firmwareSelected_ = false;
  if (const auto choice = controls_.ChooseFirmwareFile(lastDialogChoice_)) {
    firmwarePath_ = *choice;
    lastDialogChoice_ = *choice;
    firmwareSelected_ = true;
    controls_.SetEnabled(ControlName::BProgram, targetInLoaderMode_);
  }
  controls_.SetText(ControlName::ESource, firmwarePath_);
}

bool Controller::OpenFirmware() {
  // An earlier run's file is closed first, so a failed open leaves no run behind it.
  CloseFirmware();
  // Only a regular file is firmware: opening a FIFO would wait for a writer and freeze the window.
  std::error_code error;
  if (firmwarePath_.empty() ||
      !std::filesystem::is_regular_file(FirmwareFsPath(firmwarePath_), error))
    return false;
  // Read-only: the file is never written, and a read-only firmware file must open.
  firmwareFile_ = OpenFirmwareForReading(firmwarePath_, readBuffer_);
  return firmwareFile_ != nullptr;
}

void Controller::CloseFirmware(RunOutcome outcome) {
  if (firmwareFile_ != nullptr) std::fclose(firmwareFile_);
  firmwareFile_ = nullptr;
  firmwareOpen_ = false;
  if (progress_.running) {
    progress_.running = false;
    progress_.outcome = outcome;
    controls_.ShowProgress(progress_);
  }
}

std::optional<std::size_t> Controller::ReadRecord() {
  const std::size_t count = std::fread(recordBuffer_.data(), 1, kRecordLength, firmwareFile_);
  if (count == 0 && std::ferror(firmwareFile_) != 0) {
    const std::string reason = std::strerror(errno);
    FailRun("ERROR - Error reading file " + firmwarePath_ + ": " + reason, RunOutcome::ReadError);
    return std::nullopt;
  }
  return count;
}

void Controller::SendSupervisedRecord() {
  // The supervisor runs before the record leaves, so a failed send is retried at the next expiry
  // instead of leaving the run without a timer.
  timer1Interval_ = supervisor_.ackTimeoutMs;
  Timer1Start();
  try {
    try {
      SendDataRecord(recordBuffer_);
    } catch (const IntegerOverflow&) {
      // The counter is back at 0: the same record goes out at once and the run goes on.
      SendDataRecord(recordBuffer_);
    }
  } catch (const std::exception& error) {
    // A lost transmission, retried at the next expiry. A line, not a box: during an outage a box
    // would stack up every few seconds.
    LogLine(std::string("**ERROR ") + error.what());
  }
}

void Controller::SendFirstRecord() {
  try {
    // A run whose first record reaches nobody would be supervised into whichever adapter the
    // selection finds later, and ID 0000 would address them all.
    if (!SendDataRecord(recordBuffer_)) {
      if (FindSelectedAdapter() < 0) throw RequestRefused("No adapter of the list is selected");
      throw RequestRefused("The selected adapter " + controls_.Text(ControlName::CTGUselect) +
                           " cannot be programmed on its own");
    }
  } catch (...) {
    // Nothing went out, so there is no run to supervise: the press leaves the controls as they
    // were and the error box tells why.
    Timer1Stop();
    CloseFirmware(RunOutcome::SendError);
    throw;
  }
}

void Controller::BProgramClick() {
  Timer1Stop();
  timer1Handler_ = Timer1Handler::ProgramSupervisor;
  timer1Interval_ = supervisor_.ackTimeoutMs;

  if (!OpenFirmware()) {
    LogLine("File " + firmwarePath_ + " not found");
  } else {
    firmwareOpen_ = true;
    progress_ = ProgramProgress{true,
                                RunOutcome::None,
                                0,
                                RecordsIn(firmwarePath_),
                                1,
                                supervisor_.transmissions,
                                supervisor_.ackTimeoutMs};
    const auto count = ReadRecord();
    if (count && *count > 0) {
      LogLine("Programming from " + firmwarePath_);
      ++progress_.recordsSent;
      PublishProgress(true);
      // Supervised from the moment it leaves; SendFirstRecord stops the timer again if it cannot.
      Timer1Start();
      retryCount_ = 0;
      SendFirstRecord();
      LockAdapterControls();
      // The capture repetition, if any, has been replaced; stopping it now would stop the run.
      controls_.SetEnabled(ControlName::StopCapture, false);
    } else if (count) {
      CloseFirmware(RunOutcome::ReadError);
      LogLine("Error accessing file " + firmwarePath_);
    }
  }
  SetTitle();
}

void Controller::ProcessRecordReply(const ReplyBytes& replyBuffer, int replyLength,
                                    std::uint16_t statusWord) {
  Timer1Stop();
  const auto reply = [&] { return ReplyWorkingCopy(replyBuffer, replyLength); };

  if ((statusWord & status::kCommandOutsideLoaderMode) != 0) {
    LogLine("ERROR - System not in Loader Mode");
    LogLine("  Programming Aborted");
    SetTitle();
    ReportStatus(reply());
    if (firmwareOpen_) CloseFirmware(RunOutcome::NotInLoaderMode);
    ApplyAdapterState(statusWord);
    return;
  }

  if ((statusWord & status::kRecordErrorMask) != 0) {
    ApplyAdapterState(statusWord);
    LogLine("ERROR - Error during Programming");
    for (const auto& detail : kRecordErrorLines) {
      if ((statusWord & detail.mask) != 0) LogLine(detail.line);
    }
    LogLine("  Programming Aborted");
    SetTitle();
    if (firmwareOpen_) CloseFirmware(RunOutcome::RecordError);
    ReportStatus(reply());
    return;
  }

  // A late acknowledgement after a failed run is reported, never taken for a completed run.
  const bool runUnderWay = firmwareOpen_;
  bool sent = false;
  if (firmwareOpen_) {
    const auto count = ReadRecord();
    if (!count) return;
    if (*count > 0) {
      ++progress_.recordsSent;
      progress_.attempt = 1;
      PublishProgress(false);
      retryCount_ = 0;
      SendSupervisedRecord();
      sent = true;
    }
  }
  if (!sent) {
    if (runUnderWay) LogLine("Programming Complete");
    SetTitle();
    ReportStatus(reply());
    if (firmwareOpen_) CloseFirmware(RunOutcome::Complete);
    ApplyAdapterState(statusWord);
  }
  ShowSelectedAddress();
}

void Controller::ProgramSupervisor() {
  Timer1Stop();
  ++retryCount_;
  if (retryCount_ < supervisor_.transmissions) {
    progress_.attempt = retryCount_ + 1;
    ++progress_.retransmissions;
    PublishProgress(true);
    SendSupervisedRecord();
    return;
  }
  FailRun("FAILED - Comms Timeout Error Programming TGU", RunOutcome::Timeout);
}

void Controller::FailRun(const std::string& line, RunOutcome outcome) {
  LogLine(line);
  SetTitle();
  const int slot = FindSelectedAdapter();
  ApplyAdapterState(slot >= 0 ? adapterTable_.StatusWordAt(slot) : 0);
  if (firmwareOpen_) CloseFirmware(outcome);
}

void Controller::PublishProgress(bool now) {
  const auto current = std::chrono::steady_clock::now();
  if (!now && current - lastProgressPublish_ < kProgressInterval) return;
  lastProgressPublish_ = current;
  controls_.ShowProgress(progress_);
}

}  // namespace tgu

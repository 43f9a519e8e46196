#include "Loader/window_history.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "Loader/run_outcome_word.h"
#include "history/history_spool.h"
#include "history/history_time.h"
#include "history/path_text.h"
#include "history/sha256.h"
#include "link/ini_config.h"
#include "protocol/command_frame.h"
#include "registry/adapter_table.h"
#include "tgu_version.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace tgu {
namespace {

using history::HistoryRecord;

std::uint16_t Key(AdapterId id) {
  return static_cast<std::uint16_t>(id.high << 8 | id.low);
}

#ifdef _WIN32
std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size - 1));
  return utf8;
}

std::string StationName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? Utf8(name) : std::string();
}

// The account's name as Windows spells it, beyond ASCII too.
std::string UserName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  return GetUserNameW(name, &size) ? Utf8(name) : std::string();
}
#else
std::string StationName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::string UserName() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name)
                                                       : std::string();
}
#endif

// The fields every record of the window shares.
HistoryRecord WindowRecord() {
  static const std::string station = StationName();
  static const std::string user = UserName();
  HistoryRecord record;
  record.start = history::HistoryClock::now();
  record.station = station;
  record.user = user;
  record.program = "tgu-loader";
  record.version = kVersion;
  return record;
}

}  // namespace

history::HistoryLocation WindowHistoryLocation(const std::string& iniPath) {
  if (const auto text = ReadHistoryDatabase(iniPath)) {
    const auto location = history::ParseHistoryLocation(*text);
    if (!location) {
      std::fprintf(stderr,
                   "tgu-loader: warning: the INI file's [History] Database names no place; the "
                   "history is off\n");
      return {};
    }
    if (const auto problem = history::HistoryLocationProblem(*location)) {
      std::fprintf(stderr,
                   "tgu-loader: warning: the INI file's [History] Database: %s; the history is "
                   "off\n",
                   problem->c_str());
      return {};
    }
    return *location;
  }
  const auto path = history::DefaultHistoryPath();
  if (path.empty()) return {};
  return {history::HistoryKind::Sqlite, history::PathText(path)};
}

WindowHistory::WindowHistory(Link& link, const history::HistoryLocation& location) : link_(link) {
  if (location.kind == history::HistoryKind::Off) return;
  writer_ = std::make_unique<history::HistoryWriter>(location, history::DefaultSpoolPath());
}

WindowHistory::~WindowHistory() {
  Close();
}

void WindowHistory::StartReceiving(ReceiveSink& sink) {
  // Set before the link starts, because OnReply uses the sink without a null check.
  sink_ = &sink;
  link_.StartReceiving(*this);
}

void WindowHistory::SendDatagram(std::span<const std::uint8_t> datagram) {
  // Sent first, so a send that throws leaves no record of a request that never went out.
  link_.SendDatagram(datagram);
  if (!writer_ || closed_) return;
  const auto request = DecodeRequest(datagram);
  if (!request || (request->code != code::kSetAddress && request->code != code::kReset)) return;
  // A new Update or Reset: the one before it had no reply.
  EndPending();
  HistoryRecord record = WindowRecord();
  record.adapterId = FormatIdText(request->target);
  // Without an earlier reply from this adapter, the address before stays unset.
  if (const auto known = addresses_.find(Key(request->target)); known != addresses_.end()) {
    record.ipBefore = known->second;
  }
  record.operation =
      request->code == code::kSetAddress ? history::kOperationSetIp : history::kOperationReset;
  pending_ = Pending{std::move(record), request->target, request->controlSeq, request->code};
}

void WindowHistory::OnReply(const ReplyBytes& replyBuffer, int replyLength) {
  // The length check comes before decoding; shorter replies skip the history but still reach the
  // sink.
  if (writer_ && !closed_ && replyLength >= static_cast<int>(reply::kMinLength)) {
    const StatusReply fields = DecodeStatusReply(replyBuffer);
    // Adapter, sequence number and code must all agree, so a late reply to an earlier request
    // cannot complete the current record.
    if (pending_ && fields.adapterId == pending_->adapter &&
        fields.controlSeq == pending_->controlSeq && fields.type == pending_->code) {
      HistoryRecord record = std::move(pending_->record);
      pending_.reset();
      record.end = history::HistoryClock::now();
      if (record.operation == history::kOperationSetIp) {
        record.ipAfter = FormatIpAddress(fields.ipAddress);
        record.outcome = history::kOutcomeConfirmed;
      } else {
        record.outcome = history::kOutcomeComplete;
      }
      Append(std::move(record));
    }
    // Updated from each decoded reply, matched or not, so after a confirmed address change the
    // next record starts from the new address.
    addresses_[Key(fields.adapterId)] = FormatIpAddress(fields.ipAddress);
  }
  sink_->OnReply(replyBuffer, replyLength);
}

void WindowHistory::EndPending() {
  if (!pending_) return;
  HistoryRecord record = std::move(pending_->record);
  pending_.reset();
  record.end = history::HistoryClock::now();
  record.outcome = record.operation == history::kOperationSetIp ? history::kOutcomeNotConfirmed
                                                                : history::kOutcomeNoAnswer;
  record.exitCode = 3;
  record.detail = "no reply before the next request or the window's close";
  Append(std::move(record));
}

void WindowHistory::RunProgress(const ProgramProgress& progress, const std::string& adapterId,
                                const std::string& file) {
  if (!writer_ || closed_) return;
  if (progress.running && !run_) {
    HistoryRecord record = WindowRecord();
    record.adapterId = adapterId;
    if (const auto id = ParseIdText(adapterId)) {
      if (const auto known = addresses_.find(Key(*id)); known != addresses_.end()) {
        record.ipBefore = known->second;
      }
    }
    record.operation = history::kOperationProgram;
    record.fileName = file;
    std::error_code error;
    record.fileSize =
        static_cast<std::int64_t>(std::filesystem::file_size(history::PathFromText(file), error));
    run_ = std::move(record);
    lastProgress_ = progress;
    // Beside the run, not in its path: the digest is ready long before a run of any size ends.
    digest_ = std::async(std::launch::async, [file] { return history::FileSha256Hex(file); });
    return;
  }
  if (progress.running) lastProgress_ = progress;
  if (progress.running || !run_) return;
  HistoryRecord record = std::move(*run_);
  run_.reset();
  record.end = history::HistoryClock::now();
  if (digest_.valid()) record.fileSha256 = digest_.get().value_or("");
  record.recordsSent = static_cast<std::int64_t>(progress.recordsSent);
  record.recordsTotal = static_cast<std::int64_t>(progress.recordsTotal);
  record.retransmissions = static_cast<std::int64_t>(progress.retransmissions);
  record.outcome = RunOutcomeWord(progress.outcome);
  // As tgu-cli's exit codes say the same outcomes.
  record.exitCode = record.outcome == history::kOutcomeComplete       ? 0
                    : record.outcome == history::kOutcomeAdapterError ? 1
                    : record.outcome == history::kOutcomeNoAnswer     ? 3
                                                                      : 4;
  if (record.outcome != history::kOutcomeComplete) {
    record.detail = "Programming from " + record.fileName + " ended at record " +
                    std::to_string(progress.recordsSent);
  }
  Append(std::move(record));
}

void WindowHistory::Append(HistoryRecord record) {
  // Said when it happens, on the writer's thread: the log stays as the operator knows it.
  auto done = [adapterId = record.adapterId,
               spool = writer_->SpoolPath().string()](const history::WriteOutcome& outcome) {
    if (outcome.fate != history::HistoryFate::Spooled) return;
    std::fprintf(stderr,
                 "tgu-loader: warning: history: the record of adapter %s waits in the spool %s: "
                 "%s\n",
                 adapterId.c_str(), spool.c_str(), outcome.reason.c_str());
  };
  writer_->Append(std::move(record), std::move(done));
}

void WindowHistory::Close() {
  if (closed_) return;
  if (writer_) {
    EndPending();
    if (run_) {
      // A run the close cut short: as far as it got, without an outcome.
      ProgramProgress interrupted = lastProgress_;
      interrupted.running = false;
      interrupted.outcome = RunOutcome::None;
      RunProgress(interrupted, run_->adapterId, run_->fileName);
    }
    closed_ = true;
    writer_->Close(history::kHistoryCloseTimeout);
    std::vector<std::string> reasons = writer_->TakeFailures();
    for (const std::string& reason : reasons) {
      std::fprintf(stderr, "tgu-loader: warning: not recorded in the history: %s\n",
                   reason.c_str());
    }
    for (const std::string& notice : writer_->TakeNotices()) {
      std::fprintf(stderr, "tgu-loader: warning: %s\n", notice.c_str());
    }
  }
  closed_ = true;
}

}  // namespace tgu

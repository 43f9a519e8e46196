#include "session/adapter_session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "link/interface_address.h"
#include "operations/address_text.h"
#include "operations/firmware_path.h"
#include "registry/adapter_table.h"
#include "session/history_recording.h"

namespace tgu::cli {
namespace {

using namespace std::chrono_literals;

// Late answers to the status request are taken as over after this much quiet.
constexpr auto kSettleQuiet = 30ms;
// An unanswered status request goes out again after this long, then after twice as long each
// time: a lost datagram costs little, and an adapter slower than the interval still gets through.
constexpr auto kStatusRepeatFirst = 250ms;
constexpr auto kProgressTick = 500ms;

CommandResult Failure(int exit, std::string message) {
  return CommandResult{exit, std::move(message), nlohmann::ordered_json::object()};
}

AdapterSession::Clock::time_point After(double seconds) {
  return AdapterSession::Clock::now() + std::chrono::duration_cast<AdapterSession::Clock::duration>(
                                            std::chrono::duration<double>(seconds));
}

}  // namespace

std::optional<std::string> CheckFirmwareFile(const std::string& path, std::uintmax_t& size) {
  std::error_code error;
  // By the name as the system takes it: on Windows a name beyond ASCII is otherwise another file.
  const std::filesystem::path native = FirmwareFsPath(path);
  const auto status = std::filesystem::status(native, error);
  if (!std::filesystem::exists(status)) return path + ": no such file";
  if (std::filesystem::is_directory(status)) return path + ": is a directory";
  // Opening a FIFO would wait for a writer, and a device is no firmware image.
  if (!std::filesystem::is_regular_file(status)) return path + ": not a regular file";
  std::FILE* file = OpenFirmwareForReading(path);
  if (file == nullptr) return path + ": cannot be read: " + std::strerror(errno);
  unsigned char first = 0;
  const std::size_t read = std::fread(&first, 1, 1, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return path + ": cannot be read";
  size = std::filesystem::file_size(native, error);
  if (read == 0 || error || size == 0) return path + ": is empty";
  return std::nullopt;
}

AdapterSession::AdapterSession(asio::io_context& io, const RunOptions& options, RunOutput& output,
                               ProgressView* progressView, const TimerFilter& timerFilter)
    : options_(options),
      output_(output),
      wake_(io),
      progressTick_(io),
      asioTimer_(io),
      filteredTimer_(timerFilter ? timerFilter(asioTimer_) : nullptr),
      timer_(filteredTimer_ ? *filteredTimer_ : asioTimer_),
      link_(io, options.port),
      sameId_(link_,
              [this](const AddressConflict& conflict) {
                WarnAddressConflict(conflict);
                Wake();
              }),
      ackWatch_(
          sameId_, [this] { return controller_.Progress().recordsSent; },
          [this](const StoredAgain& record) { WarnStoredTwice(record); }),
      surveyAnswers_(ackWatch_,
                     [this](const ReplyBytes& record) {
                       replyFocus_.Handle(record, static_cast<int>(record.size()), [&] {
                         controller_.RunHandler([&] { controller_.ReportStatus(record); });
                       });
                     }),
      panel_(output),
      replyFocus_(surveyAnswers_, panel_),
      progress_(progressView),
      controller_(panel_, timer_, replyFocus_) {
  // A command for one adapter logs that adapter's replies; locate is about every adapter.
  if (options.command != Command::Locate && !options.verbose) replyFocus_.SetFocus(options.adapter);
  asioTimer_.SetExpiryObserver([this] { Wake(); });
  link_.SetReplyObserver([this] { Wake(); });
  controller_.SetSupervisorSettings(SupervisorSettings{SupervisorSettings{}.captureIntervalMs,
                                                       options.ackTimeoutMs, options.tries});
  // The command line lists every adapter that answers; the window's seventeen slots are its own.
  controller_.SetAdapterCapacity(kEveryAdapterSlots);
  panel_.SetProgressSink([this](const ProgramProgress& progress) {
    if (progress_ != nullptr) progress_->Show(progress);
    if (progressObserver_) progressObserver_(progress);
  });
}

void AdapterSession::Interrupt() {
  interrupted_ = true;
  Wake();
}

void AdapterSession::Wake() {
  if (pausing_) wake_.cancel();
}

asio::awaitable<void> AdapterSession::Pause(Clock::time_point deadline) {
  wake_.expires_at(deadline);
  pausing_ = true;
  AsioError ended;  // the deadline, or a wake-up that cancelled the wait: both just return
  co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  pausing_ = false;
}

AdapterSession::~AdapterSession() {
  progressTick_.cancel();
  wake_.cancel();
  if (opened_) controller_.FormClose();
}

void AdapterSession::Open(const std::string& host,
                          std::optional<std::uint32_t> multicastInterface) {
  link_.SetMulticastInterface(multicastInterface);
  controller_.FormCreate(host);
  opened_ = true;
}

asio::awaitable<CommandResult> AdapterSession::Run() {
  if (auto failure = Broken()) co_return *failure;
  switch (options_.command) {
    case Command::Locate:
      co_return co_await Locate();
    case Command::Capture:
      co_return co_await Capture();
    case Command::Program:
      co_return co_await Program();
    case Command::SetIp:
      co_return co_await SetIp();
    case Command::Reset:
      co_return co_await Reset();
    case Command::History:
    case Command::Doctor:
    case Command::Serve:
      break;  // not a session's: the command line runs them itself
  }
  co_return Failure(kExitBadInput, "unknown command");
}

asio::awaitable<bool> AdapterSession::WaitUntil(std::function<bool()> done,
                                                Clock::time_point deadline) {
  while (!done()) {
    if (Broken() || Clock::now() >= deadline) co_return false;
    co_await Pause(deadline);
  }
  co_return true;
}

std::optional<CommandResult> AdapterSession::LocalFailure() const {
  if (refused_) return Failure(kExitBadInput, *refused_);
  // Output that nobody can read any more: a run must not go on unrecorded.
  if (output_.OutFailure()) return Failure(kExitLocalFailure, *output_.OutFailure());
  if (panel_.Error()) return Failure(kExitLocalFailure, *panel_.Error());
  if (link_.ReceiveFailure()) {
    return Failure(kExitLocalFailure,
                   "reception stopped on a socket error: " + *link_.ReceiveFailure());
  }
  if (interrupted_) return Failure(kExitLocalFailure, "interrupted");
  return std::nullopt;
}

std::optional<CommandResult> AdapterSession::SupervisorLost() const {
  const bool armed = timer_.IsRunning();
  const Timer1Handler handler = controller_.Timer1CurrentHandler();
  if (controller_.FirmwareOpen() && !(armed && handler == Timer1Handler::ProgramSupervisor)) {
    return Failure(kExitNoAnswer,
                   "programming stopped at record " +
                       std::to_string(controller_.Progress().recordsSent) +
                       ": the run was left without its acknowledgement timer, so a lost "
                       "acknowledgement would have left it waiting for ever");
  }
  if (panel_.IsEnabled(ControlName::StopCapture) &&
      !(armed && handler == Timer1Handler::DiscoverySupervisor)) {
    return Failure(kExitNoAnswer,
                   "capture of " + options_.idText +
                       " stopped: its requests were no longer repeated, so it could have "
                       "waited for ever");
  }
  return std::nullopt;
}

std::optional<CommandResult> AdapterSession::Broken() const {
  if (auto failure = LocalFailure()) return failure;
  if (auto failure = SameIdFailure()) return failure;
  return SupervisorLost();
}

std::optional<CommandResult> AdapterSession::SameIdFailure() const {
  const auto& conflict = sameId_.Found();
  if (!conflict) return std::nullopt;
  const std::uint64_t sent = controller_.Progress().recordsSent;
  CommandResult failure =
      Failure(kExitAdapterFailure,
              "adapter " + options_.idText + " answered from " + JoinAddresses(*conflict) +
                  ": more than one adapter has this ID; " +
                  (sent == 0 ? std::string("not programmed")
                             : "programming stopped at record " + std::to_string(sent) + " of " +
                                   std::to_string(controller_.Progress().recordsTotal)));
  failure.details["id"] = options_.idText;
  failure.details["addresses"] = nlohmann::ordered_json::array();
  for (const IpAddress& address : conflict->addresses) {
    failure.details["addresses"].push_back(FormatIpAddress(address));
  }
  const ProgramProgress& progress = controller_.Progress();
  failure.details["records"] = progress.recordsSent;
  failure.details["records_total"] = progress.recordsTotal;
  failure.details["retransmissions"] = progress.retransmissions;
  return failure;
}

std::optional<CommandResult> AdapterSession::Press(void (Controller::*handler)()) {
  RunPress(handler);
  return Broken();
}

void AdapterSession::RunPress(void (Controller::*handler)()) {
  controller_.RunHandler([this, handler] {
    try {
      (controller_.*handler)();
    } catch (const RequestRefused& refusal) {
      if (refused_) return;
      std::string why = refusal.what();
      // The command named its adapter by ID: say how the selection came to be another one.
      const std::string selected = panel_.Text(ControlName::CTGUselect);
      if (selected != options_.idText && !why.empty()) {
        why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        why = "adapter " + options_.idText + " answered as " + selected + ": " + why;
      }
      refused_ = why;
    }
  });
}

std::optional<ReplyBytes> AdapterSession::AdapterRecord() const {
  const int slot =
      controller_.Adapters().Find(options_.adapter, controller_.SelectorList().Count());
  if (slot < 0) return std::nullopt;
  return controller_.Adapters().Slot(slot);
}

asio::awaitable<void> AdapterSession::Settle(Clock::time_point deadline) {
  std::uint64_t seen = link_.RepliesHandled();
  Clock::time_point quietSince = Clock::now();
  while (!Broken()) {
    const Clock::time_point now = Clock::now();
    if (link_.RepliesHandled() != seen) {
      seen = link_.RepliesHandled();
      quietSince = now;
    }
    const Clock::time_point until = std::min(quietSince + kSettleQuiet, deadline);
    if (now >= until) co_return;
    co_await Pause(until);
  }
}

AdapterSession::MaybeFailure AdapterSession::Discover() {
  if (located_) {
    // The answer stands for this session's own status request, which a single run would have
    // sent: the counter goes past that request and the answer echoes it, so the adapter sees the
    // same frames and the log has the same lines as when it runs alone.
    controller_.RunHandler([this] {
      controller_.CountStatusRequestSentElsewhere();
      StatusReply fields = DecodeStatusReply(*located_);
      fields.controlSeq = static_cast<std::uint16_t>(controller_.ControlSeq() - 1);
      ReplyBytes answer = *located_;
      EncodeStatusReply(fields, answer);
      controller_.ReportStatus(answer);
    });
    if (auto failure = Broken()) co_return failure;
    const auto record = AdapterRecord();
    if (!record) co_return Failure(kExitNoAnswer, "adapter " + options_.idText + " did not answer");
    addressBefore_ = DecodeStatusReply(*record).ipAddress;
    output_.Adapter(Describe(*record), false);
    co_return std::nullopt;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.waitMs);
  Clock::duration interval = kStatusRepeatFirst;
  bool answered = false;
  while (!answered) {
    if (auto failure = Press(&Controller::LocateClick)) co_return failure;
    answered = co_await WaitUntil([this] { return AdapterRecord().has_value(); },
                                  std::min(Clock::now() + interval, deadline));
    if (Broken() || Clock::now() >= deadline) break;
    interval *= 2;
  }
  if (auto failure = Broken()) co_return failure;
  if (!answered) {
    co_return Failure(kExitNoAnswer, "adapter " + options_.idText + " did not answer within " +
                                         std::to_string(options_.waitMs) + " ms");
  }
  co_await Settle(deadline);
  if (auto failure = Broken()) co_return failure;
  if (const auto record = AdapterRecord()) addressBefore_ = DecodeStatusReply(*record).ipAddress;
  for (const ReplyBytes& record : Answered()) {
    if (options_.verbose || ReadAdapterId(record, reply::kAdapterIdOffset) == options_.adapter) {
      output_.Adapter(Describe(record), false);
    }
  }
  WarnInterfaceClashes();
  co_return std::nullopt;
}

void AdapterSession::Select() {
  const auto& items = panel_.SelectorItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == options_.idText) {
      panel_.SetSelectorItemIndex(static_cast<int>(i));
      break;
    }
  }
  controller_.RunHandler(&Controller::CTGUselectChange);
}

AdapterSession::MaybeFailure AdapterSession::CaptureTarget() {
  Report(SessionStage::Capturing);
  attempted_ = true;
  if (auto failure = Press(&Controller::BLDR_ModeClick)) co_return failure;
  // Stop Capture goes grey when a reply showing loader mode has ended the capture.
  const bool captured =
      co_await WaitUntil([this] { return !panel_.IsEnabled(ControlName::StopCapture); },
                         After(options_.captureTimeoutS));
  if (auto failure = Broken()) {
    controller_.RunHandler(&Controller::StopCaptureClick);
    co_return failure;
  }
  if (!captured) {
    controller_.RunHandler(&Controller::StopCaptureClick);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options_.captureTimeoutS);
    co_return Failure(kExitNoAnswer, "adapter " + options_.idText +
                                         " did not report loader mode within " + seconds + " s");
  }
  if (panel_.Text(ControlName::CTGUselect) != options_.idText ||
      !controller_.TargetInLoaderMode()) {
    co_return Failure(kExitAdapterFailure, "adapter " + options_.idText + " is not in loader mode");
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<CommandResult>> AdapterSession::Survey(
    const std::vector<AdapterId>& wanted, bool repeat) {
  surveyAnswers_.Begin();
  auto failure = co_await AwaitSurvey(wanted, repeat);
  surveyAnswers_.End();
  if (failure) co_return failure;
  WarnAddressConflicts();
  WarnInterfaceClashes();
  co_return std::nullopt;
}

AdapterSession::MaybeFailure AdapterSession::AwaitSurvey(const std::vector<AdapterId>& wanted,
                                                         bool repeat) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options_.waitMs);
  // Without named adapters nobody knows when all have answered: the whole wait is used.
  const auto allAnswered = [this, &wanted] {
    const int used = controller_.SelectorList().Count();
    return !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [&](AdapterId id) {
      return controller_.Adapters().Find(id, used) >= 0;
    });
  };
  Clock::duration interval = kStatusRepeatFirst;
  while (true) {
    if (auto failure = Press(&Controller::LocateClick)) co_return failure;
    if (co_await WaitUntil(allAnswered, std::min(Clock::now() + interval, deadline))) break;
    if (Broken() || Clock::now() >= deadline) break;
    if (!repeat) {
      co_await WaitUntil(allAnswered, deadline);
      break;
    }
    interval *= 2;
  }
  if (auto failure = Broken()) co_return failure;
  co_await Settle(deadline);
  co_return Broken();
}

void AdapterSession::WarnAddressConflicts() {
  for (const AddressConflict& conflict : surveyAnswers_.Conflicts()) WarnAddressConflict(conflict);
}

void AdapterSession::WarnAddressConflict(const AddressConflict& conflict) {
  nlohmann::ordered_json fields;
  fields["id"] = FormatIdText(conflict.id);
  fields["addresses"] = nlohmann::ordered_json::array();
  for (const IpAddress& address : conflict.addresses) {
    fields["addresses"].push_back(FormatIpAddress(address));
  }
  output_.Warning("adapter " + FormatIdText(conflict.id) + " answered from " +
                      JoinAddresses(conflict) + ": more than one adapter has this ID",
                  fields);
}

void AdapterSession::WarnInterfaceClashes() {
  for (const InterfaceClash& clash : link_.TakeInterfaceClashes()) {
    const std::string kept = InterfaceLabel(clash.kept);
    const std::string other = InterfaceLabel(clash.other);
    nlohmann::ordered_json fields;
    fields["id"] = FormatIdText(clash.id);
    fields["interfaces"] = {kept, other};
    output_.Warning("adapter " + FormatIdText(clash.id) + " answered on " + kept + " and on " +
                        other + ": its requests leave by " + kept + " only",
                    fields);
  }
}

AdapterRow AdapterSession::Describe(const ReplyBytes& record) const {
  AdapterRow row = DescribeAdapter(record);
  if (const auto known = InterfaceOf(ReadAdapterId(record, reply::kAdapterIdOffset))) {
    row.networkInterface = InterfaceLabel(*known);
  }
  return row;
}

std::vector<ReplyBytes> AdapterSession::Answered() const {
  // Straight from the table's used slots: an ID the selector shows need not be one that an
  // operator could type (0000).
  const int used = controller_.SelectorList().Count();
  std::vector<ReplyBytes> records;
  for (int slot = 0; slot < used; ++slot) records.push_back(controller_.Adapters().Slot(slot));
  std::sort(records.begin(), records.end(), [](const ReplyBytes& a, const ReplyBytes& b) {
    return FormatIdText(ReadAdapterId(a, reply::kAdapterIdOffset)) <
           FormatIdText(ReadAdapterId(b, reply::kAdapterIdOffset));
  });
  return records;
}

asio::awaitable<CommandResult> AdapterSession::Locate() {
  // One request, as the window's Locate sends.
  if (auto failure = co_await Survey({}, false)) co_return *failure;

  const std::vector<ReplyBytes> answered = Answered();
  nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
  for (const ReplyBytes& record : answered) {
    const AdapterRow row = Describe(record);
    output_.Adapter(row, true);
    adapters.push_back(AdapterJson(row));
  }
  if (answered.empty()) co_return Failure(kExitNoAnswer, "no adapter answered");
  CommandResult result{kExitSuccess,
                       std::to_string(answered.size()) +
                           (answered.size() == 1 ? " adapter answered" : " adapters answered"),
                       nlohmann::ordered_json::object()};
  result.details["adapters"] = std::move(adapters);
  co_return result;
}

asio::awaitable<CommandResult> AdapterSession::Capture() {
  if (auto failure = co_await Discover()) co_return *failure;
  Select();
  if (auto failure = co_await CaptureTarget()) co_return *failure;
  CommandResult result{kExitSuccess, "adapter " + options_.idText + " is in loader mode",
                       nlohmann::ordered_json::object()};
  result.details["id"] = options_.idText;
  co_return result;
}

void AdapterSession::WarnStoredTwice(const StoredAgain& record) {
  // A run over a lossy network sends hundreds of records again: a few named show what happened,
  // and the count at the end says how often.
  constexpr std::size_t kNamedRecords = 3;
  const bool named = std::find(namedStoredTwice_.begin(), namedStoredTwice_.end(), record.record) !=
                     namedStoredTwice_.end();
  if (!named) {
    if (record.confirmed || namedStoredTwice_.size() >= kNamedRecords) return;
    namedStoredTwice_.push_back(record.record);
  } else if (!record.confirmed) {
    return;  // a further try of a named record: the progress line shows the try
  }
  nlohmann::ordered_json fields;
  fields["record"] = record.record;
  fields["transmissions"] = record.transmissions;
  fields["confirmed"] = record.confirmed;
  const std::string name = "record " + std::to_string(record.record);
  if (record.confirmed) {
    output_.ImageWarning(name +
                             " was acknowledged for a transmission before its latest one: it "
                             "reached the adapter more than once, which has stored it at least "
                             "twice",
                         fields);
    return;
  }
  output_.ImageWarning(
      name + " went out again (transmission " + std::to_string(record.transmissions) +
          ") after no acknowledgement within " + std::to_string(options_.ackTimeoutMs) +
          " ms: if the adapter took an earlier transmission, it stores one more copy",
      fields);
}

void AdapterSession::WarnStoredTwiceLeftOut() {
  const std::uint64_t sentAgain = ackWatch_.RecordsSentAgain();
  const std::uint64_t leftOut =
      sentAgain - std::min<std::uint64_t>(sentAgain, namedStoredTwice_.size());
  if (leftOut == 0) return;
  nlohmann::ordered_json fields;
  fields["records_sent_again"] = sentAgain;
  fields["left_out"] = leftOut;
  output_.ImageWarning(std::to_string(leftOut) + (leftOut == 1 ? " more record" : " more records") +
                           " went out again after no acknowledgement (" +
                           std::to_string(sentAgain) + " in all, the first " +
                           std::to_string(namedStoredTwice_.size()) +
                           " named above): each may be stored twice",
                       fields);
}

void AdapterSession::StartProgressTicks() {
  progressTick_.expires_after(kProgressTick);
  progressTick_.async_wait([this, alive = std::weak_ptr<char>(alive_)](const AsioError& error) {
    if (error || alive.expired()) return;
    if (progress_ != nullptr) progress_->Tick();
    StartProgressTicks();
  });
}

asio::awaitable<CommandResult> AdapterSession::Program() {
  CommandResult result = co_await ProgramSteps();
  progressTick_.cancel();
  DescribeRun(result);
  co_return result;
}

void AdapterSession::DescribeRun(CommandResult& result) {
  const ProgramProgress& progress = controller_.Progress();
  const std::uint64_t sentAgain = ackWatch_.RecordsSentAgain();
  WarnStoredTwiceLeftOut();
  if (result.exit == kExitSuccess && sentAgain > 0) {
    // Complete as far as the protocol can tell; --strict asks for an image known to be exact.
    if (options_.strict) {
      result.exit = kExitAdapterFailure;
      result.message = std::to_string(progress.recordsSent) + " records programmed into " +
                       options_.idText + ", but " + StoredTwiceNote(sentAgain) + " (--strict)";
    } else {
      result.message += ", but " + StoredTwiceNote(sentAgain);
    }
  }
  nlohmann::ordered_json details;
  details["id"] = options_.idText;
  details["file"] = options_.file;
  details["records"] = progress.recordsSent;
  details["records_total"] = progress.recordsTotal;
  details["outcome"] = HistoryOutcome(result, interrupted_);
  // The controller's own word for how the transfer ended, as results said before.
  if (!progress.running && progress.outcome != RunOutcome::None) {
    details["run_outcome"] = OutcomeName(progress.outcome);
  }
  details["seconds"] =
      runStart_ ? std::chrono::duration<double>(Clock::now() - *runStart_).count() : 0.0;
  details["retransmissions"] = progress.retransmissions;
  // The name is older than its meaning: extra copies, not records (one sent four times is 3).
  details["records_possibly_stored_twice"] = ackWatch_.PossibleExtraCopies();
  details["records_sent_again"] = sentAgain;
  for (const auto& [key, value] : result.details.items()) {
    if (!details.contains(key)) details[key] = value;
  }
  result.details = std::move(details);
}

asio::awaitable<CommandResult> AdapterSession::ProgramSteps() {
  std::uintmax_t size = 0;
  if (auto problem = CheckFirmwareFile(options_.file, size)) {
    co_return Failure(kExitBadInput, *problem);
  }
  // The adapter is the one at the address of its first answer (or of the answer the run starts
  // from): the same ID from anywhere else, before or during the run, is a second adapter.
  sameId_.Watch(options_.adapter,
                located_ ? std::optional(DecodeStatusReply(*located_).ipAddress) : std::nullopt);
  if (auto failure = co_await Discover()) co_return *failure;
  Select();
  if (options_.capture) {
    if (auto failure = co_await CaptureTarget()) co_return *failure;
  }
  const std::string notInLoaderMode =
      "adapter " + options_.idText + " is not in loader mode" +
      (options_.capture ? "" : " (capture it first, or use --capture)");
  if (!controller_.TargetInLoaderMode()) co_return Failure(kExitAdapterFailure, notInLoaderMode);

  panel_.SetFirmwareFile(options_.file);
  if (auto failure = Press(&Controller::BSourceClick)) co_return *failure;
  if (!panel_.IsEnabled(ControlName::BProgram)) {
    co_return Failure(kExitAdapterFailure, notInLoaderMode);
  }
  if (size % frame::kRecordLength != 0) {
    output_.ImageWarning(options_.file + " is " + std::to_string(size) +
                         " bytes, not a whole number of 24-byte records; its last record is "
                         "completed with the bytes of the record before it");
  }

  runStart_ = Clock::now();
  Report(SessionStage::Programming);
  StartProgressTicks();
  attempted_ = true;
  if (auto failure = Press(&Controller::BProgramClick)) co_return *failure;
  if (!controller_.Progress().running && controller_.Progress().outcome == RunOutcome::None) {
    // The file went away since it was checked.
    co_return Failure(kExitBadInput, options_.file + ": cannot be opened");
  }
  // The run's supervisor is its deadline; the wait ends early if the run ever loses it.
  co_await WaitUntil([this] { return !controller_.Progress().running; }, Clock::time_point::max());
  if (controller_.Progress().running) {
    if (auto failure = Broken()) co_return *failure;
  }
  // The last acknowledgement and the other adapter's answer came in one batch.
  if (auto failure = SameIdFailure()) co_return *failure;

  const ProgramProgress& progress = controller_.Progress();
  CommandResult result;
  if (progress.outcome == RunOutcome::RecordError ||
      progress.outcome == RunOutcome::NotInLoaderMode) {
    // What the adapter said, in the log's words, for whoever reads only the result.
    if (const auto record = AdapterRecord())
      result.details["flags"] = DescribeAdapter(*record).flags;
  }
  switch (progress.outcome) {
    case RunOutcome::Complete:
      result.exit = kExitSuccess;
      result.message = std::to_string(progress.recordsSent) + " records programmed into " +
                       options_.idText + ": complete";
      break;
    case RunOutcome::NotInLoaderMode:
      result.exit = kExitAdapterFailure;
      result.message = "adapter " + options_.idText + " is not in loader mode";
      break;
    case RunOutcome::RecordError:
    case RunOutcome::Aborted:
    case RunOutcome::None:
      result.exit = kExitAdapterFailure;
      result.message = "programming aborted at record " + std::to_string(progress.recordsSent);
      break;
    case RunOutcome::Timeout:
      result.exit = kExitNoAnswer;
      result.message = "no acknowledgement of record " + std::to_string(progress.recordsSent);
      break;
    case RunOutcome::ReadError:
      result.exit = kExitLocalFailure;
      result.message = "reading " + options_.file + " failed";
      break;
    case RunOutcome::SendError:
      result.exit = kExitLocalFailure;
      result.message = "the first record could not be sent";
      break;
  }
  co_return result;
}

asio::awaitable<std::optional<ReplyBytes>> AdapterSession::WaitForReply(
    std::uint8_t type, Clock::time_point deadline) {
  const auto expectedSeq = static_cast<std::uint16_t>(controller_.ControlSeq() - 1);
  std::optional<ReplyBytes> reply;
  co_await WaitUntil(
      [&] {
        reply = AdapterRecord();
        if (!reply) return false;
        const StatusReply fields = DecodeStatusReply(*reply);
        return fields.type == type && fields.controlSeq == expectedSeq;
      },
      deadline);
  const bool arrived = reply && DecodeStatusReply(*reply).type == type &&
                       DecodeStatusReply(*reply).controlSeq == expectedSeq;
  co_return arrived ? reply : std::nullopt;
}

asio::awaitable<std::optional<ReplyBytes>> AdapterSession::Exchange(
    std::uint8_t type, std::function<void()> request, std::optional<CommandResult>& failure) {
  for (int transmission = 0; transmission < options_.tries; ++transmission) {
    attempted_ = true;
    request();
    if ((failure = Broken())) co_return std::nullopt;
    auto reply = co_await WaitForReply(
        type, Clock::now() + std::chrono::milliseconds(options_.ackTimeoutMs));
    if ((failure = Broken())) co_return std::nullopt;
    if (reply) co_return reply;
  }
  co_return std::nullopt;
}

std::string AdapterSession::Unconfirmed(const std::string& what) const {
  return "adapter " + options_.idText + " did not confirm " + what + " (" +
         std::to_string(options_.tries) + (options_.tries == 1 ? " request, " : " requests, ") +
         std::to_string(options_.ackTimeoutMs) + " ms each)";
}

asio::awaitable<CommandResult> AdapterSession::SetIp() {
  const ParsedAddress parsed = ParseDottedAddress(options_.address);
  if (!parsed.valid) {
    co_return Failure(kExitBadInput, "'" + options_.address + "' is not an address");
  }
  if (auto failure = co_await Discover()) co_return *failure;
  Select();
  if (!panel_.IsEnabled(ControlName::CBIPaddr)) {
    co_return Failure(kExitAdapterFailure,
                      "the address of " + options_.idText + " cannot be changed now");
  }
  std::optional<CommandResult> failure;
  const auto reply = co_await Exchange(
      code::kSetAddress,
      [this] {
        // The operator ticks "Modify IP Address", types the address and presses Update.
        panel_.SetChecked(ControlName::CBIPaddr, true);
        controller_.RunHandler(&Controller::CBIPaddrClick);
        panel_.SetText(ControlName::EIPAddr, options_.address);
        RunPress(&Controller::BUpdateTGUClick);
      },
      failure);
  if (failure) co_return *failure;
  if (!reply) co_return Failure(kExitNoAnswer, Unconfirmed("the address"));
  const IpAddress wanted{parsed.bytes[0], parsed.bytes[1], parsed.bytes[2], parsed.bytes[3]};
  const IpAddress reported = DecodeStatusReply(*reply).ipAddress;
  CommandResult result;
  result.details["id"] = options_.idText;
  result.details["ip"] = FormatIpAddress(reported);
  if (reported != wanted) {
    result.exit = kExitAdapterFailure;
    result.message = "adapter " + options_.idText + " reports " + FormatIpAddress(reported) +
                     ", not " + FormatIpAddress(wanted);
    co_return result;
  }
  result.message = "adapter " + options_.idText + " now has " + FormatIpAddress(reported);
  co_return result;
}

asio::awaitable<CommandResult> AdapterSession::Reset() {
  if (auto failure = co_await Discover()) co_return *failure;
  Select();
  std::optional<CommandResult> failure;
  const auto reply = co_await Exchange(
      code::kReset, [this] { RunPress(&Controller::BResetTGUClick); }, failure);
  if (failure) co_return *failure;
  if (!reply) co_return Failure(kExitNoAnswer, Unconfirmed("the reset"));
  CommandResult result{kExitSuccess, "adapter " + options_.idText + " reset",
                       nlohmann::ordered_json::object()};
  result.details["id"] = options_.idText;
  co_return result;
}

}  // namespace tgu::cli

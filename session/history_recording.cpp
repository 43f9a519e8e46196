/*
 * Builds the history record of an operation, chooses where the history is kept, and follows each
 * record from the queue to its fate. HistoryRecorder hands records to a HistoryWriter, whose
 * callbacks note under a mutex whether a record was stored, spooled or lost; warnings and the
 * final summary are made from those notes. Start comes before Record or Store, and Finish comes
 * last. Without a writer, or when built without TGU_HAVE_HISTORY, recording calls return without
 * doing anything.
 */
#include "session/history_recording.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "link/ini_config.h"
#include "session/late_ack_watch.h"
#include "tgu_version.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#ifdef TGU_HAVE_HISTORY
#include "history/open_history_store.h"
#include "history/path_text.h"
#include "history/spool_drain.h"
#endif

namespace tgu::cli {
namespace {

std::string HostName() {
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // In and out: the buffer's size going in, the name's length without its terminator coming back,
  // which is what the string is built from.
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
  char name[256] = {};
  // The last byte is kept out of the call and stays zero, so a name cut to fit is still
  // terminated.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

std::string UserName() {
#ifdef _WIN32
  const char* user = std::getenv("USERNAME");
  return user != nullptr ? user : "";
#else
  // The account, not $USER, which a shell may leave stale (su).
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
#endif
}

}  // namespace

// Station and user are looked up on the first call and kept for the life of the process; a lookup
// that fails leaves the field empty.
history::HistoryRecord HistoryRecordBase() {
  static const std::string station = HostName();
  static const std::string user = UserName();
  history::HistoryRecord record;
  record.station = station;
  record.user = user;
  record.program = "tgu-cli";
  record.version = kVersion;
  return record;
}

bool Changes(Command command) {
  return command == Command::Program || command == Command::SetIp || command == Command::Reset ||
         command == Command::Serve;
}

// Leaves station, user, program and version unset, because Queue fills them in for every record it
// takes. The counts come from the result's details, and a missing entry counts as zero.
history::HistoryRecord OperationRecord(const RunOptions& options, const CommandResult& result,
                                       bool interrupted, const OperationTimes& times,
                                       const std::optional<IpAddress>& addressBefore,
                                       const std::string& interfaceText, std::uintmax_t fileSize,
                                       const std::string& sha256) {
  history::HistoryRecord record;
  record.start = times.start;
  record.end = times.end;
  record.adapterId = options.idText;
  if (addressBefore) record.ipBefore = FormatIpAddress(*addressBefore);
  record.networkInterface = interfaceText;
  record.outcome = HistoryOutcome(result, interrupted);
  record.exitCode = result.exit;
  record.batch = options.batch.value_or("");
  const auto& details = result.details;
  if (result.exit != kExitSuccess) {
    record.detail = result.message;
  } else if (const auto sentAgain = details.value("records_sent_again", std::uint64_t{0})) {
    // As a fleet's complete row says it.
    record.detail = StoredTwiceNote(sentAgain);
  }
  switch (options.command) {
    case Command::Program:
      record.operation = history::kOperationProgram;
      record.fileName = options.file;
      record.fileSize = static_cast<std::int64_t>(fileSize);
      record.fileSha256 = sha256;
      record.recordsSent = details.value("records", std::int64_t{0});
      record.recordsTotal = details.value("records_total", std::int64_t{0});
      record.retransmissions = details.value("retransmissions", std::int64_t{0});
      break;
    case Command::SetIp:
      record.operation = history::kOperationSetIp;
      // What the adapter reported after the change: the new address only when it confirmed it.
      record.ipAfter = details.value("ip", std::string());
      // Replaces the general outcome set above: for an address change the exit code alone decides,
      // so even an interrupted one reads as not confirmed.
      record.outcome =
          result.exit == kExitSuccess ? history::kOutcomeConfirmed : history::kOutcomeNotConfirmed;
      break;
    // Commands other than Program and SetIp are recorded as a reset, so a new recorded command
    // needs its own case.
    default:
      record.operation = history::kOperationReset;
      break;
  }
  return record;
}

// The order of the tests matters: success wins over an interruption that came too late to matter,
// and an interruption wins over whatever exit code it led to.
const char* HistoryOutcome(const CommandResult& result, bool interrupted) {
  if (result.exit == kExitSuccess) return history::kOutcomeComplete;
  if (interrupted) return history::kOutcomeInterrupted;
  switch (result.exit) {
    case kExitAdapterFailure:
      return history::kOutcomeAdapterError;
    case kExitNoAnswer:
      return history::kOutcomeNoAnswer;
    default:
      return history::kOutcomeLocalFailure;
  }
}

#ifdef TGU_HAVE_HISTORY
// The typed location wins over the INI file's, and the default path serves when neither is given.
// The string alternative of the result is an error message, prefixed with the setting it came
// from. A bad typed location is reported and does not fall back to the INI file.
std::variant<history::HistoryLocation, std::string> ChooseHistoryLocation(
    const std::optional<std::string>& typed, const std::string& iniPath) {
  std::optional<std::string> text = typed;
  std::string source = "--history";
  if (!text) {
    text = ReadHistoryDatabase(iniPath);
    source = "the INI file's [History] Database";
  }
  if (text) {
    const auto location = history::ParseHistoryLocation(*text);
    if (!location) return source + ": names no place for the history";
    if (auto problem = history::HistoryLocationProblem(*location)) return source + ": " + *problem;
    return *location;
  }
  const auto path = history::DefaultHistoryPath();
  if (path.empty()) return history::HistoryLocation{};
  return history::HistoryLocation{history::HistoryKind::Sqlite, history::PathText(path)};
}

// Returns how many entries still wait after the attempt, read afresh from the spool. The store is
// passed by reference and may come back empty, so a caller that goes on using it must check it
// first.
std::size_t DrainSpoolFor(const history::HistoryLocation& location,
                          std::unique_ptr<history::HistoryStore>& store) {
  const history::HistorySpool spool(history::DefaultSpoolPath());
  if (spool.MayHoldEntries()) {
    history::DrainSpool(spool, location, store, history::HistoryWriter::OpenHistoryStoreAt, false,
                        {});
  }
  return SpooledCount();
}

std::size_t SpooledCount() {
  std::vector<history::SpoolEntry> waiting;
  history::HistorySpool(history::DefaultSpoolPath()).Read(waiting);
  return waiting.size();
}

void WarnOfNotices(RunOutput& output, const std::vector<std::string>& notices,
                   const std::string& where) {
  for (const std::string& notice : notices) {
    nlohmann::ordered_json fields;
    fields["history"] = where;
    output.Warning(notice, fields);
  }
}

// Returns nothing on success and otherwise the text of the error, with the records placed in the
// caller's vector.
std::optional<std::string> ReadLatestPrograms(const history::HistoryLocation& location,
                                              std::vector<history::HistoryRecord>& records,
                                              RunOutput& output) {
  if (location.kind == history::HistoryKind::Off) {
    return "--skip-current: the history is off, so nothing says which adapters are current";
  }
  std::unique_ptr<history::HistoryStore> store;
  history::HistoryError problem = history::OpenHistoryStore(location, store);
  if (!problem) {
    // A record that waited in the spool counts as much as one already stored.
    DrainSpoolFor(location, store);
    // Draining can leave the store empty, so it is opened again before the query; a failure here
    // is reported like a failed first opening.
    if (!store) problem = history::OpenHistoryStore(location, store);
  }
  if (!problem) {
    problem = store->LatestPerAdapter(records);
    WarnOfNotices(output, store->TakeNotices(), store->Where());
  }
  if (problem) return "--skip-current: the history cannot be read: " + *problem;
  return std::nullopt;
}

// With the history off, writer_ stays null, which is how the other methods know to do nothing. The
// target passes through MaskPassword because where_ is shown in warnings and in the result.
void HistoryRecorder::Start(const history::HistoryLocation& location,
                            const std::filesystem::path& spoolPath) {
  if (location.kind == history::HistoryKind::Off) return;
  where_ = history::MaskPassword(location.target);
  writer_ = std::make_unique<history::HistoryWriter>(location, spoolPath);
}
#endif

HistoryRecorder::~HistoryRecorder() = default;

bool HistoryRecorder::On() const {
#ifdef TGU_HAVE_HISTORY
  return writer_ != nullptr;
#else
  return false;
#endif
}

void HistoryRecorder::Record(history::HistoryRecord record) {
#ifdef TGU_HAVE_HISTORY
  Queue(std::move(record), {});
#else
  (void)record;
#endif
}

// Queues the record and suspends the caller until its first outcome is known or kHistoryWaitLimit
// has passed. Reaching the limit does not withdraw the record: it stays with the writer, and its
// outcome is still noted.
asio::awaitable<void> HistoryRecorder::Store(history::HistoryRecord record, SessionLoop& loop,
                                             RunOutput& output) {
#ifdef TGU_HAVE_HISTORY
  if (!writer_) co_return;
  // Touched on the loop's thread only; the writer's thread just hands the news over.
  struct Waiting {
    bool done = false;
    asio::steady_timer* wake = nullptr;
  };
  auto waiting = std::make_shared<Waiting>();
  auto poster = loop.PosterToLoop();
  const bool queued = Queue(std::move(record), [this, poster, waiting, &output] {
    // This can run after the wait has hit its limit, so the recorder and the output must still
    // exist then. The shared Waiting outlives the coroutine for the same reason.
    poster->Post([this, waiting, &output] {
      waiting->done = true;
      WarnSpooled(output);
      if (waiting->wake != nullptr) waiting->wake->cancel();
    });
  });
  if (!queued) co_return;
  asio::steady_timer wake(loop.Io(), kHistoryWaitLimit);
  waiting->wake = &wake;
  // A cancelled wait and an expired one both just end the co_await, so the condition is tested
  // again: done means the news came, a passed expiry means the limit was reached.
  while (!waiting->done && wake.expiry() > asio::steady_timer::clock_type::now()) {
    AsioError ended;  // cancelled by the news, or the limit passed
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  }
  // The timer dies with this coroutine, and a late handler must not cancel it through a dangling
  // pointer.
  waiting->wake = nullptr;
#else
  (void)record;
  (void)loop;
  (void)output;
  // Makes this branch a coroutine too; without it the function would have to return an awaitable
  // itself.
  co_return;
#endif
}

#ifdef TGU_HAVE_HISTORY
// Returns whether the writer took the record. The settled callback runs once, on the first outcome
// reported, even if another follows.
bool HistoryRecorder::Queue(history::HistoryRecord record, std::function<void()> settled) {
  if (!writer_) return false;
  const history::HistoryRecord base = HistoryRecordBase();
  record.station = base.station;
  record.user = base.user;
  record.program = base.program;
  record.version = base.version;
  // Copied before the record is moved away, since the warning may be written long afterwards.
  const std::string adapterId = record.adapterId;
  const std::string spool = writer_->SpoolPath().string();
  // A record spooled while its slow write was still under way may be reported stored after
  // that, or, from the other thread, just before: what counts is that it was stored.
  auto fate = std::make_shared<Notes::Fate>();
  auto done = [notes = notes_, fate, adapterId, spool,
               settled = std::move(settled)](const history::WriteOutcome& outcome) {
    bool first = false;
    {
      const std::lock_guard lock(notes->mutex);
      first = !fate->settled;
      fate->settled = true;
      // Spooled and then stored takes spooled from 0 to 1 and back to 0, with stored at 1. Stored
      // first makes a later spooled report count for nothing, so both orders end with the same
      // totals.
      if (outcome.fate == history::HistoryFate::Stored && !fate->stored) {
        fate->stored = true;
        ++notes->stored;
        if (fate->spooled) --notes->spooled;
      }
      // The loss observer is called with the mutex held, so it must not call back into anything
      // that locks the notes, such as SetLossObserver.
      if (outcome.fate == history::HistoryFate::Lost && !fate->stored && notes->lost) {
        notes->lost(1);
      }
      if (outcome.fate == history::HistoryFate::Spooled && !fate->stored && !fate->spooled) {
        fate->spooled = true;
        ++notes->spooled;
        notes->unwarned.push_back({adapterId,
                                   "history: the record of adapter " + adapterId +
                                       " waits in the spool " + spool + ": " + outcome.reason,
                                   fate});
      }
    }
    // Called after the lock is released, so the callback may use the notes itself.
    if (first && settled) settled();
  };
  // A refused record is reported to the loss observer here and is left out of recorded_.
  if (!writer_->Append(std::move(record), std::move(done))) {
    const std::lock_guard lock(notes_->mutex);
    if (notes_->lost) notes_->lost(1);
    return false;
  }
  ++recorded_;
  return true;
}

void HistoryRecorder::SetLossObserver(std::function<void(std::size_t)> lost) {
  const std::lock_guard lock(notes_->mutex);
  notes_->lost = std::move(lost);
}

// Takes the pending warnings in one exchange under the lock, so none is given twice, and writes
// them after releasing it, so the writer's callbacks do not wait on the output.
void HistoryRecorder::WarnSpooled(RunOutput& output) {
  std::vector<Notes::Spooled> warnings;
  {
    const std::lock_guard lock(notes_->mutex);
    for (Notes::Spooled& spooled : std::exchange(notes_->unwarned, {})) {
      // Stored after all before anyone was told (a slow write that outlasted its wait): there is
      // nothing to warn of.
      if (!spooled.fate->stored) warnings.push_back(std::move(spooled));
    }
  }
  for (const auto& [adapterId, warning, fate] : warnings) {
    nlohmann::ordered_json fields;
    fields["adapter"] = adapterId;
    fields["history"] = where_;
    // A handler posted by Store may arrive after Finish has dropped the writer, so there may be no
    // path to ask for.
    fields["spool"] = writer_ ? writer_->SpoolPath().string() : std::string();
    output.Warning(warning, fields);
  }
}
#endif

// Closes the writer and sums up in the result's history detail what became of the records.
// Failures take precedence over spooled records, and those over plain success; if nothing was
// recorded and nothing failed, no detail is added.
void HistoryRecorder::Finish(RunOutput& output, CommandResult& result) {
#ifdef TGU_HAVE_HISTORY
  if (!writer_) return;
  // Closing comes first, so that outcomes reported while the writer winds down are in the notes
  // before the warnings and counts are taken.
  writer_->Close(history::kHistoryCloseTimeout);
  WarnSpooled(output);
  std::vector<std::string> reasons = writer_->TakeFailures();
  // The path, like the failures and notices, has to be fetched before the writer is reset below.
  const std::string spool = writer_->SpoolPath().string();
  WarnOfNotices(output, writer_->TakeNotices(), where_);
  writer_.reset();
  int spooled = 0;
  {
    const std::lock_guard lock(notes_->mutex);
    spooled = notes_->spooled;
  }
  if (reasons.empty()) {
    // With 2 of 5 records still in the spool, the detail begins "spooled: 2 of 5 records wait in".
    if (spooled > 0) {
      result.details["history"] = "spooled: " + std::to_string(spooled) + " of " +
                                  std::to_string(recorded_) + " records wait in " + spool +
                                  " to be written to " + where_;
    } else if (recorded_ > 0) {
      result.details["history"] = "recorded in " + where_;
    }
    return;
  }
  // The same reason for every record (a server that is down) is said once.
  std::vector<std::string> distinct;
  // A linear search keeps the reasons in the order they were reported, so the front one, used for
  // the result's detail, is the first failure.
  for (const std::string& reason : reasons) {
    if (std::find(distinct.begin(), distinct.end(), reason) == distinct.end()) {
      distinct.push_back(reason);
    }
  }
  for (const std::string& reason : distinct) {
    nlohmann::ordered_json fields;
    fields["history"] = where_;
    output.Warning("not recorded in the history: " + reason, fields);
  }
  result.details["history"] = "not recorded: " + distinct.front();
#else
  (void)output;
  (void)result;
#endif
}

}  // namespace tgu::cli

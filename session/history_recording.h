#pragma once
// tgu-cli's history: where it goes (--history, else the INI file's [History] Database, else the
// SQLite file in the user's data folder), a record for each operation that ended, written by the
// history's own writer off the loop that runs the sessions, and what became of those records.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "history/history_record.h"
#include "link/asio.h"
#include "session/run_options.h"
#include "session/run_output.h"
#include "session/session_loop.h"

#ifdef TGU_HAVE_HISTORY
#include "history/history_location.h"
#include "history/history_spool.h"
#include "history/history_store.h"
#include "history/history_writer.h"
#endif

namespace tgu::cli {

// How long an adapter's end waits for its record to be stored or spooled before it is reported
// anyway. The writer settles every record within its store wait (about 100 ms) and a write to the
// spool; this bounds only a disk that hangs.
inline constexpr std::chrono::seconds kHistoryWaitLimit{1};

// A build without SQLite has no history.
inline constexpr char kNoHistoryInThisBuild[] = "history is not available in this build";

// The fields every record of this process shares: station (host name), user, program, version.
history::HistoryRecord HistoryRecordBase();

// The commands whose operations change an adapter: program, set-ip, reset, and serve, whose
// pages start runs.
bool Changes(Command command);

#ifdef TGU_HAVE_HISTORY
// The place --history (as typed) or the INI file names (iniPath as IniLookupPath found it, the one
// file that every other key comes from too); the problem (exit 2) when the text names none, or one
// that cannot be used as written. Off where the user has no home folder for the default file.
std::variant<history::HistoryLocation, std::string> ChooseHistoryLocation(
    const std::optional<std::string>& typed, const std::string& iniPath);

// Each of the history's notices as a warning that names the place.
void WarnOfNotices(RunOutput& output, const std::vector<std::string>& notices,
                   const std::string& where);

// Every adapter's latest program record, for --skip-current, after what waits in the spool for
// this place is written there; the problem (bad input) when the history is off or cannot be read.
// What the place said meanwhile goes out as warnings.
std::optional<std::string> ReadLatestPrograms(const history::HistoryLocation& location,
                                              std::vector<history::HistoryRecord>& records,
                                              RunOutput& output);

// Writes what waits in the spool for the place of `store` (opened at `location`) before it is
// read; the records that still wait in the spool afterwards, for any place.
std::size_t DrainSpoolFor(const history::HistoryLocation& location,
                          std::unique_ptr<history::HistoryStore>& store);
// The records that wait in the spool now, for any place.
std::size_t SpooledCount();
#endif

class HistoryRecorder {
 public:
  // Records nothing until started.
  HistoryRecorder() = default;
#ifdef TGU_HAVE_HISTORY
  // Records into the store at location (opened by the writer, off the caller's thread); records
  // that it does not take at once wait in the spool.
  void Start(const history::HistoryLocation& location,
             const std::filesystem::path& spoolPath = history::DefaultSpoolPath());
#endif
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  bool On() const;
  // Queues the record, completed with the process's shared fields; returns at once.
  void Record(history::HistoryRecord record);
  // The same, and waits on the loop (others run meanwhile) until the record is stored or
  // spooled, at most kHistoryWaitLimit: what is reported after this holds in the history or the
  // spool. A record that goes to the spool is a warning that names its adapter, at once.
  asio::awaitable<void> Store(history::HistoryRecord record, SessionLoop& loop, RunOutput& output);
  // Waits a bounded time for the queued records. The result says "history": "recorded in
  // <place>" (its password masked), or "spooled: ..." when records wait in the spool, or "not
  // recorded: <reason>" when any was lost (one warning each reason).
  void Finish(RunOutput& output, CommandResult& result);
#ifdef TGU_HAVE_HISTORY
  // Told, on whichever thread finds it, of records that could be neither stored nor spooled (a
  // server's count of them).
  void SetLossObserver(std::function<void(std::size_t)> lost);
#endif

 private:
#ifdef TGU_HAVE_HISTORY
  // What the writer's threads report, taken on the caller's thread.
  struct Notes {
    std::mutex mutex;
    struct Fate {
      bool settled = false;
      bool spooled = false;
      bool stored = false;
    };
    struct Spooled {
      std::string adapterId;
      std::string warning;
      std::shared_ptr<Fate> fate;
    };
    std::vector<Spooled> unwarned;          // one warning each, for records spooled
    std::function<void(std::size_t)> lost;  // told of each record that is lost
    int stored = 0;
    int spooled = 0;
  };

  bool Queue(history::HistoryRecord record, std::function<void()> settled);
  void WarnSpooled(RunOutput& output);

  std::unique_ptr<history::HistoryWriter> writer_;
  std::shared_ptr<Notes> notes_ = std::make_shared<Notes>();
  std::string where_;
#endif
  int recorded_ = 0;
};

// The operation's start and end as the history keeps them.
struct OperationTimes {
  history::HistoryClock::time_point start = history::HistoryClock::now();
  history::HistoryClock::time_point end{};
};

// A program run's or a reset's outcome word for the history, as the fleet report says it.
const char* HistoryOutcome(const CommandResult& result, bool interrupted);

// The record of a single-adapter command that sent its adapter something (see
// AdapterSession::Attempted).
history::HistoryRecord OperationRecord(const RunOptions& options, const CommandResult& result,
                                       bool interrupted, const OperationTimes& times,
                                       const std::optional<IpAddress>& addressBefore,
                                       const std::string& interfaceText, std::uintmax_t fileSize,
                                       const std::string& sha256);

}  // namespace tgu::cli

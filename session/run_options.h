#pragma once
// What a run of adapters is told: the adapter, the file, the timeouts and tries, and for many
// adapters the fleet's, the station's and the address plan's settings. Every face fills it: the
// command line from its options and the INI file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command_frame.h"
#include "protocol/status_reply.h"

namespace tgu::cli {

// Exit codes, kept stable for scripts.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitAdapterFailure = 1;  // error bits, not in loader mode
inline constexpr int kExitBadInput = 2;        // nothing was sent
inline constexpr int kExitNoAnswer = 3;        // no adapter, capture timed out, comms timeout
inline constexpr int kExitLocalFailure = 4;    // socket, file read

enum class Command { Locate, Capture, Program, SetIp, Reset, History, Doctor, Serve };
const char* CommandName(Command command);

struct RunOptions {
  std::optional<std::string> host;  // none: the INI file beside the executable
  // --interface as typed: the local address of the interface for multicast requests; none: the
  // INI file's [Net] Interface, else every eligible interface.
  std::optional<std::string> multicastInterface;
  std::uint16_t port = kAdapterPort;
  // --verbose: a command for one adapter also logs the reports of the other adapters that answer
  // its status request.
  bool verbose = false;
  int ackTimeoutMs = 5000;
  int tries = 5;

  Command command = Command::Locate;
  int waitMs = 1000;            // for the status request's answers
  AdapterId adapter;            // every command but locate
  std::string idText;           // as four upper-case hex digits
  double captureTimeoutS = 30;  // capture --timeout, program --capture-timeout
  std::string file;
  bool capture = false;
  // --strict: a record that may be stored twice fails the run, so that the unit is programmed
  // again.
  bool strict = false;
  std::string address;  // set-ip, as typed

  // program for many adapters at once (a fleet): every adapter that answers, the ones named, or
  // the ones a report says did not complete.
  bool all = false;
  std::vector<AdapterId> ids;             // --ids, in the order given
  std::optional<std::string> failedFrom;  // --failed-from REPORT
  int parallel = kDefaultParallel;
  bool unicast = false;
  std::optional<std::string> report;  // --report FILE
  bool overwriteReport = false;       // --overwrite: an existing report FILE may be replaced
  int expect = 0;  // --expect N: at least this many adapters must answer; 0: no such check
  bool skipCurrent = false;  // --skip-current: leave out adapters that carry the file already

  // A station (--watch): every adapter that appears is programmed, once per appearance.
  bool watch = false;
  double intervalS = 1;   // --interval: between status requests
  double goneAfterS = 5;  // --gone-after: no answer this long and the adapter has gone
  int count = 0;          // --count N: the station ends after N adapters ended; 0: no such end
  bool bell = false;      // --bell: the terminal bell on a failure
  // Staged roll-outs, for any run of many adapters.
  int canary = 0;       // --canary N: the first N alone, the rest only if all of them completed
  int maxFailures = 0;  // --max-failures K: no more start after K failed; 0: no limit
  std::optional<double> deadlineS;  // --deadline S: an adapter's run ended after S seconds

  bool Fleet() const { return all || !ids.empty() || failedFrom.has_value(); }

  // A production line's traceability, for every program run (one adapter, a fleet, a station).
  // The approved images' SHA-256 digests, in lower case: a file whose digest is none of them is
  // bad input; empty: any file. Locked when they come from the INI file's [Station] ImageSha256,
  // which the command line may narrow but not widen.
  std::vector<std::string> imageSha256;
  bool imageSha256Locked = false;
  // The work order (batch) every record and report row of the run carries; checked by
  // BatchProblem. [Station] Batch= unless given.
  std::optional<std::string> batch;
  // One log file per adapter and run in this folder (see UnitLog).
  std::optional<std::string> logDir;

  // set-ip for many adapters (an address plan): the rows of a plan file, or a range given out in
  // the order of ID to the adapters named or to every adapter that answers. --parallel, --report,
  // --overwrite and --wait (for the answers and for each confirmation) as above.
  std::optional<std::string> planFile;   // --plan FILE
  std::optional<std::string> planRange;  // --range A.B.C.D[-A.B.C.E], as typed
  bool planAll = false;                  // --all with --range
  std::vector<AdapterId> planIds;        // --ids with --range, in the order given
  bool dryRun = false;                   // --dry-run: the plan and its checks, nothing sent
  bool allowOtherSubnet = false;  // --allow-other-subnet: outside the interface's subnet warns
  bool AddressPlan() const { return planFile.has_value() || planRange.has_value(); }

  static constexpr int kDefaultParallel = 8;
};

}  // namespace tgu::cli

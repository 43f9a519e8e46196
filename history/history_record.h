#pragma once
// One operation that changed an adapter, as the history keeps it: written once when the operation
// ends, never changed afterwards.
#include <chrono>
#include <cstdint>
#include <string>

namespace tgu::history {

using HistoryClock = std::chrono::system_clock;

// The operation column's values.
inline constexpr const char* kOperationProgram = "program";
inline constexpr const char* kOperationSetIp = "set-ip";
inline constexpr const char* kOperationReset = "reset";

// The outcome column's values; the fleet report uses the same words.
inline constexpr const char* kOutcomeComplete = "complete";
inline constexpr const char* kOutcomeAdapterError = "adapter-error";
inline constexpr const char* kOutcomeNoAnswer = "no-answer";
inline constexpr const char* kOutcomeLocalFailure = "local-failure";
inline constexpr const char* kOutcomeInterrupted = "interrupted";
inline constexpr const char* kOutcomeConfirmed = "confirmed";
inline constexpr const char* kOutcomeNotConfirmed = "not-confirmed";

struct HistoryRecord {
  // Given by the store when the record is written; 0 in a record not yet written.
  std::int64_t id = 0;
  // UTC; kept to the millisecond.
  HistoryClock::time_point start;
  HistoryClock::time_point end;
  std::string station;  // host name
  std::string user;
  std::string program;  // tgu-cli, tgu-loader
  std::string version;
  std::string adapterId;
  std::string ipBefore;
  std::string ipAfter;  // only for an address change
  std::string networkInterface;
  std::string operation;
  std::string fileName;
  std::int64_t fileSize = 0;
  std::string fileSha256;
  std::int64_t recordsSent = 0;
  std::int64_t recordsTotal = 0;
  std::int64_t retransmissions = 0;
  std::string outcome;
  std::string detail;
  int exitCode = 0;
  std::string batch;    // the work order the unit was made under; empty when none was given
  std::string logFile;  // the unit's own log file (--log-dir), as its path; empty when none

  bool operator==(const HistoryRecord&) const = default;
};

}  // namespace tgu::history

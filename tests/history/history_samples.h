#pragma once
// Records for the history's tests, every field filled so that a round trip shows each one.
#include <chrono>
#include <string>

#include "history/history_record.h"

namespace tgu::history::testing {

// 2024-03-01T08:00:00Z plus `minutes`, with milliseconds, as the store keeps them.
inline HistoryClock::time_point SampleTime(int minutes) {
  using namespace std::chrono;
  return sys_days{year{2024} / March / 1} + hours{8} + std::chrono::minutes{minutes} +
         milliseconds{123};
}

inline HistoryRecord SampleRecord(const std::string& adapterId, const std::string& operation,
                                  const std::string& outcome, int startMinute) {
  HistoryRecord record;
  record.start = SampleTime(startMinute);
  record.end = record.start + std::chrono::milliseconds(61'005);
  record.station = "bench-07";
  record.user = "operator";
  record.program = "tgu-cli";
  record.version = "0.9.0";
  record.adapterId = adapterId;
  record.ipBefore = "127.0.0.2";
  record.ipAfter = operation == kOperationSetIp ? "127.0.0.9" : "";
  record.networkInterface = "127.0.0.1";
  record.operation = operation;
  record.fileName = operation == kOperationProgram ? "firmware v2 'é'.hex" : "";
  record.fileSize = operation == kOperationProgram ? 5'000'000'000 : 0;
  record.fileSha256 = std::string(64, 'a');
  record.recordsSent = 1200 + startMinute;
  record.recordsTotal = 1250;
  record.retransmissions = 3;
  record.outcome = outcome;
  record.detail = "line \"two\"; DROP TABLE tgu_history; --";
  record.exitCode = outcome == kOutcomeComplete ? 0 : 3;
  record.batch = "WO-4711 'lot é'";
  record.logFile = "/var/log/tgu/" + adapterId + "-20240301T080000.123Z-" + outcome + ".log";
  return record;
}

}  // namespace tgu::history::testing

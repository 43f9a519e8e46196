#pragma once
// Which files a fleet run may take as its reports, checked before anything is sent: the report it
// reads (--failed-from) and the one it writes (--report).
#include <cstdint>
#include <optional>
#include <string>

namespace tgu::cli {

// A report has one short row per adapter: far less than this even for every possible adapter ID.
inline constexpr std::uintmax_t kMaxReportBytes = 64 * 1024 * 1024;

// The problem with reading path as a report: it must be a regular file (a FIFO would wait for a
// writer, a device never ends) of at most kMaxReportBytes.
std::optional<std::string> CheckReportToRead(const std::string& path);
// Why a file larger than kMaxReportBytes is not read.
std::string ReportTooLarge(const std::string& path);

// The problem with writing the report to path: it must not exist yet, or be a regular file that
// may be replaced (overwrite); and it is never the firmware file nor the report being read, under
// whatever name (a hard link, "./x" for "x").
std::optional<std::string> CheckReportToWrite(const std::string& path, bool overwrite,
                                              const std::string& firmware,
                                              const std::optional<std::string>& failedFrom);

}  // namespace tgu::cli

/*
 * Decides whether a path may serve as a report, giving nothing when it may and the text of the
 * problem when it may not. Both checks query the file system through error codes, so trouble there
 * does not throw, and both share the test for a regular file. No file is opened or changed.
 */
#include "fleet/report_file_check.h"

#include <filesystem>
#include <system_error>

namespace tgu::cli {
namespace {

constexpr std::uintmax_t kMebibyte = 1024 * 1024;

// The same file under both names; false when either does not exist.
bool SameFile(const std::string& one, const std::string& other) {
  std::error_code error;
  return std::filesystem::equivalent(one, other, error) && !error;
}

std::optional<std::string> NotARegularFile(const std::string& path,
                                           const std::filesystem::file_status& status) {
  if (std::filesystem::is_directory(status)) return path + ": is a directory";
  if (!std::filesystem::is_regular_file(status)) return path + ": not a regular file";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckReportToRead(const std::string& path) {
  std::error_code error;
  // Follows symbolic links, so a link to a regular file passes and a dangling one counts as
  // missing.
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return path + ": no such file";
  if (auto problem = NotARegularFile(path, status)) return problem;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A file of exactly the limit passes. If the size cannot be determined, no problem is reported
  // here.
  if (!error && size > kMaxReportBytes) return ReportTooLarge(path);
  return std::nullopt;
}

std::string ReportTooLarge(const std::string& path) {
  return path + ": larger than any tgu-cli report (more than " +
         std::to_string(kMaxReportBytes / kMebibyte) +
         " MiB, where a report has one short row per adapter)";
}

std::optional<std::string> CheckReportToWrite(const std::string& path, bool overwrite,
                                              const std::string& firmware,
                                              const std::optional<std::string>& failedFrom) {
  // Both identity tests come before the look at overwrite, so --overwrite cannot permit replacing
  // either input. They compare the files themselves, not the spelling of their paths.
  if (SameFile(path, firmware)) {
    return "--report " + path + " is the firmware file " + firmware +
           ": the report must be a file of its own";
  }
  if (failedFrom && SameFile(path, *failedFrom)) {
    return "--report " + path + " is the --failed-from report " + *failedFrom +
           ": writing it would destroy the rows being read; name a new report file";
  }
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A path that cannot be examined is left to the opening, which says why it fails.
  if (!std::filesystem::exists(status)) return std::nullopt;
  if (auto problem = NotARegularFile(path, status)) return problem;
  if (!overwrite) {
    return path + ": exists; give --overwrite to replace it, or name another report file";
  }
  return std::nullopt;
}

}  // namespace tgu::cli

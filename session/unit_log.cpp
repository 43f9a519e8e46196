#include "session/unit_log.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tgu::cli {
namespace {

// Another run of the same adapter in the same millisecond takes the next free name.
constexpr int kNameTries = 100;
constexpr const char* kRunning = "running";

// A new file, never another run's: nothing when the name is taken (errno EEXIST) or it fails.
std::FILE* CreateNew(const std::filesystem::path& path) {
#ifdef _WIN32
  const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) close(fd);
#endif
  return file;
}

}  // namespace

std::optional<std::string> LogDirProblem(const std::string& dir) {
  if (dir.empty()) return std::string("--log-dir names no folder");
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return "--log-dir " + dir + ": cannot be made: " + error.message();
  if (!std::filesystem::is_directory(dir, error)) return "--log-dir " + dir + ": is no folder";
  return std::nullopt;
}

std::string LogFileTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
  return text;
}

UnitLog::UnitLog(const std::string& dir, const std::string& idText,
                 std::chrono::system_clock::time_point start)
    : dir_(dir) {
  const std::string base = idText + "-" + LogFileTime(start);
  for (int i = 1; i <= kNameTries && file_ == nullptr; ++i) {
    base_ = i == 1 ? base : base + "-" + std::to_string(i);
    file_ = CreateNew(Named(kRunning));
    if (file_ == nullptr && errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    problem_ =
        "the log of adapter " + idText + " cannot be made in " + dir + ": " + std::strerror(errno);
  }
}

UnitLog::~UnitLog() {
  if (file_ != nullptr) std::fclose(file_);
}

std::filesystem::path UnitLog::Named(const std::string& ending) const {
  return dir_ / (base_ + "-" + ending + ".log");
}

void UnitLog::Line(const std::string& text) {
  if (file_ == nullptr) return;
  // Flushed at once: a program killed mid-run leaves every line logged so far.
  if (std::fprintf(file_, "%s\n", text.c_str()) < 0 || std::fflush(file_) != 0) {
    if (!problem_)
      problem_ =
          "the log " + Named(kRunning).string() + " cannot be written: " + std::strerror(errno);
  }
}

std::string UnitLog::Finish(const std::string& outcome, const std::string& resultLine) {
  if (file_ == nullptr) return "";
  Line(resultLine);
  std::fclose(file_);
  file_ = nullptr;
  const auto running = Named(kRunning);
  const auto ended = Named(outcome);
  std::error_code error;
  std::filesystem::rename(running, ended, error);
  if (error) {
    if (!problem_)
      problem_ = "the log " + running.string() + " cannot be renamed: " + error.message();
    return running.string();
  }
  return ended.string();
}

UnitLogOutput::UnitLogOutput(std::unique_ptr<RunOutput> inner, std::unique_ptr<UnitLog> log)
    : UnitLogOutput(*inner, std::move(log)) {
  owned_ = std::move(inner);
}

UnitLogOutput::UnitLogOutput(RunOutput& inner, std::unique_ptr<UnitLog> log)
    : inner_(&inner), log_(std::move(log)) {
  if (log_->Problem()) {
    inner_->Warning(*log_->Problem());
    warned_ = true;
  }
}

void UnitLogOutput::Log(const std::string& text) {
  log_->Line(text);
  if (!warned_ && log_->Problem()) {
    warned_ = true;
    inner_->Warning(*log_->Problem());
  }
  inner_->Log(text);
}

std::string UnitLogOutput::Finish(const std::string& outcome, const std::string& resultLine) {
  std::string path = log_->Finish(outcome, resultLine);
  if (!warned_ && log_->Problem()) {
    warned_ = true;
    inner_->Warning(*log_->Problem());
  }
  return path;
}

std::string UnitLogResultLine(const std::string& command, const std::string& outcome,
                              const CommandResult& result) {
  std::string line = command + ": " + outcome + " (exit " + std::to_string(result.exit) + ")";
  if (!result.message.empty()) line += ": " + result.message;
  return line;
}

}  // namespace tgu::cli

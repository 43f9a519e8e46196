#pragma once
// A program started by a test, with its output collected. Every wait is bounded, and a process
// still running when the object goes away is killed.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tgu::testing {

class ChildProcess {
 public:
  // With input, the program reads it from standard input (a few KiB: it is written at once);
  // without, it shares the test's standard input.
  ChildProcess(const std::string& program, std::vector<std::string> args,
               const std::string& input = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard output until a complete line contains marker; returns the rest of that line
  // after the marker, or nothing when the time is up or the output ended.
  std::optional<std::string> WaitForLine(
      const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends the signal (0: none), waits for the exit and collects the rest of the output. The exit
  // status, or nothing when the process did not end in time or ended on a signal.
  std::optional<int> Finish(int signal,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const std::string& Out() const { return stdout_; }
  const std::string& Err() const { return stderr_; }
  // The process's ID, or -1 when it could not be started.
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string stdout_;
  std::string stderr_;
  std::optional<int> exitStatus_;
};

// The port that a "tgu-sim listening on ADDR:PORT ..." line names.
std::optional<int> StartSimulator(ChildProcess& sim, const std::string& address);

}  // namespace tgu::testing

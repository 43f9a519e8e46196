#pragma once
// A program started by a test, with its output collected. Every wait is bounded, and a process
// still running when the object goes away is killed. POSIX: child_process.cpp; Windows:
// child_process_win.cpp.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32) && !defined(SIGKILL)
// Windows has no such signal; Finish ends the process at once for it, as the signal would.
#define SIGKILL 9
#endif

namespace tgu::testing {

// How a child's standard streams are set up, where the default (output and errors collected
// through pipes, the test's own standard input) will not do. POSIX only.
struct ChildStreams {
  // Read by the program from standard input (a few KiB: it is written at once).
  std::string input;
  // Standard output goes to this file (a device such as /dev/full too) instead of a pipe.
  std::string stdoutFile;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, std::vector<std::string> args);
  ChildProcess(const std::string& program, std::vector<std::string> args,
               const ChildStreams& streams);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads standard output until a complete line contains marker; returns the rest of that line
  // after the marker, or nothing when the time is up or the output ended.
  std::optional<std::string> WaitForLine(
      const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends the signal (0: none), waits for the exit and collects the rest of the output. The exit
  // status, or nothing when the process did not end in time or ended on a signal. On Windows
  // SIGINT and SIGTERM arrive as a Ctrl-C from the console, SIGKILL ends the process at once.
  std::optional<int> Finish(int signal,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Closes the reading end of standard output's pipe, as a reader that has seen enough does.
  void CloseStdout();

  const std::string& Out() const { return stdout_; }
  const std::string& Err() const { return stderr_; }
#ifndef _WIN32
  // The process's ID, or -1 when it could not be started.
  int Pid() const {
    return pid_;
  }
#endif

 private:
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLEs
  void* out_ = nullptr;
  void* err_ = nullptr;
#else
  void Start(const std::string& program, std::vector<std::string> args,
             const ChildStreams& streams);

  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
#endif
  std::string stdout_;
  std::string stderr_;
  std::optional<int> exitStatus_;
};

// The port that a "tgu-sim listening on ADDR:PORT ..." line names.
inline std::optional<int> StartSimulator(ChildProcess& sim, const std::string& address) {
  const auto rest = sim.WaitForLine("tgu-sim listening on " + address + ":");
  if (!rest) return std::nullopt;
  return std::stoi(*rest);
}

}  // namespace tgu::testing

/*
 * Runs a program through fork and execv and gathers its output through pipes into strings. Start
 * sets up the streams and leaves the reading ends in the object; WaitForLine and Finish then pull
 * from them through ReadSome, appending to the same text, so nothing read by one is lost to the
 * other. Finish also collects the exit status, which tells the destructor whether a process is
 * left to kill.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "isolated_data_home.h"

namespace tgu::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what is available on fd into text, waiting at most until deadline; false at end of file.
bool ReadSome(int fd, std::string& text, Clock::time_point deadline) {
  if (fd < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd pfd{fd, POLLIN, 0};
  // Running out of time counts as true, so that false is kept for a stream that has ended.
  if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return true;
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  text.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args) {
  Start(program, std::move(args), ChildStreams{});
}

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args,
                           const ChildStreams& streams) {
  Start(program, std::move(args), streams);
}

void ChildProcess::Start(const std::string& program, std::vector<std::string> args,
                         const ChildStreams& streams) {
  const std::string& input = streams.input;
  int out[2];
  int err[2];
  if (!streams.stdoutFile.empty()) {
    // With no pipe to read, out_ becomes -1, which ReadSome treats as ended and WaitForLine
    // answers with nothing at once.
    out[0] = -1;
    out[1] = open(streams.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out[1] < 0) return;
  } else if (pipe2(out, O_CLOEXEC) != 0) {
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    if (out[0] >= 0) close(out[0]);
    close(out[1]);
    return;
  }
  // A socket rather than a pipe: a write to a reader that has gone fails instead of raising
  // SIGPIPE in the test.
  int in[2] = {-1, -1};
  if (!input.empty()) socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
  pid_ = fork();
  if (pid_ == 0) {
    if (in[0] >= 0) dup2(in[0], STDIN_FILENO);
    // The copies made by dup2 lose the close-on-exec flag, while the original descriptors close at
    // execv.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; the test then sees exit status 127. _exit skips the exit
    // handlers and stdio buffers copied from the test.
    _exit(127);
  }
  // While the parent held a writing end, its reads would never see end of file.
  close(out[1]);
  close(err[1]);
  if (in[0] >= 0) {
    close(in[0]);
    // The socket's buffer takes the whole input, so this does not wait for the reader.
    for (std::size_t sent = 0; pid_ > 0 && sent < input.size();) {
      const ssize_t n = send(in[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(in[1]);
  }
  out_ = out[0];
  err_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exitStatus_) {
    kill(pid_, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& marker,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (out_ >= 0) {
    const auto at = stdout_.find(marker);
    if (at != std::string::npos) {
      const auto end = stdout_.find('\n', at);
      if (end != std::string::npos) {
        // With marker "port=" and the line "x port=40000 up", at is 2 and end is 15, so 8
        // characters from 7 are returned: "40000 up".
        return stdout_.substr(at + marker.size(), end - at - marker.size());
      }
    }
    if (Clock::now() >= deadline || !ReadSome(out_, stdout_, deadline)) break;
  }
  return std::nullopt;
}

void ChildProcess::CloseStdout() {
  if (out_ >= 0) close(out_);
  // Keeps the destructor from closing the descriptor again.
  out_ = -1;
}

std::optional<int> ChildProcess::Finish(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  // Once the exit is collected the process ID may belong to another process, so no signal is sent.
  if (signal != 0 && !exitStatus_) kill(pid_, signal);
  const auto deadline = Clock::now() + timeout;
  // Both pipes in turn: a child that fills one while the other is read to its end would wait on
  // its write for ever.
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(5));
    if (outOpen) outOpen = ReadSome(out_, stdout_, slice);
    if (errOpen) errOpen = ReadSome(err_, stderr_, slice);
  }
  while (!exitStatus_ && Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exitStatus_ = status;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exit code 3 gives 3; death by a signal gives nothing.
  if (!exitStatus_ || !WIFEXITED(*exitStatus_)) return std::nullopt;
  return WEXITSTATUS(*exitStatus_);
}

}  // namespace tgu::testing

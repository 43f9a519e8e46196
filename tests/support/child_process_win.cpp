// The Windows side of ChildProcess: CreateProcess with both output streams on pipes, read without
// blocking by peeking, and Ctrl-C delivered the way the console delivers it.
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "child_process.h"
#include "isolated_data_home.h"

namespace tgu::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// One argument as the C runtime of the child splits its command line back apart.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand as is.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// Reads what is available on the pipe into text, waiting at most until deadline; false at its end.
bool ReadSome(HANDLE pipe, std::string& text, Clock::time_point deadline) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char chunk[4096];
      DWORD read = 0;
      const DWORD want = available < sizeof chunk ? available : DWORD{sizeof chunk};
      if (!ReadFile(pipe, chunk, want, &read, nullptr) || read == 0) return false;
      // The child's C runtime ends lines with CR LF; tests compare lines as on POSIX.
      std::size_t at = text.empty() ? 0 : text.size() - 1;
      text.append(chunk, read);
      while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
      return true;
    }
    if (Clock::now() >= deadline) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
}

HANDLE Handle(void* handle) {
  return static_cast<HANDLE>(handle);
}

// What the console does on Ctrl-C: a thread in the process runs the system's control routine,
// which calls the handlers the program registered. GenerateConsoleCtrlEvent would need a console
// shared with the child, which a test run does not have.
bool SendCtrlC(HANDLE process) {
  const HMODULE kernelBase = GetModuleHandleA("kernelbase.dll");
  const FARPROC found = kernelBase == nullptr ? nullptr : GetProcAddress(kernelBase, "CtrlRoutine");
  // Through void*: GCC warns of a direct cast between unrelated function types.
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(found));
  if (routine == nullptr) return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  HANDLE thread =
      CreateRemoteThread(process, nullptr, 0, routine,
                         reinterpret_cast<void*>(std::uintptr_t{CTRL_C_EVENT}), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE errRead = nullptr;
  HANDLE errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return;
  }
  // The test keeps the reading ends to itself.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::string commandLine = Quote(program);
  for (const auto& arg : args) commandLine += " " + Quote(arg);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &info)) {
    CloseHandle(info.hThread);
    process_ = info.hProcess;
  }
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  out_ = outRead;
  err_ = errRead;
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    if (!exitStatus_) {
      TerminateProcess(Handle(process_), 1);
      WaitForSingleObject(Handle(process_), INFINITE);
    }
    CloseHandle(Handle(process_));
  }
  if (out_ != nullptr) CloseHandle(Handle(out_));
  if (err_ != nullptr) CloseHandle(Handle(err_));
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& marker,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (out_ != nullptr) {
    const auto at = stdout_.find(marker);
    if (at != std::string::npos) {
      const auto end = stdout_.find('\n', at);
      if (end != std::string::npos) {
        return stdout_.substr(at + marker.size(), end - at - marker.size());
      }
    }
    if (Clock::now() >= deadline || !ReadSome(Handle(out_), stdout_, deadline)) break;
  }
  return std::nullopt;
}

std::optional<int> ChildProcess::Finish(int signal, std::chrono::milliseconds timeout) {
  if (process_ == nullptr) return std::nullopt;
  if (signal != 0 && !exitStatus_) {
    if (signal == SIGINT || signal == SIGTERM) {
      SendCtrlC(Handle(process_));
    } else {
      TerminateProcess(Handle(process_), 1);
    }
  }
  const auto deadline = Clock::now() + timeout;
  // Both pipes in turn: a child that fills one while the other is read to its end would wait on
  // its write for ever.
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    const auto slice = std::min(deadline, Clock::now() + kPollInterval);
    if (outOpen) outOpen = ReadSome(Handle(out_), stdout_, slice);
    if (errOpen) errOpen = ReadSome(Handle(err_), stderr_, slice);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (!exitStatus_ &&
      WaitForSingleObject(Handle(process_), static_cast<DWORD>(std::max<long long>(
                                                left.count(), 0))) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(Handle(process_), &code)) exitStatus_ = static_cast<int>(code);
  }
  if (!exitStatus_ || (signal != 0 && signal != SIGINT && signal != SIGTERM)) return std::nullopt;
  return *exitStatus_;
}

}  // namespace tgu::testing

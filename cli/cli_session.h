#pragma once
// One run of tgu-cli: the controller on an io_context with the real link, driven through the
// operator's handlers as the window's buttons would drive it.
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Loader/controller.h"
#include "cli/asio_timer.h"
#include "cli/asio_udp_link.h"
#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/cli_panel.h"
#include "cli/progress_display.h"

namespace tgu::cli {

// A firmware file that can be programmed: it exists, can be read and is not empty. The error
// text otherwise; size receives the file's size.
std::optional<std::string> CheckFirmwareFile(const std::string& path, std::uintmax_t& size);

// How the progress display follows the options and where standard error goes.
ProgressMode ChooseProgressMode(const CliOptions& options, bool stderrIsTerminal);

class CliSession {
 public:
  using Clock = std::chrono::steady_clock;

  CliSession(const CliOptions& options, Output& output, ProgressMode progressMode);
  // Stops reception before anything it reaches goes away.
  ~CliSession();
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  // Start-up as the window's: raises when no socket can be made. Requests to a multicast group
  // leave by the interface with the local address multicastInterface, when one is given.
  void Open(const std::string& host, std::optional<std::uint32_t> multicastInterface = {});
  CommandResult Run();

 private:
  CommandResult Locate();
  CommandResult Capture();
  CommandResult Program();
  CommandResult SetIp();
  CommandResult Reset();

  // Status request, then the wait for this command's adapter; nothing when it answered.
  std::optional<CommandResult> Discover();
  // The operator picks the adapter in the selector.
  void Select();
  // Capture until loader mode; nothing when the adapter reports it.
  std::optional<CommandResult> CaptureTarget();
  // The operator presses a button; nothing when no error box came up.
  std::optional<CommandResult> Press(void (Controller::*handler)());
  // Runs the main loop until done() holds, the deadline passes or something broke locally.
  template <typename Condition>
  bool WaitUntil(Condition done, Clock::time_point deadline);
  // An error box, reception ended on a socket error, or an interrupt: the local failure it means.
  std::optional<CommandResult> LocalFailure() const;
  // Keeps running while replies still come in, so late answers to the status request land
  // before anything is selected.
  void Settle(Clock::time_point deadline);
  // The stored record of the command's adapter, if it answered.
  std::optional<ReplyBytes> AdapterRecord() const;
  // Waits for the adapter's reply of this type to the latest request.
  std::optional<ReplyBytes> WaitForReply(std::uint8_t type, Clock::time_point deadline);
  void StartProgressTicks();

  const CliOptions& options_;
  Output& output_;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keepRunning_;
  asio::signal_set signals_;
  asio::steady_timer progressTick_;
  bool interrupted_ = false;

  AsioTimerDevice timer_;
  AsioUdpLink link_;
  CliPanel panel_;
  ProgressDisplay progress_;
  Controller controller_;
  bool opened_ = false;
};

}  // namespace tgu::cli

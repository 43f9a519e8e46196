// An experiment, not the product: the command line's engine (controller, Asio timer, the link's
// socket and its receive rules) with replies read on the main loop instead of by a receive
// thread, to show what the thread's hand-off costs. Captures the adapter, programs FILE and
// prints "records N seconds S" for the run itself.
#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Loader/controller.h"
#include "cli/asio_seams.h"
#include "cli/cli_output.h"
#include "cli/cli_panel.h"
#include "link/udp_control.h"

namespace {

// The link's socket, watched by the io_context; each reply goes to the sink at once, on the
// thread that runs the loop, with the receive thread's rules for what is dropped.
class MainLoopLink final : public tgu::Link {
 public:
  MainLoopLink(asio::io_context& io, std::uint16_t port) : descriptor_(io), port_(port) {}
  ~MainLoopLink() override { StopReceiving(); }

  void Activate(const std::string& host) override {
    control_.SetHost(host);
    control_.SetPort(port_);
    control_.SetReceiveTimeout(0);  // read only when the loop has seen the socket readable
    control_.SetActive(true);
  }
  void SendDatagram(std::span<const std::uint8_t> datagram) override {
    control_.SendDatagram(datagram);
  }
  void StartReceiving(tgu::ReceiveSink& sink) override {
    sink_ = &sink;
    descriptor_.assign(control_.NativeHandle());
    Wait();
  }
  void StopReceiving() override {
    if (!descriptor_.is_open()) return;
    descriptor_.cancel();
    descriptor_.release();  // the control owns and closes the socket
  }

 private:
  void Wait() {
    descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                           [this](const std::error_code& error) {
                             if (error) return;
                             ReceiveOne();
                             Wait();
                           });
  }
  void ReceiveOne() {
    const tgu::ReceivedDatagram received = control_.ReceiveDatagram(scratch_);
    if (received.kind != tgu::ReceivedDatagram::Kind::Datagram || received.length == 0 ||
        !control_.AcceptsSource(received.sourceAddress)) {
      return;
    }
    std::copy_n(scratch_.begin(), received.length, replyBuffer_.begin());
    sink_->OnReply(replyBuffer_, static_cast<int>(received.length));
  }

  asio::posix::stream_descriptor descriptor_;
  std::uint16_t port_;
  tgu::IdUDPControl control_;
  tgu::ReceiveSink* sink_ = nullptr;
  tgu::ReplyBytes scratch_{};
  tgu::ReplyBytes replyBuffer_{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: main_loop_receive_bench ADDR PORT ID FILE\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const std::string id = argv[3];
  asio::io_context io;
  auto keepRunning = asio::make_work_guard(io);
  tgu::cli::Output output(tgu::cli::OutputFormat::Text, true);
  tgu::cli::CliPanel panel(output);
  tgu::AsioTimerDevice timer(io);
  MainLoopLink link(io, static_cast<std::uint16_t>(std::atoi(argv[2])));
  tgu::Controller controller(panel, timer, link);
  const auto pump = [&io](auto done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) io.run_one_until(deadline);
    return done();
  };

  controller.FormCreate(argv[1]);
  controller.RunHandler(&tgu::Controller::LocateClick);
  if (!pump([&] { return controller.SelectorList().Contains(id); }, std::chrono::seconds(5))) {
    return 3;
  }
  for (int i = 0; i < controller.SelectorList().Count(); ++i) {
    if (controller.SelectorList().At(i) == id) panel.SetSelectorItemIndex(i);
  }
  controller.RunHandler(&tgu::Controller::CTGUselectChange);
  controller.RunHandler(&tgu::Controller::BLDR_ModeClick);
  if (!pump([&] { return !panel.IsEnabled(tgu::ControlName::StopCapture); },
            std::chrono::seconds(5))) {
    return 3;
  }
  panel.SetFirmwareFile(argv[4]);
  controller.RunHandler(&tgu::Controller::BSourceClick);
  const auto start = Clock::now();
  controller.RunHandler(&tgu::Controller::BProgramClick);
  pump([&] { return !controller.Progress().running; }, std::chrono::minutes(10));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("records %llu seconds %.6f\n",
              static_cast<unsigned long long>(controller.Progress().recordsSent), seconds);
  controller.FormClose();
  return controller.Progress().outcome == tgu::RunOutcome::Complete ? 0 : 1;
}

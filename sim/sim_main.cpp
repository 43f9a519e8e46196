// tgu-sim: the simulated adapters on a real UDP socket. All protocol and fault logic lives in
// Simulator; this file only moves datagrams, writes image files and handles signals.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include "link/asio.h"
#include "link/console_output.h"
#include "link/stop_request.h"
#include "sim/group_listener.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"

namespace tgu::sim {
namespace {

using asio::ip::udp;

// Many adapters share this one socket, where each real adapter has its own: a burst of requests
// from a fleet of hundreds must not overflow the default buffer, or the tool sees lost replies
// that no adapter would cause. The system caps the size; more is asked for where it allows it.
void AskForLargeReceiveBuffer(udp::socket& socket) {
  constexpr int kReceiveBuffer = 8 << 20;
  AsioError ignored;
  socket.set_option(udp::socket::receive_buffer_size(kReceiveBuffer), ignored);
#ifdef SO_RCVBUFFORCE
  // Beyond net.core.rmem_max, for a simulator run with the privilege to.
  const int size = kReceiveBuffer;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
#endif
}

// Larger than any request, so an over-long datagram is seen whole and shown at its real size.
constexpr std::size_t kReceiveBufferSize = 65536;
// Acknowledgements the timer sends in a row before the main loop's other work gets a turn.
constexpr int kDueBurst = 64;
// Receive errors in a row after which the socket is taken to be broken.
constexpr int kMaxReceiveErrors = 100;

void PrintLine(const std::string& line) {
  std::cout << line << std::endl;
}

std::string IpText(const IpAddress& address) {
  return FormatIpAddress(address);
}

// Writes the image as DIR/<ID>.bin; a failure is reported and the simulator goes on.
void WriteImage(const std::filesystem::path& dir, const FinishedImage& image) {
  const auto path = dir / (IdText(image.id) + ".bin");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(image.bytes.data()),
             static_cast<std::streamsize>(image.bytes.size()));
  file.close();
  if (!file) {
    std::cerr << "tgu-sim: cannot write " << path.string() << "\n";
    return;
  }
  PrintLine("image " + IdText(image.id) + ": " + std::to_string(image.bytes.size()) +
            " bytes written to " + path.string());
}

// Serves the socket on a thread of its own that blocks in each read, as the simplest server
// would: a request then costs one wake-up, one read and its replies. The main loop is left with
// the signals, wakes the thread to stop it, and sends the acknowledgements that an adapter's
// store time holds back, on one timer set for the earliest of them, so the reads never wait. The
// two threads share the simulator under one lock, held only while it decides: the datagrams leave
// outside it, in the order it released them, so that neither thread's sends hold up the other's
// work (with hundreds of adapters at a store time of 2 ms, the acknowledgements' bursts kept the
// reads waiting for a tenth of a millisecond at a time).
class Server {
 public:
  Server(asio::io_context& io, udp::socket& socket, Simulator& simulator, const SimConfig& config)
      : io_(io), socket_(socket), simulator_(simulator), config_(config), dueTimer_(io) {
    // Where a datagram reaches the socket, for waking the thread: its own address, or loopback
    // when it listens on every address.
    wakeTo_ = socket_.local_endpoint();
    if (wakeTo_.address().is_unspecified()) wakeTo_.address(asio::ip::address_v4::loopback());
  }

  // The receive thread: serves until Stop() or until the socket is taken to be broken.
  void Serve() {
    Reader reader;
    while (!stopping_.load()) {
      AsioError error;
      const std::size_t length =
          socket_.receive_from(asio::buffer(reader.buffer), reader.sender, 0, error);
      if (stopping_.load()) return;
      if (error) {
        // A stray ICMP report or an interrupted call: go on.
        if (++reader.errorsInRow >= kMaxReceiveErrors) {
          std::cerr << "tgu-sim: receive failed: " << error.message() << "\n";
          return;
        }
        continue;
      }
      reader.errorsInRow = 0;
      Handle(reader.sender, std::span<const std::uint8_t>(reader.buffer.data(), length),
             reader.step);
    }
  }

  // A request that came to the multicast group, from the main loop. It is answered through the
  // served socket like any other.
  void HandleGroupRequest(const udp::endpoint& sender, std::span<const std::uint8_t> datagram) {
    Handle(sender, datagram, groupStep_);
  }

  // From the main loop: the request in hand is finished, nothing more is read or sent.
  void Stop() {
    stopping_.store(true);
    dueTimer_.cancel();
    // The thread may be blocked in a read: an empty datagram to the socket ends it. It comes from
    // a socket of its own, as the served one belongs to the thread.
    AsioError error;
    udp::socket waker(io_);
    waker.open(udp::v4(), error);
    if (!error) waker.send_to(asio::const_buffer(), wakeTo_, 0, error);
    if (error) {
      // Where no datagram can go, shutting the receiving side down ends the read instead (Linux
      // reports a UDP socket "not connected" here and shuts it down all the same).
      AsioError ignored;
      socket_.shutdown(udp::socket::shutdown_receive, ignored);
    }
  }

 private:
  using StateLock = std::unique_lock<std::mutex>;

  // What the receive thread keeps from one request to the next.
  struct Reader {
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    udp::endpoint sender;
    Step step;  // reused, so a request allocates nothing
    int errorsInRow = 0;
  };

  // Requests come from the receive thread and, for a group, from the main loop: one at a time.
  // Each thread has a step of its own, which it sends once the simulator is free again.
  void Handle(const udp::endpoint& sender, std::span<const std::uint8_t> datagram, Step& step) {
    const SimTime now = SimClock::now();
    StateLock state(handling_);
    const Peer from{sender.address().to_v4().to_bytes(), sender.port()};
    simulator_.Receive(from, datagram, step, now);
    if (config_.verbose) PrintLine(step.line);
    // The file is complete before the reset's reply goes out, so whoever waits for the reply can
    // read it at once.
    if (config_.imageDir) {
      for (const auto& image : step.images) WriteImage(*config_.imageDir, image);
    }
    // The timer moves only when a reply falls due before the time it is set for; the steady
    // stream of later acknowledgements costs no wake-up of the main loop.
    const auto next = simulator_.NextDue();
    if (next && *next < timerAt_) {
      timerAt_ = *next;
      asio::post(io_, [this] {
        const StateLock timerState(handling_);
        SetTimer();
      });
    }
    SendInOrder(step, state);
  }

  // Sends what the simulator released while state was held: after everything it released before
  // and ahead of everything it releases later, as an adapter's replies leave in their order, while
  // the simulator is already free for the other thread.
  void SendInOrder(const Step& step, StateLock& state) {
    if (step.send.empty()) return;
    const std::lock_guard<std::mutex> order(sending_);
    state.unlock();
    for (const Outgoing& out : step.send) {
      AsioError error;
      const udp::endpoint to(asio::ip::address_v4(out.to.address), out.to.port);
      socket_.send_to(asio::buffer(out.bytes.data(), out.bytes.size()), to, 0, error);
      if (error && config_.verbose)
        PrintLine("send to " + FormatPeer(out.to) + " failed: " + error.message());
    }
  }

  // On the main loop, with handling_ held: the timer for the earliest waiting reply. Setting it
  // again cancels the wait before, whose handler then does nothing.
  void SetTimer() {
    const auto next = simulator_.NextDue();
    timerAt_ = next.value_or(SimTime::max());
    if (!next || stopping_.load()) return;
    dueTimer_.expires_at(*next);
    dueTimer_.async_wait([this](const AsioError& error) {
      if (error) return;
      // One acknowledgement at a time: a receive thread with replies of its own then waits for
      // one send at most, never for a whole burst, and holds up no other request meanwhile. A
      // burst is bounded so that the signals get their turn; a timer already due fires at once.
      for (int sent = 0; sent < kDueBurst; ++sent) {
        StateLock state(handling_);
        simulator_.SendDue(SimClock::now(), dueStep_, 1);
        if (dueStep_.send.empty()) break;
        SendInOrder(dueStep_, state);
      }
      const StateLock state(handling_);
      SetTimer();
    });
  }

  asio::io_context& io_;
  udp::socket& socket_;
  Simulator& simulator_;
  const SimConfig& config_;
  udp::endpoint wakeTo_;
  std::atomic<bool> stopping_{false};
  std::mutex handling_;  // the simulator, the timer's time and the image files
  std::mutex sending_;   // taken before handling_ is let go: the sends keep the simulator's order
  // Reused, so a request allocates nothing: the group's and the timer's (both on the main loop).
  Step groupStep_;
  Step dueStep_;
  asio::steady_timer dueTimer_;
  SimTime timerAt_ = SimTime::max();  // when the timer fires; max: it waits for nothing
};

int Run(const SimConfig& config) {
  if (config.imageDir) {
    std::error_code error;
    std::filesystem::create_directories(*config.imageDir, error);
    if (!std::filesystem::is_directory(*config.imageDir)) {
      std::cerr << "tgu-sim: --image-dir " << *config.imageDir << " is not a usable directory\n";
      return 1;
    }
  }

  asio::io_context io;
  // The served socket lives in a context that never runs: it is read by blocking calls, and the
  // main loop must not wake for each of its datagrams.
  asio::io_context socketContext;
  udp::socket socket(socketContext);
  const udp::endpoint local(asio::ip::make_address_v4(IpText(config.bind)), config.port);
  try {
    socket.open(udp::v4());
    socket.bind(local);
    AskForLargeReceiveBuffer(socket);
  } catch (const boost::system::system_error& error) {
    std::cerr << "tgu-sim: cannot listen on " << local.address().to_string() << ":" << config.port
              << ": " << error.code().message() << "\n";
    return 1;
  }

  Simulator simulator(config.adapters, config.behaviour, config.faults);
  simulator.SetLines(config.verbose);
  Server server(io, socket, simulator, config);
  std::optional<GroupListener> group;
  std::string groupText;
  if (config.group) {
    const auto groupAddress = asio::ip::make_address_v4(IpText(*config.group));
    groupText = ", and on group " + groupAddress.to_string();
    try {
      if (local.address().is_unspecified()) {
        // Listening on every address, the served socket hears the group itself.
        socket.set_option(asio::ip::multicast::join_group(groupAddress));
      } else {
        group.emplace(io, groupAddress, local.address().to_v4(), socket.local_endpoint().port(),
                      [&server](const udp::endpoint& from, std::span<const std::uint8_t> datagram) {
                        server.HandleGroupRequest(from, datagram);
                      });
        group->Start();
      }
    } catch (const boost::system::system_error& error) {
      std::cerr << "tgu-sim: cannot join group " << groupAddress.to_string() << " on "
                << local.address().to_string() << ": " << error.code().message() << "\n";
      return 1;
    }
  }

  // Before the start-up line, so a stop asked for right after the line is handled.
  const StopRequest stop(io, [&] {
    if (group) group->Stop();
    server.Stop();
  });

  if (config.faults.Any()) {
    const auto& f = config.faults;
    std::ostringstream line;
    line << "faults: loss " << f.loss << " dup " << f.dup << " late " << f.late << " junk "
         << f.junk << " seed " << f.seed;
    PrintLine(line.str());
  }
  std::string ids;
  for (const auto& adapter : config.adapters) {
    ids += ' ';
    ids += IdText(adapter.id);
  }
  const auto bound = socket.local_endpoint();
  PrintLine("tgu-sim listening on " + bound.address().to_string() + ":" +
            std::to_string(bound.port()) + " as" + ids + groupText);

  std::thread receiver([&] {
    server.Serve();
    io.stop();  // after a broken socket; after a signal the loop ends once the group has stopped
  });
  io.run();
  receiver.join();

  if (config.imageDir) {
    for (const auto& image : simulator.Adapters().PendingImages()) {
      WriteImage(*config.imageDir, image);
    }
  }
  for (const auto& line : simulator.Summary()) PrintLine(line);
  return 0;
}

}  // namespace
}  // namespace tgu::sim

int main(int argc, char** argv) {
  const tgu::ConsoleCodePage codePage;
  auto parsed = tgu::sim::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (const int* exitCode = std::get_if<int>(&parsed)) return *exitCode;
  return tgu::sim::Run(std::get<tgu::sim::SimConfig>(parsed));
}

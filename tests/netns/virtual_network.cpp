#include "virtual_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace tgu::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds for a loaded machine; on an idle one each step takes milliseconds.
constexpr auto kIpLimit = 20s;
constexpr auto kLinksUpLimit = 10s;
constexpr auto kGuardLimit = 30s;
constexpr auto kPollInterval = 20ms;
// How long one probe of a host waits for its datagram before it is sent again.
constexpr int kProbeWaitMs = 50;

constexpr char kSegmentPrefix[] = "198.18.0.";
constexpr char kSecondSegmentPrefix[] = "198.18.1.";
constexpr char kSegmentPrefixLength[] = "/24";
constexpr char kOtherHostAddress[] = "198.19.0.2";
constexpr char kBridge[] = "br0";
constexpr char kSecondBridge[] = "br1";
constexpr char kTunnel[] = "tun0";

// Runs in the guard process once the test process has let go of the pipe on standard input, or
// has died: whatever still runs in this network's namespaces is killed, then they are deleted.
// Batches keep it to three runs of ip whatever the size of the network.
constexpr char kGuardScript[] = R"(trap '' INT TERM HUP
ip=$1 prefix=$2
while read -r _; do :; done
names=$("$ip" netns list | while read -r name _; do
  case $name in "$prefix"*) echo "$name";; esac
done)
[ -n "$names" ] || exit 0
pids=$(for name in $names; do echo "netns pids $name"; done | "$ip" -force -batch -)
[ -z "$pids" ] || kill -KILL $pids 2>/dev/null
for name in $names; do echo "netns del $name"; done | "$ip" -force -batch -
)";

bool IsExecutable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

std::string FindIp() {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // Ordinary users often lack the system folders on PATH.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && IsExecutable(folder + "/ip")) return folder + "/ip";
  }
  return {};
}

// A UDP socket made inside the namespace and bound there to address (any: 0.0.0.0) on a port the
// system picks; it stays in that namespace after the thread has left it.
class ProbeSocket {
 public:
  ProbeSocket(const std::string& ns, const std::string& address);
  ~ProbeSocket() {
    if (fd_ >= 0) close(fd_);
  }
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;

  sockaddr_in Address() const;
  void SendTo(const sockaddr_in& to) const {
    const char probe = 'p';
    sendto(fd_, &probe, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Whether a datagram came within the wait; where from.
  bool Receive(sockaddr_in& from) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, kProbeWaitMs) != 1) return false;
    char byte = 0;
    socklen_t length = sizeof from;
    return recvfrom(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &length) >= 0;
  }

 private:
  int fd_ = -1;
};

ProbeSocket::ProbeSocket(const std::string& ns, const std::string& address) {
  const InsideNamespace inside(ns);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (fd_ < 0 || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error("no probe socket on " + address + " in " + ns);
  }
}

sockaddr_in ProbeSocket::Address() const {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  return bound;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

const std::string& VirtualNetwork::IpProgram() {
  static const std::string ip = FindIp();
  return ip;
}

VirtualNetwork::VirtualNetwork(const NetworkPlan& plan) {
  if (IpProgram().empty()) throw NamespacesUnavailable("iproute2 is not installed (no ip program)");
  const auto checkHosts = [](const std::vector<std::string>& hosts, const char* prefix) {
    for (const auto& address : hosts) {
      // The segments are 198.18.0.0/24 and 198.18.1.0/24, in the range set aside for
      // benchmarking networks.
      if (address.rfind(prefix, 0) != 0) {
        throw std::invalid_argument("a host address outside " + std::string(prefix) +
                                    "0/24: " + address);
      }
    }
  };
  checkHosts(plan.hosts, kSegmentPrefix);
  checkHosts(plan.secondSegmentHosts, kSecondSegmentPrefix);
  secondSegment_ = !plan.secondSegmentHosts.empty();
  std::vector<std::string> addresses = plan.hosts;
  addresses.insert(addresses.end(), plan.secondSegmentHosts.begin(), plan.secondSegmentHosts.end());
  static std::atomic<int> networks{0};
  prefix_ = "tgu-" + std::to_string(getpid()) + "-" + std::to_string(networks++) + "-";
  segment_ = prefix_ + "seg";
  pc_ = prefix_ + "pc";
  if (plan.otherNetwork) other_ = prefix_ + "other";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    hosts_.push_back(prefix_ + "h" + std::to_string(i));
  }

  StartGuard();
  try {
    // The first namespace tells whether this machine lets us make them at all.
    Ip({"netns", "add", segment_});
  } catch (const std::runtime_error& error) {
    Remove();
    throw NamespacesUnavailable(error.what());
  }
  try {
    std::string add;
    for (const auto& ns : Namespaces()) {
      if (ns != segment_) add += "netns add " + ns + "\n";
    }
    Ip({"-batch", "-"}, add);

    // The segment: a bridge that floods multicast to every port. Without IGMP snooping no port
    // misses the group because its join was not seen yet, and no querier is needed.
    std::string segment = "link add " + std::string(kBridge) +
                          " type bridge mcast_snooping 0 forward_delay 0 stp_state 0\n" +
                          "link set " + kBridge + " up\n";
    std::vector<std::pair<std::string, std::string>> attached{{pc_, "eth0"}};
    if (plan.secondCardOnSegment) attached.emplace_back(pc_, "eth3");
    if (plan.cardWithoutAddress) attached.emplace_back(pc_, "eth4");
    for (std::size_t i = 0; i < plan.hosts.size(); ++i) attached.emplace_back(hosts_[i], "eth0");
    for (std::size_t port = 0; port < attached.size(); ++port) {
      const std::string name = "p" + std::to_string(port);
      segment += "link add " + name + " type veth peer name " + attached[port].second + " netns " +
                 attached[port].first + "\n";
      segment += "link set " + name + " master " + kBridge + " up\n";
    }
    std::size_t ports = attached.size();
    if (secondSegment_) {
      // The second segment: a bridge of its own, the PC's eth2 and every host's eth0 on it.
      segment += "link add " + std::string(kSecondBridge) +
                 " type bridge mcast_snooping 0 forward_delay 0 stp_state 0\n" + "link set " +
                 kSecondBridge + " up\n";
      std::vector<std::pair<std::string, std::string>> second{{pc_, "eth2"}};
      for (std::size_t i = plan.hosts.size(); i < hosts_.size(); ++i) {
        second.emplace_back(hosts_[i], "eth0");
      }
      for (std::size_t port = 0; port < second.size(); ++port) {
        const std::string name = "q" + std::to_string(port);
        segment += "link add " + name + " type veth peer name " + second[port].second + " netns " +
                   second[port].first + "\n";
        segment += "link set " + name + " master " + kSecondBridge + " up\n";
      }
      ports += second.size();
    }
    Ip({"-n", segment_, "-batch", "-"}, segment);

    std::string pc = "link set lo up\nlink set eth0 up\naddr add " + std::string(kPcAddress) +
                     kSegmentPrefixLength + " dev eth0\n";
    if (plan.otherNetwork) {
      // A network of its own with one other host, and the PC's default route.
      pc += "link add eth1 type veth peer name eth0 netns " + other_ + "\n";
      pc += "link set eth1 up\naddr add " + std::string(kPcOtherAddress) + kSegmentPrefixLength +
            " dev eth1\nroute add default dev eth1\n";
    } else if (!plan.tunnel) {
      pc += "route add default dev eth0\n";
    }
    if (secondSegment_) {
      pc += "link set eth2 up\naddr add " + std::string(kPcSecondSegmentAddress) +
            kSegmentPrefixLength + " dev eth2\n";
    }
    if (plan.secondCardOnSegment) {
      pc += "link set eth3 up\naddr add " + std::string(kPcSecondCardAddress) +
            kSegmentPrefixLength + " dev eth3\n";
    }
    if (plan.cardWithoutAddress) pc += "link set eth4 up\n";
    if (plan.tunnel) {
      pc += "tuntap add dev " + std::string(kTunnel) + " mode tun\naddr add " + kPcTunnelAddress +
            " peer " + kTunnelPeerAddress + " dev " + kTunnel + "\nlink set " + kTunnel + " up\n";
      if (!plan.otherNetwork) pc += "route add default dev " + std::string(kTunnel) + "\n";
    }
    if (plan.secondCardOnSegment) {
      // Otherwise either card may answer ARP for both addresses, and an answer to eth3's
      // address may come in on eth0.
      Ip({"netns", "exec", pc_, "/bin/sh", "-c",
          "echo 1 >/proc/sys/net/ipv4/conf/all/arp_ignore && "
          "echo 2 >/proc/sys/net/ipv4/conf/all/arp_announce"});
    }
    Ip({"-n", pc_, "-batch", "-"}, pc);
    if (plan.tunnel) AttachTunnel();
    if (plan.otherNetwork) {
      Ip({"-n", other_, "-batch", "-"}, "link set lo up\nlink set eth0 up\naddr add " +
                                            std::string(kOtherHostAddress) + kSegmentPrefixLength +
                                            " dev eth0\n");
    }

    for (std::size_t i = 0; i < hosts_.size(); ++i) {
      Ip({"-n", hosts_[i], "-batch", "-"}, "link set lo up\nlink set eth0 up\naddr add " +
                                               addresses[i] + kSegmentPrefixLength + " dev eth0\n");
    }
    WaitUntilForwarding(ports);
    WaitUntilHostsAnswer(addresses);
  } catch (...) {
    Remove();
    throw;
  }
}

VirtualNetwork::~VirtualNetwork() {
  Remove();
}

void VirtualNetwork::AttachTunnel() {
  // The VPN client's side of the tunnel: opened from inside the PC's namespace, where tun0 is.
  const InsideNamespace inside(pc_);
  tunnel_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tunnel_ < 0) throw std::runtime_error("cannot open /dev/net/tun for the tunnel");
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", kTunnel);
  if (ioctl(tunnel_, TUNSETIFF, &request) != 0) {
    throw std::runtime_error("cannot attach to the tunnel " + std::string(kTunnel));
  }
}

void VirtualNetwork::SetSegmentsUp(bool up) const {
  std::string lines = "link set " + std::string(kBridge) + (up ? " up\n" : " down\n");
  if (secondSegment_)
    lines += "link set " + std::string(kSecondBridge) + (up ? " up\n" : " down\n");
  Ip({"-n", segment_, "-batch", "-"}, lines);
}

void VirtualNetwork::Remove() {
  if (tunnel_ >= 0) {
    close(tunnel_);
    tunnel_ = -1;
  }
  if (guard_ <= 0) return;
  // Letting go of the pipe starts the clean-up; the network is gone when the guard has finished.
  close(guardPipe_);
  guardPipe_ = -1;
  const auto deadline = Clock::now() + kGuardLimit;
  while (Clock::now() < deadline) {
    if (waitpid(guard_, nullptr, WNOHANG) == guard_) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  guard_ = -1;
}

std::vector<std::string> VirtualNetwork::Namespaces() const {
  std::vector<std::string> names{segment_, pc_};
  if (!other_.empty()) names.push_back(other_);
  names.insert(names.end(), hosts_.begin(), hosts_.end());
  return names;
}

void VirtualNetwork::StartGuard() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the guard process");
  // Everything the child needs is ready before fork: the test process may have threads, so the
  // child calls nothing but async-signal-safe functions until it runs the shell.
  const std::string shell = "/bin/sh";
  std::vector<std::string> args{"sh", "-c", kGuardScript, "tgu-netns-guard", IpProgram(), prefix_};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Its own session: Ctrl-C in the terminal, or the end of the test's process group, does not
    // reach it; the signals are ignored besides.
    setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGTERM, &ignore, nullptr);
    sigaction(SIGHUP, &ignore, nullptr);
    dup2(fds[0], STDIN_FILENO);
    execv(shell.c_str(), argv.data());
    _exit(127);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    throw std::runtime_error("no guard process");
  }
  guard_ = pid;
  guardPipe_ = fds[1];
}

void VirtualNetwork::Ip(const std::vector<std::string>& args, const std::string& input) const {
  ChildProcess ip(IpProgram(), args, ChildStreams{.input = input, .stdoutFile = {}});
  const auto status = ip.Finish(0, kIpLimit);
  if (status == 0) return;
  std::string what = "ip " + Joined(args) + " failed";
  if (!input.empty()) what += " on the lines\n" + input;
  throw std::runtime_error(what + ": " + ip.Err() +
                           (status ? "" : " (it did not end in time or ended on a signal)"));
}

void VirtualNetwork::WaitUntilForwarding(std::size_t ports) const {
  // A bridge port passes frames only once its link is seen up and the port forwards; the kernel
  // notes a new link's carrier a little later than the link comes up.
  const auto deadline = Clock::now() + kLinksUpLimit;
  std::string last;
  while (Clock::now() < deadline) {
    ChildProcess ip(IpProgram(), {"-n", segment_, "-o", "-d", "link", "show", "type", "veth"});
    if (ip.Finish(0, kIpLimit) == 0) {
      last = ip.Out();
      std::size_t forwarding = 0;
      std::istringstream lines(last);
      for (std::string line; std::getline(lines, line);) {
        if (line.find(" state UP ") != std::string::npos &&
            line.find("bridge_slave state forwarding") != std::string::npos) {
          ++forwarding;
        }
      }
      if (forwarding == ports) return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  throw std::runtime_error("the segment's ports did not all come up:\n" + last);
}

void VirtualNetwork::WaitUntilHostsAnswer(const std::vector<std::string>& addresses) const {
  const ProbeSocket pc(pc_, "0.0.0.0");
  std::vector<std::unique_ptr<ProbeSocket>> hosts;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    hosts.push_back(std::make_unique<ProbeSocket>(hosts_[i], addresses[i]));
  }
  const auto deadline = Clock::now() + kLinksUpLimit;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    bool answered = false;
    while (!answered && Clock::now() < deadline) {
      pc.SendTo(hosts[i]->Address());
      sockaddr_in from{};
      if (!hosts[i]->Receive(from)) continue;
      hosts[i]->SendTo(from);
      // The PC's socket may still hold an answer to an earlier try: any from this host counts.
      const auto until = Clock::now() + std::chrono::milliseconds(kProbeWaitMs);
      while (!answered && Clock::now() < until) {
        sockaddr_in answer{};
        answered =
            pc.Receive(answer) && answer.sin_addr.s_addr == hosts[i]->Address().sin_addr.s_addr;
      }
    }
    if (!answered) {
      throw std::runtime_error("the host " + addresses[i] +
                               " and the PC could not reach each other");
    }
  }
}

std::unique_ptr<ChildProcess> VirtualNetwork::Start(const std::string& ns,
                                                    const std::string& program,
                                                    const std::vector<std::string>& args) const {
  std::vector<std::string> all{"netns", "exec", ns, program};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(IpProgram(), all);
}

InsideNamespace::InsideNamespace(const std::string& ns) {
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
  if (!entered) {
    if (original_ >= 0) close(original_);
    throw std::runtime_error("cannot enter the network namespace " + ns);
  }
}

InsideNamespace::~InsideNamespace() {
  setns(original_, CLONE_NEWNET);
  close(original_);
}

bool NamespacesRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace tgu::testing

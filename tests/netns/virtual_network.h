#pragma once
// A small Ethernet for tests, made of the kernel's network namespaces: one namespace holds a
// bridge (the segment), one is the PC that runs the program under test, and every host has one of
// its own, each joined to the bridge by a veth pair. Addresses come only from 198.18.0.0/15 and
// exist only inside these namespaces, so no packet of a test reaches an interface of the machine.
//
// Everything goes away with the object, and also when the test process is interrupted or killed:
// a guard process in a session of its own waits for the test process to let go of it (or to die),
// then ends whatever still runs inside the namespaces and deletes them.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"

namespace tgu::testing {

// The machine does not let this process make network namespaces (not root, no permission, no
// iproute2); what() says why.
class NamespacesUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PC on the adapters' segment (eth0), on the other network (eth1), on the second segment of
// adapters (eth2) and its VPN tunnel (tun0), each when the plan has it; its cards eth3 and eth4
// on the first segment are described in the plan.
inline constexpr char kPcAddress[] = "198.18.0.1";
inline constexpr char kPcOtherAddress[] = "198.19.0.1";
inline constexpr char kPcSecondSegmentAddress[] = "198.18.1.1";
inline constexpr char kPcSecondCardAddress[] = "198.18.0.2";
inline constexpr char kPcTunnelAddress[] = "198.19.255.1";
inline constexpr char kTunnelPeerAddress[] = "198.19.255.2";

struct NetworkPlan {
  // One host per address, all on the segment 198.18.0.0/24.
  std::vector<std::string> hosts;
  // The PC gets a second interface on a network of its own (198.19.0.0/24) that leads to no
  // adapter, and its default route goes there.
  bool otherNetwork = false;
  // A second segment of adapters, 198.18.1.0/24, a bridge of its own; one host per address.
  std::vector<std::string> secondSegmentHosts = {};
  // The PC has a VPN's tunnel: tun0, up with a carrier, its address and a peer (point-to-point),
  // and the default route through it, as a VPN client sets it. Nothing answers behind it.
  bool tunnel = false;
  // The PC has a second card, eth3 198.18.0.2, on the first segment as well: every adapter there
  // hears a request twice and answers on both cards. Each card answers ARP for its own address
  // only, so an answer comes in on the card whose address it went to.
  bool secondCardOnSegment = false;
  // The PC has a card on the first segment, eth4, switched on but given no IPv4 address.
  bool cardWithoutAddress = false;
};

class VirtualNetwork {
 public:
  // Builds the whole network and waits until its links carry traffic. Raises
  // NamespacesUnavailable when the first namespace cannot be made, std::runtime_error when a later
  // step fails (what was made is removed again).
  explicit VirtualNetwork(const NetworkPlan& plan);
  ~VirtualNetwork();
  VirtualNetwork(const VirtualNetwork&) = delete;
  VirtualNetwork& operator=(const VirtualNetwork&) = delete;

  const std::string& Pc() const { return pc_; }
  // The namespace of the index-th host of the plan: the first segment's, then the second's.
  const std::string& Host(std::size_t index) const { return hosts_.at(index); }
  // Cuts both segments off (their bridges down) or joins them again: the PC's interfaces stay up,
  // and nothing on the segments hears it.
  void SetSegmentsUp(bool up) const;
  // Every namespace of this network.
  std::vector<std::string> Namespaces() const;

  // A program started inside a namespace (ip netns exec: the process keeps its ID, so signals
  // reach the program itself).
  std::unique_ptr<ChildProcess> Start(const std::string& ns, const std::string& program,
                                      const std::vector<std::string>& args) const;

  // The iproute2 program, found on PATH or in the system folders; empty when there is none.
  static const std::string& IpProgram();

 private:
  void StartGuard();
  // Holds the tunnel's own end open, as a VPN client does, so that tun0 has a carrier.
  void AttachTunnel();
  // Lets the guard clean up and waits for it.
  void Remove();
  // Runs ip with these arguments (and batch lines on standard input); raises with ip's own words
  // when it fails.
  void Ip(const std::vector<std::string>& args, const std::string& input = {}) const;
  void WaitUntilForwarding(std::size_t ports) const;
  // Until a datagram from the PC reaches each of these host addresses and one from each host
  // reaches the PC: both ends of every link send (not only the bridge's ports), and each side
  // knows the other's hardware address, before the first request of a test leaves.
  void WaitUntilHostsAnswer(const std::vector<std::string>& addresses) const;

  std::string prefix_;  // every name of this network starts with it
  std::string segment_;
  std::string pc_;
  std::string other_;
  std::vector<std::string> hosts_;
  bool secondSegment_ = false;
  int tunnel_ = -1;  // the tunnel's own end: while it is open, tun0 has a carrier
  pid_t guard_ = -1;
  int guardPipe_ = -1;  // the guard cleans up once this closes
};

// While it lives, the calling thread is inside the namespace: sockets it makes belong there, and
// threads it starts begin there. Raises when the namespace cannot be entered.
class InsideNamespace {
 public:
  explicit InsideNamespace(const std::string& ns);
  ~InsideNamespace();
  InsideNamespace(const InsideNamespace&) = delete;
  InsideNamespace& operator=(const InsideNamespace&) = delete;

 private:
  int original_ = -1;
};

// Whether the test must fail rather than be skipped when namespaces are not available.
bool NamespacesRequired();

}  // namespace tgu::testing

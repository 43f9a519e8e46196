/*
 * Decides by the first octet alone whether an adapter's address is refused, and gives the reason
 * as text. The loopback exception rests on a flag the caller passes in, which the second function
 * can work out from the host.
 */
#include "fleet/unicast_address.h"

#include "link/platform.h"
#include "link/udp_control.h"

namespace tgu::cli {
namespace {

// First octets of the address blocks that are no single peer's.
constexpr std::uint8_t kThisNetwork = 0;     // 0.0.0.0/8
constexpr std::uint8_t kLoopback = 127;      // 127.0.0.0/8
constexpr std::uint8_t kMulticastLow = 224;  // 224.0.0.0/4: 224 to 239
constexpr std::uint8_t kReservedLow = 240;   // 240.0.0.0/4, with 255.255.255.255 in it
constexpr unsigned kFirstOctetShift = 24;

}  // namespace

std::optional<std::string> UnicastAddressProblem(const IpAddress& address, bool hostIsLoopback) {
  const std::uint8_t first = address[0];
  if (first == kThisNetwork) return "0.0.0.0/8 means this PC or this network";
  if (first == kLoopback && !hostIsLoopback) return "127.0.0.0/8 is this PC's loopback";
  // Must come before the multicast test, which has no upper bound: 250 would otherwise be called
  // multicast, while 239 falls through to it.
  if (first >= kReservedLow) {
    return address == IpAddress{255, 255, 255, 255} ? "255.255.255.255 is broadcast"
                                                    : "240.0.0.0/4 is reserved";
  }
  if (first >= kMulticastLow) return "224.0.0.0/4 is multicast";
  return std::nullopt;
}

bool HostIsLoopback(const std::string& host) {
  std::optional<std::uint32_t> address = LiteralAddress(host);
  // Only a host that is no literal address needs a lookup; if that fails too, address stays empty
  // and the result is false.
  if (!address) {
    const platform::LookupResult lookup = platform::LookupIpv4(host);
    if (lookup.found) address = lookup.address;
  }
  return address && (*address >> kFirstOctetShift) == kLoopback;
}

}  // namespace tgu::cli

#pragma once
// The findings of tgu-cli doctor, each a line with ok, warn or fail and a hint a technician can
// act on. Built from what was found, so that the words are tested without a network.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/doctor_probe.h"
#include "link/platform.h"

namespace tgu::cli {

enum class CheckStatus { Ok, Warn, Fail };
const char* CheckStatusName(CheckStatus status);

struct DoctorCheck {
  CheckStatus status = CheckStatus::Ok;
  std::string check;  // "interface", "host", ...
  std::string text;
  std::string hint;  // empty: nothing to do
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

// "ok    interface: eth0 198.18.0.1/24: up, multicast; eligible"
std::string FormatCheck(const DoctorCheck& check);

// The INI file taken (or none) and what it names.
DoctorCheck IniCheck(const std::optional<std::string>& path, const std::string& address,
                     const std::optional<std::string>& interfaceSetting);

// The line's settings of the INI file: [Station] ImageSha256 (the approved images, locked) and
// Batch. Fails when either is malformed, as every program run would then be refused.
DoctorCheck StationCheck(const std::optional<std::string>& imageSha256,
                         const std::optional<std::string>& batch);

// Where requests go: a group (by every eligible interface, or the named one), one address (the
// routes choose), or a name and what it resolves to.
struct HostFinding {
  std::string host;
  std::optional<std::uint32_t> address;  // nothing: it does not resolve (then problem says why)
  std::optional<std::string> problem;
  bool isName = false;
  bool isGroup = false;
};
DoctorCheck HostCheck(const HostFinding& host, const std::optional<std::uint32_t>& named);

// One line per interface address: name, address/prefix, up, multicast, point-to-point, and
// whether requests to a group leave by it, or why not. An entry with address 0 is an interface
// without any IPv4 address, named without one. named: the interface --interface or the
// INI file names, which alone is used then.
std::vector<DoctorCheck> InterfaceChecks(const std::vector<platform::InterfaceAddress>& all,
                                         const std::optional<std::uint32_t>& named);

// The interface the system's routes would choose for the group, by its local address (0: no
// route).
DoctorCheck RouteCheck(std::uint32_t group, std::uint32_t source,
                       const std::vector<platform::InterfaceAddress>& all);

// The socket test's line.
DoctorCheck SocketCheck(const std::optional<std::string>& problem);

// What one status request found: by interface (or by the routes for one address).
struct ProbeLine {
  std::optional<platform::InterfaceAddress> by;  // nothing: the routes chose
  std::vector<ProbeAnswer> answers;
};
DoctorCheck ProbeCheck(const ProbeLine& line, int waitMs,
                       const std::vector<platform::InterfaceAddress>& all);

// The verdict over every request: how many adapters answered on which interfaces, or that none
// answered anywhere (with the firewall's hint on Windows; after --wait 0, that it was no wait).
DoctorCheck AdaptersCheck(const std::vector<ProbeLine>& lines, bool onWindows, int waitMs);

}  // namespace tgu::cli

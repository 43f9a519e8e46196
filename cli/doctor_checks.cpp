/*
 * Turns findings handed in as arguments (settings, interfaces, a route, answers to status
 * requests) into diagnostic rows for a person and for JSON. Each builder fills a DoctorCheck with
 * a status, a sentence, perhaps a hint, and a details object with the same facts as separate
 * fields; FormatCheck then makes the text line. The builders share no state, so they can be called
 * in any order. ProbeCheck judges one request and only warns on silence, while AdaptersCheck takes
 * all the requests together and fails when none was answered.
 */
#include "cli/doctor_checks.h"

#include <algorithm>
#include <cstdio>

#include "link/interface_address.h"
#include "session/traceability.h"

namespace tgu::cli {
namespace {

// FormatCheck subtracts a status name's length from this unsigned width, so no name may be longer
// than 6 characters: the difference would wrap to a huge count.
constexpr std::size_t kStatusWidth = 6;  // "fail" and two blanks

// With no time to answer, silence says nothing about power or cables.
constexpr char kNoTimeToAnswer[] =
    "--wait 0 leaves the adapters no time to answer: give them some (--wait 1000, the default)";

// The separator goes in only once the text has something in it, so an empty list gives an empty
// string and there is no separator at either end.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// One decimal place, so 12.34 becomes "12.3 ms". snprintf cuts the text to the buffer instead of
// overrunning it.
std::string Milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", ms);
  return text;
}

// Index 0 stands for an unknown interface and matches nothing, even an entry whose own index is 0.
// An interface with several addresses has several entries under one index, and the first is
// returned. The pointer leads into the caller's vector and is valid only while that vector is
// unchanged.
const platform::InterfaceAddress* ByIndex(const std::vector<platform::InterfaceAddress>& all,
                                          unsigned index) {
  for (const auto& entry : all) {
    if (index != 0 && entry.index == index) return &entry;
  }
  return nullptr;
}

}  // namespace

const char* CheckStatusName(CheckStatus status) {
  switch (status) {
    case CheckStatus::Ok:
      return "ok";
    case CheckStatus::Warn:
      return "warn";
    case CheckStatus::Fail:
      return "fail";
  }
  // Reached only by a value outside the enumeration; it counts as the worst status instead of
  // passing as "ok".
  return "fail";
}

// Pads the status so that the check names line up: "ok" gets four blanks, "warn" and "fail" two.
// The hint is added only when there is one, as in "warn  route: TEXT; hint: HINT".
std::string FormatCheck(const DoctorCheck& check) {
  std::string line = CheckStatusName(check.status);
  line.append(kStatusWidth - line.size(), ' ');
  line += check.check + ": " + check.text;
  if (!check.hint.empty()) line += "; hint: " + check.hint;
  return line;
}

// Reports the settings in effect and stays Ok whatever they are, also without an INI file; whether
// the address is usable is HostCheck's question.
DoctorCheck IniCheck(const std::optional<std::string>& path, const std::string& address,
                     const std::optional<std::string>& interfaceSetting) {
  DoctorCheck check{CheckStatus::Ok, "ini", "", "", nlohmann::ordered_json::object()};
  // A missing path is written as JSON null, so the key is there either way; "interface" below does
  // the same.
  check.details["path"] = path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json();
  check.details["address"] = address;
  check.details["interface"] =
      interfaceSetting ? nlohmann::ordered_json(*interfaceSetting) : nlohmann::ordered_json();
  check.text = (path ? *path : std::string("no INI file found, the defaults apply")) +
               ": Address=" + address + ", " +
               (interfaceSetting ? "Interface=" + *interfaceSetting : "no Interface");
  return check;
}

// Covers both station settings in one row. A bad digest list ends the check before the batch is
// looked at, so only the first problem is reported.
DoctorCheck StationCheck(const std::optional<std::string>& imageSha256,
                         const std::optional<std::string>& batch) {
  DoctorCheck check;
  check.check = "station";
  if (!imageSha256 && !batch) {
    check.text = "no [Station] ImageSha256 or Batch: any image may be programmed";
    return check;
  }
  std::vector<std::string> digests;
  if (imageSha256) {
    if (auto problem = ParseSha256List(*imageSha256, digests)) {
      check.status = CheckStatus::Fail;
      check.text = "[Station] ImageSha256 " + *problem;
      check.hint = "write the approved images' SHA-256 (sha256sum FILE), separated by commas";
      return check;
    }
    // The digests listed are the parsed ones, not the setting's raw text; one digest reads
    // "approves 1 image (locked): DIGEST".
    check.text = "[Station] ImageSha256 approves " + std::to_string(digests.size()) +
                 (digests.size() == 1 ? " image" : " images") + " (locked):";
    for (const auto& digest : digests) check.text += " " + digest;
    check.details["image_sha256"] = digests;
  } else {
    check.text = "no [Station] ImageSha256: any image may be programmed";
  }
  if (batch) {
    if (auto problem = BatchProblem(*batch)) {
      check.status = CheckStatus::Fail;
      // Appended, not assigned: the row still says which images are approved when only the batch
      // is bad.
      check.text += "; [Station] Batch: " + *problem;
      check.hint = "a batch is up to 64 printable characters";
      return check;
    }
    check.text += "; batch " + *batch;
    check.details["batch"] = *batch;
  }
  return check;
}

DoctorCheck HostCheck(const HostFinding& host, const std::optional<std::uint32_t>& named) {
  DoctorCheck check{CheckStatus::Ok, "host", "", "", nlohmann::ordered_json::object()};
  check.details["host"] = host.host;
  // Without an address, the details hold only "host": "address" and "group" are absent, not null.
  if (!host.address) {
    check.status = CheckStatus::Fail;
    check.text = host.host + ": " + host.problem.value_or("not an address");
    check.hint =
        "set --host or [Net] Address to an adapter's address, a group such as "
        "230.10.10.11, or a name that resolves";
    return check;
  }
  const std::string dotted = DottedQuad(*host.address);
  check.details["address"] = dotted;
  check.details["group"] = host.isGroup;
  std::string what = host.isName ? host.host + " resolves to " + dotted : dotted;
  if (host.isGroup) {
    check.text = what + ", a group: requests to every adapter leave by " +
                 (named ? "the named interface " + DottedQuad(*named) + " only"
                        : std::string("every eligible interface"));
  } else {
    check.text = what + ", one address: the system's routes choose the interface";
  }
  return check;
}

// Gives one row per entry, thus per address, in the order of the list, and a closing Fail row when
// no interface can serve. A named interface overrides eligibility: it is described as used even
// when it is unsuitable, with a warning that says why.
std::vector<DoctorCheck> InterfaceChecks(const std::vector<platform::InterfaceAddress>& all,
                                         const std::optional<std::uint32_t>& named) {
  std::vector<DoctorCheck> checks;
  const auto eligible = EligibleInterfaces(all);
  for (const auto& entry : all) {
    DoctorCheck check{CheckStatus::Ok, "interface", "", "", nlohmann::ordered_json::object()};
    const auto reasons = IneligibleBecause(entry);
    // Address and name must both match, since the entries of one interface share its name. An
    // entry with no reasons against it can still be missing from the eligible list, and the text
    // then says that another address of the interface is used.
    const bool used = std::any_of(eligible.begin(), eligible.end(), [&](const auto& other) {
      return other.address == entry.address && other.interfaceName == entry.interfaceName;
    });
    std::vector<std::string> traits{entry.up ? "up" : "down"};
    if (entry.multicast) traits.emplace_back("multicast");
    if (entry.pointToPoint) {
      // A peer address of 0 means none is known, and the "to" part is left out.
      traits.emplace_back("point-to-point" +
                          (entry.peerAddress != 0 ? " to " + DottedQuad(entry.peerAddress) : ""));
    }
    if (entry.loopback) traits.emplace_back("loopback");
    const bool hasAddress = entry.address != 0;
    check.text = entry.interfaceName +
                 (hasAddress ? " " + AddressWithPrefix(entry.address, entry.prefixLength) : "") +
                 ": " + Joined(traits, ", ") + "; ";
    if (named) {
      const bool isNamed = entry.address == *named;
      check.text += isNamed ? "named: every request to a group leaves by it"
                            : "not used: another interface is named";
      if (isNamed && !reasons.empty()) {
        check.status = CheckStatus::Warn;
        check.text += ", though it is " + Joined(reasons, ", ");
        check.hint =
            "name the interface on the adapters' network (--interface or [Net] "
            "Interface), or none to use every eligible one";
      }
    } else if (!reasons.empty()) {
      // An ineligible entry is not a problem in itself: loopback and point-to-point entries stay
      // Ok, and so does a card that is up with an address but ineligible for another reason.
      check.text += "not eligible: " + Joined(reasons, ", ");
      // A card that is down, or up without an address, may be the one with the adapters
      // behind it.
      if (!entry.up && !entry.loopback && !entry.pointToPoint) {
        check.status = CheckStatus::Warn;
        check.hint = "if the adapters are on this network, check its cable and switch";
      } else if (!hasAddress && !entry.loopback && !entry.pointToPoint) {
        // Only cards that are up get here, because the branch before has taken those that are
        // down.
        check.status = CheckStatus::Warn;
        check.hint =
            "if the adapters are on this network, give this interface an IPv4 address on "
            "their subnet";
      }
    } else {
      check.text += used ? "eligible" : "eligible, another address of the same interface is used";
    }
    check.details["name"] = entry.interfaceName;
    check.details["address"] =
        hasAddress ? nlohmann::ordered_json(DottedQuad(entry.address)) : nlohmann::ordered_json();
    check.details["prefix"] = entry.prefixLength;
    check.details["up"] = entry.up;
    check.details["multicast"] = entry.multicast;
    check.details["point_to_point"] = entry.pointToPoint;
    check.details["loopback"] = entry.loopback;
    // Tells whether anything rules the entry out, not whether it is used: the second address of an
    // eligible interface has true here too.
    check.details["eligible"] = reasons.empty();
    check.details["reasons"] = reasons;
    checks.push_back(std::move(check));
  }
  if (all.empty()) {
    // Holds even when an interface is named, since none is there to match it.
    checks.push_back(DoctorCheck{CheckStatus::Fail, "interface",
                                 "the system lists no IPv4 interface",
                                 "check that the network adapter is enabled and has an address",
                                 nlohmann::ordered_json::object()});
  } else if (!named && eligible.empty()) {
    // Skipped when an interface is named, because requests to a group then leave by that one
    // whatever the others are.
    checks.push_back(DoctorCheck{CheckStatus::Fail, "interface",
                                 "no interface can carry requests to a group",
                                 "connect the PC to the adapters' network (a wired card that is "
                                 "up, with an IPv4 address)",
                                 nlohmann::ordered_json::object()});
  }
  return checks;
}

// The source is the local address the system would send from, and the entry holding it tells the
// interface. Trouble here is only a warning, since this tool does not depend on the route for a
// group.
DoctorCheck RouteCheck(std::uint32_t group, std::uint32_t source,
                       const std::vector<platform::InterfaceAddress>& all) {
  DoctorCheck check{CheckStatus::Ok, "route", "", "", nlohmann::ordered_json::object()};
  check.details["group"] = DottedQuad(group);
  const auto chosen = std::find_if(all.begin(), all.end(),
                                   [&](const auto& entry) { return entry.address == source; });
  // The test for 0 is needed beside the search: an entry without an address also holds 0 and would
  // be taken for the route's interface.
  if (source == 0 || chosen == all.end()) {
    check.status = CheckStatus::Warn;
    check.text = "the system has no route for " + DottedQuad(group);
    check.hint =
        "programs that rely on the routes find no adapters; this tool sends by every "
        "eligible interface anyway";
    return check;
  }
  check.details["interface"] = InterfaceLabel(*chosen);
  check.text =
      "the system's routes would send to " + DottedQuad(group) + " by " + InterfaceLabel(*chosen);
  if (const auto reasons = IneligibleBecause(*chosen); !reasons.empty()) {
    check.status = CheckStatus::Warn;
    check.text += ", which is " + Joined(reasons, ", ");
    check.hint =
        "programs that rely on the routes find no adapters there; this tool sends by "
        "every eligible interface, or by the one --interface names";
  }
  return check;
}

DoctorCheck SocketCheck(const std::optional<std::string>& problem) {
  if (!problem) {
    return DoctorCheck{CheckStatus::Ok, "socket",
                       "a UDP socket opens and receives a datagram "
                       "sent to itself",
                       "", nlohmann::ordered_json::object()};
  }
  return DoctorCheck{CheckStatus::Fail, "socket", *problem,
                     "security software may block the tool; allow it to use the network",
                     nlohmann::ordered_json::object()};
}

// Describes one request and its answers; without an interface in the line, the request left by the
// system's routes. Answers are listed and counted as they came, so an adapter that answered twice
// appears twice.
DoctorCheck ProbeCheck(const ProbeLine& line, int waitMs,
                       const std::vector<platform::InterfaceAddress>& all) {
  DoctorCheck check{CheckStatus::Ok, "status request", "", "", nlohmann::ordered_json::object()};
  const std::string by = line.by ? "by " + InterfaceLabel(*line.by) : "by the routes";
  check.details["interface"] =
      line.by ? nlohmann::ordered_json(InterfaceLabel(*line.by)) : nlohmann::ordered_json();
  // Made an array from the start, so that silence gives an empty list in the details and not null.
  nlohmann::ordered_json answered = nlohmann::ordered_json::array();
  std::vector<std::string> parts;
  for (const ProbeAnswer& answer : line.answers) {
    std::string part = answer.id + " " + answer.ip + " in " + Milliseconds(answer.roundTripMs);
    const platform::InterfaceAddress* arrival = ByIndex(all, answer.arrivalInterface);
    nlohmann::ordered_json item = {
        {"id", answer.id}, {"ip", answer.ip}, {"round_trip_ms", answer.roundTripMs}};
    if (arrival != nullptr) {
      item["arrived_on"] = InterfaceLabel(*arrival);
      // The text mentions the arrival only when it differs from the interface the request left by:
      // sent by eth0 and heard on eth1 adds "(arrived on eth1)". The details name the arrival
      // interface whenever it is known.
      if (line.by && arrival->index != line.by->index) {
        part += " (arrived on " + arrival->interfaceName + ")";
      }
    }
    parts.push_back(part);
    answered.push_back(std::move(item));
  }
  check.details["adapters"] = std::move(answered);
  if (line.answers.empty()) {
    check.status = CheckStatus::Warn;
    check.text = by + ": no adapter answered within " + std::to_string(waitMs) + " ms";
    check.hint = waitMs == 0 ? kNoTimeToAnswer
                             : "if the adapters are on this network, check their power, the "
                               "cable and the switch";
    return check;
  }
  check.text = by + ": " + std::to_string(line.answers.size()) +
               (line.answers.size() == 1 ? " adapter answered: " : " adapters answered: ") +
               Joined(parts, ", ");
  return check;
}

// Counts distinct adapters over all requests. One heard on two interfaces counts once in the total
// but once under each: with 00A1 and 00A2 on eth0 and 00A2 on eth1, the text is "2 adapters
// answered (2 on eth0, 1 on eth1): 00A1, 00A2".
DoctorCheck AdaptersCheck(const std::vector<ProbeLine>& lines, bool onWindows, int waitMs) {
  DoctorCheck check{CheckStatus::Ok, "adapters", "", "", nlohmann::ordered_json::object()};
  std::vector<std::string> ids;
  // Each interface once with the adapters heard by it, however many requests left by it.
  std::vector<std::pair<std::string, std::vector<std::string>>> heard;
  for (const ProbeLine& line : lines) {
    // Keeps silent interfaces out of the summary, which would otherwise say "0 on eth1".
    if (line.answers.empty()) continue;
    // The bare name is the key, so requests sent from two addresses of one interface are merged.
    const std::string by = line.by ? line.by->interfaceName : std::string("the routes' interface");
    auto entry = std::find_if(heard.begin(), heard.end(),
                              [&](const auto& other) { return other.first == by; });
    // The iterator is taken from insert because growing the vector may invalidate older ones.
    if (entry == heard.end()) entry = heard.insert(heard.end(), {by, {}});
    for (const ProbeAnswer& answer : line.answers) {
      if (std::find(ids.begin(), ids.end(), answer.id) == ids.end()) ids.push_back(answer.id);
      auto& onIt = entry->second;
      if (std::find(onIt.begin(), onIt.end(), answer.id) == onIt.end()) onIt.push_back(answer.id);
    }
  }
  std::vector<std::string> where;
  for (const auto& [by, heardIds] : heard) {
    where.push_back(std::to_string(heardIds.size()) + " on " + by);
  }
  // Sorted so that the list does not depend on which adapter answered first.
  std::sort(ids.begin(), ids.end());
  check.details["ids"] = ids;
  if (ids.empty()) {
    check.status = CheckStatus::Fail;
    check.text = "no adapter answered on any interface";
    // A wait of 0 is tested before the platform: it explains the silence by itself, and advice
    // about firewall or cables would mislead.
    check.hint = waitMs == 0 ? kNoTimeToAnswer
                 : onWindows
                     ? "Windows asks once whether tgu-cli may use the network: if that was "
                       "declined, allow tgu-cli in Windows Defender Firewall (Allow an app "
                       "through the firewall, private networks); then check the adapters' "
                       "power, cable and switch"
                     : "check the adapters' power, their cable and the switch, and that the PC "
                       "is on their network (ip -4 addr)";
    return check;
  }
  check.text = std::to_string(ids.size()) + (ids.size() == 1 ? " adapter" : " adapters") +
               " answered (" + Joined(where, ", ") + "): " + Joined(ids, ", ");
  return check;
}

}  // namespace tgu::cli

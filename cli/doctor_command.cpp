/*
 * Runs the doctor's checks in a fixed order and turns them into one exit code. Local findings come
 * first, from the INI file to a socket sending to itself, and only when interface and host are
 * usable do status requests go out, one by each interface in use or one by the routes. Findings
 * pass through Report, which prints and counts them, so one that bypasses it would be missing from
 * the totals. The probe's answers are joined to their interfaces by index.
 */
#include "cli/doctor_command.h"

#include <filesystem>

#include "cli/cli_interface.h"
#include "cli/doctor_checks.h"
#include "cli/doctor_probe.h"
#include "cli/host_check.h"
#include "link/config_location.h"
#include "link/ini_config.h"
#include "link/interface_address.h"
#include "link/udp_control.h"

namespace tgu::cli {
namespace {

// Kept apart from options.waitMs, so that --wait 0 does not cut short the socket's test of itself.
constexpr int kSelfTestWaitMs = 1000;

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

// The INI file that is read, as the programs find it: .INI, else .ini, beside the path given.
std::optional<std::string> IniFileTaken(const std::string& lookupPath) {
  std::error_code error;
  for (const char* extension : {".INI", ".ini"}) {
    const std::filesystem::path path =
        std::filesystem::path(lookupPath).replace_extension(extension);
    // With an error_code is_regular_file does not throw; a path that cannot be examined counts as
    // absent.
    if (std::filesystem::is_regular_file(path, error)) return path.string();
  }
  return std::nullopt;
}

// Syntax is checked first, then a literal address, and a lookup is made only for what is left.
// address stays empty exactly when problem is set, which RunDoctor relies on to stop before
// sending.
HostFinding FindHost(const std::string& host) {
  HostFinding finding;
  finding.host = host;
  if (auto problem = HostSyntaxProblem(host)) {
    finding.problem = *problem;
    return finding;
  }
  if (const auto literal = LiteralAddress(host)) {
    finding.address = *literal;
  } else {
    finding.isName = true;
    const platform::LookupResult lookup = platform::LookupIpv4(host);
    if (!lookup.found) {
      finding.problem = "does not resolve (" + lookup.errorText + ")";
      return finding;
    }
    finding.address = lookup.address;
  }
  finding.isGroup = (*finding.address & 0xF0000000u) == 0xE0000000u;
  return finding;
}

class Report {
 public:
  explicit Report(Output& output) : output_(output) {}
  void Add(const DoctorCheck& check) {
    nlohmann::ordered_json fields = {
        {"check", check.check}, {"status", CheckStatusName(check.status)}, {"text", check.text}};
    if (!check.hint.empty()) fields["hint"] = check.hint;
    fields.update(check.details);
    output_.Row(FormatCheck(check), "check", fields);
    if (check.status == CheckStatus::Fail) ++failed_;
    if (check.status == CheckStatus::Warn) ++warned_;
  }
  int Failed() const { return failed_; }
  int Warned() const { return warned_; }

 private:
  Output& output_;
  int failed_ = 0;
  int warned_ = 0;
};

}  // namespace

CommandResult RunDoctor(const CliOptions& options, Output& output) {
  Report report(output);
  const std::string executable = ExecutablePath();
  const std::string lookup = IniLookupPath(executable);
  const auto interfaceSetting = ReadInterfaceSetting(lookup);
  const std::string host = options.host ? *options.host : ReadTargetAddress(lookup);
  report.Add(IniCheck(IniFileTaken(lookup), ReadTargetAddress(lookup), interfaceSetting));
  report.Add(StationCheck(ReadStationSetting(lookup, kIniImageSha256Key),
                          ReadStationSetting(lookup, kIniBatchKey)));

  bool badInput = false;
  std::optional<std::uint32_t> named;
  try {
    named = ChooseMulticastInterface(options, lookup);
  } catch (const LinkError& error) {
    // The failure becomes a finding instead of ending the run, so the host and socket checks still
    // appear.
    badInput = true;
    report.Add(DoctorCheck{CheckStatus::Fail, "interface", error.what(),
                           "name the PC's own address on the adapters' network (ip -4 addr, "
                           "ipconfig), or name none",
                           nlohmann::ordered_json::object()});
  }
  const HostFinding found = FindHost(host);
  report.Add(HostCheck(found, named));
  if (!found.address) badInput = true;

  const auto interfaces = platform::InterfaceAddresses();
  // Listed too, though unusable: the adapters' network may be the one that has no address.
  std::vector<platform::InterfaceAddress> listed = interfaces;
  for (auto& entry : platform::InterfacesWithoutIpv4Address()) listed.push_back(std::move(entry));
  const bool toGroup = found.address && found.isGroup;
  for (const DoctorCheck& check : InterfaceChecks(listed, toGroup ? named : std::nullopt)) {
    report.Add(check);
  }
  if (toGroup) {
    report.Add(RouteCheck(*found.address, platform::RouteSourceFor(*found.address, options.port),
                          interfaces));
  }
  report.Add(SocketCheck(SocketSelfTestProblem(kSelfTestWaitMs)));

  CommandResult result{kExitSuccess, "", nlohmann::ordered_json::object()};
  // Stops only after the local checks were printed; below here found.address holds a value, which
  // the dereferences need.
  if (badInput) {
    result.exit = kExitBadInput;
    result.message = "bad input: nothing was sent to the adapters";
    return result;
  }

  // A status request by each interface in use, so that each one's answers are told apart.
  std::vector<ProbeLine> lines;
  // lines and requests grow together: entry i of both is the same request.
  std::vector<ProbeRequest> requests;
  if (toGroup) {
    std::vector<platform::InterfaceAddress> by;
    if (named) {
      if (auto entry = InterfaceByAddress(*named)) by.push_back(*entry);
    } else {
      by = EligibleInterfaces(interfaces);
    }
    for (const auto& entry : by) {
      lines.push_back(ProbeLine{entry, {}});
      requests.push_back(ProbeRequest{entry.address});
    }
  } else {
    lines.push_back(ProbeLine{std::nullopt, {}});
    requests.push_back(ProbeRequest{0});
  }
  // ProbeStatus reports a send failure for an empty list, so it is not called when no interface
  // qualifies.
  if (!requests.empty()) {
    ProbeOutcome outcome = ProbeStatus(requests, *found.address, options.port, options.waitMs);
    if (outcome.problem) {
      report.Add(DoctorCheck{CheckStatus::Fail,
                             "status request",
                             *outcome.problem,
                             "check that the PC's network is connected",
                             {}});
    }
    for (ProbeAnswer& answer : outcome.answers) {
      // The index is in range, as ProbeStatus drops sequence numbers not below requests.size().
      lines[answer.request].answers.push_back(std::move(answer));
    }
    for (const ProbeLine& line : lines) report.Add(ProbeCheck(line, options.waitMs, interfaces));
  }
  const DoctorCheck adapters = AdaptersCheck(lines, kOnWindows, options.waitMs);
  report.Add(adapters);

  // adapters is const, and the const operator[] of nlohmann's json needs the key to exist, so
  // AdaptersCheck has to set ids for every status.
  result.details["adapters"] = adapters.details["ids"];
  result.details["failed"] = report.Failed();
  result.details["warnings"] = report.Warned();
  // Tested before the count, because a failed adapters check is itself in report.Failed() and
  // would otherwise end as a local failure.
  if (adapters.status == CheckStatus::Fail) {
    result.exit = kExitNoAnswer;
  } else if (report.Failed() > 0) {
    result.exit = kExitLocalFailure;
  }
  result.message = adapters.text + "; " + std::to_string(report.Failed()) + " failed, " +
                   std::to_string(report.Warned()) +
                   (report.Warned() == 1 ? " warning" : " warnings");
  return result;
}

}  // namespace tgu::cli

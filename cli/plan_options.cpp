#include "cli/plan_options.h"

#include <CLI/CLI.hpp>
#include <utility>

#include "cli/number_option.h"

namespace tgu::cli {
namespace {

constexpr int kMaxParallel = 256;

// The options that only a plan of many takes, as the help names them; --dry-run and
// --allow-other-subnet serve a single set-ip too, which is checked as a plan of one.
constexpr const char* kPlanOnly[] = {"--ids", "--all", "--parallel", "--report", "--overwrite"};

}  // namespace

void AddPlanOptions(CLI::App& setIp, CliOptions& options, PlanOptionTexts& texts) {
  setIp
      .add_option("--plan", texts.plan,
                  "Many adapters' addresses from FILE: CSV with a header line naming the columns "
                  "id and ip, or JSON lines ({\"id\":\"00A1\",\"ip\":\"10.0.0.21\"}) when FILE "
                  "ends in .jsonl or .json; one adapter a row")
      ->type_name("FILE");
  setIp
      .add_option("--range", texts.range,
                  "Addresses from A.B.C.D on (up to A.B.C.E), given out in the order of ID to the "
                  "adapters of --ids or --all")
      ->type_name("A.B.C.D[-A.B.C.E]");
  setIp.add_option("--ids", texts.ids, "With --range: these adapters")->type_name("ID,ID,...");
  setIp.add_flag("--all", options.planAll,
                 "With --range: every adapter that answers the status request");
  setIp.add_flag("--dry-run", options.dryRun,
                 "Print the plan (address now, address planned, interface, each check) and "
                 "send nothing but the status request; exit 0 when it is sound, 2 when not. "
                 "Also for a single ID A.B.C.D, a plan of one");
  setIp.add_flag("--allow-other-subnet", options.allowOtherSubnet,
                 "An address outside the subnet of the interface its adapter answered on is a "
                 "warning, not an error");
  setIp
      .add_option("--parallel", options.parallel,
                  "At most N adapters changed at a time (one that takes an address another gives "
                  "up waits until that one has confirmed)")
      ->type_name("N")
      ->capture_default_str()
      ->transform(WholeNumber(1, kMaxParallel));
  setIp
      .add_option("--report", texts.report,
                  "One row per adapter (id, ip_before, ip_after, interface, outcome, detail, "
                  "exit), written as each ends: CSV, or JSON lines when FILE ends in .jsonl or "
                  ".json. An existing FILE only with --overwrite")
      ->type_name("FILE");
  setIp.add_flag("--overwrite", texts.overwrite,
                 "Replace the --report FILE when it exists already");
}

std::optional<std::string> FinishPlanOptions(const CLI::App& setIp, const PlanOptionTexts& texts,
                                             CliOptions& options) {
  const bool plan = setIp.count("--plan") > 0;
  const bool range = setIp.count("--range") > 0;
  if (!plan && !range) {
    for (const char* name : kPlanOnly) {
      if (setIp.count(name) > 0) return std::string(name) + " needs --plan or --range";
    }
    return std::nullopt;
  }
  if (plan && range) return "--plan and --range exclude each other";
  if (!options.idText.empty() || !options.address.empty()) {
    return "no ID or ADDRESS with --plan or --range";
  }
  if (plan) {
    if (texts.plan.empty()) return "--plan names no file";
    if (options.planAll || setIp.count("--ids") > 0) return "--ids and --all need --range";
    options.planFile = texts.plan;
  } else {
    if (texts.range.empty()) return "--range names no addresses";
    options.planRange = texts.range;
    const bool named = setIp.count("--ids") > 0;
    if (named == options.planAll) return "--range needs either --ids or --all";
    if (named) {
      auto ids = ParseIdList(texts.ids);
      if (const auto* problem = std::get_if<std::string>(&ids)) return "--ids: " + *problem;
      options.planIds = std::get<std::vector<AdapterId>>(std::move(ids));
    }
  }
  if (setIp.count("--report") > 0) {
    if (texts.report.empty()) return "--report names no file";
    if (options.dryRun) return "--dry-run changes nothing, so it writes no --report";
    options.report = texts.report;
  }
  if (texts.overwrite && !options.report) return "--overwrite needs --report";
  options.overwriteReport = texts.overwrite;
  return std::nullopt;
}

}  // namespace tgu::cli

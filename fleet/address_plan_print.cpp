#include "fleet/address_plan_print.h"

#include <algorithm>
#include <cstdio>

#include "fleet/printable_text.h"
#include "link/interface_address.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

constexpr int kIdWidth = 6;
constexpr int kAddressWidth = 16;

std::string Padded(std::string text, int width) {
  if (static_cast<int>(text.size()) < width) text.resize(static_cast<std::size_t>(width), ' ');
  return text + " ";
}

std::string IdColumn(const PlanRow& row) {
  if (row.id) return FormatIdText(*row.id);
  return row.idText.empty() ? "-" : PrintableText(row.idText);
}

std::string Now(const CheckedRow& row) {
  return row.now ? FormatIpAddress(*row.now) : "-";
}

std::string Planned(const PlanRow& row) {
  if (row.address) return FormatIpAddress(*row.address);
  return row.addressText.empty() ? "-" : PrintableText(row.addressText);
}

std::string Interface(const CheckedRow& row) {
  return row.interface ? InterfaceLabel(*row.interface) : "-";
}

nlohmann::ordered_json RowJson(const CheckedRow& checked) {
  nlohmann::ordered_json fields;
  const PlanRow& row = checked.row;
  if (row.line > 0) fields["line"] = row.line;
  fields["id"] = IdColumn(row);
  fields["ip_now"] = checked.now ? FormatIpAddress(*checked.now) : "";
  fields["ip_planned"] = row.address ? FormatIpAddress(*row.address) : row.addressText;
  fields["interface"] = checked.interface ? InterfaceLabel(*checked.interface) : "";
  fields["sound"] = checked.Sound();
  fields["checks"] = nlohmann::ordered_json::array();
  for (const PlanCheck& check : checked.checks) {
    fields["checks"].push_back({{"level", CheckLevelName(check.level)}, {"text", check.text}});
  }
  return fields;
}

}  // namespace

void PrintPlan(const CheckedPlan& plan, RunOutput& output) {
  const bool lines = std::any_of(plan.rows.begin(), plan.rows.end(),
                                 [](const CheckedRow& row) { return row.row.line > 0; });
  const std::string lineHeader = lines ? Padded("line", kIdWidth) : "";
  if (!output.Json()) {
    output.Row(lineHeader + Padded("id", kIdWidth) + Padded("now", kAddressWidth) +
                   Padded("planned", kAddressWidth) + "interface",
               "plan-header", {});
  }
  for (const CheckedRow& checked : plan.rows) {
    std::string text = lines ? Padded(std::to_string(checked.row.line), kIdWidth) : "";
    text += Padded(IdColumn(checked.row), kIdWidth) + Padded(Now(checked), kAddressWidth) +
            Padded(Planned(checked.row), kAddressWidth) + Interface(checked);
    const std::string indent(static_cast<std::size_t>(lines ? 2 * (kIdWidth + 1) : kIdWidth + 1),
                             ' ');
    const bool anyProblem =
        std::any_of(checked.checks.begin(), checked.checks.end(),
                    [](const PlanCheck& c) { return c.level != CheckLevel::Note; });
    if (!anyProblem) text += "\n" + indent + "ok";
    for (const PlanCheck& check : checked.checks) {
      text += "\n" + indent + CheckLevelName(check.level) + ": " + check.text;
    }
    output.Row(text, "plan-row", RowJson(checked));
  }
}

nlohmann::ordered_json ReportProblems(const CheckedPlan& plan, RunOutput& output) {
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const CheckedRow& checked : plan.rows) {
    const std::string name = RowName(checked.row);
    for (const PlanCheck& check : checked.checks) {
      if (check.level == CheckLevel::Warning) {
        nlohmann::ordered_json fields;
        fields["row"] = name;
        output.Warning(name + ": " + check.text, fields);
      } else if (check.level == CheckLevel::Error) {
        output.Error(name + ": " + check.text);
        problems.push_back({{"row", name}, {"text", check.text}});
      }
    }
  }
  return problems;
}

}  // namespace tgu::cli

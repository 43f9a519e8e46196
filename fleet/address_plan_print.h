#pragma once
// How a checked address plan reads: the dry run's table with each row's checks, and the
// problems when the plan is refused.
#include <nlohmann/json.hpp>

#include "fleet/address_plan_check.h"
#include "session/run_output.h"

namespace tgu::cli {

// Every row with its address now, its address planned, its interface and each check ("plan-row"
// events with --json).
void PrintPlan(const CheckedPlan& plan, RunOutput& output);

// Each error on standard error and each warning as a warning, every one naming its row; the
// errors as the result lists them ("row", "text").
nlohmann::ordered_json ReportProblems(const CheckedPlan& plan, RunOutput& output);

}  // namespace tgu::cli

#pragma once
// An address plan checked against what the status request found, before anything is sent: every
// problem of every row at once, each naming its row, and the order the changes must go in.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fleet/address_plan.h"
#include "fleet/address_plan_order.h"
#include "link/platform.h"

namespace tgu::cli {

enum class CheckLevel { Error, Warning, Note };
const char* CheckLevelName(CheckLevel level);  // "error", "warning", "note"

struct PlanCheck {
  CheckLevel level = CheckLevel::Error;
  std::string text;
};

// An adapter as the status request found it.
struct SurveyedAdapter {
  AdapterId id;
  IpAddress address{};
  // The PC's interface it answered on; nothing when unknown (a unicast --host).
  std::optional<platform::InterfaceAddress> interface;
  // With more than one adapter answering as this ID: their addresses as a sentence lists them.
  std::optional<std::string> sharedBy;
};

struct CheckedRow {
  PlanRow row;
  std::optional<IpAddress> now;  // what the adapter reported; nothing: it did not answer
  std::optional<platform::InterfaceAddress> interface;
  std::vector<PlanCheck> checks;
  std::optional<std::size_t> change;  // its entry in CheckedPlan::changes, when it changes
  bool Unchanged() const { return now && row.address && *now == *row.address; }
  bool Sound() const;  // no error
};

struct CheckedPlan {
  std::vector<CheckedRow> rows;
  std::vector<PlanChange> changes;
  std::vector<std::size_t> changeRows;  // the row of each change
  PlanOrder order;
  int Count(CheckLevel level) const;
};

struct PlanCheckSettings {
  bool allowOtherSubnet = false;
  bool hostIsLoopback = false;  // loopback addresses are usable (adapters played on this PC)
  // Every address of this PC's interfaces: none of them can be an adapter's, whichever interface
  // the adapter answered on, known or not.
  std::vector<platform::InterfaceAddress> thisPc;
};

CheckedPlan CheckPlan(const std::vector<PlanRow>& rows, const std::vector<SurveyedAdapter>& found,
                      const PlanCheckSettings& settings);

// The checks of an address against the subnet of the interface its adapter answered on: the
// subnet's network or broadcast address is an error; an address outside it is one too, or with
// allowOtherSubnet a warning. Without an interface, a note that the subnet was not checked.
std::vector<PlanCheck> SubnetChecks(const IpAddress& planned, const std::string& idText,
                                    const std::optional<platform::InterfaceAddress>& interface,
                                    bool allowOtherSubnet);

}  // namespace tgu::cli

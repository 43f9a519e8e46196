#include "fleet/address_plan_check.h"

#include <algorithm>
#include <map>

#include "fleet/unicast_address.h"
#include "link/interface_address.h"
#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

// Subnets of these prefixes have a network and a broadcast address of their own.
constexpr int kLongestPrefixWithBroadcast = 30;

PlanCheck Error(std::string text) {
  return PlanCheck{CheckLevel::Error, std::move(text)};
}

const SurveyedAdapter* FindAdapter(const std::vector<SurveyedAdapter>& found, AdapterId id) {
  const auto it = std::find_if(found.begin(), found.end(),
                               [id](const SurveyedAdapter& adapter) { return adapter.id == id; });
  return it == found.end() ? nullptr : &*it;
}

// An ID or an address named by more than one row: each row after the first says which.
void CheckTwice(std::vector<CheckedRow>& rows) {
  std::map<std::pair<int, int>, std::size_t> ids;
  std::map<IpAddress, std::size_t> addresses;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlanRow& row = rows[i].row;
    if (row.id) {
      const auto [first, fresh] = ids.emplace(std::pair(row.id->high, row.id->low), i);
      if (!fresh) {
        rows[i].checks.push_back(Error("adapter " + FormatIdText(*row.id) +
                                       " is in the plan twice (also " +
                                       RowName(rows[first->second].row) + ")"));
      }
    }
    if (row.address) {
      const auto [first, fresh] = addresses.emplace(*row.address, i);
      if (!fresh) {
        rows[i].checks.push_back(Error(FormatIpAddress(*row.address) + " is planned twice (also " +
                                       RowName(rows[first->second].row) + ")"));
      }
    }
  }
}

// An address that an adapter reports and keeps: one outside the plan, or one whose row keeps it.
// An adapter whose row gives it a different address gives its own up.
void CheckHeldAddresses(std::vector<CheckedRow>& rows, const std::vector<SurveyedAdapter>& found) {
  std::map<std::pair<int, int>, const PlanRow*> planned;
  for (const CheckedRow& checked : rows) {
    if (checked.row.id)
      planned.emplace(std::pair(checked.row.id->high, checked.row.id->low), &checked.row);
  }
  for (CheckedRow& checked : rows) {
    if (!checked.row.address || !checked.row.id) continue;
    for (const SurveyedAdapter& holder : found) {
      if (holder.id == *checked.row.id || holder.address != *checked.row.address) continue;
      const auto row = planned.find(std::pair(holder.id.high, holder.id.low));
      const bool movesAway =
          row != planned.end() && row->second->address && *row->second->address != holder.address;
      if (movesAway) continue;
      // A plan of one (a single set-ip) has nobody else in it: no need to say so.
      const bool outsidePlan = row == planned.end() && rows.size() > 1;
      checked.checks.push_back(Error(FormatIpAddress(holder.address) +
                                     " is the address of adapter " + FormatIdText(holder.id) +
                                     ", which keeps it" +
                                     (outsidePlan ? " (it is not in the plan)" : "")));
    }
  }
}

// The order of the changes, the cycles refused and each change's wait noted.
void OrderPlan(CheckedPlan& plan) {
  plan.order = OrderChanges(plan.changes);
  std::vector<bool> inCycle(plan.changes.size(), false);
  for (const auto& cycle : plan.order.cycles) {
    const std::string text = "a cycle (" + DescribeCycle(plan.changes, cycle) +
                             "): with no free address to pass through, it cannot be applied";
    for (const std::size_t change : cycle) {
      inCycle[change] = true;
      plan.rows[plan.changeRows[change]].checks.push_back(Error(text));
    }
  }
  std::vector<bool> ordered(plan.changes.size(), false);
  for (const std::size_t change : plan.order.sequence) ordered[change] = true;
  for (std::size_t change = 0; change < plan.changes.size(); ++change) {
    CheckedRow& row = plan.rows[plan.changeRows[change]];
    for (const std::size_t first : plan.order.after[change]) {
      const std::string giver = FormatIdText(plan.changes[first].id);
      if (!ordered[change] && !inCycle[change]) {
        row.checks.push_back(Error("waits for " + giver + ", which cannot give up " +
                                   FormatIpAddress(plan.changes[change].to)));
      } else if (ordered[change]) {
        row.checks.push_back(PlanCheck{
            CheckLevel::Note,
            "after " + giver + ", which gives up " + FormatIpAddress(plan.changes[change].to)});
      }
    }
  }
}

// The interface of this PC that has the address, if one has it.
const platform::InterfaceAddress* PcInterfaceWith(
    const IpAddress& address, const std::vector<platform::InterfaceAddress>& pc) {
  const std::uint32_t value = AddressValue(address);
  const auto it = std::find_if(
      pc.begin(), pc.end(),
      [value](const platform::InterfaceAddress& entry) { return entry.address == value; });
  return it == pc.end() ? nullptr : &*it;
}

}  // namespace

const char* CheckLevelName(CheckLevel level) {
  switch (level) {
    case CheckLevel::Error:
      return "error";
    case CheckLevel::Warning:
      return "warning";
    case CheckLevel::Note:
      return "note";
  }
  return "error";
}

bool CheckedRow::Sound() const {
  return std::none_of(checks.begin(), checks.end(),
                      [](const PlanCheck& check) { return check.level == CheckLevel::Error; });
}

int CheckedPlan::Count(CheckLevel level) const {
  int count = 0;
  for (const CheckedRow& row : rows) {
    count +=
        static_cast<int>(std::count_if(row.checks.begin(), row.checks.end(),
                                       [level](const PlanCheck& c) { return c.level == level; }));
  }
  return count;
}

std::vector<PlanCheck> SubnetChecks(const IpAddress& planned, const std::string& idText,
                                    const std::optional<platform::InterfaceAddress>& interface,
                                    bool allowOtherSubnet) {
  if (!interface) {
    return {PlanCheck{CheckLevel::Note, "the subnet was not checked: the interface " + idText +
                                            " answered on is not known (a unicast --host)"}};
  }
  const std::uint32_t mask = SubnetMask(interface->prefixLength);
  const std::uint32_t network = interface->address & mask;
  const std::uint32_t broadcast = network | ~mask;
  const std::uint32_t address = AddressValue(planned);
  const std::string subnet = AddressWithPrefix(network, interface->prefixLength) +
                             ", the subnet of " + InterfaceLabel(*interface) + " that " + idText +
                             " answered on";
  const std::string text = FormatIpAddress(planned);
  if ((address & mask) != network) {
    if (allowOtherSubnet) {
      return {PlanCheck{CheckLevel::Warning,
                        text + " is outside " + subnet + " (allowed by --allow-other-subnet)"}};
    }
    return {Error(text + " is outside " + subnet + " (--allow-other-subnet allows it)")};
  }
  if (interface->prefixLength > 0 && interface->prefixLength <= kLongestPrefixWithBroadcast) {
    if (address == network) return {Error(text + " is the network address of " + subnet)};
    if (address == broadcast) return {Error(text + " is the broadcast address of " + subnet)};
  }
  return {};
}

CheckedPlan CheckPlan(const std::vector<PlanRow>& rows, const std::vector<SurveyedAdapter>& found,
                      const PlanCheckSettings& settings) {
  CheckedPlan plan;
  for (const PlanRow& row : rows) {
    CheckedRow checked;
    checked.row = row;
    for (const std::string& problem : row.problems) checked.checks.push_back(Error(problem));
    plan.rows.push_back(std::move(checked));
  }
  CheckTwice(plan.rows);
  CheckHeldAddresses(plan.rows, found);
  for (std::size_t i = 0; i < plan.rows.size(); ++i) {
    CheckedRow& checked = plan.rows[i];
    const PlanRow& row = checked.row;
    if (!row.id) continue;
    const std::string idText = FormatIdText(*row.id);
    const SurveyedAdapter* adapter = FindAdapter(found, *row.id);
    if (adapter == nullptr) {
      checked.checks.push_back(Error("adapter " + idText + " did not answer the status request"));
      continue;
    }
    checked.now = adapter->address;
    checked.interface = adapter->interface;
    if (adapter->sharedBy) {
      checked.checks.push_back(Error("adapter " + idText + " answered from " + *adapter->sharedBy +
                                     ": more than one adapter has this ID"));
    }
    if (!row.address) continue;
    const std::string planned = FormatIpAddress(*row.address);
    if (const auto problem = UnicastAddressProblem(*row.address, settings.hostIsLoopback)) {
      checked.checks.push_back(Error(planned + " cannot be an adapter's address: " + *problem));
    } else if (const auto* own = PcInterfaceWith(*row.address, settings.thisPc)) {
      // Two hosts with one address: what is meant for the adapter would reach this PC, or the
      // other way round.
      checked.checks.push_back(Error(
          planned + " cannot be an adapter's address: it is this PC's, on " + own->interfaceName));
    }
    for (PlanCheck& check :
         SubnetChecks(*row.address, idText, adapter->interface, settings.allowOtherSubnet)) {
      checked.checks.push_back(std::move(check));
    }
    if (checked.Unchanged()) {
      checked.checks.push_back(
          PlanCheck{CheckLevel::Note, "has this address already: nothing is sent"});
      continue;
    }
    checked.change = plan.changes.size();
    plan.changes.push_back(PlanChange{*row.id, adapter->address, *row.address});
    plan.changeRows.push_back(i);
  }
  OrderPlan(plan);
  return plan;
}

}  // namespace tgu::cli

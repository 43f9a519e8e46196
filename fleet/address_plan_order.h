#pragma once
// The order of an address plan's changes: an adapter that takes an address another adapter of
// the plan gives up goes after it. Adapters that pass their addresses round (a swap) form a
// cycle, which no order can apply, as there is no free address to pass through.
#include <cstddef>
#include <string>
#include <vector>

#include "protocol/status_reply.h"

namespace tgu::cli {

// One adapter's change of address.
struct PlanChange {
  AdapterId id;
  IpAddress from{};
  IpAddress to{};
};

struct PlanOrder {
  // Every change outside a cycle once, each after the changes it waits for; ties in plan order.
  std::vector<std::size_t> sequence;
  // For each change: the changes that must have given up its new address before it starts.
  std::vector<std::vector<std::size_t>> after;
  // Each cycle once, as the changes that take each other's addresses, in that order.
  std::vector<std::vector<std::size_t>> cycles;
};

PlanOrder OrderChanges(const std::vector<PlanChange>& changes);

// "00A1 takes 10.0.0.2 from 00A2, 00A2 takes 10.0.0.1 from 00A1"
std::string DescribeCycle(const std::vector<PlanChange>& changes,
                          const std::vector<std::size_t>& cycle);

}  // namespace tgu::cli

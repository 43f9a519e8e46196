#include "fleet/address_plan_order.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>

#include "registry/adapter_table.h"

namespace tgu::cli {
namespace {

std::uint32_t Key(const IpAddress& address) {
  return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
         (std::uint32_t{address[2]} << 8) | address[3];
}

}  // namespace

PlanOrder OrderChanges(const std::vector<PlanChange>& changes) {
  const std::size_t count = changes.size();
  PlanOrder order;
  order.after.resize(count);
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> givers;
  for (std::size_t change = 0; change < count; ++change) {
    givers[Key(changes[change].from)].push_back(change);
  }
  std::vector<std::vector<std::size_t>> takers(count);
  for (std::size_t taker = 0; taker < count; ++taker) {
    const auto found = givers.find(Key(changes[taker].to));
    if (found == givers.end()) continue;
    for (const std::size_t giver : found->second) {
      if (giver == taker) continue;
      order.after[taker].push_back(giver);
      takers[giver].push_back(taker);
    }
  }

  // Each change once its waits are over, the earliest in the plan first.
  std::vector<std::size_t> waiting(count);
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  for (std::size_t change = 0; change < count; ++change) {
    waiting[change] = order.after[change].size();
    if (waiting[change] == 0) ready.push(change);
  }
  std::vector<bool> placed(count, false);
  while (!ready.empty()) {
    const std::size_t change = ready.top();
    ready.pop();
    placed[change] = true;
    order.sequence.push_back(change);
    for (const std::size_t taker : takers[change]) {
      if (--waiting[taker] == 0) ready.push(taker);
    }
  }

  // What is left waits, directly or not, on a cycle. Following each change's first wait that is
  // left leads into one; a walk that meets an earlier walk's path has found its cycle already.
  std::vector<std::size_t> walkOf(count, 0);
  std::size_t walk = 0;
  for (std::size_t start = 0; start < count; ++start) {
    if (placed[start] || walkOf[start] != 0) continue;
    ++walk;
    std::vector<std::size_t> path;
    std::size_t change = start;
    while (walkOf[change] == 0) {
      walkOf[change] = walk;
      path.push_back(change);
      std::size_t next = change;
      for (const std::size_t wait : order.after[change]) {
        if (!placed[wait]) {
          next = wait;
          break;
        }
      }
      change = next;
    }
    if (walkOf[change] != walk) continue;
    const auto first = std::find(path.begin(), path.end(), change);
    order.cycles.emplace_back(first, path.end());
  }
  return order;
}

std::string DescribeCycle(const std::vector<PlanChange>& changes,
                          const std::vector<std::size_t>& cycle) {
  // Each change of the cycle waits for the next one: it takes that one's address.
  std::string text;
  for (std::size_t i = 0; i < cycle.size(); ++i) {
    const PlanChange& taker = changes[cycle[i]];
    const PlanChange& giver = changes[cycle[(i + 1) % cycle.size()]];
    if (!text.empty()) text += ", ";
    text += FormatIdText(taker.id) + " takes " + FormatIpAddress(taker.to) + " from " +
            FormatIdText(giver.id);
  }
  return text;
}

}  // namespace tgu::cli

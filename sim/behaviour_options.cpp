/*
 * Turns the behaviour values typed on the command line into settings, in two passes over the same
 * options: values without a prefix go into the shared base, then each adapter named by a prefix
 * gets a copy of that finished base with its own values on top. ApplyIgnoreSetIp has to run after
 * ApplyBehaviourOptions, which replaces an adapter's whole behaviour and would wipe out the flag.
 * An error can leave base already changed, so the caller has to give up the configuration.
 */
#include "sim/behaviour_options.h"

#include <algorithm>

namespace tgu::sim {

namespace {

std::string ConfiguredIds(const std::vector<AdapterConfig>& adapters) {
  std::string ids;
  for (const auto& adapter : adapters) ids += (ids.empty() ? "" : " ") + IdText(adapter.id);
  return ids;
}

}  // namespace

std::optional<AdapterValue> SplitAdapterValue(std::string_view text) {
  const std::size_t equals = text.find('=');
  // Only the first '=' splits: "00A3=12:0040" gives ID 00A3 and value "12:0040". The value is a
  // view into the caller's text, which must outlive it.
  if (equals == std::string_view::npos) return AdapterValue{std::nullopt, text};
  const auto id = ParseIdText(text.substr(0, equals));
  if (!id) return std::nullopt;
  return AdapterValue{id, text.substr(equals + 1)};
}

std::optional<std::string> ApplyBehaviourOptions(const std::vector<BehaviourOption>& options,
                                                 Behaviour& base,
                                                 std::vector<AdapterConfig>& adapters) {
  // Every adapter's value first, so an adapter's own behaviour starts from the finished base.
  for (const auto& option : options) {
    bool seen = false;
    for (const auto& text : option.values) {
      const auto value = SplitAdapterValue(text);
      if (!value || value->id) continue;
      if (seen) return option.name + ": given twice for every adapter";
      seen = true;
      option.set(value->value, base);
    }
  }

  // Copies are collected here and reach the adapters only after every value has passed, so an
  // error leaves the adapters as they were.
  std::vector<std::optional<Behaviour>> own(adapters.size());
  for (const auto& option : options) {
    std::vector<bool> seen(adapters.size(), false);
    for (const auto& text : option.values) {
      const auto value = SplitAdapterValue(text);
      if (!value || !value->id) continue;
      const auto it = std::find_if(adapters.begin(), adapters.end(),
                                   [&](const AdapterConfig& a) { return a.id == *value->id; });
      if (it == adapters.end()) {
        return option.name + ": no adapter " + IdText(*value->id) +
               " is simulated (adapters: " + ConfiguredIds(adapters) + ")";
      }
      const auto index = static_cast<std::size_t>(it - adapters.begin());
      if (seen[index]) return option.name + ": adapter " + IdText(it->id) + " given twice";
      seen[index] = true;
      // The base is copied at the adapter's first value only; a later option adds to the same copy
      // instead of undoing the earlier one.
      if (!own[index]) own[index] = base;
      option.set(value->value, *own[index]);
    }
  }
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    if (own[i]) adapters[i].behaviour = own[i];
  }
  return std::nullopt;
}

std::optional<std::string> ApplyIgnoreSetIp(const std::vector<std::string>& ids,
                                            const Behaviour& base,
                                            std::vector<AdapterConfig>& adapters) {
  // Kept by position, not by text, so "A1" and "00A1" count as the same adapter.
  std::vector<bool> seen(adapters.size(), false);
  for (const auto& text : ids) {
    const auto id = ParseIdText(text);
    if (!id) return "--ignore-set-ip: '" + text + "' is not an adapter ID";
    const auto it = std::find_if(adapters.begin(), adapters.end(),
                                 [&](const AdapterConfig& a) { return a.id == *id; });
    if (it == adapters.end()) {
      return "--ignore-set-ip: no adapter " + IdText(*id) +
             " is simulated (adapters: " + ConfiguredIds(adapters) + ")";
    }
    const auto index = static_cast<std::size_t>(it - adapters.begin());
    if (seen[index]) return "--ignore-set-ip: adapter " + IdText(it->id) + " given twice";
    seen[index] = true;
    if (!it->behaviour) it->behaviour = base;
    it->behaviour->ignoreSetIp = true;
  }
  return std::nullopt;
}

}  // namespace tgu::sim

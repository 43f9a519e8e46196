#pragma once
// The options that shape an adapter's behaviour (--error-at, --ack-delay...): a value for every
// adapter, or with an ID= prefix a value for one adapter that overrides it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/adapter_sim.h"

namespace tgu::sim {

// One value as typed: the adapter it is for (nothing: every adapter) and the value itself.
struct AdapterValue {
  std::optional<AdapterId> id;
  std::string_view value;
};

// "VALUE" or "ID=VALUE"; nothing when a prefix is there but is no adapter ID.
std::optional<AdapterValue> SplitAdapterValue(std::string_view text);

// Sets the option's field of a behaviour from a value; false when the text is no such value.
using BehaviourSetter = bool (*)(std::string_view value, Behaviour& behaviour);

struct BehaviourOption {
  std::string name;  // "--error-at", for messages
  BehaviourSetter set = nullptr;
  std::vector<std::string> values;  // as typed, each checked by set already
};

// Sets the values without a prefix in base, then gives every adapter named by a prefix its own
// behaviour: base with that adapter's values. The message of a usage error when a prefix names
// no configured adapter or one adapter (or every adapter) gets a value twice from one option.
std::optional<std::string> ApplyBehaviourOptions(const std::vector<BehaviourOption>& options,
                                                 Behaviour& base,
                                                 std::vector<AdapterConfig>& adapters);

// --ignore-set-ip: each ID (as typed, checked already) names a configured adapter, once, which
// then keeps its address whatever set-address request it acknowledges. The message of a usage
// error otherwise.
std::optional<std::string> ApplyIgnoreSetIp(const std::vector<std::string>& ids,
                                            const Behaviour& base,
                                            std::vector<AdapterConfig>& adapters);

}  // namespace tgu::sim

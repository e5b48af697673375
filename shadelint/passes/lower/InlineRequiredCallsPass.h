#pragma once

#include "passes/lower/InlineFunctionCallsPass.h"

#include <cstdint>
#include <unordered_set>

namespace shadelint {

// The variant for unoptimised code: only the calls that must be inlined,
// those passing a sampler, a fixed-point or a half value (alone or inside an
// aggregate), those of a callee that can discard the fragment and those of a
// callee that sets or reads a sampler, a fixed-point or a half value kept in
// a module-level variable.
class InlineRequiredCallsPass final : public InlineFunctionCallsPass {
public:
  bool acceptsCall(const CallInstruction &call) const override;
  void startModule(Module &module) override;
  void bodyInlined(const Function &caller, const Function &callee) override;

private:
  // The functions that set or read a sampler, a fixed-point or a half value
  // kept in a module-level variable, by id; a caller joins them when such a body goes
  // into it.
  std::unordered_set<uint32_t> variableUsers_;
};

} // namespace shadelint

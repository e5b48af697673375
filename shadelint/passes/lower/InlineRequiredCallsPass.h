#pragma once

#include "passes/lower/InlineFunctionCallsPass.h"

namespace shadelint {

// The variant for unoptimised code: only the calls that must be inlined,
// those passing a sampler or a fixed-point value (alone or inside an
// aggregate), those of a callee that can discard the fragment and those of a
// callee that sets or reads a sampler or a fixed-point value kept in a
// module-level variable.
class InlineRequiredCallsPass final : public InlineFunctionCallsPass {
public:
  bool acceptsCall(const CallInstruction &call) const override;
};

} // namespace shadelint

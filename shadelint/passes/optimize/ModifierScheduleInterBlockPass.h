#pragma once

#include "passes/optimize/ScheduleInterBlockPass.h"

namespace shadelint {

// The variant the pipeline runs: replicates what the hardware applies as an
// operand modifier for free, negations and single-source swizzles of real
// vectors (of other vectors only negations).
class ModifierScheduleInterBlockPass final : public ScheduleInterBlockPass {
public:
  bool shouldReplicate(const Instruction *instruction) const override;
};

} // namespace shadelint

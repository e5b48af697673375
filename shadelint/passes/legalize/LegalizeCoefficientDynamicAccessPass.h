#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Rewrites the reading and writing of a vector component chosen at run
// time as CMOV chains over the possible component numbers.
class LegalizeCoefficientDynamicAccessPass final : public BlockPass {
public:
  LegalizeCoefficientDynamicAccessPass() : BlockPass("legalize coefficient dynamic access") {}
  PassResult runOnBlock(BasicBlock &block) override;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Rewrites every NRM as the vector times the reciprocal square root of its
// dot product with itself; fixed-point vectors are normalised in fp16.
class LowerNormalizePass final : public BlockPass {
public:
  LowerNormalizePass() : BlockPass("lower normalize") {}
  PassResult runOnBlock(BasicBlock &block) override;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Rewrites SIN and COS as a range reduction into [-pi, pi), Taylor series
// of half the angle and the double-angle formulas.
class LowerSinCosPass final : public BlockPass {
public:
  explicit LowerSinCosPass(bool shortSeries)
      : BlockPass("lower SIN/COS instructions"), shortSeries_(shortSeries) {}
  PassResult runOnBlock(BasicBlock &block) override;
  // Internal error 1 for any other opcode or a non-float operand or result.
  void lowerSinCos(Instruction *instruction) const;

private:
  // Four terms per series instead of six.
  bool shortSeries_;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Rewrites float DIV as a multiplication by the reciprocal and float MOD as
// a truncated-division remainder, after folding those of constants; integer
// DIV and MOD stay unless refused, and fixed-point ones stay for "legalize
// values".
class LowerDivModPass final : public BlockPass {
public:
  LowerDivModPass(bool lowerFloatDivision, bool lowerFloatModulo, bool rejectIntegerDivision,
                  bool rejectIntegerModulo)
      : BlockPass("lower DIV/MOD instructions"), lowerFloatDivision_(lowerFloatDivision),
        lowerFloatModulo_(lowerFloatModulo), rejectIntegerDivision_(rejectIntegerDivision),
        rejectIntegerModulo_(rejectIntegerModulo) {}
  PassResult runOnBlock(BasicBlock &block) override;

private:
  void lower(Instruction *instruction) const;

  bool lowerFloatDivision_;
  bool lowerFloatModulo_;
  bool rejectIntegerDivision_;
  bool rejectIntegerModulo_;
};

} // namespace shadelint

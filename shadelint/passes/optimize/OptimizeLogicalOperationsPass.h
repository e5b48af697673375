#pragma once

#include "ir/ConstantFolder.h"
#include "passes/Pass.h"

namespace shadelint {

class CompareInstruction;
class CondMoveInstruction;
class ShuffleInstruction;

// Boolean selects (a CMOV giving 1 when its comparison holds, else 0) that
// are only tested again: a test against zero becomes the comparison, an AND
// or OR of selects one CMP with combined predicates, and a one-component
// extract of a vector CMOV a scalar CMOV.
class OptimizeLogicalOperationsPass final : public BlockPass {
public:
  OptimizeLogicalOperationsPass() : BlockPass("optimize logical operations") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnBlock(BasicBlock &block) override;

private:
  bool foldSelectTest(CondMoveInstruction *move);
  bool foldCompareOfSelect(CompareInstruction *compare);
  bool scalarizeSelectExtract(ShuffleInstruction *shuffle);

  ConstantFolder folder_;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

class BasicBlock;
class DominatorTree;
class Instruction;

// Sinks computations into the conditionally executed block that alone uses
// them, so that they run only when that block runs; whole expression chains
// follow. Blocks inside loops are never targets.
class PropagateConditionalityPass final : public FunctionPass {
public:
  PropagateConditionalityPass() : FunctionPass("propagate conditionality") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  void sinkOperands(Instruction *user, BasicBlock *block, const DominatorTree &tree);
};

} // namespace shadelint

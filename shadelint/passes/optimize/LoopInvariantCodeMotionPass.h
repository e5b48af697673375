#pragma once

#include "passes/Pass.h"

namespace shadelint {

class AliasQuery;
class DominatorTree;
class Loop;

// Hoists instructions whose operands all come from outside a loop to the end
// of its single entering block, and sinks side-effect-free ones used only
// after a single-exit loop to the start of the exit block. Loads and stores
// move only when nothing else in the loop may touch their memory. Inner
// loops are treated before the loops around them.
class LoopInvariantCodeMotionPass final : public FunctionPass {
public:
  LoopInvariantCodeMotionPass() : FunctionPass("loop invariant code motion") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  void treatNest(Loop &loop, const DominatorTree &tree);
  void treatLoop(Loop &loop, const DominatorTree &tree);

  const AliasQuery *alias_ = nullptr;
};

} // namespace shadelint

#pragma once

#include "ir/ConstantFolder.h"
#include "passes/DenseNumbers.h"
#include "passes/Pass.h"

namespace shadelint {

class BasicBlock;
class Function;

// Tidies each function's block graph: drops unreachable blocks and trivial
// PHIs, folds constant branches and kills, merges straight-line blocks,
// turns small if/else shapes into CMOVs and a block that only kills into a
// KILLC of its predecessor. Sweeps repeat until one changes nothing.
class SimplifyCfgPass final : public FunctionPass {
public:
  SimplifyCfgPass() : FunctionPass("simplify control flow graph") {}
  PassResult runOnFunction(Function &function) override;
  // The id table spans the module's ids: released once the run is over.
  PassResult endModule(Module &) override {
    blockNumbers_.release();
    folder_.clear();
    return PassResult::Changed;
  }

private:
  bool sweep(Function &function);

  // Renumbered each sweep.
  DenseNumbers blockNumbers_;
  // Cleared each sweep; kept so that its tables are reused.
  ConstantFolder folder_;
};

} // namespace shadelint

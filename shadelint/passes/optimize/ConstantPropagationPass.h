#pragma once

#include "ir/ConstantFolder.h"
#include "passes/DenseNumbers.h"
#include "passes/Pass.h"

namespace shadelint {

// Replaces every instruction the constant folder computes as a constant by
// that constant and follows the effect through its users until nothing more
// folds.
class ConstantPropagationPass final : public FunctionPass {
public:
  ConstantPropagationPass() : FunctionPass("constant propagation") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnFunction(Function &function) override;
  // The id table spans the module's ids: released once the run is over.
  PassResult endModule(Module &) override {
    numbers_.release();
    folder_.clear();
    return PassResult::Changed;
  }

private:
  // The function's instructions by dense number, for the worklist's marks.
  DenseNumbers numbers_;
  // Cleared for each function; kept so that its tables are reused.
  ConstantFolder folder_;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Moves every computation of the second phase that depends on nothing the
// second phase computes, reads or writes to the end of the first phase.
class OptimizeSelectivePhasePass final : public ModulePass {
public:
  OptimizeSelectivePhasePass() : ModulePass("optimize selective phase") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;
};

} // namespace shadelint

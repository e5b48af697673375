#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Marks the blocks that end in a divergent conditional branch and those
// that lie under divergent control, for whatever consumes the final module.
class LumoClassifyBranchesPass final : public ModulePass {
public:
  LumoClassifyBranchesPass() : ModulePass("lumo classify branches") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;
};

} // namespace shadelint

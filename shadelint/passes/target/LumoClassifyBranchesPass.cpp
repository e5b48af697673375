/*
 * Asks the divergence analysis two separate questions about each block of each function and
 * creates a marker for the block on each yes, leaving the instructions as they are.
 */
#include "passes/target/LumoClassifyBranchesPass.h"

#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DivergenceAnalysis.h"
#include "passes/target/TargetAnnotations.h"

namespace shadelint {

void LumoClassifyBranchesPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::Divergence};
}

PassResult LumoClassifyBranchesPass::runOnModule(Module &module) {
  const DivergenceAnalysis &divergence = *getDivergenceAnalysis(*this);
  for (Function *function : module.functions())
    for (BasicBlock *block : function->blocks()) {
      if (divergence.isDivergentBranch(block))
        DivergentBranchMarker::create(block);
      // Not an else branch: a divergent branch nested under divergent control gives its block both
      // markers.
      if (divergence.isDivergentBlock(block))
        DivergentControlMarker::create(block);
    }
  return PassResult::Changed;
}

PassRef createLumoClassifyBranchesPass(const PassArguments &) {
  return PassRef(new LumoClassifyBranchesPass);
}

} // namespace shadelint

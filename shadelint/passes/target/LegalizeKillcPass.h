#pragma once

#include "passes/Pass.h"
#include "passes/analysis/DominatorTree.h"

namespace shadelint {

class BasicBlock;

// Brings every KILLC into a form the target executes: right after its own
// single-use compare, which then holds the target's sense (negated), or as
// a BRC to a new "kill" block holding a KILL.
class LegalizeKillcPass final : public FunctionPass {
public:
  LegalizeKillcPass() : FunctionPass("legalize killc") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult beginModule(Module &) override { return PassResult::Unchanged; }
  PassResult endModule(Module &) override { return PassResult::Unchanged; }
  PassResult runOnFunction(Function &function) override;

private:
  void legalize(BasicBlock *block, const DominatorTreeRef &dominators);
  static void branchToKillBlock(BasicBlock *block);
};

} // namespace shadelint

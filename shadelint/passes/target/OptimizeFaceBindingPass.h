#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Tests the target's back-face control value instead of the sign of the
// FACE varying.
class OptimizeFaceBindingPass final : public BlockPass {
public:
  OptimizeFaceBindingPass() : BlockPass("optimize face binding") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult beginModule(Module &) override { return PassResult::Unchanged; }
  PassResult beginFunction(Function &) override { return PassResult::Unchanged; }
  PassResult endFunction(Function &) override { return PassResult::Unchanged; }
  PassResult endModule(Module &) override { return PassResult::Unchanged; }
  PassResult runOnBlock(BasicBlock &block) override;

private:
  static void rewriteFaceTest(Instruction *test);
};

} // namespace shadelint

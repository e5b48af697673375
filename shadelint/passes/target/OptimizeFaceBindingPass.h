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
  bool beginModule(Module &) override { return true; }
  bool beginFunction(Function &) override { return true; }
  bool endFunction(Function &) override { return true; }
  bool endModule(Module &) override { return true; }
  bool runOnBlock(BasicBlock &block) override;

private:
  static void rewriteFaceTest(Instruction *test);
};

} // namespace shadelint

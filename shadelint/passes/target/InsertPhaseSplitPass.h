#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Argument;
class BasicBlock;
class Function;

// In a fragment program that reads the frame buffer's colour, marks the
// block that ends the first phase (right before the first read) and
// inlines every call of the second phase.
class InsertPhaseSplitPass final : public ModulePass {
public:
  InsertPhaseSplitPass() : ModulePass("insert phase split") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;

private:
  BasicBlock *findPhaseStart(Function &function, Argument *fragColor);
  bool inlineSecondPhaseCalls(Function &function, BasicBlock *start);
};

} // namespace shadelint

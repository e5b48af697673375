#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Replaces every instruction the constant folder computes as a constant by
// that constant and follows the effect through its users until nothing more
// folds.
class ConstantPropagationPass final : public FunctionPass {
public:
  ConstantPropagationPass() : FunctionPass("constant propagation") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  bool runOnFunction(Function &function) override;
};

} // namespace shadelint

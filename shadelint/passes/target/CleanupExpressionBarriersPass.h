#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Removes every `__expr_barrier`, handing its uses back to its operand.
class CleanupExpressionBarriersPass final : public FunctionPass {
public:
  CleanupExpressionBarriersPass() : FunctionPass("cleanup expression barriers") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnFunction(Function &function) override;
};

} // namespace shadelint

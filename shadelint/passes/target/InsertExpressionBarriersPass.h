#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Wraps the float value that a conversion to a normalised integer scales
// (x in CONV to uint8 of x * 255.0, likewise uint16, int8 and int16) in the
// target's `__expr_barrier`, so that the expression rewriting after it
// treats x as opaque.
class InsertExpressionBarriersPass final : public FunctionPass {
public:
  InsertExpressionBarriersPass() : FunctionPass("insert expression barriers") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnFunction(Function &function) override;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

class BinaryInstruction;
class ConvertInstruction;

// Turns an integer-to-real CONV scaled by about 1/255, 1/65535, 1/127 or
// 1/32767 into the target's scaling conversion, which the hardware does in
// one step. Without fast math only a product that is one chain is
// rewritten, and its other factors keep their order.
class SelectNormalizedPacksPass final : public FunctionPass {
public:
  explicit SelectNormalizedPacksPass(bool fastMath)
      : FunctionPass("select normalized packs"), fastMath_(fastMath) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult beginModule(Module &) override { return PassResult::Unchanged; }
  PassResult endModule(Module &) override { return PassResult::Unchanged; }
  PassResult runOnFunction(Function &function) override;

private:
  void rewriteProduct(BinaryInstruction *product) const;
  static void narrowConversion(ConvertInstruction *conversion);

  bool fastMath_;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

class BinaryInstruction;
class ConvertInstruction;

// Turns an integer-to-real CONV scaled by about 1/255, 1/65535, 1/127 or
// 1/32767 into the target's scaling conversion, which the hardware does in
// one step.
class SelectNormalizedPacksPass final : public FunctionPass {
public:
  SelectNormalizedPacksPass() : FunctionPass("select normalized packs") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult beginModule(Module &) override { return PassResult::Unchanged; }
  PassResult endModule(Module &) override { return PassResult::Unchanged; }
  PassResult runOnFunction(Function &function) override;

private:
  static void rewriteProduct(BinaryInstruction *product);
  static void narrowConversion(ConvertInstruction *conversion);
};

} // namespace shadelint

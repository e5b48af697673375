#pragma once

#include "passes/Pass.h"

namespace shadelint {

class CondMoveInstruction;

// Keeps the CMOVs that compare and select fp64, fp32 or fp16 values and
// turns the others into branches; with `unifyFormats` a kept CMOV whose two
// sides differ in float format is brought to one.
class ConvertCmovsPass final : public FunctionPass {
public:
  ConvertCmovsPass(bool lowerToBranches, bool unifyFormats)
      : FunctionPass("convert cmovs"), lowerToBranches_(lowerToBranches),
        unifyFormats_(unifyFormats) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnFunction(Function &function) override;

private:
  void unifyFormats(CondMoveInstruction *move);

  bool lowerToBranches_;
  bool unifyFormats_;
};

} // namespace shadelint

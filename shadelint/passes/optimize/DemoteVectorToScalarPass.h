#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Turns a vector operation whose operands carry one value in every
// component into one scalar operation followed by a splat.
class DemoteVectorToScalarPass final : public FunctionPass {
public:
  DemoteVectorToScalarPass() : FunctionPass("demote vector operations to scalar") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  static bool demote(Instruction *instruction);
};

} // namespace shadelint

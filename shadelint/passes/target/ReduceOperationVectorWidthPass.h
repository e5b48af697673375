#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Function;
class Instruction;

// Narrows vector operations to the components their SHUF users read, and
// removes dead vector values and redundant SHUFs on the way.
class ReduceOperationVectorWidthPass final : public FunctionPass {
public:
  ReduceOperationVectorWidthPass() : FunctionPass("reduce operation vector width") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  static bool sweep(Function &function);
  static bool narrow(Instruction *instruction);
};

} // namespace shadelint

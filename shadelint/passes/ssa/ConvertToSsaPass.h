#pragma once

#include "passes/DenseNumbers.h"
#include "passes/Pass.h"

namespace shadelint {

// Turns values kept in memory into SSA values: forwards stored values to
// later loads, places PHIs where values from different paths meet, and
// deletes the loads it replaced and the stores overwritten in their block
// before anything read them. The slots themselves stay.
class ConvertToSsaPass final : public FunctionPass {
public:
  ConvertToSsaPass() : FunctionPass("convert to SSA") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;
  // The id table spans the module's ids: released once the run is over.
  PassResult endModule(Module &) override {
    blockNumbers_.release();
    return PassResult::Changed;
  }

private:
  DenseNumbers blockNumbers_;
};

} // namespace shadelint

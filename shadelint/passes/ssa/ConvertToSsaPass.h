#pragma once

#include "passes/DenseNumbers.h"
#include "passes/Pass.h"

#include <memory>

namespace shadelint {

namespace ssa {
class SsaBuilder;
}

// Turns values kept in memory into SSA values: forwards stored values to
// later loads, places PHIs where values from different paths meet, and
// deletes the loads it replaced and the stores overwritten in their block
// before anything read them. The slots themselves stay.
class ConvertToSsaPass final : public FunctionPass {
public:
  ConvertToSsaPass();
  ~ConvertToSsaPass() override;
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;
  // The tables span the module's ids: released once the run is over.
  PassResult endModule(Module &) override;

private:
  DenseNumbers blockNumbers_;
  // Kept from one function to the next, so that its tables are reused.
  std::unique_ptr<ssa::SsaBuilder> builder_;
};

} // namespace shadelint

#pragma once

#include "passes/DenseNumbers.h"
#include "passes/Pass.h"

#include <functional>
#include <memory>

namespace shadelint {

class PhiInstruction;
class Value;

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

  // Told of each PHI the pass makes, with the address whose value it holds
  // (a load's or a store's): for a caller that must know which variable a
  // PHI stands for. None by default.
  using PhiNotice = std::function<void(PhiInstruction *, Value *)>;
  void setPhiNotice(PhiNotice notice) { phiNotice_ = std::move(notice); }
  // Only the function's own slots become SSA values; the module's storage
  // and the arguments stay loads and stores. Off by default.
  void setLocalsOnly(bool localsOnly) { localsOnly_ = localsOnly; }

private:
  PhiNotice phiNotice_;
  bool localsOnly_ = false;
  DenseNumbers blockNumbers_;
  // Kept from one function to the next, so that its tables are reused.
  std::unique_ptr<ssa::SsaBuilder> builder_;
};

} // namespace shadelint

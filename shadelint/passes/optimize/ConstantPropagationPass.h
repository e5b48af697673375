#pragma once

#include "passes/Pass.h"

#include <cstdint>
#include <vector>

namespace shadelint {

// Replaces every instruction the constant folder computes as a constant by
// that constant and follows the effect through its users until nothing more
// folds.
class ConstantPropagationPass final : public FunctionPass {
public:
  ConstantPropagationPass() : FunctionPass("constant propagation") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  bool runOnFunction(Function &function) override;
  // The id table spans the module's ids: released once the run is over.
  bool endModule(Module &) override {
    std::vector<uint32_t>().swap(indexOfId_);
    return true;
  }

private:
  // Dense instruction numbers by id, for the worklist's marks. Ids run
  // across the module, so the table is grown to the largest id met and
  // never cleared: only the current function's entries are read.
  std::vector<uint32_t> indexOfId_;
};

} // namespace shadelint

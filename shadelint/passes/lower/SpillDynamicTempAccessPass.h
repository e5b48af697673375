#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Value;

// Moves local storage addressed with a run-time index into an unnamed
// module temporary in address space 3.
class SpillDynamicTempAccessPass final : public BlockPass {
public:
  SpillDynamicTempAccessPass() : BlockPass("spill dynamic temp access") {}
  bool runOnBlock(BasicBlock &block) override;

private:
  void spill(Value *base);

  Module *module_ = nullptr;
};

} // namespace shadelint

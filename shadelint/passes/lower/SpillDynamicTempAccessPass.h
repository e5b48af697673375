#pragma once

#include "passes/Pass.h"

#include <cstdint>
#include <set>

namespace shadelint {

class Value;

// Moves local storage addressed with a run-time index into an unnamed
// module temporary in address space 3.
class SpillDynamicTempAccessPass final : public BlockPass {
public:
  SpillDynamicTempAccessPass() : BlockPass("spill dynamic temp access") {}
  PassResult beginModule(Module &) override;
  PassResult runOnBlock(BasicBlock &block) override;

private:
  void spill(Value *base);

  Module *module_ = nullptr;
  // Bases found unable to move, by value id, so that each is examined once
  // however many run-time indexes address it.
  std::set<uint32_t> kept_;
};

} // namespace shadelint

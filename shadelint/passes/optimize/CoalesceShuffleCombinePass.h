#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Turns constant-index component inserts and extracts into SHUFs, lets
// operands skip SHUFs that pass a value through unchanged, and resolves
// chains of SHUFs to their sources.
class CoalesceShuffleCombinePass final : public BlockPass {
public:
  explicit CoalesceShuffleCombinePass(bool extractInsertOnly)
      : BlockPass("coalesce shuffle combine"), extractInsertOnly_(extractInsertOnly) {}
  PassResult runOnBlock(BasicBlock &block) override;

private:
  // Stops after the inserts and extracts.
  bool extractInsertOnly_;
};

} // namespace shadelint

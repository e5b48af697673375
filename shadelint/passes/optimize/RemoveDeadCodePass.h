#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Deletes what cannot affect the shader's results: unreachable called
// functions, unused constant-buffer members and buffers, write-only storage
// with its stores, stores nothing reads, unused side-effect-free
// instructions (following the chains they free), and vector components no
// user reads; on the entry function, accesses to "nonref" varyings, and it
// marks unread bindings "_dead". Deletes no block, so every analysis stays.
class RemoveDeadCodePass final : public ModulePass {
public:
  RemoveDeadCodePass() : ModulePass("remove dead code") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;
};

} // namespace shadelint

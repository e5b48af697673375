#pragma once

#include "passes/Pass.h"

#include <cstdint>
#include <vector>

namespace shadelint {

class BasicBlock;
class Function;

// Tidies each function's block graph: drops unreachable blocks and trivial
// PHIs, folds constant branches and kills, merges straight-line blocks,
// turns small if/else shapes into CMOVs and a block that only kills into a
// KILLC of its predecessor. Sweeps repeat until one changes nothing.
class SimplifyCfgPass final : public FunctionPass {
public:
  SimplifyCfgPass() : FunctionPass("simplify control flow graph") {}
  bool runOnFunction(Function &function) override;
  // The id table spans the module's ids: released once the run is over.
  bool endModule(Module &) override {
    std::vector<uint32_t>().swap(indexOfId_);
    return true;
  }

private:
  bool sweep(Function &function);

  // Dense block numbers by block id, renumbered each sweep. Ids run across
  // the module, so the table is grown to the largest id met and never
  // cleared: only the current function's entries are read.
  std::vector<uint32_t> indexOfId_;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Folds a GETELEMPTR whose base is another GETELEMPTR read only there into
// one address, and drops a GETELEMPTR that only steps over its base.
class MergeGetelemptrPass final : public BlockPass {
public:
  MergeGetelemptrPass() : BlockPass("merge getelemptr") {}
  PassResult runOnBlock(BasicBlock &block) override;
};

} // namespace shadelint

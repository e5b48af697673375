#pragma once

#include "passes/analysis/DominanceFrontier.h"
#include "support/RefCount.h"

namespace shadelint {

class Function;

// For each block, the blocks whose execution depends on the branch that
// ends it: the post-dominance frontiers turned around.
class ControlDependence final : public RefCounted {
public:
  explicit ControlDependence(const DominanceFrontier &reverseFrontier);

  // The blocks control dependent on `block`; internal error 1 for a block
  // the post-dominator tree does not cover.
  const BlockSet &dependentsOf(const BasicBlock *block) const;
  const DominanceFrontier::FrontierMap &dependents() const { return dependents_; }

private:
  DominanceFrontier::FrontierMap dependents_;
};

using ControlDependenceRef = Ref<ControlDependence>;

// Builds the function's post-dominator tree and its frontiers and inverts them.
ControlDependenceRef computeControlDependence(Function &function);

} // namespace shadelint

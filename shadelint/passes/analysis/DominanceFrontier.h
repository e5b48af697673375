#pragma once

#include "passes/analysis/DominatorTree.h"
#include "support/RefCount.h"

#include <map>

namespace shadelint {

// Where the paths from a block meet paths that bypass it: the dominance
// frontiers of a dominator tree, or with reverse set the post-dominance
// frontiers of a post-dominator tree.
class DominanceFrontier final : public RefCounted {
public:
  using FrontierMap = std::map<BasicBlock *, BlockSet, ByValueId>;

  DominanceFrontier(DominatorTreeRef tree, bool reverse);

  // Internal error 1 for a block that the tree does not reach.
  const BlockSet &frontierOf(const BasicBlock *block) const;
  const FrontierMap &frontiers() const { return frontiers_; }

private:
  FrontierMap frontiers_;
};

using DominanceFrontierRef = Ref<DominanceFrontier>;

} // namespace shadelint

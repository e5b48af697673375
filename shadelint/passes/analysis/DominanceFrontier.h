#pragma once

#include "passes/analysis/DominatorTree.h"
#include "support/RefCount.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace shadelint {

// Where the paths from a block meet paths that bypass it: the dominance
// frontiers of a dominator tree, or with reverse set the post-dominance
// frontiers of a post-dominator tree.
class DominanceFrontier final : public RefCounted {
public:
  using FrontierMap = std::map<BasicBlock *, BlockSet, ByValueId>;

  // Keeps the tree, which it reads its blocks' nodes from.
  DominanceFrontier(DominatorTreeRef tree, bool reverse);

  // By id. Internal error 1 for a block that the tree does not reach.
  std::span<BasicBlock *const> frontierOf(const BasicBlock *block) const;
  // The blocks the tree reaches, by id.
  const std::vector<BasicBlock *> &blocks() const { return blocks_; }

private:
  DominatorTreeRef tree_;
  // The frontier of the reached node numbered i is joins_[offsets_[i]] up
  // to joins_[offsets_[i + 1]].
  std::vector<uint32_t> offsets_;
  std::vector<BasicBlock *> joins_;
  std::vector<BasicBlock *> blocks_;
};

using DominanceFrontierRef = Ref<DominanceFrontier>;

} // namespace shadelint

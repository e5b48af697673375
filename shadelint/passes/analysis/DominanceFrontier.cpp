/*
 * Computes the frontiers of all reached blocks once, in the constructor, and answers queries with
 * slices of one shared array. Joins are gathered as pairs, sorted, then packed behind offsets
 * indexed by node number. Those numbers belong to the kept tree, so it must not be recomputed
 * while this object lives.
 */
#include "passes/analysis/DominanceFrontier.h"

#include "ir/BasicBlock.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <algorithm>
#include <utility>

namespace shadelint {

DominanceFrontier::DominanceFrontier(DominatorTreeRef tree, bool reverse) : tree_(std::move(tree)) {
  if (!tree_ || tree_->isPost() != reverse)
    passFault("no dominator tree, or one of the wrong direction, for a dominance frontier");
  const uint32_t reached = tree_->reachedCount();
  // Walk up from each edge's source to the join's immediate dominator: every
  // block passed has the join in its frontier. Edges from blocks the tree
  // does not reach lead nowhere that matters. Pairs of node number and join.
  std::vector<std::pair<uint32_t, BasicBlock *>> pairs;
  pairs.reserve(size_t(reached) * 2);
  std::vector<BasicBlock *> from;
  from.reserve(8);
  for (uint32_t i = 0; i < reached; ++i) {
    DominatorTree::Node *node = tree_->nodeAt(i);
    tree_->treePredecessors(node->block, from);
    // A lone predecessor is the block's immediate dominator, so its walk would be empty.
    if (from.size() < 2 || !node->idom)
      continue;
    for (BasicBlock *runner : from) {
      for (DominatorTree::Node *at = tree_->nodeOf(runner); at != node->idom; at = at->idom)
        pairs.push_back({tree_->indexOf(at), node->block});
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
    return a.first != b.first ? a.first < b.first : a.second->id() < b.second->id();
  });
  // Walks from two predecessors can pass the same block below the join's dominator and record the
  // join twice.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  offsets_.assign(reached + 1, 0);
  joins_.reserve(pairs.size());
  for (const auto &[number, join] : pairs) {
    ++offsets_[number + 1];
    joins_.push_back(join);
  }
  // Turns counts into range starts: counts 2, 0, 1 give offsets 0, 2, 2, 3, leaving node 1 an
  // empty range.
  for (uint32_t i = 0; i < reached; ++i)
    offsets_[i + 1] += offsets_[i];

  blocks_.reserve(reached);
  for (uint32_t i = 0; i < reached; ++i)
    blocks_.push_back(tree_->nodeAt(i)->block);
  std::sort(blocks_.begin(), blocks_.end(), ByValueId());
}

std::span<BasicBlock *const> DominanceFrontier::frontierOf(const BasicBlock *block) const {
  // An extra root has a node too, but its number lies past the reached ones, where offsets_ has no
  // range.
  if (!tree_->isReachable(block))
    passFault("a block the dominance frontier does not hold", block);
  uint32_t number = tree_->indexOf(tree_->nodeOf(block));
  return {joins_.data() + offsets_[number], joins_.data() + offsets_[number + 1]};
}

} // namespace shadelint

#include "passes/analysis/DominanceFrontier.h"

#include "ir/BasicBlock.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

namespace shadelint {

DominanceFrontier::DominanceFrontier(DominatorTreeRef tree, bool reverse) {
  if (!tree || tree->isPost() != reverse)
    passFault("no dominator tree, or one of the wrong direction, for a dominance frontier");
  std::vector<DominatorTree::Node *> nodes;
  tree->nodesBreadthFirst(nodes);
  for (DominatorTree::Node *node : nodes)
    frontiers_.emplace(node->block, BlockSet{});
  // Walk up from each edge's source to the join's immediate dominator: every
  // block passed has the join in its frontier. Edges from blocks the tree
  // does not reach lead nowhere that matters.
  std::vector<BasicBlock *> from;
  for (DominatorTree::Node *node : nodes) {
    tree->treePredecessors(node->block, from);
    if (from.size() < 2 || !node->idom)
      continue;
    for (BasicBlock *runner : from) {
      for (DominatorTree::Node *at = tree->nodeOf(runner); at != node->idom; at = at->idom)
        frontiers_.at(at->block).insert(node->block);
    }
  }
}

const BlockSet &DominanceFrontier::frontierOf(const BasicBlock *block) const {
  auto found = frontiers_.find(const_cast<BasicBlock *>(requireNonNull(block)));
  if (found == frontiers_.end())
    passFault("a block the dominance frontier does not hold", block);
  return found->second;
}

} // namespace shadelint

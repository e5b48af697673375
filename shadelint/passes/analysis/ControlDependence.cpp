/*
 * Turns the reverse frontier around: when a block's frontier holds a branch block, the block is
 * filed under that branch, and the finished map is then read through dependentsOf.
 */
#include "passes/analysis/ControlDependence.h"

#include "ir/BasicBlock.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

namespace shadelint {

ControlDependence::ControlDependence(const DominanceFrontier &reverseFrontier) {
  for (BasicBlock *block : reverseFrontier.blocks()) {
    // Gives a block on which nothing depends an empty set, so dependentsOf can tell it from a
    // block the frontier did not list.
    dependents_.try_emplace(block);
    for (BasicBlock *branch : reverseFrontier.frontierOf(block))
      dependents_[branch].insert(block);
  }
}

const BlockSet &ControlDependence::dependentsOf(const BasicBlock *block) const {
  auto found = dependents_.find(const_cast<BasicBlock *>(requireNonNull(block)));
  if (found == dependents_.end())
    passFault("a block the control dependence does not hold", block);
  return found->second;
}

ControlDependenceRef computeControlDependence(Function &function) {
  DominatorTreeRef postTree(new DominatorTree(function, true));
  DominanceFrontier reverseFrontier(postTree, true);
  return ControlDependenceRef(new ControlDependence(reverseFrontier));
}

} // namespace shadelint

/*
 * Keeps one forward dominator tree per function and derives its frontier only when asked. A run
 * has to precede either getter, because both start from what is stored under the function's id.
 */
#include "passes/analysis/DominanceAnalysis.h"

#include "ir/Function.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

namespace shadelint {

PassResult DominanceAnalysis::runOnFunction(Function &function) {
  // Goes first because a cached frontier holds a reference to the tree. Dropping it here can bring
  // the count down to one, which lets the tree be recomputed in place.
  frontiers_.erase(function.id());
  DominatorTreeRef &tree = trees_[function.id()];
  // A tree that no one else holds is recomputed in place, keeping its
  // storage; one still held elsewhere stays as it was.
  if (tree && tree->refCount() == 1)
    tree->compute(function, false);
  else
    tree = DominatorTreeRef(new DominatorTree(function, false));
  return PassResult::Unchanged;
}

DominatorTreeRef DominanceAnalysis::getDominatorTree(const Function &function) const {
  auto found = trees_.find(function.id());
  if (found == trees_.end())
    passFault("a function the dominance analysis has no tree for", &function);
  return found->second;
}

DominanceFrontierRef DominanceAnalysis::getDominanceFrontier(const Function &function) {
  auto cached = frontiers_.find(function.id());
  if (cached != frontiers_.end())
    return cached->second;
  DominanceFrontierRef frontier(new DominanceFrontier(getDominatorTree(function), false));
  frontiers_.emplace(function.id(), frontier);
  return frontier;
}

PassRef createDominanceAnalysis() { return PassRef(new DominanceAnalysis()); }

} // namespace shadelint

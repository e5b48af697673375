#include "passes/analysis/LoopNest.h"

#include "ir/Function.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "support/FatalError.h"

#include <unordered_set>
#include <utility>

namespace shadelint {

namespace {

// One range of blocks being searched for loops; a header found in it waits
// while its region is searched for the loops nested inside.
struct LoopSearch {
  std::vector<BasicBlock *> range;
  size_t next = 0;
  std::unordered_set<uint32_t> visited;
  std::vector<LoopRef> found;
  BasicBlock *header = nullptr;
  std::vector<BasicBlock *> region;
};

LoopRef makeLoop(BasicBlock *header, const std::vector<BasicBlock *> &region,
                 std::vector<LoopRef> nested) {
  LoopRef loop = createLoop();
  for (LoopRef &child : nested) {
    child->setParent(loop.get());
    loop->addChild(std::move(child));
  }
  loop->addBlock(header);
  for (BasicBlock *block : region) {
    if (!loop->contains(block))
      loop->addBlock(block);
  }
  loop->computeEdges();
  return loop;
}

// The blocks that reach a back edge of `header` without passing it, bounded
// by the header's immediate dominator; marks them visited.
std::vector<BasicBlock *> collectRegion(const DominatorTree &tree, BasicBlock *header,
                                        std::vector<BasicBlock *> work,
                                        std::unordered_set<uint32_t> &visited) {
  BasicBlock *bound = tree.immediateDominator(header);
  std::vector<BasicBlock *> region;
  while (!work.empty()) {
    BasicBlock *block = work.back();
    work.pop_back();
    if (visited.count(block->id()) || !tree.isReachable(block))
      continue;
    if (bound && !tree.strictlyDominates(bound, block))
      continue;
    visited.insert(block->id());
    if (block != header)
      region.push_back(block);
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      work.push_back(block->predecessor(i));
  }
  return region;
}

} // namespace

void buildLoopNest(Function &function, const DominatorTree &tree, std::vector<LoopRef> &loops) {
  std::vector<BasicBlock *> blocks;
  for (BasicBlock *block : function.blocks()) {
    if (block != function.exitBlock())
      blocks.push_back(block);
  }
  tree.sortByDominance(blocks);

  std::vector<LoopSearch> searches(1);
  searches.back().range = std::move(blocks);
  while (true) {
    LoopSearch &search = searches.back();
    if (search.next == search.range.size()) {
      std::vector<LoopRef> nested = std::move(search.found);
      searches.pop_back();
      if (searches.empty()) {
        for (LoopRef &loop : nested)
          loops.push_back(std::move(loop));
        return;
      }
      LoopSearch &outer = searches.back();
      outer.found.push_back(makeLoop(outer.header, outer.region, std::move(nested)));
      outer.header = nullptr;
      continue;
    }
    BasicBlock *header = search.range[search.next++];
    if (search.visited.count(header->id()) || !tree.isReachable(header))
      continue;
    std::vector<BasicBlock *> backEdges;
    for (uint32_t i = 0; i < header->predecessorCount(); ++i) {
      BasicBlock *from = header->predecessor(i);
      if (tree.isReachable(from) && tree.dominates(header, from))
        backEdges.push_back(from);
    }
    if (backEdges.empty())
      continue;
    search.visited.insert(header->id());
    search.region = collectRegion(tree, header, std::move(backEdges), search.visited);
    tree.sortByDominance(search.region);
    search.header = header;
    LoopSearch inner;
    inner.range = search.region;
    searches.push_back(std::move(inner));
  }
}

void LoopNest::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required.insert(AnalysisId::Dominance);
}

PassResult LoopNest::beginModule(Module &) {
  loops_.clear();
  ownerOf_.clear();
  return PassResult::Unchanged;
}

PassResult LoopNest::runOnFunction(Function &function) {
  DominatorTreeRef tree = getDominanceAnalysis(*this)->getDominatorTree(function);
  size_t first = loops_.size();
  buildLoopNest(function, *tree, loops_);
  std::vector<Loop *> pending;
  for (size_t i = first; i < loops_.size(); ++i)
    pending.push_back(loops_[i].get());
  while (!pending.empty()) {
    Loop *loop = pending.back();
    pending.pop_back();
    for (const BasicBlock *block : loop->blocks())
      ownerOf_.emplace(block->id(), loop);
    for (const LoopRef &child : loop->children())
      pending.push_back(child.get());
  }
  return PassResult::Unchanged;
}

LoopRef LoopNest::loopAt(size_t i) const {
  if (i >= loops_.size())
    passFault("a loop index past the loop nest");
  return loops_[i];
}

LoopRef LoopNest::innermostLoopContaining(const BasicBlock *block) const {
  auto found = ownerOf_.find(requireNonNull(block)->id());
  return found == ownerOf_.end() ? nullptr : LoopRef(found->second);
}

PassRef createLoopAnalysis() { return PassRef(new LoopNest()); }

} // namespace shadelint

#include "passes/analysis/LoopNest.h"

#include "ir/Function.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "support/FatalError.h"

#include <algorithm>
#include <span>
#include <utility>

namespace shadelint {

// The loop search over one function: the blocks in dominance order are
// searched for headers, and each header's region, once collected, is
// searched the same way for the loops nested inside before the header's
// loop is made. Every search has its own visited marks; the storage is kept
// from one function to the next.
class LoopNestBuilder {
public:
  void build(Function &function, const DominatorTree &tree, std::vector<LoopRef> &loops);

private:
  // One range of blocks being searched for loops; a header found in it
  // waits while its region is searched for the loops nested inside. Ranges
  // and the loops found lie on shared stacks.
  struct Search {
    size_t rangeBegin = 0;
    size_t rangeEnd = 0;
    size_t next = 0;
    size_t foundBegin = 0;
    size_t undoBegin = 0;
    uint32_t stamp = 0;
    BasicBlock *header = nullptr;
  };

  bool visited(const Search &search, const BasicBlock *block) const {
    return marks_[tree_->indexOf(tree_->nodeOf(block))] == search.stamp;
  }
  void markVisited(const Search &search, const BasicBlock *block);
  // Appends the blocks that reach a back edge of the search's header
  // without passing it, bounded by the header's immediate dominator; marks
  // them visited.
  void collectRegion(const Search &search);
  // The header's loop over the region on top of the ranges, holding the
  // loops found inside it.
  LoopRef makeLoop(BasicBlock *header, size_t regionBegin, size_t foundBegin);

  const DominatorTree *tree_ = nullptr;
  std::vector<Search> searches_;
  std::vector<BasicBlock *> ranges_;
  std::vector<LoopRef> found_;
  std::vector<BasicBlock *> work_;
  // By node number: the stamp of the search that visited the block last,
  // and the loop that owns it, once made.
  std::vector<uint32_t> marks_;
  std::vector<Loop *> owners_;
  // Marks overwritten by inner searches, put back when each one ends, so
  // that a search sees only its own.
  std::vector<std::pair<uint32_t, uint32_t>> undo_;
};

void LoopNestBuilder::markVisited(const Search &search, const BasicBlock *block) {
  uint32_t number = tree_->indexOf(tree_->nodeOf(block));
  undo_.push_back({number, marks_[number]});
  marks_[number] = search.stamp;
}

void LoopNestBuilder::collectRegion(const Search &search) {
  BasicBlock *header = search.header;
  BasicBlock *bound = tree_->immediateDominator(header);
  while (!work_.empty()) {
    BasicBlock *block = work_.back();
    work_.pop_back();
    if (!tree_->isReachable(block) || visited(search, block))
      continue;
    if (bound && !tree_->strictlyDominates(bound, block))
      continue;
    markVisited(search, block);
    if (block != header)
      ranges_.push_back(block);
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      work_.push_back(block->predecessor(i));
  }
}

LoopRef LoopNestBuilder::makeLoop(BasicBlock *header, size_t regionBegin, size_t foundBegin) {
  LoopRef loop = createLoop();
  for (size_t i = foundBegin; i < found_.size(); ++i) {
    found_[i]->setParent(loop.get());
    loop->addChild(std::move(found_[i]));
  }
  found_.resize(foundBegin);
  // A region block that a nested loop owns stays the nested loop's; the
  // owner's parent chain says so without searching the nest.
  auto ownedInside = [&](const BasicBlock *block) {
    for (Loop *owner = owners_[tree_->indexOf(tree_->nodeOf(block))]; owner;
         owner = owner->parentLoop()) {
      if (owner == loop.get())
        return true;
    }
    return false;
  };
  loop->reserveBlocks(ranges_.size() - regionBegin + 1);
  loop->addNewBlock(header);
  owners_[tree_->indexOf(tree_->nodeOf(header))] = loop.get();
  for (size_t i = regionBegin; i < ranges_.size(); ++i) {
    BasicBlock *block = ranges_[i];
    if (ownedInside(block) || loop->isOwnBlock(block))
      continue;
    loop->addNewBlock(block);
    owners_[tree_->indexOf(tree_->nodeOf(block))] = loop.get();
  }
  loop->computeEdges();
  return loop;
}

void LoopNestBuilder::build(Function &function, const DominatorTree &tree,
                            std::vector<LoopRef> &loops) {
  tree_ = &tree;
  marks_.assign(tree.nodeCount(), 0);
  owners_.assign(tree.nodeCount(), nullptr);
  searches_.clear();
  ranges_.clear();
  found_.clear();
  undo_.clear();
  for (BasicBlock *block : function.blocks()) {
    if (block != function.exitBlock())
      ranges_.push_back(block);
  }
  tree.sortByDominance(ranges_);

  uint32_t stamps = 0;
  searches_.push_back({0, ranges_.size(), 0, 0, 0, ++stamps, nullptr});
  while (true) {
    Search &search = searches_.back();
    if (search.next == search.rangeEnd) {
      Search done = search;
      searches_.pop_back();
      for (size_t i = undo_.size(); i > done.undoBegin; --i)
        marks_[undo_[i - 1].first] = undo_[i - 1].second;
      undo_.resize(done.undoBegin);
      if (searches_.empty()) {
        for (size_t i = done.foundBegin; i < found_.size(); ++i)
          loops.push_back(std::move(found_[i]));
        found_.clear();
        return;
      }
      // The region searched is the range of the search that ended.
      Search &outer = searches_.back();
      LoopRef loop = makeLoop(outer.header, done.rangeBegin, done.foundBegin);
      ranges_.resize(done.rangeBegin);
      found_.push_back(std::move(loop));
      outer.header = nullptr;
      continue;
    }
    BasicBlock *header = ranges_[search.next++];
    if (!tree.isReachable(header) || visited(search, header))
      continue;
    work_.clear();
    for (uint32_t i = 0; i < header->predecessorCount(); ++i) {
      BasicBlock *from = header->predecessor(i);
      if (tree.isReachable(from) && tree.dominates(header, from))
        work_.push_back(from);
    }
    if (work_.empty())
      continue;
    markVisited(search, header);
    search.header = header;
    const size_t regionBegin = ranges_.size();
    collectRegion(search);
    tree.sortByDominance(std::span<BasicBlock *>(ranges_).subspan(regionBegin));
    Search inner;
    inner.rangeBegin = regionBegin;
    inner.rangeEnd = ranges_.size();
    inner.next = regionBegin;
    inner.foundBegin = found_.size();
    inner.undoBegin = undo_.size();
    inner.stamp = ++stamps;
    searches_.push_back(inner);
  }
}

void buildLoopNest(Function &function, const DominatorTree &tree, std::vector<LoopRef> &loops) {
  LoopNestBuilder().build(function, tree, loops);
}

void LoopNest::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required.insert(AnalysisId::Dominance);
}

LoopNest::LoopNest() : FunctionPass("loop analysis"), builder_(new LoopNestBuilder()) {}

LoopNest::~LoopNest() = default;

PassResult LoopNest::beginModule(Module &) {
  loops_.clear();
  functionLoops_.clear();
  ownerOf_.clear();
  return PassResult::Unchanged;
}

PassResult LoopNest::runOnFunction(Function &function) {
  DominatorTreeRef tree = getDominanceAnalysis(*this)->getDominatorTree(function);
  size_t first = loops_.size();
  builder_->build(function, *tree, loops_);
  functionLoops_[function.id()] = {first, loops_.size()};
  pending_.clear();
  for (size_t i = first; i < loops_.size(); ++i)
    pending_.push_back(loops_[i].get());
  while (!pending_.empty()) {
    Loop *loop = pending_.back();
    pending_.pop_back();
    // The first loop to claim a block keeps it.
    for (const BasicBlock *block : loop->blocks()) {
      Loop *&owner = ownerOf_[block->id()];
      if (!owner)
        owner = loop;
    }
    for (const LoopRef &child : loop->children())
      pending_.push_back(child.get());
  }
  return PassResult::Unchanged;
}

LoopRef LoopNest::loopAt(size_t i) const {
  if (i >= loops_.size())
    passFault("a loop index past the loop nest");
  return loops_[i];
}

std::span<const LoopRef> LoopNest::loopsOf(const Function &function) const {
  auto found = functionLoops_.find(function.id());
  if (found == functionLoops_.end())
    return {};
  return std::span<const LoopRef>(loops_).subspan(found->second.first,
                                                  found->second.second - found->second.first);
}

LoopRef LoopNest::innermostLoopContaining(const BasicBlock *block) const {
  Loop *const *owner = ownerOf_.find(requireNonNull(block)->id());
  return owner ? LoopRef(*owner) : nullptr;
}

PassRef createLoopAnalysis() { return PassRef(new LoopNest()); }

} // namespace shadelint

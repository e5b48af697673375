#include "passes/analysis/DominatorTree.h"

#include "ir/BasicBlock.h"
#include "ir/BlockOrder.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <algorithm>
#include <utility>

namespace shadelint {

namespace {

// Neighbours in a walk's direction: successors for dominance, predecessors
// (and the blocks given an edge to the exit) for post-dominance.
template <typename Visit>
void forEachWalkNeighbour(bool post, const BasicBlock *block, const BasicBlock *exit,
                          const std::vector<BasicBlock *> &exitEdgeBlocks, Visit visit) {
  if (!post) {
    for (uint32_t i = 0; i < block->successorCount(); ++i)
      visit(block->successor(i));
    return;
  }
  for (uint32_t i = 0; i < block->predecessorCount(); ++i)
    visit(block->predecessor(i));
  if (block == exit) {
    for (BasicBlock *from : exitEdgeBlocks)
      visit(from);
  }
}

// The opposite direction, from which a block's dominator is computed.
template <typename Visit>
void forEachIncoming(bool post, const BasicBlock *block, BasicBlock *exit, bool exitEdge,
                     Visit visit) {
  if (!post) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      visit(block->predecessor(i));
    return;
  }
  for (uint32_t i = 0; i < block->successorCount(); ++i)
    visit(block->successor(i));
  if (exitEdge)
    visit(exit);
}

constexpr uint32_t kNoNumber = ~uint32_t(0);

} // namespace

void DominatorTree::compute(Function &function, bool post) {
  post_ = post;
  function_ = &function;
  root_ = nullptr;
  nodes_.clear();
  childSlots_.clear();
  exitEdgeBlocks_.clear();
  exitEdge_.clear();
  blockCount_ = function.blockCount();
  slotOf_.reset(blockCount_);
  uint32_t position = 0;
  for (BasicBlock *block : function.blocks())
    slotOf_[block->id()] = ++position;
  BasicBlock *rootBlock = post ? function.exitBlock() : function.entryBlock();
  if (!rootBlock) {
    for (BasicBlock *block : function.blocks())
      slotOf_[block->id()] = 0;
    return;
  }
  // Four arrays of one allocation, the first three by place in the
  // function's list: marks, postorder numbers, immediate dominators' numbers
  // (by number), and child counts (by number, one more).
  scratch_.assign(size_t(blockCount_) * 4 + 1, 0);
  nodes_.reserve(blockCount_);
  stack_.reserve(blockCount_);
  if (post)
    findBlocksCutOffFromExit(function);
  walkPostOrder(rootBlock);
  computeDominators();
  buildNodes(function);
  numberIntervals();
}

uint32_t DominatorTree::positionOf(const BasicBlock *block) const {
  const uint32_t *slot = slotOf_.find(requireNonNull(block)->id());
  return slot && *slot ? *slot - 1 : kNoNumber;
}

// Marks: 1 reaches the exit (post only), 2 visited by the walk, 4 given an
// edge to the exit.
void DominatorTree::findBlocksCutOffFromExit(Function &function) {
  uint32_t *marks = scratch_.data();
  BasicBlock *exit = function.exitBlock();
  stack_.clear();
  stack_.push_back(exit);
  marks[positionOf(exit)] |= 1;
  while (!stack_.empty()) {
    BasicBlock *block = stack_.back();
    stack_.pop_back();
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      BasicBlock *from = block->predecessor(i);
      const uint32_t position = positionOf(from);
      // An edge from outside the function is the graph check's to report.
      if (position == kNoNumber)
        continue;
      uint32_t &mark = marks[position];
      if (!(mark & 1)) {
        mark |= 1;
        stack_.push_back(from);
      }
    }
  }
  uint32_t position = 0;
  for (BasicBlock *block : function.blocks()) {
    if (!(marks[position] & 1)) {
      exitEdgeBlocks_.push_back(block);
      marks[position] |= 4;
    }
    ++position;
  }
}

// The walk of postOrderFrom (ir/BlockOrder.h), over marks instead of a set,
// appending a node per block: a block is numbered once every neighbour it
// pushed has been numbered, so the root comes last and every dominator
// after the blocks it dominates.
void DominatorTree::walkPostOrder(BasicBlock *rootBlock) {
  uint32_t *marks = scratch_.data();
  BasicBlock *exit = function_->exitBlock();
  stack_.clear();
  stack_.push_back(rootBlock);
  marks[positionOf(rootBlock)] |= 2;
  while (!stack_.empty()) {
    BasicBlock *top = stack_.back();
    bool pushed = false;
    forEachWalkNeighbour(post_, top, exit, exitEdgeBlocks_, [&](BasicBlock *block) {
      const uint32_t position = positionOf(block);
      if (position == kNoNumber)
        return;
      uint32_t &mark = marks[position];
      if (!(mark & 2)) {
        mark |= 2;
        stack_.push_back(block);
        pushed = true;
      }
    });
    if (!pushed) {
      stack_.pop_back();
      nodes_.push_back(Node{});
      nodes_.back().block = top;
    }
  }
}

void DominatorTree::computeDominators() {
  const uint32_t *marks = scratch_.data();
  uint32_t *numbers = scratch_.data() + blockCount_;
  uint32_t *idoms = numbers + blockCount_;
  std::fill(numbers, numbers + blockCount_, kNoNumber);
  const uint32_t reached = uint32_t(nodes_.size());
  for (uint32_t i = 0; i < reached; ++i)
    numbers[positionOf(nodes_[i].block)] = i;
  const uint32_t rootNumber = reached - 1;
  std::fill(idoms, idoms + reached, kNoNumber);
  idoms[rootNumber] = rootNumber;
  auto intersect = [&](uint32_t a, uint32_t b) {
    while (a != b) {
      while (a < b)
        a = idoms[a];
      while (b < a)
        b = idoms[b];
    }
    return a;
  };
  BasicBlock *exit = function_->exitBlock();
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t i = rootNumber; i-- > 0;) {
      BasicBlock *block = nodes_[i].block;
      uint32_t found = kNoNumber;
      forEachIncoming(post_, block, exit, marks[positionOf(block)] & 4, [&](BasicBlock *from) {
        const uint32_t position = positionOf(from);
        uint32_t number = position == kNoNumber ? kNoNumber : numbers[position];
        if (number == kNoNumber || idoms[number] == kNoNumber)
          return;
        found = found == kNoNumber ? number : intersect(number, found);
      });
      if (found == kNoNumber)
        brokenInvariant("a reached block has no reached predecessor", block);
      if (idoms[i] != found) {
        idoms[i] = found;
        changed = true;
      }
    }
  }
}

void DominatorTree::buildNodes(Function &function) {
  const uint32_t *marks = scratch_.data();
  uint32_t *numbers = scratch_.data() + blockCount_;
  const uint32_t *idoms = numbers + blockCount_;
  uint32_t *childStarts = numbers + 2 * size_t(blockCount_);
  const uint32_t reached = uint32_t(nodes_.size());
  const uint32_t rootNumber = reached - 1;

  // Blocks that nothing leads to stand alone as extra roots; unreached
  // blocks with incoming edges get no node at all.
  uint32_t position = 0;
  for (BasicBlock *block : function.blocks()) {
    bool noIncoming = post_ ? block->successorCount() == 0 : block->predecessorCount() == 0;
    if (noIncoming && numbers[position] == kNoNumber) {
      numbers[position] = uint32_t(nodes_.size());
      nodes_.push_back(Node{});
      nodes_.back().block = block;
    }
    ++position;
  }

  // Children as ranges of one array, each in increasing postorder number.
  std::fill(childStarts, childStarts + reached + 1, 0);
  for (uint32_t i = 0; i < rootNumber; ++i)
    ++childStarts[idoms[i] + 1];
  for (uint32_t i = 1; i <= reached; ++i)
    childStarts[i] += childStarts[i - 1];
  childSlots_.resize(rootNumber);
  for (uint32_t i = 0; i < reached; ++i)
    nodes_[i].children = {childSlots_.data() + childStarts[i],
                          childSlots_.data() + childStarts[i + 1]};
  for (uint32_t i = 0; i < rootNumber; ++i) {
    Node &node = nodes_[i];
    node.idom = &nodes_[idoms[i]];
    childSlots_[childStarts[idoms[i]]++] = &node;
  }
  root_ = &nodes_[rootNumber];

  if (post_)
    exitEdge_.assign(nodes_.size(), 0);
  position = 0;
  for (BasicBlock *block : function.blocks()) {
    uint32_t number = numbers[position];
    slotOf_[block->id()] = number + 1;
    if (post_ && number != kNoNumber)
      exitEdge_[number] = (marks[position] & 4) != 0;
    ++position;
  }
}

void DominatorTree::incomingNeighbours(const BasicBlock *block, bool exitEdge,
                                       std::vector<BasicBlock *> &blocks) const {
  blocks.clear();
  forEachIncoming(post_, block, function_->exitBlock(), exitEdge,
                  [&](BasicBlock *from) { blocks.push_back(from); });
}

void DominatorTree::numberIntervals() {
  // A stack of node numbers and next child, over the scratch no longer needed.
  uint32_t *stack = scratch_.data() + blockCount_;
  size_t depth = 0;
  uint32_t counter = 0;
  auto number = [&](uint32_t top) {
    nodes_[top].enter = counter++;
    stack[depth++] = top;
    stack[depth++] = 0;
    while (depth) {
      Node &node = nodes_[stack[depth - 2]];
      uint32_t &next = stack[depth - 1];
      if (next == node.children.size()) {
        node.leave = counter;
        depth -= 2;
        continue;
      }
      Node *child = node.children[next++];
      child->depth = node.depth + 1;
      child->enter = counter++;
      stack[depth++] = indexOf(child);
      stack[depth++] = 0;
    }
  };
  for (uint32_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i].idom)
      number(i);
  }
}

DominatorTree::Node *DominatorTree::findNode(const BasicBlock *block) const {
  const uint32_t *slot = slotOf_.find(requireNonNull(block)->id());
  return slot && *slot ? const_cast<Node *>(&nodes_[*slot - 1]) : nullptr;
}

DominatorTree::Node *DominatorTree::nodeOf(const BasicBlock *block) const {
  Node *node = findNode(block);
  if (!node)
    passFault("a block the dominator tree does not hold", block);
  return node;
}

bool DominatorTree::isReachable(const BasicBlock *block) const {
  Node *node = findNode(block);
  return node && (node == root_ || node->idom);
}

BasicBlock *DominatorTree::immediateDominator(const BasicBlock *block) const {
  Node *idom = nodeOf(block)->idom;
  return idom ? idom->block : nullptr;
}

bool DominatorTree::strictlyDominates(const BasicBlock *a, const BasicBlock *b) const {
  Node *above = nodeOf(a);
  Node *below = nodeOf(b);
  return above != below && above->enter <= below->enter && below->enter < above->leave;
}

bool DominatorTree::dominates(const BasicBlock *a, const BasicBlock *b) const {
  return nodeOf(a) == nodeOf(b) || strictlyDominates(a, b);
}

bool DominatorTree::instructionDominates(const Instruction *a, const Instruction *b) const {
  BasicBlock *blockA = requireNonNull(requireNonNull(a)->parent());
  BasicBlock *blockB = requireNonNull(requireNonNull(b)->parent());
  if (blockA != blockB)
    return strictlyDominates(blockA, blockB);
  return a == b || blockA->comesBefore(a, b);
}

BasicBlock *DominatorTree::closestCommonDominator(const std::vector<BasicBlock *> &blocks) const {
  if (blocks.empty())
    passFault("the closest common dominator of no blocks asked for");
  // The deepest common dominator lies on every path from the root to each
  // block, so it is their nearest common ancestor in the tree.
  Node *common = nodeOf(blocks[0]);
  for (size_t i = 1; i < blocks.size(); ++i) {
    Node *other = nodeOf(blocks[i]);
    while (common != other) {
      if (!common || !other)
        passFault("blocks without a common dominator");
      uint32_t depthA = common->depth;
      uint32_t depthB = other->depth;
      if (depthA >= depthB)
        common = common->idom;
      if (depthB >= depthA)
        other = other->idom;
    }
    if (!common)
      passFault("blocks without a common dominator");
  }
  return common->block;
}

void DominatorTree::nodesBreadthFirst(std::vector<Node *> &nodes) const {
  if (!root_)
    return;
  size_t front = nodes.size();
  nodes.push_back(root_);
  for (; front < nodes.size(); ++front) {
    Node *node = nodes[front];
    nodes.insert(nodes.end(), node->children.begin(), node->children.end());
  }
}

void DominatorTree::blocksBreadthFirst(std::vector<BasicBlock *> &blocks) const {
  std::vector<Node *> nodes;
  nodesBreadthFirst(nodes);
  for (Node *node : nodes)
    blocks.push_back(node->block);
}

void DominatorTree::treePredecessors(const BasicBlock *block,
                                     std::vector<BasicBlock *> &blocks) const {
  const Node *node = findNode(block);
  incomingNeighbours(block, post_ && node && exitEdge_[indexOf(node)], blocks);
  std::erase_if(blocks, [&](BasicBlock *from) { return !isReachable(from); });
}

void DominatorTree::sortByDominance(std::span<BasicBlock *> blocks) const {
  // Each block waits for its nearest dominator in the list; walking the
  // reached blocks in tree preorder finds those with a stack.
  const uint32_t n = uint32_t(blocks.size());
  sortItems_.clear();
  sortItems_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const Node *node = findNode(blocks[i]);
    if (node && (node == root_ || node->idom))
      sortItems_.push_back({node->enter, node->leave, i});
  }
  // Ties (a block listed twice) keep their order, as a stable sort would.
  std::sort(sortItems_.begin(), sortItems_.end(), [](const SortItem &a, const SortItem &b) {
    return a.enter != b.enter ? a.enter < b.enter : a.index < b.index;
  });
  // Five arrays of one allocation: the first block waiting for each, the
  // next one waiting for the same, whether each is free, the open stack
  // and the ready queue.
  sortLinks_.assign(size_t(n) * 5, 0);
  uint32_t *firstWaiting = sortLinks_.data();
  uint32_t *nextWaiting = firstWaiting + n;
  uint32_t *isFree = nextWaiting + n;
  uint32_t *open = isFree + n;
  uint32_t *ready = open + n;
  std::fill(firstWaiting, firstWaiting + 2 * size_t(n), kNoNumber);
  std::fill(isFree, isFree + n, 1);
  size_t openCount = 0;
  for (size_t k = 0; k < sortItems_.size(); ++k) {
    const SortItem &item = sortItems_[k];
    while (openCount && item.enter >= sortItems_[open[openCount - 1]].leave)
      --openCount;
    if (openCount) {
      // Prepended: the queue orders a block's waiters by id anyway.
      uint32_t dominator = sortItems_[open[openCount - 1]].index;
      nextWaiting[item.index] = firstWaiting[dominator];
      firstWaiting[dominator] = item.index;
      isFree[item.index] = 0;
    }
    open[openCount++] = uint32_t(k);
  }

  auto laterId = [&](uint32_t a, uint32_t b) { return blocks[a]->id() > blocks[b]->id(); };
  uint32_t *readyEnd = ready;
  auto push = [&](uint32_t i) {
    *readyEnd++ = i;
    std::push_heap(ready, readyEnd, laterId);
  };
  for (uint32_t i = 0; i < n; ++i) {
    if (isFree[i])
      push(i);
  }
  sorted_.clear();
  sorted_.reserve(n);
  while (readyEnd != ready) {
    std::pop_heap(ready, readyEnd, laterId);
    uint32_t i = *--readyEnd;
    sorted_.push_back(blocks[i]);
    for (uint32_t j = firstWaiting[i]; j != kNoNumber; j = nextWaiting[j])
      push(j);
  }
  std::copy(sorted_.begin(), sorted_.end(), blocks.begin());
}

} // namespace shadelint

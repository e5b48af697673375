#include "passes/analysis/DominatorTree.h"

#include "ir/BasicBlock.h"
#include "ir/BlockOrder.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_set>
#include <utility>

namespace shadelint {

uint32_t DominatorTree::blockId(const BasicBlock *block) { return requireNonNull(block)->id(); }

void DominatorTree::compute(Function &function, bool post) {
  post_ = post;
  function_ = &function;
  root_ = nullptr;
  nodes_.clear();
  nodeIndex_.clear();
  exitEdgeIds_.clear();
  exitEdgeBlocks_.clear();
  BasicBlock *rootBlock = post ? function.exitBlock() : function.entryBlock();
  if (!rootBlock)
    return;
  if (post)
    findBlocksCutOffFromExit(function);

  // Postorder of the blocks reached from the root: a block is numbered once
  // every neighbour it pushed has been numbered, so the root comes last and
  // every dominator after the blocks it dominates.
  std::vector<BasicBlock *> order =
      postOrderFrom(rootBlock, [this](BasicBlock *block, std::vector<BasicBlock *> &out) {
        walkNeighbours(block, out);
      });

  std::unordered_map<uint32_t, int32_t> number;
  for (size_t i = 0; i < order.size(); ++i)
    number.emplace(order[i]->id(), int32_t(i));
  const int32_t rootNumber = int32_t(order.size()) - 1;
  std::vector<int32_t> idom(order.size(), -1);
  idom[size_t(rootNumber)] = rootNumber;
  auto intersect = [&](int32_t a, int32_t b) {
    while (a != b) {
      while (a < b)
        a = idom[size_t(a)];
      while (b < a)
        b = idom[size_t(b)];
    }
    return a;
  };
  std::vector<BasicBlock *> neighbours;
  for (bool changed = true; changed;) {
    changed = false;
    for (int32_t i = rootNumber - 1; i >= 0; --i) {
      incomingNeighbours(order[size_t(i)], neighbours);
      int32_t found = -1;
      for (BasicBlock *from : neighbours) {
        auto entry = number.find(from->id());
        if (entry == number.end() || idom[size_t(entry->second)] == -1)
          continue;
        found = found == -1 ? entry->second : intersect(entry->second, found);
      }
      if (found == -1)
        brokenInvariant("a reached block has no reached predecessor", order[size_t(i)]);
      if (idom[size_t(i)] != found) {
        idom[size_t(i)] = found;
        changed = true;
      }
    }
  }

  for (BasicBlock *block : order) {
    nodes_.push_back(std::make_unique<Node>());
    nodes_.back()->block = block;
    nodeIndex_.emplace(block->id(), nodes_.back().get());
  }
  for (int32_t i = 0; i < rootNumber; ++i) {
    Node *node = nodes_[size_t(i)].get();
    node->idom = nodes_[size_t(idom[size_t(i)])].get();
    node->idom->children.push_back(node);
  }
  root_ = nodes_[size_t(rootNumber)].get();

  // Blocks that nothing leads to stand alone as extra roots; unreached
  // blocks with incoming edges get no node at all.
  for (BasicBlock *block : function.blocks()) {
    bool noIncoming = post ? block->successorCount() == 0 : block->predecessorCount() == 0;
    if (noIncoming && !nodeIndex_.count(block->id())) {
      nodes_.push_back(std::make_unique<Node>());
      nodes_.back()->block = block;
      nodeIndex_.emplace(block->id(), nodes_.back().get());
    }
  }
  numberIntervals();
}

void DominatorTree::findBlocksCutOffFromExit(Function &function) {
  BasicBlock *exit = function.exitBlock();
  std::unordered_set<uint32_t> reachesExit{exit->id()};
  std::vector<BasicBlock *> work{exit};
  while (!work.empty()) {
    BasicBlock *block = work.back();
    work.pop_back();
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      BasicBlock *from = block->predecessor(i);
      if (reachesExit.insert(from->id()).second)
        work.push_back(from);
    }
  }
  for (BasicBlock *block : function.blocks()) {
    if (!reachesExit.count(block->id())) {
      exitEdgeBlocks_.push_back(block);
      exitEdgeIds_.insert(block->id());
    }
  }
}

void DominatorTree::walkNeighbours(const BasicBlock *block,
                                   std::vector<BasicBlock *> &blocks) const {
  blocks.clear();
  if (!post_) {
    for (uint32_t i = 0; i < block->successorCount(); ++i)
      blocks.push_back(block->successor(i));
    return;
  }
  for (uint32_t i = 0; i < block->predecessorCount(); ++i)
    blocks.push_back(block->predecessor(i));
  if (block == function_->exitBlock())
    blocks.insert(blocks.end(), exitEdgeBlocks_.begin(), exitEdgeBlocks_.end());
}

void DominatorTree::incomingNeighbours(const BasicBlock *block,
                                       std::vector<BasicBlock *> &blocks) const {
  blocks.clear();
  if (!post_) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      blocks.push_back(block->predecessor(i));
    return;
  }
  for (uint32_t i = 0; i < block->successorCount(); ++i)
    blocks.push_back(block->successor(i));
  if (exitEdgeIds_.count(block->id()))
    blocks.push_back(function_->exitBlock());
}

void DominatorTree::numberIntervals() {
  uint32_t counter = 0;
  std::vector<std::pair<Node *, size_t>> stack;
  auto number = [&](Node *top) {
    top->enter = counter++;
    stack.push_back({top, 0});
    while (!stack.empty()) {
      auto &[node, next] = stack.back();
      if (next == node->children.size()) {
        node->leave = counter;
        stack.pop_back();
        continue;
      }
      Node *child = node->children[next++];
      child->depth = node->depth + 1;
      child->enter = counter++;
      stack.push_back({child, 0});
    }
  };
  for (auto &node : nodes_) {
    if (!node->idom)
      number(node.get());
  }
}

DominatorTree::Node *DominatorTree::nodeOf(const BasicBlock *block) const {
  auto found = nodeIndex_.find(blockId(block));
  if (found == nodeIndex_.end())
    passFault("a block the dominator tree does not hold", block);
  return found->second;
}

bool DominatorTree::isReachable(const BasicBlock *block) const {
  auto found = nodeIndex_.find(blockId(block));
  return found != nodeIndex_.end() && (found->second == root_ || found->second->idom);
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
  incomingNeighbours(block, blocks);
  std::erase_if(blocks, [&](BasicBlock *from) { return !isReachable(from); });
}

void DominatorTree::sortByDominance(std::vector<BasicBlock *> &blocks) const {
  // Each block waits for its nearest dominator in the list; walking the
  // reached blocks in tree preorder finds those with a stack.
  size_t n = blocks.size();
  std::vector<size_t> reached;
  for (size_t i = 0; i < n; ++i) {
    if (isReachable(blocks[i]))
      reached.push_back(i);
  }
  std::stable_sort(reached.begin(), reached.end(), [&](size_t a, size_t b) {
    return nodeOf(blocks[a])->enter < nodeOf(blocks[b])->enter;
  });
  std::vector<std::vector<size_t>> waiting(n);
  std::vector<bool> free(n, true);
  std::vector<size_t> open;
  for (size_t i : reached) {
    Node *node = nodeOf(blocks[i]);
    while (!open.empty() && node->enter >= nodeOf(blocks[open.back()])->leave)
      open.pop_back();
    if (!open.empty()) {
      waiting[open.back()].push_back(i);
      free[i] = false;
    }
    open.push_back(i);
  }

  auto laterId = [&](size_t a, size_t b) { return blocks[a]->id() > blocks[b]->id(); };
  std::priority_queue<size_t, std::vector<size_t>, decltype(laterId)> ready(laterId);
  for (size_t i = 0; i < n; ++i) {
    if (free[i])
      ready.push(i);
  }
  std::vector<BasicBlock *> sorted;
  sorted.reserve(n);
  while (!ready.empty()) {
    size_t i = ready.top();
    ready.pop();
    sorted.push_back(blocks[i]);
    for (size_t j : waiting[i])
      ready.push(j);
  }
  blocks = std::move(sorted);
}

} // namespace shadelint

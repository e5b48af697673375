#pragma once

#include "ir/BasicBlock.h"
#include "ir/Function.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace shadelint {

// The blocks reached from `root`, in the post-order of a walk that pushes
// every unvisited neighbour of the block on top at once and emits a block
// once it pushed nothing new: the root comes last. `neighbours(block, out)`
// fills `out` with the block's neighbours in the order they are pushed, so
// the order depends on the graph alone.
template <typename Neighbours>
std::vector<BasicBlock *> postOrderFrom(BasicBlock *root, Neighbours neighbours) {
  std::vector<BasicBlock *> order;
  if (!root)
    return order;
  std::unordered_set<uint32_t> visited{root->id()};
  std::vector<BasicBlock *> stack{root};
  std::vector<BasicBlock *> next;
  while (!stack.empty()) {
    BasicBlock *top = stack.back();
    next.clear();
    neighbours(top, next);
    bool pushed = false;
    for (BasicBlock *block : next) {
      if (visited.insert(block->id()).second) {
        stack.push_back(block);
        pushed = true;
      }
    }
    if (!pushed) {
      stack.pop_back();
      order.push_back(top);
    }
  }
  return order;
}

// The same walk over successors from the entry block, and its reverse.
inline std::vector<BasicBlock *> postOrder(Function &function) {
  return postOrderFrom(function.entryBlock(),
                       [](BasicBlock *block, std::vector<BasicBlock *> &out) {
                         for (uint32_t i = 0; i < block->successorCount(); ++i)
                           out.push_back(block->successor(i));
                       });
}

inline std::vector<BasicBlock *> reversePostOrder(Function &function) {
  std::vector<BasicBlock *> order = postOrder(function);
  std::reverse(order.begin(), order.end());
  return order;
}

} // namespace shadelint

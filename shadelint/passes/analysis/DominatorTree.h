#pragma once

#include "ir/AnalysisQueries.h"
#include "ir/ValueUtils.h"
#include "support/RefCount.h"

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace shadelint {

class BasicBlock;
class Function;
class Instruction;

// Blocks ordered by value id, so that walks over them do not depend on
// addresses.
using BlockSet = std::set<BasicBlock *, ByValueId>;

// The dominator tree of a function's control-flow graph, or with the post
// flag its post-dominator tree (the reversed graph rooted at the exit block).
//
// In a post-dominator tree every block that cannot reach the exit is taken to
// branch to the exit as well, after its real successors: an endless loop then
// still has a post-dominator, and what it depends on can be asked.
class DominatorTree final : public DominanceQuery {
public:
  struct Node {
    BasicBlock *block = nullptr;
    // Null for the root and for the extra roots.
    Node *idom = nullptr;
    // In increasing postorder number of the walk.
    std::vector<Node *> children;
    // Preorder interval over the tree: A dominates B when B's interval lies
    // inside A's, so a dominance test costs no walk.
    uint32_t enter = 0;
    uint32_t leave = 0;
    uint32_t depth = 0;
  };

  DominatorTree() = default;
  DominatorTree(Function &function, bool post) { compute(function, post); }

  // Replaces whatever the tree held.
  void compute(Function &function, bool post);

  bool isPost() const { return post_; }
  Node *root() const { return root_; }
  // Internal error 1 for a block the tree does not cover.
  Node *nodeOf(const BasicBlock *block) const;
  bool hasNode(const BasicBlock *block) const { return nodeIndex_.count(blockId(block)) != 0; }
  // Covered and reached from the root (not an extra root, which stands alone).
  bool isReachable(const BasicBlock *block) const;

  // Null for a root.
  BasicBlock *immediateDominator(const BasicBlock *block) const;
  bool strictlyDominates(const BasicBlock *a, const BasicBlock *b) const;
  bool dominates(const BasicBlock *a, const BasicBlock *b) const override;
  // In one block, decided by the order of the instructions.
  bool instructionDominates(const Instruction *a, const Instruction *b) const;
  // The deepest block that dominates every block of the set; internal error
  // 1 for an empty set or when there is none.
  BasicBlock *closestCommonDominator(const std::vector<BasicBlock *> &blocks) const;

  // From the root, children in stored order; extra roots are not included.
  void blocksBreadthFirst(std::vector<BasicBlock *> &blocks) const;
  void nodesBreadthFirst(std::vector<Node *> &nodes) const;

  // The blocks whose edges into `block` the tree was built from: its
  // predecessors, or for a post-dominator tree its successors and the exit
  // where the block cannot reach it. Blocks the tree does not reach are
  // left out.
  void treePredecessors(const BasicBlock *block, std::vector<BasicBlock *> &blocks) const;

  // Dominators first; among the blocks free to come next, the lowest id.
  // Blocks that the tree does not reach keep no order but their ids.
  void sortByDominance(std::vector<BasicBlock *> &blocks) const;

private:
  static uint32_t blockId(const BasicBlock *block);
  // Neighbours in the walk's direction: successors for dominance,
  // predecessors (and the blocks given an edge to the exit) for post-dominance.
  void walkNeighbours(const BasicBlock *block, std::vector<BasicBlock *> &blocks) const;
  // The opposite direction, from which a block's dominator is computed.
  void incomingNeighbours(const BasicBlock *block, std::vector<BasicBlock *> &blocks) const;
  void findBlocksCutOffFromExit(Function &function);
  void numberIntervals();

  bool post_ = false;
  Function *function_ = nullptr;
  Node *root_ = nullptr;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unordered_map<uint32_t, Node *> nodeIndex_;
  // Post-dominance only: blocks taken to branch to the exit as well, by id.
  std::set<uint32_t> exitEdgeIds_;
  std::vector<BasicBlock *> exitEdgeBlocks_;
};

using DominatorTreeRef = Ref<DominatorTree>;

} // namespace shadelint

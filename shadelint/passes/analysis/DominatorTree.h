#pragma once

#include "ir/AnalysisQueries.h"
#include "ir/ValueUtils.h"
#include "passes/DenseNumbers.h"
#include "support/RefCount.h"

#include <cstdint>
#include <set>
#include <span>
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
    std::span<Node *const> children;
    // Preorder interval over the tree: A dominates B when B's interval lies
    // inside A's, so a dominance test costs no walk.
    uint32_t enter = 0;
    uint32_t leave = 0;
    uint32_t depth = 0;
  };

  DominatorTree() = default;
  DominatorTree(Function &function, bool post) { compute(function, post); }
  DominatorTree(const DominatorTree &) = delete;
  DominatorTree &operator=(const DominatorTree &) = delete;

  // Replaces whatever the tree held; the tree's storage is reused, so a
  // tree recomputed over and over allocates next to nothing.
  void compute(Function &function, bool post);

  bool isPost() const { return post_; }
  Node *root() const { return root_; }
  // Internal error 1 for a block the tree does not cover.
  Node *nodeOf(const BasicBlock *block) const;
  bool hasNode(const BasicBlock *block) const { return findNode(block) != nullptr; }
  // Nodes are numbered densely, reached ones first in the walk's
  // postorder (the root last among them), then the extra roots: a number
  // indexes side tables kept for one tree.
  uint32_t nodeCount() const { return uint32_t(nodes_.size()); }
  uint32_t reachedCount() const { return root_ ? uint32_t(indexOf(root_) + 1) : 0; }
  uint32_t indexOf(const Node *node) const { return uint32_t(node - nodes_.data()); }
  Node *nodeAt(uint32_t index) const { return const_cast<Node *>(&nodes_[index]); }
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
  void sortByDominance(std::span<BasicBlock *> blocks) const;

private:
  // Null for a block the tree does not cover.
  Node *findNode(const BasicBlock *block) const;
  // The block's place in the function's list while the tree is computed;
  // ~0 for a block of no list of the function.
  uint32_t positionOf(const BasicBlock *block) const;
  // The edges a block's dominator is computed from: predecessors, or for
  // post-dominance successors and the exit where the block is given an edge.
  void incomingNeighbours(const BasicBlock *block, bool exitEdge,
                          std::vector<BasicBlock *> &blocks) const;
  void findBlocksCutOffFromExit(Function &function);
  void walkPostOrder(BasicBlock *rootBlock);
  void computeDominators();
  void buildNodes(Function &function);
  void numberIntervals();

  bool post_ = false;
  Function *function_ = nullptr;
  Node *root_ = nullptr;
  std::vector<Node> nodes_;
  // The nodes' children, each node's a range.
  std::vector<Node *> childSlots_;
  // By block id, for every block of the function: while computing, its
  // place in the function's list plus one; after, its node's number plus
  // one, or 0 without a node.
  IdTable<uint32_t> slotOf_;
  // Post-dominance only: blocks taken to branch to the exit as well, in
  // function order, and the flag by node number.
  std::vector<BasicBlock *> exitEdgeBlocks_;
  std::vector<uint8_t> exitEdge_;

  // Scratch, kept to be reused: of compute, and of sortByDominance.
  uint32_t blockCount_ = 0;
  std::vector<uint32_t> scratch_;
  std::vector<BasicBlock *> stack_;
  struct SortItem {
    uint32_t enter;
    uint32_t leave;
    uint32_t index;
  };
  mutable std::vector<SortItem> sortItems_;
  mutable std::vector<uint32_t> sortLinks_;
  mutable std::vector<BasicBlock *> sorted_;
};

using DominatorTreeRef = Ref<DominatorTree>;

} // namespace shadelint

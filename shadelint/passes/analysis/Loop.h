#pragma once

#include "support/RefCount.h"

#include <cstdint>
#include <span>
#include <vector>

namespace shadelint {

class BasicBlock;
class UnrollHintAnnotation;

// A natural loop: its own blocks (the header first, then the body blocks of
// no nested loop) and the edges that cross its border. Inside the loop means
// an own block of it or of a loop nested in it at any depth.
class Loop final : public RefCounted {
public:
  const std::vector<BasicBlock *> &blocks() const { return blocks_; }
  // Outside blocks that an own block branches to.
  std::span<BasicBlock *const> exitBlocks() const { return edgeList(EdgeExits); }
  // Own blocks with a successor outside.
  std::span<BasicBlock *const> exitingBlocks() const { return edgeList(EdgeExiting); }
  // Outside blocks that branch to an own block.
  std::span<BasicBlock *const> enteringBlocks() const { return edgeList(EdgeEntering); }
  // Own blocks with a predecessor outside.
  std::span<BasicBlock *const> headers() const { return edgeList(EdgeHeaders); }
  // Own blocks with a successor that is a header, once per such edge.
  std::span<BasicBlock *const> latches() const { return edgeList(EdgeLatches); }
  const std::vector<Ref<Loop>> &children() const { return children_; }
  UnrollHintAnnotation *unrollHint() const { return unrollHint_; }

  // Internal error 1 for an index out of range.
  BasicBlock *exitBlock(size_t i) const;
  BasicBlock *exitingBlock(size_t i) const;
  BasicBlock *enteringBlock(size_t i) const;
  Ref<Loop> subLoop(size_t i) const;
  // Null for an outermost loop.
  Ref<Loop> parent() const { return Ref<Loop>(parent_); }
  Loop *parentLoop() const { return parent_; }
  void setParent(Loop *parent) { parent_ = parent; }

  bool isOwnBlock(const BasicBlock *block) const;
  bool contains(const BasicBlock *block) const;
  // Room for that many own blocks in all.
  void reserveBlocks(size_t count);
  // Internal error 1 for a block the loop already contains.
  void addBlock(BasicBlock *block);
  // The same without the check, for the loop search, which knows that no
  // loop of the nest holds the block.
  void addNewBlock(BasicBlock *block);
  void addChild(Ref<Loop> child);
  // Drops the child at that position, which no longer belongs to this loop;
  // internal error 1 for an index out of range.
  void removeChild(size_t i);
  // The nested loop, at any depth, that owns the block; null when none.
  Ref<Loop> innermostChildContaining(const BasicBlock *block) const;

  // Recomputes the edge arrays and the unroll hint from the own blocks.
  void computeEdges();
  // The body's cost in instructions: a texture load counts 5, the moves
  // that cost nothing (SHUF, GETELEMPTR, PHI) 0, everything else 1.
  uint32_t sizeEstimate() const;
  // How often the exit test runs, up to and including the run that leaves,
  // found by folding the header's PHIs round by round: `limit` when the loop
  // has not left by then, -1 when the count cannot be found.
  int32_t tripCount(int32_t limit) const;

private:
  enum EdgeList { EdgeExits, EdgeExiting, EdgeEntering, EdgeHeaders, EdgeLatches, EdgeListCount };

  std::span<BasicBlock *const> edgeList(EdgeList list) const {
    uint32_t begin = list == 0 ? 0 : edgeEnds_[list - 1];
    return {edges_.data() + begin, edges_.data() + edgeEnds_[list]};
  }
  std::vector<BasicBlock *> blocks_;
  // The own blocks' ids, sorted.
  std::vector<uint32_t> ownIds_;
  // The five edge lists one after another, each ending where edgeEnds_ says.
  std::vector<BasicBlock *> edges_;
  uint32_t edgeEnds_[EdgeListCount] = {};
  std::vector<Ref<Loop>> children_;
  // The children hold their parent's count, never the reverse.
  Loop *parent_ = nullptr;
  UnrollHintAnnotation *unrollHint_ = nullptr;
};

using LoopRef = Ref<Loop>;

// An empty loop with one reference.
LoopRef createLoop();

// Appends the loop's own blocks, then those of each nested loop in order,
// recursively.
void collectLoopBlocks(const Loop &loop, std::vector<BasicBlock *> &blocks);

} // namespace shadelint

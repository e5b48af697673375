/*
 * Holds a loop as its own blocks plus a tree of nested loops, and answers questions about its
 * shape and rounds. Nested blocks are listed in the children alone, so membership is tested down
 * the tree. computeEdges derives exits, entries, headers and latches from the blocks' neighbours;
 * adding a block or changing the children does not refresh them, so it has to run again
 * afterwards. tripCount starts from those lists and plays the loop through with a constant folder.
 */
#include "passes/analysis/Loop.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/ConstantFolder.h"
#include "ir/Instruction.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <algorithm>
#include <utility>

namespace shadelint {

namespace {

template <typename Entries> auto entryAt(const Entries &entries, size_t i) {
  if (i >= entries.size())
    passFault("a loop entry index past its entries");
  return entries[i];
}

bool isPredecessor(const BasicBlock *block, const BasicBlock *from) {
  for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
    if (block->predecessor(i) == from)
      return true;
  }
  return false;
}

} // namespace

LoopRef createLoop() { return LoopRef(new Loop()); }

// Appends a loop's own blocks, then each child's whole subtree before the next child; what
// `blocks` already holds stays.
void collectLoopBlocks(const Loop &loop, std::vector<BasicBlock *> &blocks) {
  // Children are pushed in reverse, so they come off the stack in order.
  std::vector<const Loop *> pending{&loop};
  while (!pending.empty()) {
    const Loop *next = pending.back();
    pending.pop_back();
    blocks.insert(blocks.end(), next->blocks().begin(), next->blocks().end());
    for (auto child = next->children().rbegin(); child != next->children().rend(); ++child)
      pending.push_back(child->get());
  }
}

BasicBlock *Loop::exitBlock(size_t i) const { return entryAt(exitBlocks(), i); }
BasicBlock *Loop::exitingBlock(size_t i) const { return entryAt(exitingBlocks(), i); }
BasicBlock *Loop::enteringBlock(size_t i) const { return entryAt(enteringBlocks(), i); }
Ref<Loop> Loop::subLoop(size_t i) const { return entryAt(children_, i); }

bool Loop::isOwnBlock(const BasicBlock *block) const {
  return std::binary_search(ownIds_.begin(), ownIds_.end(), requireNonNull(block)->id());
}

// Recursive: nests are as deep as the source's loops, which the parser bounds.
bool Loop::contains(const BasicBlock *block) const {
  if (isOwnBlock(block))
    return true;
  for (const LoopRef &child : children_) {
    if (child->contains(block))
      return true;
  }
  return false;
}

void Loop::reserveBlocks(size_t count) {
  blocks_.reserve(count);
  ownIds_.reserve(count);
}

void Loop::addBlock(BasicBlock *block) {
  if (contains(block))
    passFault("a block added twice to a loop", block);
  addNewBlock(block);
}

// Does not check for a duplicate, so the caller must know the block is new. `blocks_` keeps
// insertion order while `ownIds_` stays sorted for the binary search: ids 7 then 3 are held as 3,
// 7.
void Loop::addNewBlock(BasicBlock *block) {
  blocks_.push_back(block);
  // New blocks have the highest ids, so this is mostly an append.
  ownIds_.insert(std::upper_bound(ownIds_.begin(), ownIds_.end(), block->id()), block->id());
}

void Loop::addChild(Ref<Loop> child) {
  requireNonNull(child.get());
  children_.push_back(std::move(child));
}

void Loop::removeChild(size_t i) {
  if (i >= children_.size())
    passFault("a loop child index past its children");
  // The parent link is cleared before the erase, which may drop the last reference to the child.
  children_[i]->setParent(nullptr);
  children_.erase(children_.begin() + std::ptrdiff_t(i));
}

// Null both when the block is this loop's own and when it lies outside the loop.
Ref<Loop> Loop::innermostChildContaining(const BasicBlock *block) const {
  // Children in order, each before its own children.
  for (const LoopRef &child : children_) {
    if (child->isOwnBlock(block))
      return child;
    if (Ref<Loop> found = child->innermostChildContaining(block))
      return found;
  }
  return nullptr;
}

// The five lists lie end to end in `edges_`, and `edgeEnds_` holds where each stops, so the walks
// must keep this order. Only own blocks are walked, but contains also sees nested ones, so a
// branch into a child loop is no exit.
void Loop::computeEdges() {
  edges_.clear();
  // Room for a loop with one way in and out, the usual shape.
  edges_.reserve(8);
  std::fill(std::begin(edgeEnds_), std::end(edgeEnds_), 0);
  unrollHint_ = nullptr;
  for (BasicBlock *block : blocks_) {
    if (Annotation *hint = block->findAnnotation(AnnotationUnrollHint)) {
      unrollHint_ = static_cast<UnrollHintAnnotation *>(hint);
      break;
    }
  }
  // Each list in a walk of its own, in the order one shared walk would
  // give it, appended once.
  size_t begin = 0;
  auto appendOnce = [&](BasicBlock *block) {
    if (std::find(edges_.begin() + std::ptrdiff_t(begin), edges_.end(), block) == edges_.end())
      edges_.push_back(block);
  };
  auto close = [&](EdgeList list) {
    edgeEnds_[list] = uint32_t(edges_.size());
    begin = edges_.size();
  };
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      if (!contains(block->successor(i)))
        appendOnce(block->successor(i));
    }
  }
  close(EdgeExits);
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      if (!contains(block->successor(i)))
        appendOnce(block);
    }
  }
  close(EdgeExiting);
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      if (!contains(block->predecessor(i)))
        appendOnce(block->predecessor(i));
    }
  }
  close(EdgeEntering);
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      if (!contains(block->predecessor(i)))
        appendOnce(block);
    }
  }
  close(EdgeHeaders);
  // Latches are matched against the headers just closed. The bounds are fixed and access is by
  // index because push_back grows the same vector and may move its storage.
  const size_t headerBegin = edgeEnds_[EdgeEntering];
  const size_t headerEnd = edgeEnds_[EdgeHeaders];
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      for (size_t k = headerBegin; k < headerEnd; ++k) {
        if (edges_[k] == block->successor(i)) {
          edges_.push_back(block);
          break;
        }
      }
    }
  }
  close(EdgeLatches);
}

// Blocks of nested loops are not counted. Two texture loads, three additions and a PHI give 2 * 5
// + 3 + 0 = 13.
uint32_t Loop::sizeEstimate() const {
  uint32_t size = 0;
  for (BasicBlock *block : blocks_) {
    for (Instruction *instruction : block->instructions()) {
      if (instruction->isTextureLoad())
        size += 5;
      else if (!instruction->isShuffle() && !instruction->isGetElemPtr() && !instruction->isPhi())
        size += 1;
    }
  }
  return size;
}

// Counts how often the exit test runs, the run that leaves included: with i from 0, step 1 and a
// header test i < 3, it sees 0, 1, 2, 3 and returns 4. -1 means the shape or a value cannot be
// worked out. A result equal to `limit` may also mean the loop was still going.
int32_t Loop::tripCount(int32_t limit) const {
  if (exitingBlocks().size() != 1 || headers().empty() || enteringBlocks().empty() ||
      latches().empty())
    return -1;
  BasicBlock *exiting = exitingBlocks()[0];
  BasicBlock *header = headers()[0];
  BasicBlock *entering = enteringBlocks()[0];
  BasicBlock *latch = latches()[0];
  Instruction *test = exiting->lastInstruction();
  if (!test || !test->isCondBranch() || !test->operand(0) || !test->operand(0)->isCompare())
    return -1;
  Value *compare = test->operand(0);
  // The loop goes on while the test gives the value that stays inside it;
  // a successor in a nested loop is still inside.
  const bool exitValue = !contains(exiting->successor(0));
  // Each list comes from its own walk, so with several headers the first entries need not be
  // neighbours, and the PHI inputs are looked up by these edges.
  if (!isPredecessor(header, entering) || !isPredecessor(header, latch))
    return -1;

  std::vector<PhiInstruction *> phis;
  for (Instruction *instruction : header->instructions()) {
    if (!instruction->isPhi())
      break;
    phis.push_back(static_cast<PhiInstruction *>(instruction));
  }
  ConstantFolder folder;
  std::vector<ConstantLattice> values;
  // Gathers every input before any PHI is set, since PHIs change together: with two that swap 1
  // and 2, setting the first early would give 2, 2.
  auto incoming = [&](BasicBlock *from) {
    values.clear();
    uint32_t edge = header->predecessorIndex(from);
    for (PhiInstruction *phi : phis) {
      Value *operand = phi->operand(edge);
      if (!operand)
        return false;
      values.push_back(folder.evaluate(operand, true));
    }
    return true;
  };
  if (!incoming(entering))
    return -1;
  // Values on entry may reach into the loop (an outer loop's PHI fed by this
  // one): what the folder cached there is no round's answer.
  folder.forget();
  for (int32_t count = 1; count <= limit; ++count) {
    for (size_t i = 0; i < phis.size(); ++i)
      folder.setLattice(phis[i], values[i]);
    ConstantLattice result = folder.evaluate(compare, true);
    if (result.kind != LatticePred || result.count != 1)
      brokenInvariant("a loop's exit test is not one predicate", compare);
    if (result.slots[0].state != SlotConstant)
      return -1;
    if ((result.slots[0].pred != 0) == exitValue)
      return count;
    // The latch values rest on this round's PHIs, so the cache is dropped only afterwards; if
    // kept, it could answer the next test with old numbers.
    if (!incoming(latch))
      return -1;
    folder.forget();
  }
  return limit;
}

} // namespace shadelint

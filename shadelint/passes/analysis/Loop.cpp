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

void appendOnce(std::vector<BasicBlock *> &blocks, BasicBlock *block) {
  if (std::find(blocks.begin(), blocks.end(), block) == blocks.end())
    blocks.push_back(block);
}

template <typename T> const T &entryAt(const std::vector<T> &entries, size_t i) {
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

BasicBlock *Loop::exitBlock(size_t i) const { return entryAt(exits_, i); }
BasicBlock *Loop::exitingBlock(size_t i) const { return entryAt(exiting_, i); }
BasicBlock *Loop::enteringBlock(size_t i) const { return entryAt(entering_, i); }
Ref<Loop> Loop::subLoop(size_t i) const { return entryAt(children_, i); }

bool Loop::isOwnBlock(const BasicBlock *block) const {
  return ownIds_.count(requireNonNull(block)->id()) != 0;
}

bool Loop::contains(const BasicBlock *block) const {
  std::vector<const Loop *> pending{this};
  while (!pending.empty()) {
    const Loop *loop = pending.back();
    pending.pop_back();
    if (loop->isOwnBlock(block))
      return true;
    for (const LoopRef &child : loop->children_)
      pending.push_back(child.get());
  }
  return false;
}

void Loop::addBlock(BasicBlock *block) {
  if (contains(block))
    passFault("a block added twice to a loop", block);
  blocks_.push_back(block);
  ownIds_.insert(block->id());
}

void Loop::addChild(Ref<Loop> child) {
  requireNonNull(child.get());
  children_.push_back(std::move(child));
}

void Loop::removeChild(size_t i) {
  if (i >= children_.size())
    passFault("a loop child index past its children");
  children_[i]->setParent(nullptr);
  children_.erase(children_.begin() + std::ptrdiff_t(i));
}

Ref<Loop> Loop::innermostChildContaining(const BasicBlock *block) const {
  // Children in order, each before its own children.
  std::vector<Loop *> pending;
  for (auto child = children_.rbegin(); child != children_.rend(); ++child)
    pending.push_back(child->get());
  while (!pending.empty()) {
    Loop *loop = pending.back();
    pending.pop_back();
    if (loop->isOwnBlock(block))
      return Ref<Loop>(loop);
    for (auto child = loop->children_.rbegin(); child != loop->children_.rend(); ++child)
      pending.push_back(child->get());
  }
  return nullptr;
}

void Loop::computeEdges() {
  exits_.clear();
  exiting_.clear();
  entering_.clear();
  headers_.clear();
  latches_.clear();
  unrollHint_ = nullptr;
  for (BasicBlock *block : blocks_) {
    if (Annotation *hint = block->findAnnotation(AnnotationUnrollHint)) {
      unrollHint_ = static_cast<UnrollHintAnnotation *>(hint);
      break;
    }
  }
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      if (!contains(block->successor(i))) {
        appendOnce(exits_, block->successor(i));
        appendOnce(exiting_, block);
      }
    }
  }
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      if (!contains(block->predecessor(i))) {
        appendOnce(entering_, block->predecessor(i));
        appendOnce(headers_, block);
      }
    }
  }
  for (BasicBlock *block : blocks_) {
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      if (std::find(headers_.begin(), headers_.end(), block->successor(i)) != headers_.end())
        latches_.push_back(block);
    }
  }
}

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

int32_t Loop::tripCount(int32_t limit) const {
  if (exiting_.size() != 1 || headers_.empty() || entering_.empty() || latches_.empty())
    return -1;
  BasicBlock *exiting = exiting_[0];
  BasicBlock *header = headers_[0];
  BasicBlock *entering = entering_[0];
  BasicBlock *latch = latches_[0];
  Instruction *test = exiting->lastInstruction();
  if (!test || !test->isCondBranch() || !test->operand(0) || !test->operand(0)->isCompare())
    return -1;
  Value *compare = test->operand(0);
  // The loop goes on while the test gives the value that stays inside it;
  // a successor in a nested loop is still inside.
  const bool exitValue = !contains(exiting->successor(0));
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
  folder.clear();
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
    if (!incoming(latch))
      return -1;
    folder.clear();
  }
  return limit;
}

} // namespace shadelint

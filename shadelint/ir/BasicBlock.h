#pragma once

#include "ir/Instruction.h"
#include "ir/Value.h"
#include "support/InlineVector.h"

#include <cstdint>
#include <memory>

namespace shadelint {

class Function;

// An ordered list of instructions with up to two successors and a list of
// predecessors whose order is the operand order of the block's PHIs. Edges
// change only through the edge functions below, which keep both ends and
// the PHIs in step.
class BasicBlock final : public Value {
public:
  static bool classof(const Value *value) { return value->isBasicBlock(); }

  // Inserted before the function's last block (appended when it has none).
  static BasicBlock *create(Function *function, const char *name, SourceLocation position);
  ~BasicBlock() override;
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

  Function *parent() const { return parent_; }
  // Moves the block, instructions and edges unchanged, out of its function
  // and before `function`'s last block, where `create` would place it.
  void moveToFunction(Function *function);
  BasicBlock *next() const { return static_cast<BasicBlock *>(nextInList()); }
  BasicBlock *previous() const { return static_cast<BasicBlock *>(previousInList()); }
  const ValueList<Instruction> &instructions() const { return home_->instructions; }
  Instruction *firstInstruction() const { return home_->instructions.first(); }
  Instruction *lastInstruction() const { return home_->instructions.last(); }
  uint32_t instructionCount() const { return home_->instructions.count(); }
  // The last instruction when it is a terminator, else null.
  Instruction *terminator() const;
  // The first instruction that is not a PHI, or null.
  Instruction *firstNonPhi() const;
  // Links `instruction` before `position` (append for null) and makes this
  // block its parent.
  void insertInstruction(Instruction *position, Instruction *instruction);
  // Unlinks the instruction and clears its parent; it is not deleted.
  Instruction *removeInstruction(Instruction *instruction);
  // Unlinks and deletes the instruction, which nothing else may still read.
  void eraseInstruction(Instruction *instruction);
  // Erases every instruction that `select` picks. The picked ones may read
  // each other; one that an instruction left in place reads is internal
  // error 1. Returns how many went.
  template <typename Select> uint32_t eraseIf(Select select);
  // Unlinks an instruction destroyed while still in the block: one whose
  // constructor ran out of memory after linking it.
  void forgetInstruction(Instruction *instruction);
  // Whether `a` comes before `b`, both of this block (internal error 1
  // otherwise). The block numbers its instructions at the first question
  // after an insertion other than at its end, so a run of questions costs
  // one walk.
  bool comesBefore(const Instruction *a, const Instruction *b) const;

  uint32_t successorCount() const { return successorCount_; }
  BasicBlock *successor(uint32_t i) const { return successors_[i]; }
  uint32_t predecessorCount() const { return uint32_t(predecessors_.size()); }
  BasicBlock *predecessor(uint32_t i) const;
  // The position of the first occurrence: the PHI operand index of that edge.
  uint32_t predecessorIndex(const BasicBlock *block) const;

  // Moves the instructions after `instruction` (not the last one) and the
  // successors into a new block, and ends this block with a BR to it. Costs
  // the shorter of the two parts.
  BasicBlock *splitAfter(Instruction *instruction);
  // Absorbs the only successor, whose only predecessor is this block; this
  // block must end in a BR. The emptied successor stays in the function.
  // Costs the shorter of the two blocks.
  void mergeSuccessor(BasicBlock *successor);
  // Drops input `index` from every PHI at the block's start, for an edge
  // that is gone or was never made (a copy's PHIs hold one for every edge of
  // the original): with one predecessor left, a PHI whose other input is set
  // is replaced by it; the others are rebuilt without the input.
  void removePhiInput(uint32_t index);

  bool isMergeable() const { return mergeable_; }
  void setMergeable(bool mergeable) { mergeable_ = mergeable; }

private:
  friend class Instruction;
  // The only way to one end of an edge alone, for the IR's own code.
  friend class BlockEdgeEnds;
  friend class BlockRuns;

  // One end of an edge at a time; everything outside the IR goes through the
  // edge functions below, which keep both ends and the PHIs in step.
  // Returns the new index; null or a third successor is internal error 1.
  uint32_t addSuccessor(BasicBlock *block);
  void removeSuccessor(BasicBlock *block);
  void clearSuccessors();
  void replaceSuccessor(BasicBlock *oldBlock, BasicBlock *newBlock);
  void addPredecessor(BasicBlock *block);
  // Erases the first occurrence; absent is internal error 1.
  void removePredecessor(BasicBlock *block);
  void replacePredecessor(BasicBlock *oldBlock, BasicBlock *newBlock);
  void clearPredecessors() { predecessors_.clear(); }
  // This block takes `other`'s successors, whose predecessor entries move
  // to this block; `other` is left without successors.
  void takeSuccessors(BasicBlock *other);
  // Drops one incoming edge and the PHI inputs that belong to it.
  void removePredecessorAndPhiOperands(BasicBlock *predecessor);
  // Drops this edge's operand from every PHI at the block's start.
  void removePhiOperands(uint32_t predecessorIndex);
  // Gives every PHI at the block's start an empty slot at the end.
  void appendPhiSlots();

  BasicBlock(Function *function, const char *name, SourceLocation position);
  // Moves the blocks from `first` to `last` of `from`, `count` of them, before
  // `to`'s last block in constant time; they keep `from` as their parent.
  static void spliceRun(Function *from, BasicBlock *first, BasicBlock *last, uint32_t count,
                        Function *to);
  // Exchanges the two blocks' instruction lists.
  void swapInstructions(BasicBlock *other);
  void appendMoved(Instruction *instruction);
  // Inserts into `home`'s list, keeping its order numbers valid where the
  // instruction goes at the end.
  static void insertNumbered(InstructionHome &home, Instruction *position,
                             Instruction *instruction);

  InlineVector<BasicBlock *, 4> predecessors_;
  uint32_t successorCount_ = 0;
  BasicBlock *successors_[2] = {nullptr, nullptr};
  std::unique_ptr<InstructionHome> home_;
  Function *parent_;
  bool mergeable_ = true;
};

template <typename Select> uint32_t BasicBlock::eraseIf(Select select) {
  InlineVector<Instruction *, 16> picked;
  for (Instruction *instruction : home_->instructions)
    if (select(instruction))
      picked.pushBack(instruction);
  // Emptied first, so that the picked ones no longer read each other.
  for (Instruction *instruction : picked)
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      instruction->operandUse(i).clear();
  for (Instruction *instruction : picked)
    eraseInstruction(instruction);
  return uint32_t(picked.size());
}

// Edges between blocks, kept on both ends and in the PHIs of the target,
// whose operand i belongs to the target's predecessor i.

// Adds the edge `from` -> `to`; every PHI of `to` gets an empty slot for it.
// Returns that slot: the new predecessor index.
uint32_t addEdge(BasicBlock *from, BasicBlock *to);
// Removes the edge (the first occurrence on both ends); every PHI of `to`
// drops that edge's operand and keeps the others in order.
void removeEdge(BasicBlock *from, BasicBlock *to);
// Makes `from`'s edge to `oldTo` lead to `newTo`, in the same successor
// slot: `oldTo`'s PHIs drop its operand, `newTo`'s PHIs get an empty slot.
void redirectEdge(BasicBlock *from, BasicBlock *oldTo, BasicBlock *newTo);
// Makes the edge `oldFrom` -> `to` leave from `newFrom` instead: it keeps its
// predecessor index in `to`, so the PHIs of `to` are unchanged.
void moveEdgeSource(BasicBlock *oldFrom, BasicBlock *newFrom, BasicBlock *to);
// Removes the edge as `removeEdge` does, but a PHI of `to` that is left with
// one input when `to` keeps one predecessor is replaced by that input, and
// the other PHIs are rebuilt rather than edited in place.
void removeEdgeSimplifyingPhis(BasicBlock *from, BasicBlock *to);
// Makes `from`'s edge to `oldTo` lead to `to` in the same successor slot, in
// place of the edge `oldFrom` -> `to`, whose predecessor index it takes: the
// PHIs of `to` keep their inputs. Both old edges go; `oldTo`'s PHIs drop
// `from`'s input.
void rerouteEdge(BasicBlock *from, BasicBlock *oldTo, BasicBlock *oldFrom, BasicBlock *to);
// Routes the edge `from` -> `to` through `middle`, a block without edges:
// `from` keeps its successor slot and `to` its predecessor index, so the
// PHIs of `to` are unchanged.
void splitEdge(BasicBlock *from, BasicBlock *to, BasicBlock *middle);
// As `redirectEdge` and `removeEdge`, but the PHIs of both blocks are left
// alone: for copied blocks whose PHIs hold an input for every edge of their
// originals (dropped with `BasicBlock::removePhiInput`), and blocks about to
// go.
void redirectEdgeKeepingPhis(BasicBlock *from, BasicBlock *oldTo, BasicBlock *newTo);
void removeEdgeKeepingPhis(BasicBlock *from, BasicBlock *to);
// Removes every edge into and out of a block that is about to go: its
// successors drop its PHI inputs as `removeEdgeSimplifyingPhis` does; its
// own PHIs are left as they are.
void isolateBlock(BasicBlock *block);

} // namespace shadelint

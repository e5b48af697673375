#pragma once

#include "ir/Instruction.h"
#include "ir/Value.h"
#include "support/InlineVector.h"

#include <cstdint>

namespace shadelint {

class Function;

// An ordered list of instructions with up to two successors and a list of
// predecessors whose order is the operand order of the block's PHIs. The
// edge operations change one side of an edge; callers pair them.
class BasicBlock final : public Value {
public:
  static bool classof(const Value *value) { return value->isBasicBlock(); }

  // Inserted before the function's last block (appended when it has none).
  static BasicBlock *create(Function *function, const char *name, SourceLocation position);
  ~BasicBlock() override;
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

  Function *parent() const { return parent_; }
  BasicBlock *next() const { return static_cast<BasicBlock *>(nextInList()); }
  BasicBlock *previous() const { return static_cast<BasicBlock *>(previousInList()); }
  const ValueList<Instruction> &instructions() const { return instructions_; }
  Instruction *firstInstruction() const { return instructions_.first(); }
  Instruction *lastInstruction() const { return instructions_.last(); }
  uint32_t instructionCount() const { return instructions_.count(); }
  // The last instruction when it is a terminator, else null.
  Instruction *terminator() const;
  // The first instruction that is not a PHI, or null.
  Instruction *firstNonPhi() const;
  // Links `instruction` before `position` (append for null) and makes this
  // block its parent.
  void insertInstruction(Instruction *position, Instruction *instruction);
  // Unlinks the instruction and clears its parent; it is not deleted.
  Instruction *removeInstruction(Instruction *instruction);
  // Unlinks and deletes the instruction.
  void eraseInstruction(Instruction *instruction);
  // Unlinks an instruction destroyed while still in the block: one whose
  // constructor ran out of memory after linking it.
  void forgetInstruction(Instruction *instruction);

  uint32_t successorCount() const { return successorCount_; }
  BasicBlock *successor(uint32_t i) const { return successors_[i]; }
  // Returns the new index; null or a third successor is internal error 1.
  uint32_t addSuccessor(BasicBlock *block);
  void removeSuccessor(BasicBlock *block);
  void clearSuccessors();
  void replaceSuccessor(BasicBlock *oldBlock, BasicBlock *newBlock);

  uint32_t predecessorCount() const { return uint32_t(predecessors_.size()); }
  BasicBlock *predecessor(uint32_t i) const;
  void addPredecessor(BasicBlock *block);
  // Erases the first occurrence; absent is internal error 1.
  void removePredecessor(BasicBlock *block);
  void replacePredecessor(BasicBlock *oldBlock, BasicBlock *newBlock);
  void clearPredecessors() { predecessors_.clear(); }
  // The position of the first occurrence: the PHI operand index of that edge.
  uint32_t predecessorIndex(const BasicBlock *block) const;

  // This block takes `other`'s successors, whose predecessor entries move
  // to this block; `other` is left without successors.
  void takeSuccessors(BasicBlock *other);
  // Moves the instructions after `instruction` (not the last one) and the
  // successors into a new block, and ends this block with a BR to it.
  BasicBlock *splitAfter(Instruction *instruction);
  // Absorbs the only successor, whose only predecessor is this block; this
  // block must end in a BR. The emptied successor stays in the function.
  void mergeSuccessor(BasicBlock *successor);
  // Drops one incoming edge and the PHI inputs that belong to it.
  void removePredecessorAndPhiOperands(BasicBlock *predecessor);

  bool isMergeable() const { return mergeable_; }
  void setMergeable(bool mergeable) { mergeable_ = mergeable; }

private:
  friend class Instruction;
  BasicBlock(Function *function, const char *name, SourceLocation position);

  InlineVector<BasicBlock *, 4> predecessors_;
  uint32_t successorCount_ = 0;
  BasicBlock *successors_[2] = {nullptr, nullptr};
  ValueList<Instruction> instructions_;
  Function *parent_;
  bool mergeable_ = true;
};

} // namespace shadelint

/*
 * Keeps a function's basic blocks consistent: the instructions in each, the edges between them and
 * the PHI inputs that depend on those edges. An edge is stored twice, as a successor in one block
 * and a predecessor in the other, and PHI operand i belongs to predecessor i, so both ends and the
 * operands must change in step. The free edge functions do this through BlockEdgeEnds, looking up
 * indices before they alter anything; the "KeepingPhis" ones leave the operands to the caller.
 * Instructions point to a shared home rather than to the block, so whole lists change blocks by
 * swapping homes, and their order numbers are computed only when needed.
 */
#include "ir/BasicBlock.h"

#include "ir/Annotation.h"
#include "ir/BlockEdgeEnds.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

#include <utility>

namespace shadelint {

BasicBlock::BasicBlock(Function *function, const char *name, SourceLocation position)
    : Value(ValueBasicBlock, getVoidType(), position), home_(new InstructionHome),
      parent_(function) {
  // The home's back link leads from an instruction to its block; swapInstructions() has to reset
  // it.
  home_->block = this;
  setName(name);
}

BasicBlock *BasicBlock::create(Function *function, const char *name, SourceLocation position) {
  if (!function)
    brokenInvariant("a block is created outside a function");
  auto *block = new BasicBlock(function, name, position);
  // Goes in front of the function's last block, so that block stays last; in an empty function the
  // new one is simply appended.
  function->blocks_.insertBefore(function->blocks_.last(), block);
  return block;
}

// Changes only list membership and parent; the block's edges are left alone.
void BasicBlock::moveToFunction(Function *function) {
  if (!function || function == parent_)
    brokenInvariant("a block is moved into no function or its own", this);
  parent_->blocks_.unlink(this);
  function->blocks_.insertBefore(function->blocks_.last(), this);
  parent_ = function;
}

// Moves a whole run in one splice, with `count` supplied by the caller. Unlike moveToFunction(),
// it does not write parent_ itself.
void BasicBlock::spliceRun(Function *from, BasicBlock *first, BasicBlock *last, uint32_t count,
                           Function *to) {
  if (!from || !to || from == to)
    brokenInvariant("a run of blocks is moved into no function or its own", first);
  to->blocks_.spliceBefore(to->blocks_.last(), from->blocks_, first, last, count);
}

// Deletes what the current home holds, which after a swap may be instructions that began in
// another block.
BasicBlock::~BasicBlock() { home_->instructions.deleteAll(); }

// Null for an empty block and for one whose last instruction doesn't end it.
Instruction *BasicBlock::terminator() const {
  Instruction *last = home_->instructions.last();
  return last && last->isTerminator() ? last : nullptr;
}

// Relies on PHIs standing at the front. Null when the block is empty or holds nothing else.
Instruction *BasicBlock::firstNonPhi() const {
  for (Instruction *instruction : home_->instructions)
    if (!instruction->isPhi())
      return instruction;
  return nullptr;
}

// A null position appends. The position is checked by its home, which avoids a search through the
// list.
void BasicBlock::insertInstruction(Instruction *position, Instruction *instruction) {
  if (!instruction || (position && position->home_ != home_.get()))
    brokenInvariant("an instruction is inserted before one of another block", position);
  insertNumbered(*home_, position, instruction);
  instruction->home_ = home_.get();
}

// For an instruction that is still in some block, unlike insertInstruction(). The unlink must come
// first, while parent() still names the old block.
void BasicBlock::appendMoved(Instruction *instruction) {
  instruction->parent()->home_->instructions.unlink(instruction);
  insertNumbered(*home_, nullptr, instruction);
  instruction->home_ = home_.get();
}

// Exchanges the contents of two blocks in constant time: the instructions keep their home pointers
// and only the two homes change owner. Edges are not swapped.
void BasicBlock::swapInstructions(BasicBlock *other) {
  std::swap(home_, other->home_);
  home_->block = this;
  other->home_->block = other;
}

// Keeps valid numbering alive for plain appends: after a last order of 4 the new instruction gets
// 5, and in an empty list 0. An insertion before another instruction has no free number, and an
// append after UINT32_MAX would wrap to 0, so both drop the numbering until comesBefore() rebuilds
// it. Removals need no such step, since a gap leaves the order intact.
void BasicBlock::insertNumbered(InstructionHome &home, Instruction *position,
                                Instruction *instruction) {
  if (home.numbered) {
    Instruction *last = home.instructions.last();
    if (position || (last && last->order_ == UINT32_MAX))
      home.numbered = false;
    else
      instruction->order_ = last ? last->order_ + 1 : 0;
  }
  home.instructions.insertBefore(position, instruction);
}

// The first question after the numbering was dropped walks the block once; later ones are a single
// comparison. An instruction does not come before itself.
bool BasicBlock::comesBefore(const Instruction *a, const Instruction *b) const {
  if (!a || !b || a->home_ != home_.get() || b->home_ != home_.get())
    brokenInvariant("instructions of another block are ordered", this);
  if (!home_->numbered) {
    uint32_t order = 0;
    for (Instruction *instruction : home_->instructions)
      instruction->order_ = order++;
    home_->numbered = true;
  }
  return a->order_ < b->order_;
}

// Accepts an instruction that is no longer linked and then does nothing.
void BasicBlock::forgetInstruction(Instruction *instruction) {
  if (home_->instructions.isLinked(instruction))
    home_->instructions.unlink(instruction);
}

// The caller owns the instruction afterwards; its null home marks it as being in no block.
Instruction *BasicBlock::removeInstruction(Instruction *instruction) {
  if (!instruction || instruction->home_ != home_.get())
    brokenInvariant("an instruction is removed from a block that does not hold it", instruction);
  home_->instructions.unlink(instruction);
  instruction->home_ = nullptr;
  return instruction;
}

// The erasability check runs while the instruction is still in place. A null skips it and is
// reported by removeInstruction().
void BasicBlock::eraseInstruction(Instruction *instruction) {
  if (instruction)
    instruction->requireErasable();
  removeInstruction(instruction);
  delete instruction;
}

// Returns the slot taken, 0 or 1.
uint32_t BasicBlock::addSuccessor(BasicBlock *block) {
  if (!block || successorCount_ >= 2)
    brokenInvariant("a block gets a null or third successor", this);
  successors_[successorCount_] = block;
  return successorCount_++;
}

// Removing slot 0 moves the other successor down into it. When both slots name the same block only
// one goes, leaving the other edge.
void BasicBlock::removeSuccessor(BasicBlock *block) {
  if (successorCount_ > 0 && successors_[0] == block) {
    successors_[0] = successors_[1];
  } else if (successorCount_ < 2 || successors_[1] != block) {
    brokenInvariant("a removed successor is not a successor", this);
  }
  successors_[1] = nullptr;
  --successorCount_;
}

void BasicBlock::clearSuccessors() {
  successorCount_ = 0;
  successors_[0] = successors_[1] = nullptr;
}

// Keeps the slot, so the other successor's position doesn't change. Of two equal successors, the
// first is replaced.
void BasicBlock::replaceSuccessor(BasicBlock *oldBlock, BasicBlock *newBlock) {
  if (!oldBlock || !newBlock)
    brokenInvariant();
  for (uint32_t i = 0; i < successorCount_; ++i) {
    if (successors_[i] == oldBlock) {
      successors_[i] = newBlock;
      return;
    }
  }
  brokenInvariant("a replaced successor is not a successor", this);
}

BasicBlock *BasicBlock::predecessor(uint32_t i) const {
  if (i >= predecessors_.size())
    brokenInvariant("a predecessor index is out of range", this);
  return predecessors_[i];
}

void BasicBlock::addPredecessor(BasicBlock *block) {
  if (!block)
    brokenInvariant("a block gets a null predecessor", this);
  predecessors_.pushBack(block);
}

// Later predecessors move down one index, so PHI operands have to be shifted alike by the caller.
void BasicBlock::removePredecessor(BasicBlock *block) {
  predecessors_.erase(predecessors_.begin() + predecessorIndex(block));
}

void BasicBlock::replacePredecessor(BasicBlock *oldBlock, BasicBlock *newBlock) {
  if (!oldBlock || !newBlock)
    brokenInvariant();
  // Replacing in place keeps the index, and with it the matching PHI operands.
  predecessors_[predecessorIndex(oldBlock)] = newBlock;
}

// Gives the first match when a block is a predecessor twice. The edge functions also call it just
// to check that an edge exists before they change anything.
uint32_t BasicBlock::predecessorIndex(const BasicBlock *block) const {
  for (uint32_t i = 0; i < predecessors_.size(); ++i)
    if (predecessors_[i] == block)
      return i;
  brokenInvariant("a block is not a predecessor", this);
}

// Drops this block's own successors without telling them, so the caller must deal with those
// edges. Each successor keeps its predecessor order and PHI inputs. If both slots of `other` name
// the same block, the two rounds replace its two predecessor entries one after the other.
void BasicBlock::takeSuccessors(BasicBlock *other) {
  clearSuccessors();
  for (uint32_t i = 0; i < other->successorCount_; ++i) {
    BasicBlock *successor = other->successors_[i];
    successor->replacePredecessor(other, this);
    addSuccessor(successor);
  }
  other->clearSuccessors();
}

BasicBlock *BasicBlock::splitAfter(Instruction *instruction) {
  if (!instruction || instruction->home_ != home_.get() ||
      instruction == home_->instructions.last())
    brokenInvariant("a block is split after its last instruction or one it does not hold", this);
  BasicBlock *tail = create(parent_, nullptr, SourceLocation{});
  // Walks in from both ends at once to learn which part is shorter, in
  // the time of the shorter one.
  bool headShorter = false;
  // With five instructions, a split after the first finds it at once from the front, so only one
  // instruction is moved. A split after the fourth stops at once from the back, and only the fifth
  // is moved. A tie moves the rear part.
  for (Instruction *front = firstInstruction(), *back = lastInstruction();
       back != instruction->next(); front = front->next(), back = back->previous()) {
    if (front == instruction) {
      headShorter = true;
      break;
    }
  }
  if (headShorter) {
    // The tail takes the full list in one step, and the short head is then moved back in order, up
    // to and including the split point.
    swapInstructions(tail);
    while (Instruction *moved = tail->firstInstruction()) {
      appendMoved(moved);
      if (moved == instruction)
        break;
    }
  } else {
    while (Instruction *moved = instruction->next())
      tail->appendMoved(moved);
  }
  // Must come before the new edge is added, or the tail would take over the edge to itself as
  // well.
  tail->takeSuccessors(this);
  IRBuilder::atEnd(this).branch(instruction->position());
  addSuccessor(tail);
  tail->addPredecessor(this);
  return tail;
}

// The successor's code and outgoing edges end up in this block. The successor itself is left
// without instructions and edges but is not deleted here.
void BasicBlock::mergeSuccessor(BasicBlock *successor) {
  if (successor == this || successorCount_ != 1 || successors_[0] != successor ||
      successor->predecessorCount() != 1 || successor->predecessor(0) != this ||
      !lastInstruction() || !lastInstruction()->isBranch())
    brokenInvariant("a merged successor is not the only one, reached only from a BR", this);
  // The BR has to go first, or it would end up in the middle of the merged code.
  eraseInstruction(lastInstruction());
  // Each round erases the PHI it handled, so the first instruction is read anew until it is no
  // PHI.
  while (PhiInstruction *phi = dynCast<PhiInstruction>(successor->firstInstruction())) {
    if (phi->operandCount() != 1)
      brokenInvariant("a merged successor's PHI has more than one input", phi);
    Value *incoming = phi->operand(0);
    auto *local = dynCast<Instruction>(incoming);
    if (local && local->parent() == this) {
      // A PHI here could not read it: the value is made after this block's
      // PHIs, and on no edge into this block. The merged code follows it.
      phi->replaceAllUsesWith(incoming);
      successor->eraseInstruction(phi);
      continue;
    }
    // A value from outside this block stays behind a PHI, now one of this block's own, with the
    // same value in each input.
    PhiInstruction *replacement = IRBuilder::atEnd(this).phi(phi->type(), {}, phi->position());
    for (uint32_t i = 0; i < replacement->operandCount(); ++i)
      replacement->setOperandValue(i, incoming);
    phi->replaceAllUsesWith(replacement);
    successor->eraseInstruction(phi);
  }
  // Moves the shorter list. With 2 instructions here and 10 in the successor, the 2 are put in
  // front of the 10 and the homes swapped.
  if (instructionCount() < successor->instructionCount()) {
    // This block's instructions go in front of the successor's, whose list
    // then becomes this block's.
    successor->home_->numbered = false;
    // Taking from the back and inserting at the front keeps the order: a, b before x gives b, x
    // and then a, b, x.
    while (Instruction *moved = lastInstruction()) {
      home_->instructions.unlink(moved);
      successor->home_->instructions.insertBefore(successor->firstInstruction(), moved);
      moved->home_ = successor->home_.get();
    }
    swapInstructions(successor);
  } else {
    while (Instruction *moved = successor->firstInstruction())
      appendMoved(moved);
  }
  // This also drops the old edge to the successor. A successor that looped to itself or to this
  // block now leaves this block looping to itself.
  takeSuccessors(successor);
  // The edge into it is gone with its BR.
  successor->clearPredecessors();
}

void BasicBlock::removePredecessorAndPhiOperands(BasicBlock *predecessor) {
  // Read before the removal, after which the index can't be found.
  uint32_t removed = predecessorIndex(predecessor);
  removePredecessor(predecessor);
  removePhiInput(removed);
}

// Expects the predecessor to be gone already, because the predecessor count is taken as the number
// of inputs that remain.
void BasicBlock::removePhiInput(uint32_t removed) {
  uint32_t remaining = predecessorCount();
  // The PHIs standing at the start when the call began, each treated once.
  InlineVector<PhiInstruction *, 8> phis;
  // Gathered first because the loop below erases and creates PHIs in this same list.
  for (Instruction *instruction : home_->instructions) {
    PhiInstruction *phi = dynCast<PhiInstruction>(instruction);
    if (!phi)
      break;
    phis.pushBack(phi);
  }
  for (PhiInstruction *phi : phis) {
    if (phi->operandCount() == 1)
      continue;
    if (remaining == 1) {
      // One of two inputs is left, the one that wasn't removed: 1 if 0 went, otherwise 0. The PHI
      // is then no choice at all, and its users can read that value directly.
      Value *input = phi->operand(removed == 0 ? 1 : 0);
      if (input == phi) {
        // Replacing a PHI by itself is impossible; it stays for dead-code
        // removal, with its one input.
        phi->setOperandValue(0, phi);
        phi->setOperandCount(1);
        continue;
      }
      if (input) {
        phi->replaceAllUsesWith(input);
        eraseInstruction(phi);
        continue;
      }
    }
    // Reached with several inputs left, or with a lone input that is null. Removing index 1 from
    // a, b, c gives a new PHI with a, c.
    PhiInstruction *rebuilt = IRBuilder::atEnd(this).phi(phi->type(), {}, phi->position());
    uint32_t slot = 0;
    for (uint32_t i = 0; i < phi->operandCount() && slot < rebuilt->operandCount(); ++i)
      if (i != removed)
        rebuilt->setOperandValue(slot++, phi->operand(i));
    phi->replaceAllUsesWith(rebuilt);
    eraseInstruction(phi);
  }
}

// Closes the gap in place: removing index 0 from a, b, c shifts to b, c, c and cuts the count to
// 2. Unlike removePhiInput(), it keeps the PHI objects, even with a single input left.
void BasicBlock::removePhiOperands(uint32_t predecessorIndex) {
  for (Instruction *instruction : home_->instructions) {
    if (!instruction->isPhi())
      break;
    uint32_t count = instruction->operandCount();
    if (predecessorIndex >= count)
      brokenInvariant("a PHI has fewer inputs than its block has predecessors", instruction);
    for (uint32_t i = predecessorIndex; i + 1 < count; ++i)
      instruction->setOperandValue(i, instruction->operand(i + 1));
    instruction->setOperandCount(count - 1);
  }
}

// Adds room for a predecessor just appended; no value is stored here.
void BasicBlock::appendPhiSlots() {
  for (Instruction *instruction : home_->instructions) {
    if (!instruction->isPhi())
      break;
    instruction->setOperandCount(instruction->operandCount() + 1);
  }
}

// The returned index is that of the new predecessor and also of the new operand in each PHI of
// `to`, which the caller has to fill in.
uint32_t addEdge(BasicBlock *from, BasicBlock *to) {
  if (!from)
    brokenInvariant("an edge leaves a null block");
  BlockEdgeEnds::addSuccessor(from, to);
  BlockEdgeEnds::addPredecessor(to, from);
  BlockEdgeEnds::appendPhiSlots(to);
  return to->predecessorCount() - 1;
}

void removeEdge(BasicBlock *from, BasicBlock *to) {
  if (!from || !to)
    brokenInvariant("a removed edge has a null end");
  // The index is needed after the predecessor is gone, and looking it up first rejects a missing
  // edge before either end changes.
  uint32_t index = to->predecessorIndex(from);
  BlockEdgeEnds::removeSuccessor(from, to);
  BlockEdgeEnds::removePredecessor(to, from);
  BlockEdgeEnds::removePhiOperands(to, index);
}

// The edge keeps its successor slot in `from`, but arrives as the last predecessor of `newTo`,
// whose PHIs gain an operand for the caller to fill.
void redirectEdge(BasicBlock *from, BasicBlock *oldTo, BasicBlock *newTo) {
  if (!from || !oldTo || !newTo)
    brokenInvariant("a redirected edge has a null end");
  uint32_t index = oldTo->predecessorIndex(from);
  BlockEdgeEnds::replaceSuccessor(from, oldTo, newTo);
  BlockEdgeEnds::removePredecessor(oldTo, from);
  BlockEdgeEnds::removePhiOperands(oldTo, index);
  BlockEdgeEnds::addPredecessor(newTo, from);
  BlockEdgeEnds::appendPhiSlots(newTo);
}

// The edge keeps its place among the predecessors of `to`, so its PHIs need no change. At the
// source it becomes the last successor of `newFrom`, which must have a slot free.
void moveEdgeSource(BasicBlock *oldFrom, BasicBlock *newFrom, BasicBlock *to) {
  if (!oldFrom || !newFrom || !to)
    brokenInvariant("a moved edge has a null end");
  BlockEdgeEnds::replacePredecessor(to, oldFrom, newFrom);
  BlockEdgeEnds::removeSuccessor(oldFrom, to);
  BlockEdgeEnds::addSuccessor(newFrom, to);
}

// Unlike removeEdge(), this may replace or erase PHIs of `to`, so pointers to them must not be
// kept across the call.
void removeEdgeSimplifyingPhis(BasicBlock *from, BasicBlock *to) {
  if (!from || !to)
    brokenInvariant("a removed edge has a null end");
  to->predecessorIndex(from);
  BlockEdgeEnds::removeSuccessor(from, to);
  BlockEdgeEnds::removePredecessorAndPhiOperands(to, from);
}

// Sends `from` to `to` in the place `oldFrom` had there, so the PHIs of `to` read the same
// operands as before. For from -> M -> T, with M as both `oldTo` and `oldFrom`, the result is from
// -> T, and M has lost both edges.
void rerouteEdge(BasicBlock *from, BasicBlock *oldTo, BasicBlock *oldFrom, BasicBlock *to) {
  if (!from || !oldTo || !oldFrom || !to || from == oldFrom)
    brokenInvariant("a rerouted edge has a null end or leaves where it arrives");
  uint32_t index = oldTo->predecessorIndex(from);
  // Both edges are confirmed before the first change.
  to->predecessorIndex(oldFrom);
  BlockEdgeEnds::replaceSuccessor(from, oldTo, to);
  BlockEdgeEnds::removePredecessor(oldTo, from);
  BlockEdgeEnds::removePhiOperands(oldTo, index);
  BlockEdgeEnds::replacePredecessor(to, oldFrom, from);
  BlockEdgeEnds::removeSuccessor(oldFrom, to);
}

// Turns from -> to into from -> middle -> to. The new block takes over the index of `from` among
// the predecessors, so PHI inputs stay matched; its terminator is left to the caller.
void splitEdge(BasicBlock *from, BasicBlock *to, BasicBlock *middle) {
  if (!from || !to || !middle || middle->successorCount() || middle->predecessorCount())
    brokenInvariant("an edge is split by a null block or one with edges", middle);
  to->predecessorIndex(from);
  BlockEdgeEnds::replaceSuccessor(from, to, middle);
  BlockEdgeEnds::addPredecessor(middle, from);
  BlockEdgeEnds::addSuccessor(middle, to);
  BlockEdgeEnds::replacePredecessor(to, from, middle);
}

// The PHIs of both targets are untouched, so the caller must bring their operands back in line
// with the predecessors.
void redirectEdgeKeepingPhis(BasicBlock *from, BasicBlock *oldTo, BasicBlock *newTo) {
  if (!from || !oldTo || !newTo)
    brokenInvariant("a redirected edge has a null end");
  oldTo->predecessorIndex(from);
  BlockEdgeEnds::replaceSuccessor(from, oldTo, newTo);
  BlockEdgeEnds::removePredecessor(oldTo, from);
  BlockEdgeEnds::addPredecessor(newTo, from);
}

// The caller must drop the matching PHI operands itself, and needs the predecessor's index from
// before this call to do so.
void removeEdgeKeepingPhis(BasicBlock *from, BasicBlock *to) {
  if (!from || !to)
    brokenInvariant("a removed edge has a null end");
  to->predecessorIndex(from);
  BlockEdgeEnds::removeSuccessor(from, to);
  BlockEdgeEnds::removePredecessor(to, from);
}

void isolateBlock(BasicBlock *block) {
  if (!block)
    brokenInvariant("a null block is isolated");
  // Slot 0 is taken again each time because the second successor moves down into it. An edge to
  // itself is removed only on this side; its predecessor entry goes with the final clearing.
  while (block->successorCount() > 0) {
    BasicBlock *successor = block->successor(0);
    BlockEdgeEnds::removeSuccessor(block, successor);
    if (successor != block)
      BlockEdgeEnds::removePredecessorAndPhiOperands(successor, block);
  }
  // A predecessor that reaches the block through both slots is listed twice and loses one
  // successor for each entry.
  for (uint32_t i = block->predecessorCount(); i-- > 0;)
    if (BasicBlock *predecessor = block->predecessor(i); predecessor != block)
      BlockEdgeEnds::removeSuccessor(predecessor, block);
  BlockEdgeEnds::clearPredecessors(block);
}

OutputStream &BasicBlock::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream.writeString("block:");
  stream.writeUnsigned(id());
  // Edges are printed in this form, which stops the printing from following a loop in the graph
  // forever.
  if (shortForm)
    return stream;
  if (name()) {
    stream.writeString(" - ");
    stream.writeString(name());
  }
  for (Annotation *a = firstAnnotation(); a; a = a->next()) {
    if (!a->isUnrollHint())
      continue;
    // Indexed by the hint's value, so the order must match the UnrollHint codes; a value outside 0
    // to 2 prints nothing.
    static const char *const kHints[] = {" unroll:always", " unroll:never", " unroll:default"};
    int32_t hint = static_cast<UnrollHintAnnotation *>(a)->hint();
    if (hint >= 0 && hint <= 2)
      stream.writeString(kHints[hint]);
  }
  stream.putChar('\n');
  writeIndent(stream, indent + 1);
  stream.writeString("<-- ");
  for (uint32_t i = 0; i < predecessors_.size(); ++i) {
    if (i)
      stream.writeString(", ");
    predecessors_[i]->print(stream, 0, true);
  }
  stream.putChar('\n');
  for (Instruction *instruction : home_->instructions) {
    instruction->print(stream, indent + 1, false);
    stream.putChar('\n');
  }
  // Gives a line such as --> block:3, block:4, in slot order; a block without successors prints
  // the bare arrow.
  writeIndent(stream, indent + 1);
  stream.writeString("--> ");
  for (uint32_t i = 0; i < successorCount_; ++i) {
    if (i)
      stream.writeString(", ");
    successors_[i]->print(stream, 0, true);
  }
  stream.putChar('\n');
  return stream.putChar('\n');
}

} // namespace shadelint

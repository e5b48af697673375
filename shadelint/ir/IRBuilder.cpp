/*
 * Creates instructions at a stored insert point and fills their operand slots. Each creating
 * method hands the point to the instruction's constructor, then gives the result to withOperands
 * or sets the slots itself. The point is not changed by any of them, so one builder can make a
 * whole run of instructions. PHIs and terminators don't use it as it stands: a PHI takes only its
 * block from it, and a terminator goes through appendPoint.
 */
#include "ir/IRBuilder.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "support/FatalError.h"
#include "target/TargetDescription.h"

namespace shadelint {

namespace {

// Fills the first slots; more values than slots is a broken contract.
template <typename T> T *withOperands(T *instruction, OperandList operands) {
  // Fewer values than slots is allowed: a PHI with three slots and two values gets slots 0 and 1
  // set, and slot 2 is left for the caller to fill.
  if (operands.size() > instruction->operandCount())
    brokenInvariant();
  for (uint32_t i = 0; i < operands.size(); ++i)
    instruction->setOperandValue(i, operands[i]);
  return instruction;
}

// Operand counts that follow from the caller's list are checked against the
// opcode table before anything is linked.
void requireOperandRange(Opcode opcode, uint32_t count) {
  // A SHUF is sized from the list itself, so the check in withOperands could not catch a wrong
  // count there. Both bounds are inclusive.
  const OpcodeInfo &info = opcodeInfo(opcode);
  if (count < info.fewestOperands || count > info.mostOperands)
    brokenInvariant();
}

void requirePointer(const Type *type) {
  if (!type || !type->isPointer())
    brokenInvariant();
}

} // namespace

BasicBlock *IRBuilder::block() const {
  // An instruction in the point takes precedence, and its parent is read anew on each call, so the
  // answer follows the instruction if it moves to another block. An unlinked instruction has no
  // block and is refused.
  BasicBlock *block = where_.before ? where_.before->parent() : where_.block;
  if (!block)
    brokenInvariant();
  return block;
}

InsertPoint IRBuilder::appendPoint() const {
  // A terminator placed before an instruction would leave code behind it in the block, so such a
  // point is refused, not moved to the end.
  if (where_.before)
    brokenInvariant();
  return InsertPoint::atEnd(block());
}

UnaryInstruction *IRBuilder::unary(Opcode opcode, const Type *type, Value *operand,
                                   SourceLocation position) {
  // The braced list is only borrowed; it lives until this statement ends, by which time the slots
  // are set.
  return withOperands(new UnaryInstruction(where_, opcode, type, position), {operand});
}

BinaryInstruction *IRBuilder::binary(Opcode opcode, const Type *type, Value *left, Value *right,
                                     SourceLocation position) {
  return withOperands(new BinaryInstruction(where_, opcode, type, position), {left, right});
}

ShuffleInstruction *IRBuilder::shuffle(const Type *type, OperandList operands,
                                       SourceLocation position) {
  requireOperandRange(OpShuf, operands.size());
  return withOperands(new ShuffleInstruction(where_, type, operands.size(), position), operands);
}

ShuffleInstruction *IRBuilder::splat(const Type *type, ComponentSource pair,
                                     SourceLocation position) {
  // The SHUF starts with every selection {0, 0}. The call below replaces them all: for component 2
  // each becomes {0, 2}, operand 0 and component 2.
  ShuffleInstruction *shuffle = this->shuffle(type, {pair.value}, position);
  shuffle->setAllSelections({0, pair.component});
  return shuffle;
}

InsertCoeffInstruction *IRBuilder::insertCoeff(const Type *type, Value *vector, Value *coefficient,
                                               Value *index, SourceLocation position) {
  // The index is in slot 2 here but in slot 1 of an extract, which has no coefficient.
  return withOperands(new InsertCoeffInstruction(where_, type, position),
                      {vector, coefficient, index});
}

ExtractCoeffInstruction *IRBuilder::extractCoeff(const Type *type, Value *vector, Value *index,
                                                 SourceLocation position) {
  return withOperands(new ExtractCoeffInstruction(where_, type, position), {vector, index});
}

CompareInstruction *IRBuilder::compare(CompareCondition condition, Value *left, Value *right,
                                       SourceLocation position) {
  return withOperands(new CompareInstruction(where_, condition, position), {left, right});
}

ConvertInstruction *IRBuilder::convert(const Type *type, Value *operand, SourceLocation position) {
  return withOperands(new ConvertInstruction(where_, type, position), {operand});
}

ConvertInstruction *IRBuilder::reinterpret(const Type *type, Value *operand,
                                           SourceLocation position) {
  ConvertInstruction *conv = convert(type, operand, position);
  conv->setReinterpret(true);
  return conv;
}

CondMoveInstruction *IRBuilder::condMove(const Type *type, CompareCondition condition, Value *left,
                                         Value *right, Value *ifTrue, Value *ifFalse,
                                         SourceLocation position) {
  // Slots 0 and 1 hold the compared values, 2 and 3 the results to choose from; the condition is a
  // field, not an operand.
  return withOperands(new CondMoveInstruction(where_, type, condition, position),
                      {left, right, ifTrue, ifFalse});
}

PhiInstruction *IRBuilder::phi(const Type *type, OperandList incoming, SourceLocation position) {
  BasicBlock *target = block();
  // Inserting before the first non-PHI puts the new PHI behind those already there, wherever the
  // builder points. Value i belongs to predecessor i, so the list must follow the block's
  // predecessor order.
  return withOperands(new PhiInstruction({target, target->firstNonPhi()}, type, position),
                      incoming);
}

CallInstruction *IRBuilder::call(Function *callee, OperandList arguments, SourceLocation position) {
  // Slots left empty must be set before the call is inlined: binding the arguments refuses a null
  // operand.
  return withOperands(new CallInstruction(where_, callee, position), arguments);
}

InstaInstruction *IRBuilder::insta(const Type *pointerType, SourceLocation position) {
  return new InstaInstruction(where_, pointerType, position);
}

InstrumentInstruction *IRBuilder::instrument(InstrumentKind kind, uint32_t id, Value *operand,
                                             SourceLocation position) {
  auto *probe = new InstrumentInstruction(where_, kind, id, position);
  // The constructor decides from the kind whether there is a slot. An operand given to a kind
  // without one is refused, not dropped.
  if (probe->operandCount())
    probe->setOperandValue(0, operand);
  else if (operand)
    brokenInvariant();
  return probe;
}

IntrinsicInstruction *IRBuilder::intrinsic(uint32_t index, const Type *type, OperandList arguments,
                                           SourceLocation position) {
  BasicBlock *target = block();
  const TargetDescription *description =
      target->parent() ? target->parent()->module()->target() : nullptr;
  // The last valid index is size - 1. A block outside any function has no target to ask, so it is
  // refused as well.
  if (!description || index >= description->intrinsics().size())
    brokenInvariant(); // refused before anything is linked
  return withOperands(new IntrinsicInstruction(where_, index, type, position), arguments);
}

GetElemPtrInstruction *IRBuilder::getElemPtr(const Type *pointerType, Value *base,
                                             OperandList indices, SourceLocation position) {
  GetElemPtrInstruction *address = getElemPtr(pointerType, base, indices.size(), position);
  // Slot 0 is the base, so two indices make three slots and go to slots 1 and 2.
  for (uint32_t i = 0; i < indices.size(); ++i)
    address->setOperandValue(i + 1, indices[i]);
  return address;
}

GetElemPtrInstruction *IRBuilder::getElemPtr(const Type *pointerType, Value *base,
                                             uint32_t indexCount, SourceLocation position) {
  // Checked before the instruction is created, also for the overload above, which comes through
  // here.
  requirePointer(pointerType);
  auto *address = new GetElemPtrInstruction(where_, pointerType, indexCount, position);
  address->setOperandValue(0, base);
  return address;
}

LoadInstruction *IRBuilder::load(const Type *type, Value *pointer, SourceLocation position) {
  // A null type or any type other than a vector or sampler is refused before the LOAD exists.
  if (!type || (!type->isVector() && !type->isSampler()))
    brokenInvariant();
  return withOperands(new LoadInstruction(where_, type, position), {pointer});
}

StoreInstruction *IRBuilder::store(Value *value, Value *pointer, SourceLocation position) {
  // The pointer is in slot 1, unlike a LOAD, which has it in slot 0.
  return withOperands(new StoreInstruction(where_, position), {value, pointer});
}

TextureLoadInstruction *IRBuilder::textureLoad(Opcode opcode, const Type *type, bool pcf,
                                               bool explicitType, OperandList operands,
                                               SourceLocation position) {
  return withOperands(new TextureLoadInstruction(where_, opcode, type, pcf, explicitType, position),
                      operands);
}

ReturnInstruction *IRBuilder::ret(Value *value, SourceLocation position) {
  auto *ret = new ReturnInstruction(appendPoint(), position);
  // A null value where a slot exists leaves it empty; a value where there is none is refused.
  if (ret->operandCount())
    ret->setOperandValue(0, value);
  else if (value)
    brokenInvariant();
  return ret;
}

BranchInstruction *IRBuilder::branch(SourceLocation position) {
  // No target is taken, because edges are kept by the blocks. The inliner relies on this when it
  // swaps a RET for a branch and keeps the block's edge.
  return new BranchInstruction(appendPoint(), position);
}

CondBranchInstruction *IRBuilder::condBranch(Value *condition, SourceLocation position) {
  return withOperands(new CondBranchInstruction(appendPoint(), position), {condition});
}

KillInstruction *IRBuilder::kill(SourceLocation position) {
  return new KillInstruction(appendPoint(), position);
}

CondKillInstruction *IRBuilder::condKill(Value *condition, SourceLocation position) {
  return withOperands(new CondKillInstruction(appendPoint(), position), {condition});
}

} // namespace shadelint

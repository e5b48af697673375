/*
 * Builds, links, copies, checks and prints the instructions of the IR. The base constructor puts a
 * new instruction into its block, and the subclass constructor then sizes its operand array, whose
 * slots start empty. Cloning runs in three steps: the virtual makeCopy rebuilds the subclass with
 * its own fields, then the base copies the operands, then the annotations. The verify methods
 * check operand counts and types against the finished instruction, so they may run only once the
 * operands are set. Broken rules end in brokenInvariant, and the code after such a check relies on
 * it not returning.
 */
#include "ir/Instruction.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

#include <new>

namespace shadelint {

namespace {

// Indexed by component number: 0 prints as x, 3 as w.
const char kComponentLetters[] = "xyzw";

} // namespace

// An instruction that is in no block passes here with a null block; the Instruction constructor is
// what stops on it.
InsertPoint InsertPoint::beforeInstruction(Instruction *instruction) {
  if (!instruction)
    brokenInvariant();
  return {instruction->parent(), instruction};
}

// The block travels along with next(), so that the point still names a place when there is no next
// instruction. Such a point has a null `before`, and the constructor then falls back on the block.
InsertPoint InsertPoint::afterInstruction(Instruction *instruction) {
  if (!instruction || !instruction->parent())
    brokenInvariant();
  return {instruction->parent(), instruction->next()};
}

// Links the instruction into its block while the subclass part is not built yet, so a virtual call
// made on it from insertInstruction would reach Instruction's version, not the subclass's. The
// operand array is still empty at that time too.
Instruction::Instruction(InsertPoint where, ValueKind kind, Opcode opcode, const Type *type,
                         SourceLocation position)
    : Value(kind, type, position), opcode_(Opcode(opcode)) {
  // The validity test must come first, as it keeps the table index in range. The table ties an
  // opcode to one value kind, so a subclass can't be built with an opcode of another kind.
  if (!isValidOpcode(opcode) || kOpcodeTable[opcode].kind != kind)
    brokenInvariant();
  // With `before` given, its current parent decides and `where.block` is ignored.
  BasicBlock *block = where.before ? where.before->parent() : where.block;
  if (!block)
    brokenInvariant();
  block->insertInstruction(where.before, this);
}

// The block forgets the instruction first, while its operands are still in place; the array goes
// afterwards.
Instruction::~Instruction() {
  if (home_)
    home_->block->forgetInstruction(this);
  releaseOperands(operands_, operandCount_);
}

// The pool hands out raw memory tied to this instruction, so the Use objects are constructed in
// place. A count of zero gives null, which releaseOperands accepts.
Use *Instruction::allocateOperands(uint32_t count) {
  if (!count)
    return nullptr;
  Use *operands = static_cast<Use *>(ValuePool::allocateBeside(this, count * sizeof(Use)));
  for (uint32_t i = 0; i < count; ++i)
    new (&operands[i]) Use();
  return operands;
}

// `count` must be the one the array was allocated with: it sets both how many destructors run and
// the size handed back to the pool.
void Instruction::releaseOperands(Use *operands, uint32_t count) {
  if (!operands)
    return;
  for (uint32_t i = 0; i < count; ++i)
    operands[i].~Use();
  ValuePool::releaseBeside(this, operands, count * sizeof(Use));
}

// Empties the slots but keeps the array and its count, so requireOperand fails on them afterwards
// while requireOperandCount still passes. A call holds its callee in a separate use outside the
// array, which has to be cleared as well.
void Instruction::dropOperands() {
  for (uint32_t i = 0; i < operandCount_; ++i)
    operands_[i].clear();
  if (CallInstruction *call = dynCast<CallInstruction>(this))
    call->calleeUse().clear();
}

// Resizes by building a new array, so references to the old Use objects dangle afterwards. Values
// in the slots that remain are carried over: going from 2 to 3 keeps operands 0 and 1 and leaves 2
// empty, and going from 3 to 2 drops operand 2.
void Instruction::setOperandCount(uint32_t count) {
  if (count == operandCount_)
    return;
  Use *fresh = allocateOperands(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Empty slots get their user as well, because a later set() passes only the value.
    fresh[i].setUser(this);
    if (i < operandCount_ && operands_[i].get())
      fresh[i].set(operands_[i].get());
  }
  // Released only now, since the loop above reads the old slots; a value that stays is thus
  // entered in its new slot before its old use goes.
  releaseOperands(operands_, operandCount_);
  operands_ = fresh;
  operandCount_ = count;
}

// Takes over the size too, which matters where makeCopy builds fewer operands than the source has:
// a CMP copy starts with 2 and grows to 3 here if the source has a combined predicate.
void Instruction::copyOperandsFrom(const Instruction *other) {
  setOperandCount(other->operandCount_);
  for (uint32_t i = 0; i < operandCount_; ++i)
    operands_[i].set(other->operand(i));
}

Function *Instruction::function() const {
  BasicBlock *block = parent();
  return block ? block->parent() : nullptr;
}

// Needs an instruction that sits in a function; unlike function(), it does not answer null for a
// detached one.
Module *Instruction::getModule() const {
  Function *owner = function();
  if (!owner)
    brokenInvariant();
  return owner->module();
}

// For operands that must exist: both an index past the count and an empty slot are errors, so
// callers can use the result without a null test.
Value *Instruction::requireOperand(uint32_t i) const {
  if (i >= operandCount_ || !operands_[i].get())
    brokenInvariant("an operand that the instruction needs is missing", this);
  return operands_[i].get();
}

void Instruction::requireOperandCount(uint32_t count) const {
  if (operandCount_ != count)
    brokenInvariant("an instruction has the wrong number of operands", this);
}

void Instruction::brokenContract() { brokenInvariant(); }

// The copy refers to the same operand values as the original; a caller that copies a body
// elsewhere has to replace them itself. Fields of a subclass survive only if its makeCopy copies
// them, since nothing after that step knows of them.
Instruction *Instruction::cloneBefore(Instruction *position) const {
  Instruction *copy = makeCopy(InsertPoint::beforeInstruction(position));
  copy->copyOperandsFrom(this);
  copy->copyAnnotationsFrom(this);
  return copy;
}

Instruction *Instruction::cloneAppend(BasicBlock *block) const {
  Instruction *copy = makeCopy(InsertPoint::atEnd(block));
  copy->copyOperandsFrom(this);
  copy->copyAnnotationsFrom(this);
  return copy;
}

// The short form stops after the id, and operands are printed that way, so printing does not run
// on into the operands' own operands. With id 7, type T, name a and mnemonic M, the long form
// begins %7 T 'a': M.
OutputStream &Instruction::print(OutputStream &stream, uint32_t indent, bool shortForm) const {
  writeIndent(stream, indent);
  stream.putChar('%');
  stream.writeUnsigned(id());
  if (shortForm)
    return stream;
  stream.putChar(' ');
  printType(stream, type());
  if (name()) {
    stream.writeString(" '");
    stream.writeString(name());
    stream.writeString("':");
  }
  stream.putChar(' ');
  printOpcode(stream);
  return printOperands(stream);
}

// Writes no space after the mnemonic, so that printOperands can attach a suffix to it, as CMP and
// CMOV do with their condition; an override has to write its own separator.
OutputStream &Instruction::printOpcode(OutputStream &stream) const {
  return stream.writeString(kOpcodeTable[opcode_].mnemonic);
}

OutputStream &Instruction::printOperands(OutputStream &stream) const {
  stream.putChar(' ');
  for (uint32_t i = 0; i < operandCount_; ++i) {
    if (i)
      stream.writeString(", ");
    printOperand(stream, i);
  }
  return stream;
}

OutputStream &Instruction::printOperand(OutputStream &stream, uint32_t i) const {
  Value *value = i < operandCount_ ? operands_[i].get() : nullptr;
  if (!value)
    return stream.writeString("INVALID");
  return value->print(stream, 0, true);
}

// ---------------------------------------------------------------------------
// Unary and binary arithmetic

UnaryInstruction::UnaryInstruction(InsertPoint where, Opcode opcode, const Type *type,
                                   SourceLocation position)
    : Instruction(where, ValueUnary, opcode, type, position) {
  setOperandCount(1);
}

Instruction *UnaryInstruction::makeCopy(InsertPoint where) const {
  return new UnaryInstruction(where, opcode(), type(), position());
}

// The operand may be wider than the result, not narrower: 4 components in and 2 out passes, 2 in
// and 4 out fails.
void UnaryInstruction::verify() const {
  requireOperandCount(1);
  const VectorType *operandType = requireVector(requireOperand(0)->type());
  const VectorType *result = requireVector(type());
  if (operandType->element() != result->element() || operandType->count() < result->count())
    brokenInvariant("a unary instruction breaks its operand or type rules", this);
  // Relies on the order of the Opcode enum: opcodes up to and including OpSin are held to float
  // elements. A new unary opcode placed before OpSin falls under this rule.
  if (opcode() <= OpSin && !isFloatElement(result->element()))
    brokenInvariant("a unary instruction breaks its operand or type rules", this);
}

BinaryInstruction::BinaryInstruction(InsertPoint where, Opcode opcode, const Type *type,
                                     SourceLocation position)
    : Instruction(where, ValueBinary, opcode, type, position) {
  setOperandCount(2);
}

Instruction *BinaryInstruction::makeCopy(InsertPoint where) const {
  return new BinaryInstruction(where, opcode(), type(), position());
}

// Both operands need the result's element type and at least its width; they may differ from each
// other in width.
void BinaryInstruction::verify() const {
  requireOperandCount(2);
  const VectorType *result = requireVector(type());
  for (uint32_t i = 0; i < 2; ++i) {
    const VectorType *operandType = requireVector(requireOperand(i)->type());
    if (operandType->element() != result->element() || operandType->count() < result->count())
      brokenInvariant("a binary instruction breaks its operand or type rules", this);
  }
}

// ---------------------------------------------------------------------------
// Shuffles

ShuffleInstruction::ShuffleInstruction(InsertPoint where, const Type *type, uint32_t operandCount,
                                       SourceLocation position)
    : Instruction(where, ValueShuffle, OpShuf, type, position) {
  setOperandCount(operandCount);
}

// Gathers the distinct source values as operands, compared by pointer, and points each component
// at its slot. For the pairs (a,1), (b,0), (a,2) the operands are a, b, the slots 0, 1, 0 and the
// selections {0,1}, {1,0}, {0,2}. `pairs` must hold an entry for each result component, up to
// four.
ShuffleInstruction *ShuffleInstruction::createBeforeFromComponents(Instruction *position,
                                                                   const Type *type,
                                                                   const ComponentSource *pairs,
                                                                   SourceLocation location) {
  const VectorType *vector = Type::asVector(type);
  if (!vector)
    brokenInvariant();
  uint32_t n = vector->count();
  Value *distinct[4];
  uint32_t distinctCount = 0;
  uint32_t slot[4] = {0, 0, 0, 0};
  for (uint32_t j = 0; j < n && j < 4; ++j) {
    uint32_t k = 0;
    while (k < distinctCount && distinct[k] != pairs[j].value)
      ++k;
    if (k == distinctCount)
      distinct[distinctCount++] = pairs[j].value;
    slot[j] = k;
  }
  ShuffleInstruction *shuffle =
      IRBuilder::before(position).shuffle(type, {distinct, distinctCount}, location);
  // The builder is given only the operands, so the selections are filled in here. Component
  // numbers are taken as they come; verify checks them against the operand's width.
  for (uint32_t j = 0; j < n && j < 4; ++j)
    shuffle->selections_[j] = {slot[j], pairs[j].component};
  return shuffle;
}

ShuffleInstruction *ShuffleInstruction::createSplat(BasicBlock *block, const Type *type,
                                                    ComponentSource pair, SourceLocation position) {
  return IRBuilder::atEnd(block).splat(type, pair, position);
}

ShuffleInstruction *ShuffleInstruction::createSplatBefore(Instruction *position, const Type *type,
                                                          ComponentSource pair,
                                                          SourceLocation location) {
  return IRBuilder::before(position).splat(type, pair, location);
}

// Copies the four selections whatever the result's width, so the copy matches even in entries that
// are not in use.
Instruction *ShuffleInstruction::makeCopy(InsertPoint where) const {
  auto *copy = new ShuffleInstruction(where, type(), operandCount(), position());
  for (uint32_t j = 0; j < 4; ++j)
    copy->selections_[j] = selections_[j];
  return copy;
}

// Component j of the result then reads component j of the chosen operand. The index is not checked
// here, and the entries past the result's width are set too.
void ShuffleInstruction::setIdentity(uint32_t operandIndex) {
  for (uint32_t j = 0; j < 4; ++j)
    selections_[j] = {operandIndex, j};
}

void ShuffleInstruction::setAllSelections(ShuffleSelection selection) {
  for (ShuffleSelection &s : selections_)
    s = selection;
}

void ShuffleInstruction::verify() const {
  if (operandCount() < 1 || operandCount() > 4)
    brokenInvariant("a SHUF breaks its operand or type rules", this);
  const VectorType *result = requireVector(type());
  for (uint32_t i = 0; i < operandCount(); ++i)
    if (requireVector(requireOperand(i)->type())->element() != result->element())
      brokenInvariant("a SHUF breaks its operand or type rules", this);
  // Selections past the result's width are left unchecked, so they may hold stale values. The
  // operand index is tested before it is used to look up the operand's width.
  for (uint32_t j = 0; j < result->count() && j < 4; ++j) {
    const ShuffleSelection &s = selections_[j];
    if (s.operand >= operandCount() ||
        s.component >= requireVector(operand(s.operand)->type())->count())
      brokenInvariant("a SHUF breaks its operand or type rules", this);
  }
}

// Each operand is followed by a mask with one place per result component: a letter where the
// component comes from this operand, a dash where it comes from another. Selections {0,1}, {1,0},
// {0,2} print as .y-z after operand 0 and .-x- after operand 1.
OutputStream &ShuffleInstruction::printOperands(OutputStream &stream) const {
  const VectorType *result = Type::asVector(type());
  uint32_t count = result ? result->count() : 0;
  for (uint32_t i = 0; i < operandCount(); ++i) {
    if (i)
      stream.writeString(", ");
    stream.putChar(' ');
    printOperand(stream, i);
    stream.putChar('.');
    for (uint32_t j = 0; j < count && j < 4; ++j)
      stream.putChar(selections_[j].operand == i ? kComponentLetters[selections_[j].component & 3]
                                                 : '-');
  }
  return stream;
}

// Walks back through shuffles to where a component comes from. If shuffle S has selection 2 =
// {0,3} and its operand 0 is V, then (S,2) becomes (V,3), and the walk goes on if V is a shuffle
// too. A `depthLimit` of 0 returns the input as it is. The result may still be a shuffle when a
// limit ended the walk.
ComponentSource traceComponentSource(Value *value, uint32_t component, bool stopAtShared,
                                     uint32_t depthLimit) {
  ComponentSource current{value, component};
  for (uint32_t depth = 0;; ++depth) {
    ShuffleInstruction *shuffle = dynCast<ShuffleInstruction>(current.value);
    // The shuffle that the walk starts from is exempt from the sharing test: `stopAtShared` ends
    // the walk only at a shared shuffle reached at depth 1 or later.
    if (depth == depthLimit || !shuffle ||
        (stopAtShared && depth > 0 && shuffle->hasMultipleUsers()))
      return current;
    const ShuffleSelection &s = shuffle->selection(current.component & 3);
    // A selection that names no operand ends the walk at the shuffle itself.
    if (s.operand >= shuffle->operandCount())
      return current;
    current = {shuffle->operand(s.operand), s.component};
  }
}

ComponentSource findComponentSource(Value *value, uint32_t component, bool stopAtShared,
                                    uint32_t depthLimit) {
  return traceComponentSource(value, component, stopAtShared, depthLimit);
}

// ---------------------------------------------------------------------------
// Coefficient insert and extract

InsertCoeffInstruction::InsertCoeffInstruction(InsertPoint where, const Type *type,
                                               SourceLocation position)
    : Instruction(where, ValueInsertCoeff, OpInsCoeff, type, position) {
  setOperandCount(3);
}

Instruction *InsertCoeffInstruction::makeCopy(InsertPoint where) const {
  return new InsertCoeffInstruction(where, type(), position());
}

// The coefficient must share the result's element type, and the vector may be wider than the
// result. Operand 2 only has to have a vector type; its element type is free.
void InsertCoeffInstruction::verify() const {
  requireOperandCount(3);
  const VectorType *result = requireVector(type());
  const VectorType *vector = requireVector(requireOperand(0)->type());
  const VectorType *coefficient = requireVector(requireOperand(1)->type());
  requireVector(requireOperand(2)->type());
  if (vector->element() != result->element() || coefficient->element() != result->element() ||
      vector->count() < result->count())
    brokenInvariant("an INSCOEFF breaks its operand or type rules", this);
}

ExtractCoeffInstruction::ExtractCoeffInstruction(InsertPoint where, const Type *type,
                                                 SourceLocation position)
    : Instruction(where, ValueExtractCoeff, OpExtrCoeff, type, position) {
  setOperandCount(2);
}

Instruction *ExtractCoeffInstruction::makeCopy(InsertPoint where) const {
  return new ExtractCoeffInstruction(where, type(), position());
}

// The result is a single component of the vector's element type. Operand 1 may have another
// element type.
void ExtractCoeffInstruction::verify() const {
  requireOperandCount(2);
  const VectorType *vector = requireVector(requireOperand(0)->type());
  requireVector(requireOperand(1)->type());
  const VectorType *result = requireVector(type());
  if (result->count() != 1 || result->element() != vector->element())
    brokenInvariant("an EXTRCOEFF breaks its operand or type rules", this);
}

// ---------------------------------------------------------------------------
// Compare, convert, conditional move

CompareInstruction::CompareInstruction(InsertPoint where, CompareCondition condition,
                                       SourceLocation position)
    : Instruction(where, ValueCompare, OpCmp, getPredType(), position), condition_(condition) {
  setOperandCount(2);
}

// Only the combine operator is copied here; the third operand itself arrives with
// copyOperandsFrom, which enlarges the array.
Instruction *CompareInstruction::makeCopy(InsertPoint where) const {
  auto *copy = new CompareInstruction(where, condition_, position());
  copy->combine_ = combine_;
  return copy;
}

// The predicate is checked before anything changes. Growing to three keeps the two compared
// operands, and a second call replaces the earlier predicate and operator.
void CompareInstruction::setCombinedPredicate(Value *pred, CombineOperator op) {
  if (!pred || !pred->type() || !pred->type()->isPred())
    brokenInvariant();
  setOperandCount(3);
  setOperandValue(2, pred);
  combine_ = op;
}

// The compared operands must share an element type but may differ in width. Operand 2, if there is
// one, is the predicate to combine with.
void CompareInstruction::verify() const {
  if (operandCount() != 2 && operandCount() != 3)
    brokenInvariant("a CMP breaks its operand or type rules", this);
  const VectorType *a = requireVector(requireOperand(0)->type());
  const VectorType *b = requireVector(requireOperand(1)->type());
  if (a->element() != b->element() || a->count() < 1 || b->count() < 1)
    brokenInvariant("a CMP breaks its operand or type rules", this);
  if (!type()->isPred())
    brokenInvariant("a CMP breaks its operand or type rules", this);
  if (operandCount() == 3 && !requireOperand(2)->type()->isPred())
    brokenInvariant("a CMP breaks its operand or type rules", this);
}

OutputStream &CompareInstruction::printOperands(OutputStream &stream) const {
  stream.putChar('.');
  stream.writeString(conditionName(condition_));
  stream.putChar(' ');
  printOperand(stream, 0);
  stream.writeString(", ");
  printOperand(stream, 1);
  // `combine_` has a meaning only when the third operand is there, so the count decides whether it
  // is printed.
  if (operandCount() == 3) {
    stream.writeString(combine_ == CombineOr ? " OR " : " AND ");
    printOperand(stream, 2);
  }
  return stream;
}

ConvertInstruction::ConvertInstruction(InsertPoint where, const Type *type, SourceLocation position)
    : Instruction(where, ValueConvert, OpConv, type, position) {
  setOperandCount(1);
}

Instruction *ConvertInstruction::makeCopy(InsertPoint where) const {
  auto *copy = new ConvertInstruction(where, type(), position());
  copy->reinterpret_ = reinterpret_;
  return copy;
}

// Accepts the allowed pairs one by one and fails if none fits. Pointers convert to pointers and to
// or from 32- or 64-bit unsigned words.
void ConvertInstruction::verify() const {
  requireOperandCount(1);
  const Type *from = requireOperand(0)->type();
  const Type *to = type();
  auto isAddressWord = [](const Type *t) {
    const VectorType *v = Type::asVector(t);
    return v && (v->element() == ElementUint32 || v->element() == ElementUint64);
  };
  if (from->isPointer() && to->isPointer())
    return;
  if (from->isPointer() && isAddressWord(to))
    return;
  if (isAddressWord(from) && to->isPointer())
    return;
  const VectorType *a = Type::asVector(from);
  const VectorType *r = Type::asVector(to);
  // A plain conversion can't yield more components than it reads; reinterpreting lifts that limit,
  // so one 64-bit component may become two 32-bit ones. A bool result is refused either way.
  if (a && r && r->element() != ElementBool && (reinterpret_ || a->count() >= r->count()))
    return;
  brokenInvariant("a CONV breaks its operand or type rules", this);
}

OutputStream &ConvertInstruction::printOperands(OutputStream &stream) const {
  stream.writeString(reinterpret_ ? "_reinterp " : " ");
  return printOperand(stream, 0);
}

CondMoveInstruction::CondMoveInstruction(InsertPoint where, const Type *type,
                                         CompareCondition condition, SourceLocation position)
    : Instruction(where, ValueCondMove, OpCmov, type, position), condition_(condition) {
  setOperandCount(4);
}

Instruction *CondMoveInstruction::makeCopy(InsertPoint where) const {
  return new CondMoveInstruction(where, type(), condition_, position());
}

// Operands 0 and 1 are compared, 2 and 3 are the values to choose from. Each pair has its own
// element rule, so an integer compare may choose between floats, but the four must be at least as
// wide as the result.
void CondMoveInstruction::verify() const {
  requireOperandCount(4);
  const VectorType *result = requireVector(type());
  const VectorType *operands[4];
  for (uint32_t i = 0; i < 4; ++i) {
    operands[i] = requireVector(requireOperand(i)->type());
    if (operands[i]->count() < result->count())
      brokenInvariant("a CMOV breaks its operand or type rules", this);
  }
  if (operands[0]->element() != operands[1]->element() ||
      operands[2]->element() != result->element() || operands[3]->element() != result->element())
    brokenInvariant("a CMOV breaks its operand or type rules", this);
}

OutputStream &CondMoveInstruction::printOperands(OutputStream &stream) const {
  stream.putChar('.');
  stream.writeString(conditionName(condition_));
  stream.writeString(" (");
  printOperand(stream, 0);
  stream.writeString(", ");
  printOperand(stream, 1);
  stream.writeString(") ");
  printOperand(stream, 2);
  stream.writeString(", ");
  return printOperand(stream, 3);
}

} // namespace shadelint

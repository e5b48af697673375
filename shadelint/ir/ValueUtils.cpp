/*
 * Builds, queries and lowers expressions in the IR. New instructions go before a given instruction
 * and take their source position from it or from an operand, while ExprBuilder carries a value and
 * its insertion point from one step to the next. The lowerings chain such steps and end in
 * replaceAndErase, so the instruction that marks the insertion point is the last to go. The
 * queries walk operands back towards constants or leaves and leave the instructions as they are.
 * Memory conflicts are judged by putting recorded loads, stores and call arguments to the alias
 * query.
 */
#include "ir/ValueUtils.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "support/FatalError.h"

#include <cmath>
#include <unordered_set>

namespace shadelint {

namespace {

ExprBuilder unaryBefore(Opcode opcode, Value *value, Instruction *before) {
  auto *instruction =
      IRBuilder::before(before).unary(opcode, value->type(), value, value->position());
  return ExprBuilder(instruction, before);
}

// The leading components of the value, as many as the type has: "remove
// dead code" leaves the operands of an operation wider than its result.
Value *leadingComponents(Value *value, const Type *type, Instruction *before) {
  // Types are compared by address. A value that already has the type costs no instruction.
  if (value->type() == type)
    return value;
  ShuffleInstruction *shuffle =
      IRBuilder::before(before).shuffle(type, {value}, before->position());
  shuffle->setIdentity(0);
  return shuffle;
}

} // namespace

// The insertion point also supplies the module that the constant is made for, so it must already
// belong to one.
ExprBuilder::ExprBuilder(double x, const Type *vectorType, Instruction *insertionPoint)
    : value_(getSplatConstantFromDouble(insertionPoint->getModule(), vectorType, x)),
      insertionPoint_(insertionPoint) {}

// Takes only the other builder's value and drops its insertion point, so that value must already
// be available at this one's insertion point.
ExprBuilder ExprBuilder::binary(Opcode opcode, const ExprBuilder &other) const {
  return binary(opcode, other.value_);
}

// The result type comes from the left operand alone and the other operand's type is not checked.
// Instructions of one chain all go before the same insertion point, so they end up in the order
// they were built.
ExprBuilder ExprBuilder::binary(Opcode opcode, Value *other) const {
  auto *instruction = IRBuilder::before(insertionPoint_)
                          .binary(opcode, value_->type(), value_, other, value_->position());
  return ExprBuilder(instruction, insertionPoint_);
}

ExprBuilder ExprBuilder::unary(Opcode opcode) const {
  return unaryBefore(opcode, value_, insertionPoint_);
}

ExprBuilder buildAbs(Value *value, Instruction *before) {
  return unaryBefore(OpAbs, value, before);
}
ExprBuilder buildFraction(Value *value, Instruction *before) {
  return unaryBefore(OpFrc, value, before);
}
ExprBuilder buildReciprocal(Value *value, Instruction *before) {
  return unaryBefore(OpRcp, value, before);
}

// The compared pair and the chosen pair may differ in type from each other, so a float comparison
// can choose between integers. Only a mismatch within a pair breaks the invariant.
ExprBuilder buildCondMove(CompareCondition condition, const ExprBuilder &a, const ExprBuilder &b,
                          const ExprBuilder &c, const ExprBuilder &d) {
  if (a.value()->type() != b.value()->type() || c.value()->type() != d.value()->type())
    brokenInvariant();
  auto *cmov = IRBuilder::before(d.insertionPoint())
                   .condMove(c.value()->type(), condition, a.value(), b.value(), c.value(),
                             d.value(), c.value()->position());
  return ExprBuilder(cmov, d.insertionPoint());
}

// Values a, b, c become t = a op b, then t op c, and every step gets `type` as its result type. An
// empty list breaks an invariant, since there would be nothing to return.
Value *buildBinaryChain(Instruction *before, Opcode opcode, const Type *type,
                        const ValueVector &values) {
  if (values.empty())
    brokenInvariant();
  Value *result = values[0];
  for (size_t i = 1; i < values.size(); ++i) {
    // The chain stands for the instruction it is built before; a literal
    // operand has no place in the source to lend it.
    SourceLocation position = before->position();
    // After the first step `result` is the instruction just built, so a position found once
    // carries on down the chain.
    if (!position.isValid())
      position = result->position();
    if (!position.isValid())
      position = values[i]->position();
    result = IRBuilder::before(before).binary(opcode, type, result, values[i], position);
  }
  return result;
}

namespace {

// An inner node of the root's tree: an instruction of its opcode that no
// other value reads, in its block unless others are allowed.
bool isInnerNode(const Instruction *root, Value *value, bool allowOtherBlocks) {
  // The root passes whatever its use count, since it is the node being taken apart. Any other node
  // with two or more uses is a leaf: its value is needed outside the tree as well.
  auto *instruction = dynCast<Instruction>(value);
  return instruction && instruction->opcode() == root->opcode() &&
         instruction->operandCount() >= 2 && (instruction == root || instruction->useCount() < 2) &&
         (allowOtherBlocks || instruction->parent() == root->parent());
}

} // namespace

// Walks the tree with an explicit stack, so a deep tree does not deepen the call stack. Leaves are
// appended to what the caller's list already holds.
void collectOperandTree(Instruction *root, ValueVector &leaves, bool allowOtherBlocks) {
  ValueVector stack;
  stack.pushBack(root);
  while (!stack.empty()) {
    Value *value = stack.back();
    stack.popBack();
    if (isInnerNode(root, value, allowOtherBlocks)) {
      auto *instruction = static_cast<Instruction *>(value);
      // Operand 1 goes on top and is therefore expanded first: (a + b) + c yields c, b, a.
      stack.pushBack(instruction->operand(0));
      stack.pushBack(instruction->operand(1));
    } else {
      leaves.pushBack(value);
    }
  }
}

// Walks down operand 0 and gathers each operand 1 on the way. For ((a + b) + c) + d it gathers d,
// c, b, then a, and appends them backwards as a, b, c, d.
bool collectLeftChain(Instruction *root, ValueVector &leaves, bool allowOtherBlocks) {
  ValueVector reversed;
  Value *node = root;
  while (isInnerNode(root, node, allowOtherBlocks)) {
    auto *instruction = static_cast<Instruction *>(node);
    // An inner node on the right means a shape such as a + (b + c). `leaves` has not been touched
    // yet, so the caller's list stays as it was.
    if (isInnerNode(root, instruction->operand(1), allowOtherBlocks))
      return false;
    reversed.pushBack(instruction->operand(1));
    node = instruction->operand(0);
  }
  // The walk ended on a node that is not inner, which is the chain's first leaf.
  reversed.pushBack(node);
  for (size_t i = reversed.size(); i-- > 0;)
    leaves.pushBack(reversed[i]);
  return true;
}

bool isSaturatingArithmetic(const Instruction *instruction) {
  Opcode opcode = instruction->opcode();
  return (opcode == OpAdd || opcode == OpSub || opcode == OpMul) &&
         vectorElement(instruction->type()) == ElementFx10;
}

// Regrouping floats can change the result: in single precision (1e20 + -1e20) + 1 is 1, but 1e20 +
// (-1e20 + 1) is 0. The fixed-point test comes first because fast math does not lift it.
bool keepsItsGrouping(const Instruction *instruction, bool fastMath) {
  Opcode opcode = instruction->opcode();
  return isSaturatingArithmetic(instruction) ||
         (!fastMath && (opcode == OpAdd || opcode == OpSub || opcode == OpMul) &&
          isFloatElement(vectorElement(instruction->type())));
}

bool isUniformValue(Value *value, std::unordered_map<const Value *, bool> &cache) {
  if (!value)
    return false;
  if (value->isConstant() || value->isConstantVariable())
    return true;
  Instruction *instruction = dynCast<Instruction>(value);
  if (!instruction)
    return false;
  // Only instructions enter the cache. Entries are not refreshed here, so a cache kept across a
  // change of operands would still answer for the old ones.
  auto found = cache.find(value);
  if (found != cache.end())
    return found->second;
  if (isNeverUniform(instruction->opcode())) {
    cache[value] = false;
    return false;
  }
  // A PHI met again while its own operands are examined counts as uniform.
  if (instruction->isPhi())
    cache[value] = true;
  // The walk stops at the first operand that is not uniform. An instruction without operands
  // passes it and counts as uniform unless isNeverUniform has ruled out its opcode.
  bool uniform = true;
  for (uint32_t i = 0; i < instruction->operandCount() && uniform; ++i)
    uniform = isUniformValue(instruction->operand(i), cache);
  cache[value] = uniform;
  return uniform;
}

namespace {

// Proves wholeness by recursion over the operands, and false means only that no proof was found.
// Results are not cached, so a shared operand is examined again on each path that reaches it.
bool integralValued(Value *value, std::unordered_set<const Value *> &phisInProgress) {
  const VectorType *vector = value ? Type::asVector(value->type()) : nullptr;
  if (!vector)
    return false;
  if (!isFloatElement(vector->element()))
    return true;
  if (FloatConstant *constant = dynCast<FloatConstant>(value)) {
    for (uint32_t i = 0; i < vector->count(); ++i) {
      const ConstantValue &c = *constant->component(i);
      // Each component is compared with its own floor, brought back to the same kind: 3.0 passes,
      // while 2.5 floors to 2.0 and fails the whole constant.
      ConstantValue floored = ConstantValue::fromDouble(c.kind(), std::floor(c.toDouble()));
      if (!floored.equals(c))
        return false;
    }
    return true;
  }
  Instruction *instruction = dynCast<Instruction>(value);
  if (!instruction)
    return false;
  // Both bounds are inclusive, and the check against operandCount() keeps the index in range for
  // an instruction with fewer operands.
  auto operandsWhole = [&](uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last && i < instruction->operandCount(); ++i)
      if (!integralValued(instruction->operand(i), phisInProgress))
        return false;
    return true;
  };
  uint32_t lastOperand = instruction->operandCount() ? instruction->operandCount() - 1 : 0;
  switch (instruction->opcode()) {
  case OpFlr:
    return true;
  // These operations give whole results from whole operands. A quotient does not, as 1 / 2 shows,
  // so division falls to the default.
  case OpAbs:
  case OpAdd:
  case OpSub:
  case OpMul:
  case OpMin:
  case OpMax:
  case OpDot2:
  case OpDot3:
  case OpDot4:
  case OpShuf:
    return operandsWhole(0, lastOperand);
  case OpExtrCoeff:
    return operandsWhole(0, 0);
  case OpInsCoeff:
    return operandsWhole(0, 1);
  case OpCmov:
    // Operands 0 and 1 are only compared; the result is operand 2 or 3.
    return operandsWhole(2, 3);
  case OpConv:
    // Reinterpreting keeps the bits and not the number, so a whole source proves nothing about the
    // result.
    return !static_cast<ConvertInstruction *>(instruction)->isReinterpret() && operandsWhole(0, 0);
  case OpPhi: {
    // Meeting a PHI again while it is being examined ends the recursion with the cautious answer,
    // so a PHI that depends on itself round a loop is not proven whole. Erasing it afterwards lets
    // another path to the same PHI examine it afresh.
    if (!phisInProgress.insert(instruction).second)
      return false;
    bool whole = operandsWhole(0, lastOperand);
    phisInProgress.erase(instruction);
    return whole;
  }
  default:
    return false;
  }
}

} // namespace

bool isIntegralValued(Value *value) {
  std::unordered_set<const Value *> phisInProgress;
  return integralValued(value, phisInProgress);
}

void MemoryAccessSets::add(Instruction *instruction) {
  if (instruction->isLoad())
    loads_.insert(instruction);
  else if (instruction->isStore())
    stores_.insert(instruction);
  else if (instruction->isCall())
    calls_.insert(instruction);
}

void MemoryAccessSets::addBlock(BasicBlock *block) {
  for (Instruction *instruction : block->instructions())
    add(instruction);
}

// The sets are ordered by value id, so the instruction must still exist and keep the id it was
// added with.
void MemoryAccessSets::remove(Instruction *instruction) {
  if (instruction->isLoad())
    loads_.erase(instruction);
  else if (instruction->isStore())
    stores_.erase(instruction);
  else if (instruction->isCall())
    calls_.erase(instruction);
}

namespace {
// Must alias is a certain overlap, may alias a possible one.
bool settles(AliasResult result, MemoryConflict *conflict) {
  // When there is no alias, `*conflict` is left alone and the caller goes on to its next access.
  if (result == AliasResult::MustAlias) {
    *conflict = MemoryConflict::MustOverlap;
    return true;
  }
  if (result == AliasResult::MayAlias) {
    *conflict = MemoryConflict::MayOverlap;
    return true;
  }
  return false;
}
} // namespace

// `direction` is the argument flag to look for: ArgumentOut when asking about writes, ArgumentIn
// when asking about reads. The first overlap found is returned, so MayOverlap does not rule out a
// certain overlap with a later argument.
MemoryConflict MemoryAccessSets::checkCalls(Value *pointer, uint32_t direction) const {
  MemoryConflict conflict = MemoryConflict::Independent;
  for (Instruction *instruction : calls_) {
    auto *call = static_cast<CallInstruction *>(instruction);
    Function *callee = call->getCalledFunction();
    if (!callee)
      brokenInvariant();
    for (uint32_t i = 0; i < call->operandCount() && i < callee->argumentCount(); ++i)
      if ((callee->argument(i)->flags() & direction) &&
          settles(alias_.alias(pointer, call->operand(i)), &conflict))
        return conflict;
  }
  return MemoryConflict::Independent;
}

MemoryConflict MemoryAccessSets::checkAgainstWrites(Value *pointer) const {
  // This comes before the test of unknown bases, so a pointer that the alias query reports as
  // unwritten is independent whatever its base.
  if (alias_.isUnwrittenPointer(pointer))
    return MemoryConflict::Independent;
  // With the flag set, such a pointer conflicts even when no access has been recorded.
  if (unknownBasesConflict) {
    Value *base = getPointerBase(pointer);
    if (!base->isInsta() && !base->isArgument())
      return MemoryConflict::MayOverlap;
  }
  MemoryConflict conflict = MemoryConflict::Independent;
  // Operand 1 of a store is its address; for a load, in checkAgainstReads, it is operand 0.
  for (Instruction *store : stores_)
    if (settles(alias_.alias(pointer, store->operand(1)), &conflict))
      return conflict;
  return checkCalls(pointer, ArgumentOut);
}

// Has no shortcut for unwritten pointers, because memory that is not written can still be read.
MemoryConflict MemoryAccessSets::checkAgainstReads(Value *pointer) const {
  if (unknownBasesConflict) {
    Value *base = getPointerBase(pointer);
    if (!base->isInsta() && !base->isArgument())
      return MemoryConflict::MayOverlap;
  }
  MemoryConflict conflict = MemoryConflict::Independent;
  for (Instruction *load : loads_)
    if (settles(alias_.alias(pointer, load->operand(0)), &conflict))
      return conflict;
  return checkCalls(pointer, ArgumentIn);
}

// Any answer but NoAlias counts as a possible write. Arguments and operands are paired by index,
// so their counts must agree exactly.
bool callMayWriteThrough(const CallInstruction *call, const Value *pointer,
                         const AliasQuery &alias) {
  Function *callee = call->getCalledFunction();
  if (!callee || call->operandCount() != callee->argumentCount())
    brokenInvariant();
  for (uint32_t i = 0; i < call->operandCount(); ++i)
    if ((callee->argument(i)->flags() & (ArgumentOut | ArgumentThis)) &&
        alias.alias(pointer, call->operand(i)) != AliasResult::NoAlias)
      return true;
  return false;
}

namespace {

// Replaces the constant sources by one constant of their distinct
// components.
void mergeConstantSources(Module *module, ComponentSource *sources, uint32_t count) {
  // All constant sources must be of one sort, float or integer, because they end up in one
  // constant. The loop takes the sort from the last one, and the merge below checks the others
  // against it.
  bool real = false;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (sources[i].value && sources[i].value->isConstant()) {
      real = sources[i].value->isFloatConstant();
      any = true;
    }
  }
  if (!any)
    return;
  ConstantValue reals[4];
  FixedInt integers[4];
  uint32_t distinct = 0;
  uint32_t slot[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    Value *value = sources[i].value;
    if (!value || !value->isConstant())
      continue;
    if (value->isFloatConstant() != real)
      brokenInvariant();
    // Looks for an equal component gathered earlier and appends a new one if there is none.
    // Sources 1.0, x, 1.0, 2.0 give the constant (1.0, 2.0) with slots 0, 0 and 1 for the first,
    // third and fourth; x stays as it is. At most four sources come in, so the arrays cannot
    // overflow.
    uint32_t k = 0;
    if (real) {
      const ConstantValue &c =
          *static_cast<FloatConstant *>(value)->component(sources[i].component);
      if (distinct && c.kind() != reals[0].kind())
        brokenInvariant();
      while (k < distinct && reals[k].toDouble() != c.toDouble())
        ++k;
      if (k == distinct)
        reals[distinct++] = c;
    } else {
      const FixedInt &c = *static_cast<IntConstant *>(value)->component(sources[i].component);
      while (k < distinct && integers[k].value() != c.value())
        ++k;
      if (k == distinct)
        integers[distinct++] = c;
    }
    slot[i] = k;
  }
  Value *merged = real ? static_cast<Value *>(getFloatConstant(module, reals, distinct))
                       : static_cast<Value *>(getIntConstant(module, integers, distinct));
  for (uint32_t i = 0; i < count; ++i)
    if (sources[i].value && sources[i].value->isConstant())
      sources[i] = {merged, slot[i]};
}

} // namespace

// Traces each result component to the value it really comes from, merges the constants among those
// sources, and compares the outcome with what the shuffle already selects. The shuffle is not
// replaced or erased here; that is left to the caller.
Value *simplifyShuffle(ShuffleInstruction *shuffle) {
  const VectorType *type = Type::asVector(shuffle->type());
  if (!type)
    brokenInvariant();
  uint32_t count = type->count() < 4 ? type->count() : 4;
  ComponentSource sources[4];
  for (uint32_t i = 0; i < count; ++i)
    sources[i] = findComponentSource(shuffle, i, true, 1024);
  mergeConstantSources(shuffle->getModule(), sources, count);

  bool identity = true;
  for (uint32_t i = 0; i < count; ++i)
    identity = identity && sources[i].value == sources[0].value && sources[i].component == i;
  if (identity)
    return sources[0].value;

  bool unchanged = true;
  for (uint32_t i = 0; i < count && unchanged; ++i) {
    const ShuffleSelection &s = shuffle->selection(i);
    // The operand index is checked before it is used to fetch the operand.
    unchanged = s.operand < shuffle->operandCount() &&
                shuffle->operand(s.operand) == sources[i].value &&
                s.component == sources[i].component;
  }
  // An operand listed twice is worth a rebuild even when each selection already names its true
  // source.
  for (uint32_t a = 0; a < shuffle->operandCount() && unchanged; ++a)
    for (uint32_t b = a + 1; b < shuffle->operandCount() && unchanged; ++b)
      unchanged = shuffle->operand(a) != shuffle->operand(b);
  if (unchanged)
    return nullptr;
  return ShuffleInstruction::createBeforeFromComponents(shuffle, shuffle->type(), sources,
                                                        shuffle->position());
}

// The folder works on an instruction, so the conversion is first inserted for real and erased
// again if it folds. `before` therefore has to be in a block even when a constant comes back.
Value *convertFolded(Value *value, const Type *type, Instruction *before) {
  ConvertInstruction *conversion =
      IRBuilder::before(before).convert(type, value, before->position());
  ConstantFolder folder;
  Constant *folded = folder.foldToConstant(conversion, true);
  if (!folded)
    return conversion;
  conversion->parent()->eraseInstruction(conversion);
  return folded;
}

// Uses move first so that nothing still reads the instruction when it is erased. The replacement
// must not have the instruction as an operand, or that use would be turned into a use of itself.
void replaceAndErase(Instruction *instruction, Value *replacement) {
  instruction->replaceAllUsesWith(replacement);
  instruction->parent()->eraseInstruction(instruction);
}

// a / b becomes a * rcp(b). Both new instructions go before the division and take its position, so
// its operands are available to them.
Value *lowerFloatDivision(Instruction *division) {
  IRBuilder builder = IRBuilder::before(division);
  const Type *type = division->type();
  UnaryInstruction *reciprocal =
      builder.unary(OpRcp, type, division->operand(1), division->position());
  Value *product =
      builder.binary(OpMul, type, division->operand(0), reciprocal, division->position());
  replaceAndErase(division, product);
  return product;
}

// Computes frac(|x / y|) * |y| and gives it the sign of x. For -7 mod 3 the quotient is about
// -2.333, the fraction 0.333 and the magnitude 1, so the result is -1; 7 mod -3 gives 1.
Value *lowerFloatModulo(Instruction *modulo, bool reciprocal) {
  // ExprBuilder takes its result types from its values, so operands wider than the result have to
  // be narrowed before anything is built on them.
  Value *x = leadingComponents(modulo->operand(0), modulo->type(), modulo);
  Value *y = leadingComponents(modulo->operand(1), modulo->type(), modulo);
  ExprBuilder dividend(x, modulo);
  ExprBuilder quotient =
      reciprocal ? dividend.binary(OpMul, buildReciprocal(y, modulo)) : dividend.binary(OpDiv, y);
  // The absolute value comes first so that the fraction does not depend on sign: measured from the
  // floor, the fraction of -7 / 3 would be 2/3 instead of 1/3.
  ExprBuilder fraction = buildFraction(buildAbs(quotient.value(), modulo).value(), modulo);
  ExprBuilder magnitude = fraction.binary(OpMul, buildAbs(y, modulo));
  ExprBuilder zero(getSpecialConstant(modulo->getModule(), modulo->type(), SpecialZero), modulo);
  ExprBuilder negated = magnitude.unary(OpNeg);
  // The sign is decided by the dividend alone; the divisor's sign was dropped with the absolute
  // values. A zero dividend is not below zero and takes the plain magnitude.
  Value *remainder = buildCondMove(CondLt, dividend, zero, negated, magnitude).value();
  // Has to come last, since `modulo` is the insertion point of every step above.
  replaceAndErase(modulo, remainder);
  return remainder;
}

} // namespace shadelint

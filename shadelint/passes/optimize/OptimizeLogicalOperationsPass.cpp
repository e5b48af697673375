/*
 * Lets a test use a comparison directly instead of the 1 or 0 that a CMOV made of it. runOnBlock
 * repeats its walk until nothing changes, because a one-component CMOV split off by
 * scalarizeSelectExtract can be what the two test folds look for. Those folds build the new
 * instruction in front of the old one and move the uses over; the old one stays in the block,
 * unused. folder_ serves all walks of one block and is cleared before and after them.
 */
#include "passes/optimize/OptimizeLogicalOperationsPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

// Every component is exactly k: a select of 1.5 and 0.25 is no boolean.
bool isConstantK(Value *value, int32_t k) {
  auto *constant = dynCast<Constant>(value);
  if (!constant)
    return false;
  uint32_t count = constant->componentCount();
  if (auto *ints = dynCast<IntConstant>(constant)) {
    for (uint32_t i = 0; i < count; ++i) {
      const FixedInt *component = ints->component(i);
      // Sign-extended so that a narrow negative compares as the number it means: int8 bits 0xFF
      // are -1 here, not 255.
      int64_t x = component->isSigned() ? component->signExtended() : component->value();
      if (x != k)
        return false;
    }
    return true;
  }
  auto *floats = static_cast<FloatConstant *>(constant);
  for (uint32_t i = 0; i < count; ++i)
    if (floats->component(i)->toDouble() != double(k))
      return false;
  return true;
}

// Only the order 1, 0 counts: (x ? 0 : 1) != 0 is the opposite of x and must not be replaced by x.
CondMoveInstruction *asBooleanSelect(Value *value) {
  CondMoveInstruction *move = asCondMoveInstruction(value);
  return move && isConstantK(move->operand(2), 1) && isConstantK(move->operand(3), 0) ? move
                                                                                      : nullptr;
}

// The operand tested against zero by a "!= 0" test, else null.
Value *testedAgainstZero(Instruction *test, CompareCondition condition) {
  if (condition != CondNe)
    return nullptr;
  // Serves CMP and CMOV alike, as both hold the compared pair in operands 0 and 1. Since != is
  // symmetric, the zero may stand on either side.
  if (isConstantK(test->operand(0), 0))
    return test->operand(1);
  if (isConstantK(test->operand(1), 0))
    return test->operand(0);
  return nullptr;
}

const VectorType *requireValueVector(const Value *value) {
  const VectorType *vector = Type::asVector(value->type());
  if (!vector)
    brokenInvariant("a select or its extract is not a scalar or vector", value);
  return vector;
}

} // namespace

PassResult OptimizeLogicalOperationsPass::runOnBlock(BasicBlock &block) {
  folder_.clear();
  bool any = false;
  for (bool changed = true; changed; any |= changed) {
    changed = false;
    for (Instruction *instruction : block.instructions().erasable()) {
      // Needed for the loop to end: a test that was folded stays in the block without uses, and
      // would match again in every round.
      if (!instruction->firstUse())
        continue;
      if (ShuffleInstruction *shuffle = asShuffle(instruction)) {
        changed |= scalarizeSelectExtract(shuffle);
      } else if (CompareInstruction *compare = asCompareInstruction(instruction)) {
        changed |= foldCompareOfSelect(compare);
      } else if (CondMoveInstruction *move = asCondMoveInstruction(instruction)) {
        if (Constant *constant = folder_.foldToConstant(move, true)) {
          move->replaceAllUsesWith(constant);
          // Dropped from the folder while the CMOV still exists, so that no remembered result
          // refers to an erased instruction.
          folder_.invalidate(move);
          move->parent()->eraseInstruction(move);
          changed = true;
        } else {
          changed |= foldSelectTest(move);
        }
      }
    }
  }
  folder_.clear();
  return changedIf(any);
}

// (x ? 1 : 0) != 0 ? c : d selects on x's comparison directly.
bool OptimizeLogicalOperationsPass::foldSelectTest(CondMoveInstruction *move) {
  CondMoveInstruction *select = asBooleanSelect(testedAgainstZero(move, move->condition()));
  if (!select)
    return false;
  // (a < b ? 1 : 0) != 0 ? c : d becomes a < b ? c : d. The inner select is left for its other
  // users.
  CondMoveInstruction *direct = IRBuilder::before(move).condMove(
      move->type(), select->condition(), select->operand(0), select->operand(1), move->operand(2),
      move->operand(3), move->position());
  move->replaceAllUsesWith(direct);
  return true;
}

bool OptimizeLogicalOperationsPass::foldCompareOfSelect(CompareInstruction *compare) {
  // A CMP already combined with another predicate would lose it.
  if (compare->operandCount() != 2)
    return false;
  Value *tested = testedAgainstZero(compare, compare->condition());
  if (!tested)
    return false;
  IRBuilder builder = IRBuilder::before(compare);
  if (CondMoveInstruction *select = asBooleanSelect(tested)) {
    compare->replaceAllUsesWith(builder.compare(select->condition(), select->operand(0),
                                                select->operand(1), compare->position()));
    return true;
  }
  auto *logical = asBinaryInstruction(tested);
  if (!logical || (logical->opcode() != OpAnd && logical->opcode() != OpOr))
    return false;
  ValueVector leaves;
  collectOperandTree(logical, leaves, true);
  // With leaves of exactly 1 or 0 a bitwise AND or OR agrees with the logical one. Other values
  // would not do: 1 & 2 is 0 though both are non-zero. Nothing has been built yet, so declining is
  // free.
  for (Value *leaf : leaves)
    if (!asBooleanSelect(leaf))
      return false;
  CombineOperator combine = logical->opcode() == OpAnd ? CombineAnd : CombineOr;
  // Each new CMP takes the one before it as its combined predicate, so for leaves p, q and r the
  // last CMP stands for all three and replaces the test.
  CompareInstruction *last = nullptr;
  for (Value *leaf : leaves) {
    auto *select = static_cast<CondMoveInstruction *>(leaf);
    CompareInstruction *next = builder.compare(select->condition(), select->operand(0),
                                               select->operand(1), select->position());
    if (last)
      next->setCombinedPredicate(last, combine);
    last = next;
  }
  compare->replaceAllUsesWith(last);
  return true;
}

// A one-component extract of a CMOV is a CMOV of that component of each
// operand, with constant components folded.
bool OptimizeLogicalOperationsPass::scalarizeSelectExtract(ShuffleInstruction *shuffle) {
  if (requireValueVector(shuffle)->count() != 1)
    return false;
  ShuffleSelection selection = shuffle->selection(0);
  if (selection.operand >= shuffle->operandCount())
    return false;
  CondMoveInstruction *move = asCondMoveInstruction(shuffle->operand(selection.operand));
  if (!move)
    return false;
  Value *parts[4];
  for (uint32_t i = 0; i < 4; ++i) {
    Value *value = move->operand(i);
    // The element is read per operand, because the compared pair may have another one than the
    // arms.
    const VectorType *scalar = getVectorType(requireValueVector(value)->element(), 1);
    ShuffleInstruction *part =
        IRBuilder::before(move).splat(scalar, {value, selection.component}, move->position());
    parts[i] = part;
    if (Constant *constant = folder_.foldToConstant(part, false)) {
      folder_.invalidate(part);
      part->parent()->eraseInstruction(part);
      parts[i] = constant;
    }
  }
  // Taking y of a < b ? c : d gives a.y < b.y ? c.y : d.y. It is built in front of the CMOV, where
  // all four operands are available and which comes before the extract.
  CondMoveInstruction *scalar = IRBuilder::before(move).condMove(
      shuffle->type(), move->condition(), parts[0], parts[1], parts[2], parts[3], move->position());
  shuffle->replaceAllUsesWith(scalar);
  shuffle->parent()->eraseInstruction(shuffle);
  return true;
}

PassRef createOptimizeLogicalOperationsPass(const PassArguments &) {
  return PassRef(new OptimizeLogicalOperationsPass);
}

} // namespace shadelint

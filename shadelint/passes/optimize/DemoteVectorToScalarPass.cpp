/*
 * Looks for vector instructions whose operands each hold the same value in all the components
 * read, computes that value once in a one-component instruction and spreads it again with a
 * shuffle. Each candidate has all its operands checked before anything is built, so a refusal
 * leaves the function untouched. The splat that replaces the old result is itself a uniform
 * operand, which lets the change travel from definitions to their users until a whole sweep finds
 * nothing more.
 */
#include "passes/optimize/DemoteVectorToScalarPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <vector>

namespace shadelint {

namespace {

bool isDemotionCandidate(const Instruction *instruction) {
  // The minimum of two components also keeps the sweeps finite: the one-component replacement can
  // never be a candidate again.
  if (!instruction->firstUse() || componentCount(instruction) < 2)
    return false;
  // These combine several components of an operand, so their result does not follow from component
  // 0 alone.
  if (dotWidth(instruction->opcode()) != 0 || instruction->opcode() == OpNrm)
    return false;
  if (auto *conv = dynCast<ConvertInstruction>(instruction))
    return !conv->isReinterpret();
  return instruction->isUnary() || instruction->isBinary() || instruction->isCondMove() ||
         instruction->isPhi();
}

// Only the first `count` selections matter: with selections y, y, y, x the shuffle is a splat for
// a three-component reader but not for a four-component one.
bool isSplatOver(const ShuffleInstruction *shuffle, uint32_t count) {
  for (uint32_t j = 1; j < count; ++j)
    if (!(shuffle->selection(j) == shuffle->selection(0)))
      return false;
  return true;
}

bool isUniformConstant(const Constant *constant, uint32_t count) {
  if (const auto *floats = dynCast<FloatConstant>(constant)) {
    for (uint32_t i = 1; i < count; ++i) {
      if (floats->component(i)->kind() != floats->component(0)->kind())
        brokenInvariant("a float constant mixes formats", constant);
      // A NaN compares unequal even to itself, so a constant with NaN components is not uniform
      // and its reader stays a vector operation.
      if (floats->component(i)->toDouble() != floats->component(0)->toDouble())
        return false;
    }
    return true;
  }
  const auto *ints = static_cast<const IntConstant *>(constant);
  for (uint32_t i = 1; i < count; ++i)
    if (ints->component(i)->value() != ints->component(0)->value())
      return false;
  return true;
}

// Whether every component the instruction reads of the operand is the same.
bool carriesOneValue(Value *operand, uint32_t count) {
  if (auto *shuffle = asShuffle(operand))
    return isSplatOver(shuffle, count);
  if (auto *constant = dynCast<Constant>(operand))
    return componentCount(constant) >= count && isUniformConstant(constant, count);
  return false;
}

// The one value the operand carries, as a scalar operand.
Value *scalarOperand(Value *operand) {
  auto *shuffle = asShuffle(operand);
  if (!shuffle)
    return operand;
  ShuffleSelection picked = shuffle->selection(0);
  Value *source = shuffle->operand(picked.operand);
  // A one-component operation needs only component 0, so the shuffle's source serves directly,
  // even if it is a wider vector. Any other component, say z, first needs a shuffle that brings it
  // to the front.
  if (picked.component == 0)
    return source;
  const Type *scalar = getVectorType(Type::asVector(source->type())->element(), 1);
  // Placed at the old shuffle and not at its reader: the source is available there, and for a PHI
  // operand the value must be ready before control enters the PHI's block.
  return ShuffleInstruction::createSplatBefore(shuffle, scalar, {source, picked.component},
                                               shuffle->position());
}

} // namespace

void DemoteVectorToScalarPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

bool DemoteVectorToScalarPass::demote(Instruction *instruction) {
  uint32_t count = componentCount(instruction);
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    if (!carriesOneValue(instruction->operand(i), count))
      return false;

  Value *operands[4] = {};
  uint32_t operandCount = instruction->operandCount();
  // A PHI has one operand per incoming edge and may exceed the four slots that suffice for the
  // other kinds.
  std::vector<Value *> incoming;
  for (uint32_t i = 0; i < operandCount; ++i) {
    Value *scalar = scalarOperand(instruction->operand(i));
    if (instruction->isPhi())
      incoming.push_back(scalar);
    else
      operands[i] = scalar;
  }

  const Type *type = getVectorType(Type::asVector(instruction->type())->element(), 1);
  SourceLocation position = instruction->position();
  IRBuilder builder = IRBuilder::before(instruction);
  Instruction *scalar = nullptr;
  if (instruction->isUnary())
    scalar = builder.unary(instruction->opcode(), type, operands[0], position);
  else if (instruction->isBinary())
    scalar = builder.binary(instruction->opcode(), type, operands[0], operands[1], position);
  else if (instruction->isConvert())
    scalar = builder.convert(type, operands[0], position);
  else if (auto *move = asCondMoveInstruction(instruction))
    scalar = builder.condMove(type, move->condition(), operands[0], operands[1], operands[2],
                              operands[3], position);
  else if (instruction->isPhi())
    scalar = builder.phi(type, incoming, position);
  else
    brokenInvariant("a demoted operation of an unexpected kind", instruction);

  // PHIs must stay together at the head of their block, so the splat of a PHI goes behind the last
  // of them.
  Instruction *splatPoint =
      instruction->isPhi() ? instruction->parent()->firstNonPhi() : instruction;
  ShuffleInstruction *splat =
      IRBuilder::before(splatPoint).shuffle(instruction->type(), {scalar}, position);
  splat->setAllSelections({0, 0});
  replaceAndErase(instruction, splat);
  return true;
}

PassResult DemoteVectorToScalarPass::runOnFunction(Function &function) {
  // The entry and exit blocks are left as they are.
  bool any = false;
  // Blocks are walked backwards, so a splat made in one block can reach users in blocks already
  // passed; they get their turn in the next round.
  for (bool changed = true; changed; any |= changed) {
    changed = false;
    for (BasicBlock *block = function.exitBlock()->previous();
         block && block != function.entryBlock(); block = block->previous()) {
      for (Instruction *instruction : block->instructions().erasable())
        if (isDemotionCandidate(instruction) && demote(instruction))
          changed = true;
    }
  }
  return changedIf(any);
}

PassRef createDemoteVectorToScalarPass(const PassArguments &) {
  return PassRef(new DemoteVectorToScalarPass());
}

} // namespace shadelint

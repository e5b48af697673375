/*
 * Shrinks an operation whose users are all SHUFs to the components those SHUFs select. narrow puts
 * a SHUF on each operand, rebuilds the operation at the smaller width and renumbers the selections
 * of its users. The new operand SHUFs can in turn expose the operations that feed them, so
 * runOnFunction repeats sweep until a pass over the function reports no change.
 */
#include "passes/target/ReduceOperationVectorWidthPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <algorithm>
#include <vector>

namespace shadelint {

namespace {

// Derivatives read neighbouring invocations by component, and NRM and the
// dot products mix components: their width is part of what they compute.
bool isNarrowable(const Instruction *instruction) {
  if (componentCount(instruction) < 2)
    return false;
  switch (instruction->opcode()) {
  case OpDdx:
  case OpDdy:
  case OpNrm:
  case OpDot2:
  case OpDot3:
  case OpDot4:
    return false;
  default:
    break;
  }
  // A conversion qualifies only if it works component by component, which a reinterpreting one
  // need not do.
  if (auto *conv = dynCast<ConvertInstruction>(instruction))
    return !conv->isReinterpret() && Type::asVector(conv->operand(0)->type());
  return instruction->isUnary() || instruction->isBinary() || instruction->isCondMove();
}

// The SHUF users' selections of the instruction; false when some user is
// not a SHUF.
bool markReadComponents(Instruction *instruction, bool read[4]) {
  for (Use *use = instruction->firstUse(); use; use = use->next()) {
    auto *shuffle = asShuffle(use->user());
    if (!shuffle)
      return false;
    for (uint32_t j = 0; j < componentCount(shuffle); ++j) {
      const ShuffleSelection &s = shuffle->selection(j);
      // A selection names an operand slot and a component. Only slots that hold this instruction
      // count, since the other slot may hold an unrelated value.
      if (shuffle->operand(s.operand) == instruction)
        read[s.component & 3] = true;
    }
  }
  return true;
}

} // namespace

void ReduceOperationVectorWidthPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

bool ReduceOperationVectorWidthPass::narrow(Instruction *instruction) {
  uint32_t n = componentCount(instruction);
  bool read[4] = {};
  if (!markReadComponents(instruction, read))
    return false;
  // The components read, in ascending order. If the SHUFs of a four-wide value read components 0
  // and 2, kept is {0, 2} and m is 2.
  uint32_t kept[4];
  uint32_t m = 0;
  for (uint32_t c = 0; c < n && c < 4; ++c)
    if (read[c])
      kept[m++] = c;
  // A SHUF may hold the value in a slot that none of its selections reads.
  if (m == n || m == 0)
    return false;

  SourceLocation position = instruction->position();
  Value *operands[4] = {};
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    ComponentSource picked[4];
    for (uint32_t k = 0; k < m; ++k)
      picked[k] = {operand, kept[k]};
    // The element type comes from each operand, not from the result: a conversion's source, or the
    // compared operands of a conditional move, may differ from it.
    const Type *type = getVectorType(Type::asVector(operand->type())->element(), m);
    operands[i] = ShuffleInstruction::createBeforeFromComponents(instruction, type, picked,
                                                                 operand->position());
  }

  const Type *type = getVectorType(Type::asVector(instruction->type())->element(), m);
  IRBuilder builder = IRBuilder::before(instruction);
  Instruction *narrowed = nullptr;
  if (instruction->isUnary())
    narrowed = builder.unary(instruction->opcode(), type, operands[0], position);
  else if (instruction->isBinary())
    narrowed = builder.binary(instruction->opcode(), type, operands[0], operands[1], position);
  else if (instruction->isConvert())
    narrowed = builder.convert(type, operands[0], position);
  else if (auto *move = asCondMoveInstruction(instruction))
    narrowed = builder.condMove(type, move->condition(), operands[0], operands[1], operands[2],
                                operands[3], position);
  else
    brokenInvariant("a narrowed operation of an unexpected kind", instruction);

  // The users are collected while the old instruction still has its use list; replaceAndErase
  // hands those uses to the narrowed one. Each is a SHUF, as markReadComponents has established.
  std::vector<ShuffleInstruction *> users;
  // A user holding the value in two slots has two uses but is renumbered once.
  for (Use *use = instruction->firstUse(); use; use = use->next())
    if (std::find(users.begin(), users.end(), use->user()) == users.end())
      users.push_back(asShuffle(use->user()));
  replaceAndErase(instruction, narrowed);
  // The inverse of kept: for {0, 2}, old component 0 stays 0 and old component 2 becomes 1.
  uint32_t renumbered[4] = {};
  for (uint32_t k = 0; k < m; ++k)
    renumbered[kept[k]] = k;
  for (ShuffleInstruction *shuffle : users) {
    for (uint32_t j = 0; j < componentCount(shuffle); ++j) {
      ShuffleSelection s = shuffle->selection(j);
      // The users hold the narrowed value by now but still select by the old numbers. Each
      // selection is renumbered exactly once; a second time would map an already new number again.
      if (shuffle->operand(s.operand) != narrowed)
        continue;
      shuffle->setSelection(j, {s.operand, renumbered[s.component]});
    }
  }
  return true;
}

bool ReduceOperationVectorWidthPass::sweep(Function &function) {
  bool changed = false;
  for (BasicBlock *block : function.blocks()) {
    for (Instruction *instruction : block->instructions().erasable()) {
      if (!Type::asVector(instruction->type()))
        continue;
      // Erasing a dead value does not count as a change, so it does not by itself call for another
      // sweep.
      if (!instruction->firstUse() && !instruction->hasSideEffects()) {
        block->eraseInstruction(instruction);
        continue;
      }
      if (auto *shuffle = asShuffle(instruction)) {
        if (Value *simpler = simplifyShuffle(shuffle)) {
          replaceAndErase(shuffle, simpler);
          changed = true;
        }
        continue;
      }
      if (isNarrowable(instruction) && narrow(instruction))
        changed = true;
    }
  }
  return changed;
}

PassResult ReduceOperationVectorWidthPass::runOnFunction(Function &function) {
  // A narrowed operation leaves SHUFs as users of its operands' definitions, which may make those
  // narrowable in the next round.
  while (sweep(function)) {
  }
  return PassResult::Changed;
}

PassRef createReduceOperationVectorWidthPass(const PassArguments &) {
  return PassRef(new ReduceOperationVectorWidthPass());
}

} // namespace shadelint

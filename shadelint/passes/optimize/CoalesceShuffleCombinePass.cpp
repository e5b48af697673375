/*
 * Rewrites one block in stages that feed each other. Component extracts and inserts become SHUFs
 * first, so that the later stages meet a single kind of component move. Operands are then pointed
 * past SHUFs that leave the components they read in place, which can strip a SHUF of its last use.
 * The closing walks erase such SHUFs and simplify the rest until a walk changes nothing.
 */
#include "passes/optimize/CoalesceShuffleCombinePass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <optional>

namespace shadelint {

namespace {

// The component an index constant selects, when it selects one of the
// vector's: an index out of range (-1 included) can sit in a branch that
// never runs, so it leaves the access as it is rather than failing.
std::optional<uint32_t> constantComponent(const Value *index, uint32_t count) {
  int64_t value = 0;
  if (!constantIndexValue(index, &value) || value < 0 || value >= int64_t(count))
    return std::nullopt;
  return uint32_t(value);
}

// The SHUF may be erased here, so a caller must not touch it afterwards.
void simplifyNewShuffle(ShuffleInstruction *shuffle) {
  if (Value *simpler = simplifyShuffle(shuffle))
    replaceAndErase(shuffle, simpler);
}

bool isSplat(const ShuffleInstruction *shuffle, uint32_t count) {
  for (uint32_t i = 1; i < count && i < 4; ++i)
    if (!(shuffle->selection(i) == shuffle->selection(0)))
      return false;
  return true;
}

void convertExtract(Instruction *extract) {
  Value *vector = extract->operand(0);
  uint32_t count = componentCount(vector->type());
  auto *source = asShuffle(vector);
  // Every component holds the same value here, so the index does not matter, not even one known
  // only at run time.
  if (count == 1 || (source && isSplat(source, count))) {
    replaceAndErase(extract, vector);
    return;
  }
  std::optional<uint32_t> component = constantComponent(extract->operand(1), count);
  if (!component)
    return;
  ShuffleInstruction *splat = ShuffleInstruction::createSplatBefore(
      extract, extract->type(), {vector, *component}, extract->position());
  replaceAndErase(extract, splat);
  if (source)
    simplifyNewShuffle(splat);
}

void convertInsert(Instruction *insert) {
  Value *vector = insert->operand(0);
  Value *coefficient = insert->operand(1);
  uint32_t count = componentCount(insert->type());
  // The coefficient replaces the whole vector, whatever the index is.
  if (count == 1) {
    replaceAndErase(insert, coefficient);
    return;
  }
  std::optional<uint32_t> component = constantComponent(insert->operand(2), count);
  if (!component)
    return;
  ShuffleInstruction *shuffle =
      IRBuilder::before(insert).shuffle(insert->type(), {vector, coefficient}, insert->position());
  // A selection names an operand and then a component of it. Inserting at component 2 of four
  // gives {0,0}, {0,1}, {1,0}, {0,3}: the old vector everywhere but in the slot that takes the
  // coefficient.
  for (uint32_t i = 0; i < count && i < 4; ++i)
    shuffle->setSelection(i, i == *component ? ShuffleSelection{1, 0} : ShuffleSelection{0, i});
  replaceAndErase(insert, shuffle);
  if (asShuffle(vector) || asShuffle(coefficient))
    simplifyNewShuffle(shuffle);
}

bool passesOperandsThrough(const Instruction *instruction) {
  return (instruction->isUnary() || instruction->isBinary() || instruction->isPhi() ||
          instruction->isConvert() || instruction->isCondMove()) &&
         Type::asVector(instruction->type());
}

// How many leading components of each operand the instruction reads.
uint32_t componentsRead(const Instruction *instruction) {
  // A dot product yields a scalar but reads as many components as its width, so its result type
  // would give too few.
  if (uint32_t width = dotWidth(instruction->opcode()))
    return width;
  // The result may have another number of components than the operand, so the operand's own count
  // decides.
  if (auto *conv = dynCast<ConvertInstruction>(instruction); conv && conv->isReinterpret())
    return componentCount(conv->operand(0)->type());
  return componentCount(instruction->type());
}

// The value whose components 0 to n-1 the SHUF passes on in place, or null.
Value *passedThrough(ShuffleInstruction *shuffle, uint32_t n) {
  Value *source = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    ComponentSource found = findComponentSource(shuffle, i, false, kComponentTraceDepth);
    // With n at 2, a SHUF that picks components 0, 1, 3, 3 of one value passes it on, as the last
    // two are not looked at. With n at 3 it fails, since slot 2 holds component 3.
    if (found.component != i || (source && found.value != source))
      return nullptr;
    source = found.value;
  }
  return source;
}

void skipPassThroughShuffles(Instruction *instruction) {
  uint32_t n = componentsRead(instruction);
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    auto *shuffle = asShuffle(instruction->operand(i));
    if (!shuffle)
      continue;
    Value *source = passedThrough(shuffle, n);
    // The trace can end at the SHUF itself, and then there is nothing to skip.
    if (!source || source == shuffle)
      continue;
    // A reinterpreting CONV reads the operand's bits, so only a value of
    // the same width may take its place.
    if (instruction->isConvert() &&
        static_cast<ConvertInstruction *>(instruction)->isReinterpret() &&
        source->type() != shuffle->type())
      continue;
    // The SHUF stays in the block; if this was its last use, simplifyShuffles erases it.
    instruction->setOperandValue(i, source);
  }
}

// One walk of the clean-up; whether it changed anything.
bool simplifyShuffles(BasicBlock &block) {
  bool changed = false;
  for (Instruction *instruction : block.instructions().erasable()) {
    auto *shuffle = asShuffle(instruction);
    if (!shuffle)
      continue;
    Use *use = shuffle->firstUse();
    if (!use) {
      block.eraseInstruction(shuffle);
      // Counts as a change because the SHUFs it read may now be unused too, and this walk may
      // already have passed them.
      changed = true;
      continue;
    }
    if (!shuffle->hasMultipleUsers()) {
      Instruction *user = use->user();
      if (!user)
        brokenInvariant("a SHUF is read by a non-instruction", shuffle);
      // Folded when its user is simplified.
      if (user->isShuffle())
        continue;
    }
    if (Value *simpler = simplifyShuffle(shuffle)) {
      replaceAndErase(shuffle, simpler);
      changed = true;
    }
  }
  return changed;
}

} // namespace

PassResult CoalesceShuffleCombinePass::runOnBlock(BasicBlock &block) {
  for (Instruction *instruction : block.instructions().erasable()) {
    if (instruction->isExtractCoeff())
      convertExtract(instruction);
    else if (instruction->isInsertCoeff())
      convertInsert(instruction);
  }
  if (extractInsertOnly_)
    return PassResult::Changed;
  for (Instruction *instruction : block.instructions())
    if (passesOperandsThrough(instruction))
      skipPassThroughShuffles(instruction);
  while (simplifyShuffles(block)) {
  }
  return PassResult::Changed;
}

// Without numbers, or with a first number of 0, all stages run.
PassRef createCoalesceShuffleCombinePass(const PassArguments &arguments) {
  return PassRef(
      new CoalesceShuffleCombinePass(!arguments.numbers.empty() && arguments.numbers[0] != 0));
}

} // namespace shadelint

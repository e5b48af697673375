/*
 * Walks a block from its last instruction to its first and tries to replace each SHUF of two or
 * more components with one operation that computes them together. The components are traced to
 * their sources, and nothing is inserted until all the checks pass, so a rejected SHUF stays as it
 * was. On success the sources' operands are gathered position by position, and an operation with
 * the sources' opcode takes the SHUF's place.
 */
#include "passes/optimize/StraightLineVectorizerPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

constexpr uint32_t kGatherTraceDepth = 1024;

// Only operations that work on each component alone can be merged: NRM and
// the dot products mix components.
bool isComponentwise(const Instruction *instruction) {
  if (instruction->isUnary())
    return instruction->opcode() != OpNrm;
  if (instruction->isBinary())
    return dotWidth(instruction->opcode()) == 0;
  return false;
}

bool isPlainConvert(const Instruction *instruction) {
  auto *conv = dynCast<ConvertInstruction>(instruction);
  return conv && !conv->isReinterpret() && Type::asVector(conv->operand(0)->type());
}

bool canVectorizeTogether(const Instruction *first, const Value *other, const BasicBlock &block) {
  const auto *instruction = dynCast<Instruction>(other);
  // Sources in the SHUF's own block come before it, so their operands are still available where
  // the merged operation is inserted.
  if (!instruction || instruction->parent() != &block || instruction->opcode() != first->opcode())
    return false;
  if (isComponentwise(first))
    return true;
  return isPlainConvert(first) && isPlainConvert(instruction) &&
         vectorElement(first->operand(0)) == vectorElement(instruction->operand(0));
}

// The vector operation over gathered operands, when every component of the
// SHUF comes from a distinct component of operations that can be merged.
Instruction *vectorize(ShuffleInstruction *shuffle, BasicBlock &block) {
  const VectorType *type = Type::asVector(shuffle->type());
  uint32_t count = type->count();
  ComponentSource sources[4];
  for (uint32_t i = 0; i < count; ++i) {
    sources[i] = findComponentSource(shuffle, i, true, kGatherTraceDepth);
    for (uint32_t j = 0; j < i; ++j)
      if (sources[j].value == sources[i].value && sources[j].component == sources[i].component)
        return nullptr;
  }
  auto *first = dynCast<Instruction>(sources[0].value);
  if (!first)
    return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (!canVectorizeTogether(first, sources[i].value, block))
      return nullptr;
    // A source with another user would stay alive beside the vector operation. Source 0 is exempt,
    // so at most one such operation is left over.
    if (i > 0 && sources[i].value->useCount() > 1)
      return nullptr;
  }

  IRBuilder builder = IRBuilder::before(shuffle);
  Value *operands[2] = {};
  for (uint32_t k = 0; k < first->operandCount(); ++k) {
    ComponentSource gathered[4];
    // The component index carries over from result to operand because the operation works per
    // component. For sources {a + b, 0} and {c + d, 0}, k = 0 gathers a and c at component 0, and
    // k = 1 gathers b and d.
    for (uint32_t j = 0; j < count; ++j)
      gathered[j] = {static_cast<Instruction *>(sources[j].value)->operand(k),
                     sources[j].component};
    // A conversion's operand differs in element type from its result: merging int-to-float
    // conversions needs an int gather.
    ElementType element = first->isConvert() ? vectorElement(first->operand(0)) : type->element();
    operands[k] = ShuffleInstruction::createBeforeFromComponents(
        shuffle, getVectorType(element, count), gathered, first->position());
  }
  if (first->isUnary())
    return builder.unary(first->opcode(), type, operands[0], first->position());
  if (first->isBinary())
    return builder.binary(first->opcode(), type, operands[0], operands[1], first->position());
  return builder.convert(type, operands[0], first->position());
}

} // namespace

void StraightLineVectorizerPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

PassResult StraightLineVectorizerPass::runOnBlock(BasicBlock &block) {
  Instruction *previous = nullptr;
  for (Instruction *instruction = block.lastInstruction(); instruction; instruction = previous) {
    previous = instruction->previous();
    auto *shuffle = asShuffle(instruction);
    if (!shuffle)
      continue;
    // Erasing an unused SHUF on the backward walk also drops its uses of earlier ones, so a dead
    // chain goes in one sweep and the use counts tested later are lower.
    if (!shuffle->firstUse()) {
      block.eraseInstruction(shuffle);
      continue;
    }
    if (Type::asVector(shuffle->type())->count() == 1)
      continue;
    if (Instruction *vector = vectorize(shuffle, block))
      replaceAndErase(shuffle, vector);
  }
  return PassResult::Changed;
}

PassRef createStraightLineVectorizerPass(const PassArguments &) {
  return PassRef(new StraightLineVectorizerPass());
}

} // namespace shadelint

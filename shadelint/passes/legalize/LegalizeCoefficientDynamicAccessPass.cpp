/*
 * Replaces component extracts and inserts with a chain of equality CMOVs built just before the
 * instruction. Both start from the answer for component 0 and let each later component number
 * override it on a match, so no indexed access remains. runOnBlock then hands the final value to
 * the users and erases the instruction.
 */
#include "passes/legalize/LegalizeCoefficientDynamicAccessPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

const VectorType *vectorTypeOf(const Value *value, const Instruction *instruction) {
  const VectorType *type = Type::asVector(value->type());
  if (!type)
    brokenInvariant("a coefficient access on a value that is not a vector", instruction);
  return type;
}

// The index compared in the vector's element type, converted when its
// element type differs.
Value *indexIn(ElementType element, Instruction *access, uint32_t operand) {
  Value *index = access->operand(operand);
  if (vectorTypeOf(index, access)->element() == element)
    return index;
  return IRBuilder::before(access).convert(getVectorType(element, 1), index, access->position());
}

// With four components and index 2, the result starts as component 0, stays so at k = 1, becomes
// component 2 at k = 2 and is kept at k = 3. An index that equals none of 1 to count - 1 yields
// component 0.
Value *lowerExtract(Instruction *extract) {
  Value *vector = extract->operand(0);
  uint32_t count = vectorTypeOf(vector, extract)->count();
  Value *index = indexIn(vectorTypeOf(vector, extract)->element(), extract, 1);
  const Type *type = extract->type();
  SourceLocation position = extract->position();
  Value *result = ShuffleInstruction::createSplatBefore(extract, type, {vector, 0}, position);
  for (uint32_t k = 1; k < count; ++k) {
    Value *component = ShuffleInstruction::createSplatBefore(extract, type, {vector, k}, position);
    Constant *number = getSplatConstantFromInt(extract->getModule(), index->type(), int32_t(k));
    result = IRBuilder::before(extract).condMove(type, CondEq, index, number, component, result,
                                                 position);
  }
  return result;
}

// Works like lowerExtract, but chooses between whole vectors: for k = 1 of a four-component vector
// the candidate is {v0, new, v2, v3}.
Value *lowerInsert(Instruction *insert) {
  Value *vector = insert->operand(0);
  Value *coefficient = insert->operand(1);
  const Type *type = insert->type();
  const VectorType *resultType = vectorTypeOf(insert, insert);
  SourceLocation position = insert->position();
  Value *index = indexIn(resultType->element(), insert, 2);
  // The CMOVs compare component by component, so the index is repeated in each one to make the
  // whole vector take the same side.
  Value *selector = ShuffleInstruction::createSplatBefore(insert, type, {index, 0}, position);
  // The vector with component k taken from the new coefficient.
  auto rebuilt = [&](uint32_t k) {
    ComponentSource pairs[4];
    for (uint32_t i = 0; i < 4; ++i)
      pairs[i] = i == k ? ComponentSource{coefficient, 0} : ComponentSource{vector, i};
    return ShuffleInstruction::createBeforeFromComponents(insert, type, pairs, position);
  };
  Value *result = rebuilt(0);
  for (uint32_t k = 1; k < resultType->count(); ++k) {
    Value *candidate = rebuilt(k);
    Constant *number = getSplatConstantFromInt(insert->getModule(), selector->type(), int32_t(k));
    result = IRBuilder::before(insert).condMove(type, CondEq, selector, number, candidate, result,
                                                position);
  }
  return result;
}

} // namespace

PassResult LegalizeCoefficientDynamicAccessPass::runOnBlock(BasicBlock &block) {
  for (Instruction *instruction : block.instructions().erasable()) {
    Value *result = nullptr;
    if (instruction->isExtractCoeff())
      result = lowerExtract(instruction);
    else if (instruction->isInsertCoeff())
      result = lowerInsert(instruction);
    else
      continue;
    // The chain stands before the instruction, so it is defined ahead of the users it is given to.
    instruction->replaceAllUsesWith(result);
    block.eraseInstruction(instruction);
  }
  return PassResult::Changed;
}

PassRef createLegalizeCoefficientDynamicAccessPass(const PassArguments &) {
  return PassRef(new LegalizeCoefficientDynamicAccessPass);
}

} // namespace shadelint

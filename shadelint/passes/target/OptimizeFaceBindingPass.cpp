/*
 * Turns a less-than or greater-than test of the FACE varying against zero into an equality test of
 * the integer that IntrinsicBackfaceControl yields. runOnBlock offers compares and one-component
 * conditional moves to rewriteFaceTest, which checks the operands and the condition, then builds
 * the new test in front of the old one. A test that fails a check is returned from before anything
 * is built, so it stays as it was.
 */
#include "passes/target/OptimizeFaceBindingPass.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "target/IntrinsicRecord.h"

namespace shadelint {

namespace {

bool isRealValue(const Value *value) {
  const VectorType *vector = Type::asVector(value->type());
  return vector && isFloatElement(vector->element());
}

// The FACE varying as loaded, possibly converted between real types.
bool isFaceValue(Value *value) {
  // Looks through a run of conversions to the load beneath. A reinterpreting conversion, or one to
  // or from a non-float type, ends the match, since the sign need not survive it.
  while (ConvertInstruction *conversion = asConvertInstruction(value)) {
    if (conversion->isReinterpret() || !isRealValue(conversion) ||
        !isRealValue(conversion->operand(0)))
      return false;
    value = conversion->operand(0);
  }
  LoadInstruction *load = dynCast<LoadInstruction>(value);
  if (!load || !load->pointer()->isArgument())
    return false;
  BindingAnnotation *bindings = bindingListOf(load->pointer());
  auto *first = bindings ? static_cast<const BindingEntry *>(bindings->first()) : nullptr;
  return first && first->isVarying() && first->semantic() == VaryingSemanticFace;
}

bool isAllZero(Value *value) {
  Constant *constant = dynCast<Constant>(value);
  return constant && constant->allComponentsAre(SpecialZero);
}

} // namespace

void OptimizeFaceBindingPass::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

PassResult OptimizeFaceBindingPass::runOnBlock(BasicBlock &block) {
  for (Instruction *instruction : block.instructions().erasable()) {
    if (instruction->isCompare())
      rewriteFaceTest(instruction);
    else if (instruction->isCondMove() && Type::asVector(instruction->type()) &&
             Type::asVector(instruction->type())->count() == 1)
      rewriteFaceTest(instruction);
  }
  return PassResult::Changed;
}

void OptimizeFaceBindingPass::rewriteFaceTest(Instruction *test) {
  bool faceFirst = isFaceValue(test->operand(0));
  // Equal answers mean that neither operand is FACE or that both are; either way there is no FACE
  // to test against a constant.
  if (faceFirst == isFaceValue(test->operand(1)))
    return;
  CompareInstruction *compare = asCompareInstruction(test);
  CompareCondition condition =
      compare ? compare->condition() : asCondMoveInstruction(test)->condition();
  if (condition != CondLt && condition != CondGt)
    return;
  // From here on FACE counts as the left operand: 0 < FACE is handled as FACE > 0.
  if (!faceFirst)
    condition = swapCondition(condition);
  if (!isAllZero(test->operand(faceFirst ? 1 : 0)))
    return;

  // The control value is 0 for front faces, whose FACE is positive.
  SourceLocation position = test->position();
  const Type *controlType = getVectorType(ElementUint16, 1);
  IRBuilder builder = IRBuilder::before(test);
  Value *control = builder.intrinsic(IntrinsicBackfaceControl, controlType, {}, position);
  Value *zero = getSplatConstantFromInt(test->getModule(), controlType, 0);
  // FACE < 0 holds for back faces, so it becomes control != 0; FACE > 0 becomes control == 0.
  CompareCondition controlCondition = condition == CondLt ? CondNe : CondEq;
  Instruction *replacement = nullptr;
  if (compare) {
    CompareInstruction *newCompare = builder.compare(controlCondition, control, zero, position);
    // A third operand is a predicate that the compare combines with its own result; it has to move
    // to the new compare along with its operator.
    if (compare->operandCount() == 3)
      newCompare->setCombinedPredicate(compare->operand(2), compare->combineOperator());
    replacement = newCompare;
  } else {
    replacement = builder.condMove(test->type(), controlCondition, control, zero, test->operand(2),
                                   test->operand(3), position);
  }
  replaceAndErase(test, replacement);
}

PassRef createOptimizeFaceBindingPass(const PassArguments &) {
  return PassRef(new OptimizeFaceBindingPass);
}

} // namespace shadelint

/*
 * Looks at each conversion for a float multiplied by a normalising constant, and slips a barrier
 * intrinsic between the float and the product. The scale, the float's type and its use count must
 * all match, otherwise the code is left as it is. Changed is reported either way.
 */
#include "passes/target/InsertExpressionBarriersPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"
#include "target/IntrinsicRecord.h"

#include <optional>

namespace shadelint {

namespace {

// The scale that maps [0, 1] (or [-1, 1]) onto the integer element's range.
std::optional<SpecialConstant> normalizedScale(const Type *type) {
  const VectorType *vector = Type::asVector(type);
  if (!vector)
    return std::nullopt;
  switch (vector->element()) {
  case ElementUint8:
    return Special255;
  case ElementUint16:
    return Special65535;
  case ElementInt8:
    return Special127;
  case ElementInt16:
    return Special32767;
  default:
    return std::nullopt;
  }
}

// The barrier overload for the type: fp16 first, then fp32, one per
// component count. Other formats have none.
std::optional<uint32_t> barrierIndex(const Type *type) {
  const VectorType *vector = Type::asVector(type);
  if (!vector || vector->count() < 1 || vector->count() > 4)
    return std::nullopt;
  // Counted from IntrinsicExprBarrier, fp16 with one to four components gives offsets 0 to 3 and
  // fp32 gives 4 to 7; an fp32 value of three components gets offset 6.
  if (vector->element() == ElementFp16)
    return IntrinsicExprBarrier - 1 + vector->count();
  if (vector->element() == ElementFp32)
    return IntrinsicExprBarrier + 3 + vector->count();
  return std::nullopt;
}

void protectScaledValue(ConvertInstruction *conversion) {
  if (conversion->isReinterpret())
    return;
  if (conversion->operandCount() != 1)
    brokenInvariant("a CONV has more than one operand", conversion);
  BinaryInstruction *product = asBinaryInstruction(conversion->operand(0));
  if (!product || product->opcode() != OpMul)
    return;
  FloatConstant *left = asFloatConstant(product->operand(0));
  FloatConstant *right = asFloatConstant(product->operand(1));
  // Goes on only when exactly one factor is a constant, on either side.
  if (!left == !right)
    return;
  FloatConstant *scale = left ? left : right;
  Value *x = left ? product->operand(1) : product->operand(0);
  std::optional<SpecialConstant> expected = normalizedScale(conversion->type());
  // x must have no other use, because the barrier takes over all uses of x, not just the
  // product's.
  if (!expected || !scale->isSpecialComponent(0, *expected) || x->useCount() != 1)
    return;
  std::optional<uint32_t> index = barrierIndex(x->type());
  if (!index)
    return;
  IntrinsicInstruction *barrier =
      IRBuilder::before(product).intrinsic(*index, x->type(), {}, product->position());
  // The operand is set last: were x already the barrier's operand, this replacement would make the
  // barrier read itself.
  x->replaceAllUsesWith(barrier);
  barrier->setOperandValue(0, x);
}

} // namespace

PassResult InsertExpressionBarriersPass::runOnFunction(Function &function) {
  for (BasicBlock *block : function.blocks())
    for (Instruction *instruction : block->instructions())
      if (ConvertInstruction *conversion = asConvertInstruction(instruction))
        protectScaledValue(conversion);
  return PassResult::Changed;
}

PassRef createInsertExpressionBarriersPass(const PassArguments &) {
  return PassRef(new InsertExpressionBarriersPass);
}

} // namespace shadelint

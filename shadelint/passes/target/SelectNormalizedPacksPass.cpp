/*
 * Replaces an integer-to-real conversion multiplied by a constant with one of the target's scaling
 * conversions, which divide by the integer's range themselves. runOnFunction first handles whole
 * products: rewriteProduct flattens each into leaves, pairs conversions with constant factors and
 * rebuilds the chain. A second walk then folds real conversions of a scaling's result, including
 * scalings the first walk has just made, into a scaling of the final type.
 */
#include "passes/target/SelectNormalizedPacksPass.h"

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "target/IntrinsicRecord.h"

#include <optional>

namespace shadelint {

namespace {

// An integer element whose full range stands for [0, 1] or [-1, 1].
struct NormalizedSource {
  ElementType element;
  // The integer that maps to 1, and so the divisor built into the scaling conversion.
  double range;
  // Where its overloads start among the scaling conversions.
  uint32_t offset;
};

// Each source owns a run of eight scaling intrinsics, and the entries stand in the order of those
// runs. normalizedSourceOfScaling depends on both, as it finds the entry by dividing by 8.
constexpr NormalizedSource kNormalizedSources[] = {
    {ElementUint8, 255, 0},
    {ElementUint16, 65535, 8},
    {ElementInt8, 127, 16},
    {ElementInt16, 32767, 24},
};

constexpr uint32_t kFirstScaling = IntrinsicU8ToFloatScale;
constexpr uint32_t kLastScaling = IntrinsicMulSat - 1;
// One below the first overload, because the component count added to it starts at 1.
constexpr uint32_t kFloatScalingBase = IntrinsicU8ToFloatScale - 1;
constexpr uint32_t kHalfScalingBase = IntrinsicU8ToHalfScale - 1;

const NormalizedSource *normalizedSourceOf(const Value *value) {
  const VectorType *vector = Type::asVector(value->type());
  if (!vector)
    return nullptr;
  for (const NormalizedSource &source : kNormalizedSources)
    if (source.element == vector->element())
      return &source;
  return nullptr;
}

const NormalizedSource &normalizedSourceOfScaling(uint32_t intrinsic) {
  return kNormalizedSources[(intrinsic - kFirstScaling) / 8];
}

// isHalf is written only on success, so callers set it to false beforehand.
bool isRealVector(const Type *type, bool *isHalf = nullptr) {
  const VectorType *vector = Type::asVector(type);
  if (!vector || (vector->element() != ElementFp32 && vector->element() != ElementFp16))
    return false;
  if (isHalf)
    *isHalf = vector->element() == ElementFp16;
  return true;
}

IntrinsicInstruction *scalingBefore(Instruction *position, const NormalizedSource &source,
                                    const Type *resultType, Value *integer) {
  bool isHalf = false;
  isRealVector(resultType, &isHalf);
  // For an ElementInt8 source and three floats this is kFloatScalingBase + 16 + 3, which is
  // kFirstScaling + 18; dividing 18 by 8 leads back to entry 2, ElementInt8.
  uint32_t index = (isHalf ? kHalfScalingBase : kFloatScalingBase) + source.offset +
                   Type::asVector(resultType)->count();
  return IRBuilder::before(position).intrinsic(index, resultType, {integer}, position->position());
}

// A non-reinterpreting CONV.
Value *convertedOperand(Value *value) {
  ConvertInstruction *conversion = asConvertInstruction(value);
  return conversion && !conversion->isReinterpret() ? conversion->operand(0) : nullptr;
}

// The components of a constant factor: a float constant, a CONV of one, or
// the reciprocal of one.
std::optional<InlineVector<double, 4>> constantFactor(Value *value) {
  bool reciprocal = false;
  // Only one layer is removed: the reciprocal of a converted constant is not recognised as a
  // factor.
  if (UnaryInstruction *unary = asUnaryInstruction(value); unary && unary->opcode() == OpRcp) {
    reciprocal = true;
    value = unary->operand(0);
  } else if (Value *converted = convertedOperand(value)) {
    value = converted;
  }
  FloatConstant *constant = asFloatConstant(value);
  if (!constant)
    return std::nullopt;
  InlineVector<double, 4> components;
  for (uint32_t i = 0; i < constant->componentCount(); ++i) {
    double x = constant->component(i)->toDouble();
    components.pushBack(reciprocal ? 1.0 / x : x);
  }
  return components;
}

// A conversion with several users is left alone, since the others would still need it and the
// scaling would come on top.
bool isNormalizedConversion(Value *leaf) {
  Value *integer = convertedOperand(leaf);
  return integer && !leaf->hasMultipleUsers() && normalizedSourceOf(integer);
}

// The factor left once the conversion has divided by the range: none when
// it is 1 within the 32-bit rounding the target's own scale has.
std::optional<InlineVector<double, 4>> remainingFactor(const InlineVector<double, 4> &factor,
                                                       const NormalizedSource &source) {
  // With a range of 255, a factor stored as the float nearest 1/255 leaves 1 and is dropped, while
  // a factor of 2 leaves 510. Every component has to be near 1 for the factor to vanish; one that
  // differs keeps them all.
  float scale = roundToFloat(1.0 / source.range);
  InlineVector<double, 4> remaining;
  bool unit = true;
  for (double x : factor) {
    float c = roundToFloat(x / double(scale));
    unit = unit && c >= roundToFloat(0.9999) && c <= 1.0f;
    remaining.pushBack(c);
  }
  if (unit)
    return std::nullopt;
  return remaining;
}

Value *floatFactor(Module *module, uint32_t kind, const InlineVector<double, 4> &factor) {
  ConstantValue components[4];
  for (size_t i = 0; i < factor.size(); ++i)
    components[i] = ConstantValue::fromDouble(kind, factor[i]);
  return getFloatConstant(module, components, uint32_t(factor.size()));
}

} // namespace

void SelectNormalizedPacksPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
}

PassResult SelectNormalizedPacksPass::runOnFunction(Function &function) {
  for (BasicBlock *block : function.blocks()) {
    for (Instruction *instruction : block->instructions().erasable()) {
      BinaryInstruction *product = asBinaryInstruction(instruction);
      if (!product || product->opcode() != OpMul || !isRealVector(product->type()))
        continue;
      // Inner products are rewritten with their root.
      Use *only = product->firstUse();
      if (only && !only->next() && only->user()->opcode() == OpMul &&
          only->user()->parent() == block)
        continue;
      rewriteProduct(product);
    }
  }
  // Runs after all products are done, so that it also meets conversions of the scalings created
  // above.
  for (BasicBlock *block : function.blocks())
    for (Instruction *instruction : block->instructions().erasable())
      if (ConvertInstruction *conversion = asConvertInstruction(instruction))
        narrowConversion(conversion);
  return PassResult::Changed;
}

void SelectNormalizedPacksPass::rewriteProduct(BinaryInstruction *product) const {
  // Fast math allows leaves to be gathered from the whole multiplication tree; without it only a
  // left-leaning chain is accepted, and any other shape is left unchanged.
  ValueVector leaves;
  if (fastMath_)
    collectOperandTree(product, leaves, false);
  else if (!collectLeftChain(product, leaves, false))
    return;
  bool changed = false;
  // The search starts over after each rewrite because the leaves have changed. It ends because a
  // rewritten leaf is a scaling, or a conversion of a float product, and neither passes
  // isNormalizedConversion again.
  for (bool found = true; found;) {
    found = false;
    for (size_t l = 0; l < leaves.size() && !found; ++l) {
      if (!isNormalizedConversion(leaves[l]))
        continue;
      for (size_t k = 0; k < leaves.size() && !found; ++k) {
        std::optional<InlineVector<double, 4>> factor;
        // A leaf cannot be its own factor; for k equal to l the factor stays empty and is skipped.
        if (k != l)
          factor = constantFactor(leaves[k]);
        if (!factor)
          continue;
        auto *conversion = static_cast<Instruction *>(leaves[l]);
        Value *integer = conversion->operand(0);
        const NormalizedSource &source = *normalizedSourceOf(integer);
        std::optional<InlineVector<double, 4>> remaining = remainingFactor(*factor, source);
        bool isHalf = false;
        isRealVector(product->type(), &isHalf);
        bool fitsHalf = true;
        for (double x : remaining ? *remaining : InlineVector<double, 4>())
          fitsHalf = fitsHalf && fitsFloatKind(FloatKindHalf, x);
        if (!remaining) {
          // The leaf at l is stored before the one at k is erased, since erasing shifts the later
          // indices. Both loops then stop on found, so the stale indices are not used again.
          leaves[l] = scalingBefore(conversion, source, conversion->type(), integer);
          leaves.erase(leaves.begin() + k);
        } else if (isHalf && !fitsHalf) {
          // The folded factor overflows a half, though the product it makes
          // with a normalised value need not: multiply in float and convert
          // the product instead.
          const Type *wideType =
              getVectorType(ElementFp32, Type::asVector(conversion->type())->count());
          // A factor of 2 on an ElementUint16 source leaves about 131070, beyond the largest half,
          // 65504. The scaling and the multiplication therefore run in float, and only their
          // product becomes a half.
          Value *scaled = scalingBefore(conversion, source, wideType, integer);
          IRBuilder builder = IRBuilder::before(conversion);
          Value *wide =
              builder.binary(OpMul, wideType, scaled,
                             floatFactor(product->getModule(), FloatKindFloat, *remaining),
                             conversion->position());
          leaves[l] = builder.convert(conversion->type(), wide, conversion->position());
          leaves.erase(leaves.begin() + k);
        } else {
          // The leaf count stays the same here: the constant keeps its place in the chain with the
          // range folded into it.
          leaves[l] = scalingBefore(conversion, source, conversion->type(), integer);
          leaves[k] = floatFactor(product->getModule(), isHalf ? FloatKindHalf : FloatKindFloat,
                                  *remaining);
        }
        found = changed = true;
      }
    }
  }
  // The chain is rebuilt once, after the last pairing, and an untouched product keeps its original
  // instructions.
  if (changed)
    replaceAndErase(product, buildBinaryChain(product, OpMul, product->type(), leaves));
}

void SelectNormalizedPacksPass::narrowConversion(ConvertInstruction *conversion) {
  IntrinsicInstruction *scaling = asIntrinsicInstruction(conversion->operand(0));
  if (conversion->isReinterpret() || !isRealVector(conversion->type()) || !scaling ||
      scaling->intrinsicIndex() < kFirstScaling || scaling->intrinsicIndex() > kLastScaling)
    return;
  // The source is recovered from the intrinsic's number, whichever width or precision the scaling
  // had.
  const NormalizedSource &source = normalizedSourceOfScaling(scaling->intrinsicIndex());
  // The integer is scaled straight to the final type, which skips the intermediate real value. The
  // old conversion stays in the block without uses.
  conversion->replaceAllUsesWith(
      scalingBefore(conversion, source, conversion->type(), scaling->operand(0)));
}

PassRef createSelectNormalizedPacksPass(const PassArguments &arguments) {
  return PassRef(new SelectNormalizedPacksPass(arguments.flag(0, false)));
}

} // namespace shadelint

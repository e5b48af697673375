#include "passes/optimize/OptimizeCommonPatternsPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

// Components 0 to n-1 of a constant all hold the special value.
bool isConstantOf(Value *value, uint32_t n, SpecialConstant code) {
  auto *constant = dynCast<Constant>(value);
  if (!constant || constant->componentCount() < n)
    return false;
  for (uint32_t i = 0; i < n; ++i)
    if (!constant->isSpecialComponent(i, code))
      return false;
  return true;
}

bool isOpcode(Value *value, Opcode opcode) {
  auto *instruction = dynCast<Instruction>(value);
  return instruction && instruction->opcode() == opcode;
}

bool isIntegerTyped(const Value *value) {
  const VectorType *vector = Type::asVector(value->type());
  return vector && vector->element() != ElementBool && !isFloatElement(vector->element());
}

// Integers wrap, so a sum or a square of them proves nothing; a maximum with
// zero or a value widened from a narrower unsigned type does. A real ABS,
// RSQ or square is a NaN where its operand is (RSQ where it is negative too),
// so it counts only where a NaN may pass (`orNaN`); a maximum with zero is
// never a NaN.
bool isNonNegative(Value *value, bool orNaN) {
  auto *instruction = dynCast<Instruction>(value);
  if (!instruction)
    return false;
  bool integer = isIntegerTyped(instruction);
  orNaN = orNaN || integer;
  switch (instruction->opcode()) {
  case OpAbs:
  case OpRsq:
    return orNaN;
  case OpMul:
  case OpDot2:
  case OpDot3:
  case OpDot4:
    return !integer && orNaN && instruction->operand(0) == instruction->operand(1);
  case OpAdd:
    return !integer && isNonNegative(instruction->operand(0), orNaN) &&
           isNonNegative(instruction->operand(1), orNaN);
  case OpMax: {
    Value *bound = dynCast<Constant>(instruction->operand(0)) ? instruction->operand(0)
                                                              : instruction->operand(1);
    return isConstantOf(bound, componentCount(instruction), SpecialZero);
  }
  case OpConv: {
    const VectorType *from = Type::asVector(instruction->operand(0)->type());
    const VectorType *to = Type::asVector(instruction->type());
    return integer && from && isIntegerTyped(instruction->operand(0)) &&
           !isSignedElement(from->element()) && isSignedElement(to->element()) &&
           integerElementBits(from->element()) < integerElementBits(to->element());
  }
  default:
    return false;
  }
}

// A fixed-point instruction clamps what it reads to +-2, and a result that
// an operation computed in half hands on may lie beyond: dropping such an
// instruction, or trading it for one computed in half or the other way
// round, would move the clamp. Only the rewrites that keep every clamp where
// it was apply to it.
bool isFixedPoint(const Value *value) { return vectorElement(value->type()) == ElementFx10; }

// log2 of a positive power of two, else -1.
int32_t exactLog2(uint32_t value) {
  if (value == 0 || (value & (value - 1)) != 0)
    return -1;
  int32_t shift = 0;
  while ((value >>= 1) != 0)
    ++shift;
  return shift;
}

} // namespace

PassResult OptimizeCommonPatternsPass::runOnBlock(BasicBlock &block) {
  folder_.clear();
  bool any = false;
  for (bool changed = true; changed; any |= changed) {
    changed = false;
    for (Instruction *instruction : block.instructions().erasable()) {
      changed |= rewrite(instruction);
    }
  }
  folder_.clear();
  return changedIf(any);
}

namespace {

// Users keep seeing a value of the type they read, so a replacement of
// another type (a wider operand) is refused.
bool replaceBy(Instruction *instruction, Value *value) {
  if (!value || value == instruction || value->type() != instruction->type())
    return false;
  instruction->replaceAllUsesWith(value);
  instruction->parent()->eraseInstruction(instruction);
  return true;
}

Value *zeroOf(Instruction *instruction) {
  return getSpecialConstant(instruction->getModule(), instruction->type(), SpecialZero);
}

} // namespace

bool OptimizeCommonPatternsPass::rewrite(Instruction *instruction) {
  uint32_t n = componentCount(instruction);
  Value *a = instruction->operandCount() > 0 ? instruction->operand(0) : nullptr;
  Value *b = instruction->operandCount() > 1 ? instruction->operand(1) : nullptr;
  switch (instruction->opcode()) {
  case OpAbs:
    return !isFixedPoint(instruction) && isNonNegative(a, true) && replaceBy(instruction, a);
  case OpExp2: {
    // exp2(log2(x) * 2) is no x * x where log2 rounds, or where x is negative.
    if (isFixedPoint(instruction) || !fastMath_)
      return false;
    auto *product = dynCast<BinaryInstruction>(a);
    if (!product || product->opcode() != OpMul)
      return false;
    Value *logarithm = product->operand(0);
    FloatConstant *power = asFloatConstant(product->operand(1));
    if (!isOpcode(logarithm, OpLog2)) {
      logarithm = product->operand(1);
      power = asFloatConstant(product->operand(0));
    }
    if (!isOpcode(logarithm, OpLog2) || !power || power->componentCount() < n)
      return false;
    for (uint32_t i = 1; i < n; ++i)
      if (!power->component(i)->equals(*power->component(0)))
        return false;
    double exponent = power->component(0)->toDouble();
    if (exponent != 2.0 && exponent != 3.0)
      return false;
    Value *x = static_cast<Instruction *>(logarithm)->operand(0);
    IRBuilder builder = IRBuilder::before(instruction);
    Value *result = builder.binary(OpMul, instruction->type(), x, x, instruction->position());
    if (exponent == 3.0)
      result = builder.binary(OpMul, instruction->type(), result, x, instruction->position());
    return replaceBy(instruction, result);
  }
  case OpFrc:
  case OpFlr:
    return isOpcode(a, instruction->opcode()) && replaceBy(instruction, a);
  case OpRcp:
    return isOpcode(a, OpRcp) && replaceBy(instruction, static_cast<Instruction *>(a)->operand(0));
  case OpNeg:
    return rewriteNegation(instruction);
  case OpAdd:
    if (isFixedPoint(instruction))
      return false;
    if (isConstantOf(a, n, SpecialZero))
      return replaceBy(instruction, b);
    return isConstantOf(b, n, SpecialZero) && replaceBy(instruction, a);
  case OpSub:
  case OpShl:
  case OpShr:
    return !isFixedPoint(instruction) && isConstantOf(b, n, SpecialZero) &&
           replaceBy(instruction, a);
  case OpMul:
    return rewriteMultiply(instruction);
  case OpDiv:
    return rewriteDivide(instruction);
  case OpMax: {
    bool firstIsBound = dynCast<Constant>(a) != nullptr;
    Value *bound = firstIsBound ? a : b;
    Value *other = firstIsBound ? b : a;
    // A maximum with zero turns a NaN into 0: the other operand may not be one.
    return !isFixedPoint(instruction) && isConstantOf(bound, n, SpecialZero) &&
           isNonNegative(other, false) && replaceBy(instruction, other);
  }
  case OpDot2:
  case OpDot3:
  case OpDot4:
    return rewriteDotProduct(instruction);
  case OpAnd:
  case OpOr: {
    auto *mask = dynCast<IntConstant>(a);
    Value *other = b;
    if (!mask) {
      mask = dynCast<IntConstant>(b);
      other = a;
    }
    if (!mask)
      return false;
    bool isAnd = instruction->opcode() == OpAnd;
    if (isConstantOf(mask, n, SpecialZero))
      return isAnd ? replaceBy(instruction, zeroOf(instruction)) : replaceBy(instruction, other);
    if (mask->isAllOnes())
      return isAnd ? replaceBy(instruction, other) : replaceBy(instruction, mask);
    return false;
  }
  case OpPhi: {
    if (instruction->operandCount() == 0 || !a)
      return false;
    for (uint32_t i = 1; i < instruction->operandCount(); ++i)
      if (instruction->operand(i) != a)
        return false;
    return replaceBy(instruction, a);
  }
  default:
    return dynCast<TextureLoadInstruction>(instruction) && rewriteCubeLookup(instruction);
  }
}

// A negation only ABS reads is dropped; otherwise it cancels an inner
// negation or moves into the single-use product or reciprocal it negates.
bool OptimizeCommonPatternsPass::rewriteNegation(Instruction *negation) {
  bool onlyAbs = true;
  for (Use *use = negation->firstUse(); use; use = use->next())
    if (use->user()->opcode() != OpAbs)
      onlyAbs = false;
  Value *operand = negation->operand(0);
  if (onlyAbs)
    return replaceBy(negation, operand);
  auto *inner = dynCast<Instruction>(operand);
  if (!inner)
    return false;
  if (isFixedPoint(negation))
    return false;
  if (inner->opcode() == OpNeg)
    return replaceBy(negation, inner->operand(0));
  if (inner->useCount() != 1 || (inner->opcode() != OpMul && inner->opcode() != OpRcp) ||
      inner->type() != negation->type())
    return false;
  uint32_t slot = inner->opcode() == OpMul && isOpcode(inner->operand(1), OpNeg) ? 1 : 0;
  Value *negated = inner->operand(slot);
  Instruction *moved =
      IRBuilder::before(inner).unary(OpNeg, negated->type(), negated, negation->position());
  folder_.invalidate(inner);
  inner->setOperandValue(slot, moved);
  return replaceBy(negation, inner);
}

bool OptimizeCommonPatternsPass::rewriteMultiply(Instruction *multiply) {
  uint32_t n = componentCount(multiply);
  for (uint32_t i = 0; i < 2; ++i) {
    Value *factor = multiply->operand(i);
    if (isConstantOf(factor, n, SpecialOne) && !isFixedPoint(multiply))
      return replaceBy(multiply, multiply->operand(1 - i));
    if (isConstantOf(factor, n, SpecialZero))
      return replaceBy(multiply, zeroOf(multiply));
  }
  // |x| * |x| is x * x.
  Value *factor = multiply->operand(0);
  if (factor != multiply->operand(1) || !isOpcode(factor, OpAbs))
    return false;
  auto *abs = static_cast<Instruction *>(factor);
  folder_.invalidate(multiply);
  multiply->setOperandValue(0, abs->operand(0));
  multiply->setOperandValue(1, abs->operand(0));
  if (!abs->firstUse())
    abs->parent()->eraseInstruction(abs);
  return true;
}

bool OptimizeCommonPatternsPass::rewriteDivide(Instruction *divide) {
  uint32_t n = componentCount(divide);
  const VectorType *type = Type::asVector(divide->type());
  if (!type)
    return false;
  if (isFloatElement(type->element())) {
    if (isFixedPoint(divide) || !asFloatConstant(divide->operand(0)) ||
        !isConstantOf(divide->operand(0), n, SpecialOne))
      return false;
    return replaceBy(divide, IRBuilder::before(divide).unary(
                                 OpRcp, divide->type(), divide->operand(1), divide->position()));
  }
  auto *divisor = dynCast<IntConstant>(divide->operand(1));
  if (!allowDivisionShift_ || !divisor || divisor->componentCount() < n ||
      type->element() == ElementBool)
    return false;
  uint32_t shifts[4] = {};
  bool anyShift = false;
  for (uint32_t i = 0; i < n; ++i) {
    const FixedInt *component = divisor->component(i);
    if (component->isSigned() && component->isNegative())
      return false;
    int32_t shift = exactLog2(component->value());
    if (shift < 0)
      return false;
    shifts[i] = uint32_t(shift);
    anyShift |= shift != 0;
  }
  Value *dividend = divide->operand(0);
  if (!anyShift)
    return replaceBy(divide, dividend);

  // Constants of the divisor's width and signedness, one value per component.
  auto constant = [&](auto valueOf) {
    FixedInt parts[4];
    for (uint32_t i = 0; i < n; ++i) {
      const FixedInt *component = divisor->component(i);
      parts[i] = *component;
      if (component->isSigned())
        parts[i].setSigned(component->width(), valueOf(i));
      else
        parts[i].setUnsigned(component->width(), valueOf(i));
    }
    return getIntConstant(divide->getModule(), parts, n);
  };
  IRBuilder build = IRBuilder::before(divide);
  const Type *result = divide->type();
  SourceLocation at = divide->position();
  auto binary = [&](Opcode opcode, Value *a, Value *b) {
    return build.binary(opcode, result, a, b, at);
  };
  IntConstant *amount = constant([&](uint32_t i) { return shifts[i]; });
  if (!isSignedElement(type->element()) || isNonNegative(dividend, true))
    return replaceBy(divide, binary(OpShr, dividend, amount));

  // SHR is logical and the quotient rounds toward zero: a negative dividend
  // first gains 2^k - 1, and the shifted result is sign-extended from its
  // new top bit ((u ^ m) - m with m that bit alone, which never wraps). A
  // component divided by 1 keeps its sign bit and takes m = 0.
  uint32_t bits = divisor->component(0)->width();
  Value *sign = binary(OpShr, dividend, constant([&](uint32_t) { return bits - 1; }));
  Value *bias = binary(OpSub, binary(OpShl, sign, amount), sign);
  Value *shifted = binary(OpShr, binary(OpAdd, dividend, bias), amount);
  IntConstant *topBit =
      constant([&](uint32_t i) { return shifts[i] ? uint32_t(1) << (bits - 1 - shifts[i]) : 0u; });
  return replaceBy(divide, binary(OpSub, binary(OpXor, shifted, topBit), topBit));
}

// Terms whose factor is a known zero drop out: all of them leave the zero
// constant, a zero fourth term a DOT3, a single live term a product of
// splats (or one splat when the other factor is one).
bool OptimizeCommonPatternsPass::rewriteDotProduct(Instruction *dot) {
  uint32_t n = dotWidth(dot->opcode());
  Value *a = dot->operand(0);
  Value *b = dot->operand(1);
  ConstantLattice left = folder_.evaluate(a, true);
  ConstantLattice right = folder_.evaluate(b, true);
  bool zero[4] = {};
  uint32_t zeros = 0;
  uint32_t live = 0;
  for (uint32_t j = 0; j < n; ++j) {
    zero[j] = left.isZero(j, 1) || right.isZero(j, 1);
    if (zero[j])
      ++zeros;
    else
      live = j;
  }
  if (zeros == 0)
    return false;
  if (zeros == n)
    return replaceBy(dot, zeroOf(dot));
  IRBuilder builder = IRBuilder::before(dot);
  if (n - zeros == 2 || n - zeros == 3) {
    if (dot->opcode() != OpDot4 || !zero[3])
      return false;
    return replaceBy(dot, builder.binary(OpDot3, dot->type(), a, b, dot->position()));
  }
  if (n - zeros != 1)
    brokenInvariant("a dot product has an impossible number of terms", dot);
  if (isFixedPoint(dot))
    return false;
  bool leftIsOne = left.isOne(live, 1);
  bool rightIsOne = right.isOne(live, 1);
  auto splat = [&](Value *value) {
    return ShuffleInstruction::createSplatBefore(dot, dot->type(), {value, live}, dot->position());
  };
  if (leftIsOne)
    return replaceBy(dot, splat(b));
  if (rightIsOne)
    return replaceBy(dot, splat(a));
  Value *x = splat(a);
  Value *y = splat(b);
  return replaceBy(dot, builder.binary(OpMul, dot->type(), x, y, dot->position()));
}

// A cube map is indexed by direction, so v * rsqrt(dot(v, v)) looks up v.
bool OptimizeCommonPatternsPass::rewriteCubeLookup(Instruction *load) {
  const SamplerType *sampler = Type::asSampler(load->operand(0)->type());
  if (!sampler)
    brokenInvariant("a texture load's sampler operand is not a sampler", load);
  auto *coordinate = dynCast<BinaryInstruction>(load->operand(1));
  if (sampler->dimension() != SamplerDimCube || !coordinate || coordinate->opcode() != OpMul)
    return false;
  const VectorType *type = Type::asVector(coordinate->type());
  if (!type || type->count() != 3 || !isFloatElement(type->element()))
    return false;
  for (uint32_t i = 0; i < 2; ++i) {
    auto *scale = asShuffle(coordinate->operand(i));
    Value *v = coordinate->operand(1 - i);
    if (!scale || componentCount(scale) < 3)
      continue;
    bool splatOfFirst = true;
    for (uint32_t j = 0; j < 3; ++j)
      splatOfFirst &= scale->selection(j) == ShuffleSelection{0, 0};
    auto *root = dynCast<UnaryInstruction>(scale->operand(0));
    if (!splatOfFirst || !root || root->opcode() != OpRsq)
      continue;
    auto *length = dynCast<BinaryInstruction>(root->operand(0));
    if (!length || length->opcode() != OpDot3 || length->operand(0) != v || length->operand(1) != v)
      continue;
    load->setOperandValue(1, v);
    return true;
  }
  return false;
}

PassRef createOptimizeCommonPatternsPass(const PassArguments &arguments) {
  return PassRef(
      new OptimizeCommonPatternsPass(arguments.flag(0, false), arguments.flag(1, false)));
}

} // namespace shadelint

#include "passes/lower/LowerNormalizePass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

const VectorType *vectorTypeOf(const Value *value) {
  const VectorType *type = Type::asVector(value->type());
  if (!type)
    brokenInvariant("an NRM or its operand is not a vector", value);
  return type;
}

// The fixed-point form has no square root: normalise in fp16 between two
// conversions. Returns the new fp16 NRM, which still has to be lowered.
Instruction *widenFixedPoint(Instruction *nrm) {
  const VectorType *type = vectorTypeOf(nrm);
  const VectorType *source = vectorTypeOf(nrm->operand(0));
  IRBuilder builder = IRBuilder::before(nrm);
  ConvertInstruction *widened = builder.convert(getVectorType(ElementFp16, source->count()),
                                                nrm->operand(0), nrm->position());
  UnaryInstruction *half =
      builder.unary(OpNrm, getVectorType(ElementFp16, type->count()), widened, nrm->position());
  ConvertInstruction *narrowed = builder.convert(type, half, nrm->position());
  nrm->replaceAllUsesWith(narrowed);
  nrm->parent()->eraseInstruction(nrm);
  return half;
}

Value *passOverNormalize(Value *value, const Type *type) {
  while (value->type() == type && dynCast<UnaryInstruction>(value) &&
         static_cast<Instruction *>(value)->opcode() == OpNrm)
    value = static_cast<Instruction *>(value)->operand(0);
  return value;
}

void lowerNormalize(Instruction *nrm) {
  if (nrm->firstUse()) {
    const VectorType *type = vectorTypeOf(nrm);
    const VectorType *scalar = getVectorType(type->element(), 1);
    Value *x = passOverNormalize(nrm->operand(0), type);
    // |-x| = |x|: the length needs no negation.
    Value *y = x;
    if (auto *negation = dynCast<UnaryInstruction>(x);
        negation && negation->opcode() == OpNeg && negation->operand(0)->type() == x->type())
      y = negation->operand(0);
    Opcode lengthOpcode = OpMul;
    switch (type->count()) {
    case 1:
      break;
    case 2:
      lengthOpcode = OpDot2;
      break;
    case 3:
      lengthOpcode = OpDot3;
      break;
    case 4:
      lengthOpcode = OpDot4;
      break;
    default:
      brokenInvariant("an NRM has more than four components", nrm);
    }
    IRBuilder builder = IRBuilder::before(nrm);
    Instruction *squared = builder.binary(lengthOpcode, scalar, y, y, nrm->position());
    Instruction *scale = builder.unary(OpRsq, scalar, squared, nrm->position());
    if (type->count() > 1)
      scale = builder.shuffle(type, {scale}, nrm->position());
    nrm->replaceAllUsesWith(builder.binary(OpMul, type, x, scale, nrm->position()));
  }
  nrm->parent()->eraseInstruction(nrm);
}

} // namespace

PassResult LowerNormalizePass::runOnBlock(BasicBlock &block) {
  // Backwards, so that an NRM whose only user was an outer NRM is already
  // unused when it is reached.
  for (Instruction *instruction = block.lastInstruction(); instruction;) {
    Instruction *previous = instruction->previous();
    if (instruction->opcode() == OpNrm) {
      // A normalized constant is the one constant propagation folds, at
      // every level: lowered first, it would round at every step.
      if (vectorTypeOf(instruction)->element() != ElementFx10)
        if (Constant *folded = ConstantFolder().foldToConstant(instruction, true)) {
          instruction->replaceAllUsesWith(folded);
          block.eraseInstruction(instruction);
          instruction = previous;
          continue;
        }
      if (vectorTypeOf(instruction)->element() == ElementFx10)
        instruction = widenFixedPoint(instruction);
      lowerNormalize(instruction);
    }
    instruction = previous;
  }
  return PassResult::Changed;
}

PassRef createLowerNormalizePass(const PassArguments &) { return PassRef(new LowerNormalizePass); }

} // namespace shadelint

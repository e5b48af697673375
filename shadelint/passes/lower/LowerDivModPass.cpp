#include "passes/lower/LowerDivModPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

namespace shadelint {

void LowerDivModPass::lower(Instruction *instruction) const {
  const VectorType *type = Type::asVector(instruction->type());
  if (!type || (instruction->opcode() != OpDiv && instruction->opcode() != OpMod))
    return;
  bool isFloat = isFloatElement(type->element());
  Value *x = instruction->operand(0);
  Value *y = instruction->operand(1);
  if (instruction->opcode() == OpMod) {
    if (!isFloat) {
      if (rejectIntegerModulo_)
        brokenInvariant("an integer MOD reached a target without one", instruction);
      return;
    }
    if (!lowerFloatModulo_)
      return;
    ExprBuilder dividend(x, instruction);
    ExprBuilder quotient = lowerFloatDivision_
                               ? dividend.binary(OpMul, buildReciprocal(y, instruction))
                               : dividend.binary(OpDiv, y);
    ExprBuilder fraction =
        buildFraction(buildAbs(quotient.value(), instruction).value(), instruction);
    ExprBuilder magnitude = fraction.binary(OpMul, buildAbs(y, instruction));
    // The remainder takes the dividend's sign, as folding a MOD does.
    ExprBuilder zero(getSpecialConstant(instruction->getModule(), type, SpecialZero), instruction);
    ExprBuilder negated = magnitude.unary(OpNeg);
    replaceAndErase(instruction, buildCondMove(CondLt, dividend, zero, negated, magnitude).value());
    return;
  }
  if (instruction->opcode() == OpDiv) {
    if (!isFloat) {
      if (rejectIntegerDivision_)
        brokenInvariant("an integer DIV reached a target without one", instruction);
      return;
    }
    if (!lowerFloatDivision_)
      return;
    IRBuilder builder = IRBuilder::before(instruction);
    UnaryInstruction *reciprocal = builder.unary(OpRcp, type, y, instruction->position());
    replaceAndErase(instruction,
                    builder.binary(OpMul, type, x, reciprocal, instruction->position()));
  }
}

PassResult LowerDivModPass::runOnBlock(BasicBlock &block) {
  for (Instruction *instruction : block.instructions().erasable())
    lower(instruction);
  return PassResult::Changed;
}

PassRef createLowerDivModPass(const PassArguments &arguments) {
  auto flag = [&](size_t i) { return i < arguments.numbers.size() && arguments.numbers[i] != 0; };
  return PassRef(new LowerDivModPass(flag(0), flag(1), flag(2), flag(3)));
}

} // namespace shadelint

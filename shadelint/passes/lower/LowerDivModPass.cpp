#include "passes/lower/LowerDivModPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

namespace shadelint {

void LowerDivModPass::lower(Instruction *instruction) const {
  const VectorType *type = Type::asVector(instruction->type());
  if (!type || (instruction->opcode() != OpDiv && instruction->opcode() != OpMod))
    return;
  bool isDivision = instruction->opcode() == OpDiv;
  if (!isFloatElement(type->element())) {
    if (isDivision ? rejectIntegerDivision_ : rejectIntegerModulo_)
      brokenInvariant(isDivision ? "an integer DIV reached a target without one"
                                 : "an integer MOD reached a target without one",
                      instruction);
    return;
  }
  // Fixed point has no reciprocal: "legalize values" divides it in half,
  // where it knows which operands it computed in half itself.
  if (type->element() == ElementFx10)
    return;
  // A quotient or remainder of constants is the correctly rounded one at
  // every level: lowered first, the reciprocal would round it twice.
  if (Constant *folded = ConstantFolder().foldToConstant(instruction, true)) {
    instruction->replaceAllUsesWith(folded);
    instruction->parent()->eraseInstruction(instruction);
    return;
  }
  if (isDivision && lowerFloatDivision_)
    lowerFloatDivision(instruction);
  else if (!isDivision && lowerFloatModulo_)
    lowerFloatModulo(instruction, lowerFloatDivision_);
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

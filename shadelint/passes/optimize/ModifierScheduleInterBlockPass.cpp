/*
 * Tells the inter-block scheduler it derives from which instructions to replicate, judging by
 * element type, opcode and operand count.
 */
#include "passes/optimize/ModifierScheduleInterBlockPass.h"

#include "ir/Instruction.h"
#include "passes/PassFactories.h"

namespace shadelint {

bool ModifierScheduleInterBlockPass::shouldReplicate(const Instruction *instruction) const {
  const VectorType *type = Type::asVector(instruction->type());
  if (!type)
    return false;
  Opcode opcode = instruction->opcode();
  ElementType element = type->element();
  if (element != ElementFp64 && element != ElementFp32 && element != ElementFp16)
    return opcode == OpNeg;
  // The operand count decides, not the selections: a two-source shuffle is refused even if it
  // picks from one source only.
  if (opcode == OpShuf && instruction->operandCount() > 1)
    return false;
  return opcode == OpNeg || opcode == OpShuf;
}

PassRef createScheduleInterBlockPass(const PassArguments &) {
  return PassRef(new ModifierScheduleInterBlockPass());
}

} // namespace shadelint

#include "passes/lower/InlineRequiredCallsPass.h"

#include "ir/Function.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

bool passesSampler(const CallInstruction &call) {
  for (uint32_t i = 0; i < call.operandCount(); ++i) {
    const Value *operand = call.operand(i);
    if (operand && operand->type()->containsKind(TypeKind::Sampler))
      return true;
  }
  return false;
}

bool canDiscard(const Function &callee) {
  const BasicBlock *exit = callee.exitBlock();
  for (uint32_t i = 0; i < exit->predecessorCount(); ++i) {
    const Instruction *last = exit->predecessor(i)->lastInstruction();
    if (last && (last->isKill() || last->isCondKill()))
      return true;
  }
  return false;
}

} // namespace

bool InlineRequiredCallsPass::acceptsCall(const CallInstruction &call) const {
  if (passesSampler(call))
    return true;
  const Function *callee = call.getCalledFunction();
  return callee && canDiscard(*callee);
}

PassRef createInlineRequiredCallsPass() { return PassRef(new InlineRequiredCallsPass()); }

} // namespace shadelint

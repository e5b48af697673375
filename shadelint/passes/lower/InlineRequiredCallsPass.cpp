#include "passes/lower/InlineRequiredCallsPass.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "passes/PassFactories.h"

namespace shadelint {

namespace {

// A sampler resolves to its uniform, a fixed-point value that an operation
// computed in half is read in half by the next such operation, and a half
// texel is read in float where it is widened, only where what sets the
// value and what reads it meet in one function.
bool mustMeetItsReader(const Type *type) {
  return type->containsKind(TypeKind::Sampler) || type->containsElement(ElementFx10) ||
         type->containsElement(ElementFp16);
}

bool passesValueThatMustMeetItsReader(const CallInstruction &call) {
  for (uint32_t i = 0; i < call.operandCount(); ++i) {
    const Value *operand = call.operand(i);
    if (operand && mustMeetItsReader(operand->type()))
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

// The same through a module-level variable: found once a run.
void InlineRequiredCallsPass::startModule(Module &module) {
  variableUsers_.clear();
  for (Temp *temp : module.temps()) {
    if (!mustMeetItsReader(temp->type()))
      continue;
    InstructionVector users;
    collectPointerUsers(temp, users, false);
    for (Instruction *user : users)
      if (user->parent() && user->parent()->parent())
        variableUsers_.insert(user->parent()->parent()->id());
  }
}

void InlineRequiredCallsPass::bodyInlined(const Function &caller, const Function &callee) {
  if (variableUsers_.count(callee.id()))
    variableUsers_.insert(caller.id());
}

bool InlineRequiredCallsPass::acceptsCall(const CallInstruction &call) const {
  if (passesValueThatMustMeetItsReader(call))
    return true;
  const Function *callee = call.getCalledFunction();
  return callee && (canDiscard(*callee) || variableUsers_.count(callee->id()));
}

PassRef createInlineRequiredCallsPass() { return PassRef(new InlineRequiredCallsPass()); }

} // namespace shadelint

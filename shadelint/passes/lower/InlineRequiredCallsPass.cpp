#include "passes/lower/InlineRequiredCallsPass.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "ir/Storage.h"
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

// A sampler kept in a module-level variable resolves to its uniform only
// where what sets the variable and what reads it meet in one function.
void InlineRequiredCallsPass::startModule(Module &module) {
  samplerVariableUsers_.clear();
  for (Temp *temp : module.temps()) {
    if (!temp->type()->containsKind(TypeKind::Sampler))
      continue;
    InstructionVector users;
    collectPointerUsers(temp, users, false);
    for (Instruction *user : users)
      if (user->parent() && user->parent()->parent())
        samplerVariableUsers_.insert(user->parent()->parent()->id());
  }
}

void InlineRequiredCallsPass::bodyInlined(const Function &caller, const Function &callee) {
  if (samplerVariableUsers_.count(callee.id()))
    samplerVariableUsers_.insert(caller.id());
}

bool InlineRequiredCallsPass::acceptsCall(const CallInstruction &call) const {
  if (passesSampler(call))
    return true;
  const Function *callee = call.getCalledFunction();
  return callee && (canDiscard(*callee) || samplerVariableUsers_.count(callee->id()));
}

PassRef createInlineRequiredCallsPass() { return PassRef(new InlineRequiredCallsPass()); }

} // namespace shadelint

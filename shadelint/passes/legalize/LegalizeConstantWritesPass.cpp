#include "passes/legalize/LegalizeConstantWritesPass.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"

#include <vector>

namespace shadelint {

namespace {

// Whether a store or a call may write through the pointer, directly or
// through GETELEMPTRs made from it. A call counts whatever the argument's
// direction: the callee's parameter lives in local memory, which constant
// memory cannot be bound to.
bool isWritten(Value *pointer) {
  std::vector<Value *> pending{pointer};
  while (!pending.empty()) {
    Value *current = pending.back();
    pending.pop_back();
    for (Use *use = current->firstUse(); use; use = use->next()) {
      Instruction *user = use->user();
      if (user->isStore() || user->isCall())
        return true;
      if (user->isGetElemPtr())
        pending.push_back(user);
    }
  }
  return false;
}

std::vector<Instruction *> usersOf(Value *value) {
  std::vector<Instruction *> users;
  for (Use *use = value->firstUse(); use; use = use->next())
    users.push_back(use->user());
  return users;
}

bool isAccess(const Instruction *instruction) {
  return instruction->isCall() || instruction->isGetElemPtr() || instruction->isLoad() ||
         instruction->isStore();
}

// Moves a pointer-typed access, and the pointers made from it, to address
// space 0.
void moveToLocalSpace(Instruction *access) {
  std::vector<Instruction *> pending{access};
  while (!pending.empty()) {
    Instruction *current = pending.back();
    pending.pop_back();
    if (!current->type()->isPointer())
      continue;
    current->setType(current->type()->withAddressSpace(AddressSpaceLocal));
    for (Instruction *user : usersOf(current))
      if (isAccess(user))
        pending.push_back(user);
  }
}

// The block the copies go to: the one after the first function's entry.
// A function without a body gets one that holds nothing but its branch to
// the exit, so that the copies have a place to run.
BasicBlock *bodyStart(Function *function) {
  BasicBlock *entry = function->entryBlock();
  BasicBlock *exit = function->exitBlock();
  if (entry->next() != exit)
    return entry->next();
  BasicBlock *body = BasicBlock::create(function, nullptr, function->position());
  while (entry->successorCount())
    removeEdge(entry, entry->successor(0));
  while (exit->predecessorCount())
    removeEdge(exit->predecessor(0), exit);
  addEdge(entry, body);
  addEdge(body, exit);
  IRBuilder::atEnd(body).branch(function->position());
  return body;
}

} // namespace

PassResult LegalizeConstantWritesPass::runOnModule(Module &module) {
  for (ConstantBuffer *buffer : module.constantBuffers()) {
    if (buffer->readwrite())
      continue;
    for (ConstantVariable *member : buffer->members())
      if (isWritten(member))
        legalize(module, member);
  }
  return PassResult::Changed;
}

void LegalizeConstantWritesPass::legalize(Module &module, ConstantVariable *member) {
  Function *function = module.entryFunction();
  if (!function)
    return;
  BasicBlock *body = bodyStart(function);
  const Type *type = member->type()->withAddressSpace(AddressSpaceLocal);
  Temp *copy = Temp::create(&module, type, member->name(), member->position());

  for (Instruction *user : usersOf(member)) {
    if (!isAccess(user))
      continue;
    for (uint32_t i = 0; i < user->operandCount(); ++i)
      if (user->operand(i) == member)
        user->setOperandValue(i, copy);
    moveToLocalSpace(user);
  }
  copyAggregate(copy, member, body->firstNonPhi(), member->position());
}

PassRef createLegalizeConstantWritesPass(const PassArguments &) {
  return PassRef(new LegalizeConstantWritesPass);
}

} // namespace shadelint

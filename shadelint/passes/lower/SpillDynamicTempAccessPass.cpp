/*
 * Moves local storage that is indexed with a run-time value to a module-level temporary.
 * runOnBlock looks for address computations with a non-constant index, follows them back to their
 * storage and hands that to spill(), which asks canSpill, then redirects the storage's uses and
 * retypes the addresses derived from it. module_ has to be set before spill() runs, and kept_ is
 * emptied at the start of each module.
 */
#include "passes/lower/SpillDynamicTempAccessPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Storage.h"
#include "passes/PassFactories.h"

#include <vector>

namespace shadelint {

namespace {

const PointerType *inSpillSpace(const PointerType *pointer) {
  return getPointerType(pointer->pointee(), AddressSpaceTemp3, pointer->attribute());
}

// Only addresses, loads and stores can follow the storage into the module
// temporary: a call would keep the old storage, which no longer receives the
// writes, and an argument has no temporary to be filled from.
bool canSpill(Value *base) {
  if (base->isArgument())
    return false;
  std::vector<Value *> work{base};
  while (!work.empty()) {
    Value *value = work.back();
    work.pop_back();
    for (Use *use = value->firstUse(); use; use = use->next()) {
      Instruction *user = use->user();
      if (!user || !(user->isGetElemPtr() || user->isLoad() || user->isStore()))
        return false;
      // Only an address built on this value, as operand 0, leads to further users that must be
      // checked; loads and stores end the walk.
      if (user->isGetElemPtr() && use == &user->operandUse(0))
        work.push_back(user);
    }
  }
  return true;
}

// The addresses computed from a rewritten user live in the new space too.
void retypeIntoSpillSpace(Instruction *first) {
  std::vector<Instruction *> work{first};
  while (!work.empty()) {
    Instruction *instruction = work.back();
    work.pop_back();
    const PointerType *pointer = Type::asPointer(instruction->type());
    if (!pointer)
      continue;
    instruction->setType(inSpillSpace(pointer));
    for (Use *use = instruction->firstUse(); use; use = use->next())
      if (use->user()->isGetElemPtr())
        work.push_back(use->user());
  }
}

Value *storageBase(Instruction *address) {
  Value *base = address->operand(0);
  while (base->isGetElemPtr())
    base = static_cast<Instruction *>(base)->operand(0);
  return base;
}

} // namespace

void SpillDynamicTempAccessPass::spill(Value *base) {
  const PointerType *pointer = Type::asPointer(base->type());
  if (!pointer)
    brokenInvariant("spilled storage is not a pointer", base);
  if (kept_.count(base->id()))
    return;
  // All uses are checked before the first change, so a refusal leaves the storage untouched.
  if (!canSpill(base)) {
    kept_.insert(base->id());
    return;
  }
  Temp *temp = Temp::create(module_, inSpillSpace(pointer), nullptr, base->position());
  for (Use *use = base->firstUse(); use;) {
    // Read now, because set() takes this use away from the base.
    Use *next = use->next();
    Instruction *user = use->user();
    if (!user)
      brokenInvariant("spilled storage is read by a non-instruction", base);
    // The address is operand 1 of a store, after the value, and operand 0 of a load or an address
    // computation.
    uint32_t expected = user->isStore() ? 1 : 0;
    if (&user->operandUse(expected) != use)
      brokenInvariant("spilled storage is not the address its user reads", user);
    use->set(temp);
    retypeIntoSpillSpace(user);
    use = next;
  }
}

PassResult SpillDynamicTempAccessPass::beginModule(Module &) {
  kept_.clear();
  return PassResult::Changed;
}

PassResult SpillDynamicTempAccessPass::runOnBlock(BasicBlock &block) {
  module_ = block.parent()->module();
  for (Instruction *instruction : block.instructions().erasable()) {
    if (!instruction->isGetElemPtr())
      continue;
    for (uint32_t i = 1; i < instruction->operandCount(); ++i) {
      if (instruction->operand(i)->isConstant())
        continue;
      const PointerType *pointer = Type::asPointer(instruction->type());
      // Addresses already retyped are no longer in AddressSpaceLocal, so storage that has moved is
      // not spilled again for its next run-time index.
      if (pointer && pointer->addressSpace() == AddressSpaceLocal)
        spill(storageBase(instruction));
      // One run-time index is enough, whatever follows it.
      break;
    }
  }
  return PassResult::Changed;
}

PassRef createSpillDynamicTempAccessPass(const PassArguments &) {
  return PassRef(new SpillDynamicTempAccessPass);
}

} // namespace shadelint

/*
 * Walks a block from its end and, at each local slot of vector type used by just one store and the
 * load directly after it, hands the stored value to the load's users and erases slot, store and
 * load.
 */
#include "passes/optimize/RemoveLoadStoresPass.h"

#include "ir/BasicBlock.h"
#include "ir/Instruction.h"
#include "ir/Type.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

// Removes the slot when its store is followed at once by its load.
void removeStoreLoadPair(Instruction *slot) {
  const auto *pointer = Type::asPointer(slot->type());
  if (!pointer)
    passFault("a local slot that is not a pointer", slot);
  // Two uses are at best one store and one load; a further user might depend on the slot's memory,
  // so the slot then stays.
  if (!Type::asVector(pointer->pointee()) || slot->useCount() != 2)
    return;
  Instruction *load = nullptr;
  Instruction *store = nullptr;
  for (Use *use = slot->firstUse(); use; use = use->next()) {
    Instruction *user = use->user();
    if (!load && user->isLoad())
      load = user;
    else if (!store && user->isStore())
      store = user;
  }
  if (!load || !store || store->next() != load)
    return;
  if (store->operandCount() != 2 || store->operand(1) != slot)
    passFault("a store to the slot that does not write it", store);
  load->replaceAllUsesWith(store->operand(0));
  // Store and load go before the slot, because both still name it as an operand.
  store->parent()->eraseInstruction(store);
  load->parent()->eraseInstruction(load);
  slot->parent()->eraseInstruction(slot);
}

} // namespace

PassResult RemoveLoadStoresPass::runOnBlock(BasicBlock &block) {
  // The previous instruction is taken first: the current one may go.
  for (Instruction *instruction = block.lastInstruction(); instruction;) {
    Instruction *previous = instruction->previous();
    if (instruction->isInsta())
      removeStoreLoadPair(instruction);
    instruction = previous;
  }
  return PassResult::Changed;
}

PassRef createRemoveLoadStoresPass(const PassArguments &) {
  return PassRef(new RemoveLoadStoresPass());
}

} // namespace shadelint

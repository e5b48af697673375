#include "passes/optimize/ConstantPropagationPass.h"

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/Function.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <algorithm>

namespace shadelint {

bool ConstantPropagationPass::runOnFunction(Function &function) {
  // The worklist is a heap, lowest id first, holding each instruction at
  // most once at a time. The entry and exit blocks are left out: what they
  // hold folds only once an operand has folded, which queues it as a user.
  std::vector<Instruction *> heap;
  for (BasicBlock *block : function.blocks())
    for (Instruction *instruction : block->instructions()) {
      numbers_.assign(instruction, uint32_t(heap.size()));
      heap.push_back(instruction);
    }
  std::vector<uint8_t> queued(heap.size(), 0);
  heap.clear();
  BasicBlock *entry = function.entryBlock();
  for (BasicBlock *block = function.exitBlock()->previous(); block && block != entry;
       block = block->previous())
    for (Instruction *instruction : block->instructions()) {
      queued[numbers_[instruction]] = 1;
      heap.push_back(instruction);
    }
  auto higherId = [](const Instruction *a, const Instruction *b) { return a->id() > b->id(); };
  std::make_heap(heap.begin(), heap.end(), higherId);

  ConstantFolder folder;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), higherId);
    Instruction *instruction = heap.back();
    heap.pop_back();
    queued[numbers_[instruction]] = 0;
    Constant *constant = folder.foldToConstant(instruction, true);
    if (!constant)
      continue;
    for (Use *use = instruction->firstUse(); use; use = use->next()) {
      Instruction *user = use->user();
      // A PHI of a loop may read itself.
      if (user == instruction || queued[numbers_[user]])
        continue;
      queued[numbers_[user]] = 1;
      heap.push_back(user);
      std::push_heap(heap.begin(), heap.end(), higherId);
    }
    folder.invalidate(instruction);
    instruction->replaceAllUsesWith(constant);
    instruction->parent()->eraseInstruction(instruction);
  }
  return true;
}

PassRef createConstantPropagationPass(const PassArguments &) {
  return PassRef(new ConstantPropagationPass);
}

} // namespace shadelint

#include "passes/optimize/ConstantPropagationPass.h"

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/Function.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

namespace shadelint {

PassResult ConstantPropagationPass::runOnFunction(Function &function) {
  // Lowest id first. The entry and exit blocks are left out: what they hold
  // folds only once an operand has folded, which queues it as a user.
  uint32_t count = 0;
  for (BasicBlock *block : function.blocks())
    for (Instruction *instruction : block->instructions())
      numbers_.assign(instruction, count++);
  LowestIdQueue<Instruction> worklist(numbers_, count);
  BasicBlock *entry = function.entryBlock();
  for (BasicBlock *block = function.exitBlock()->previous(); block && block != entry;
       block = block->previous())
    for (Instruction *instruction : block->instructions())
      worklist.push(instruction);

  folder_.clear();
  bool changed = false;
  while (!worklist.empty()) {
    Instruction *instruction = worklist.pop();
    Constant *constant = folder_.foldToConstant(instruction, true);
    if (!constant)
      continue;
    for (Use *use = instruction->firstUse(); use; use = use->next()) {
      Instruction *user = use->user();
      // A PHI of a loop may read itself.
      if (user != instruction)
        worklist.push(user);
    }
    folder_.invalidate(instruction);
    instruction->replaceAllUsesWith(constant);
    instruction->parent()->eraseInstruction(instruction);
    changed = true;
  }
  return changedIf(changed);
}

PassRef createConstantPropagationPass(const PassArguments &) {
  return PassRef(new ConstantPropagationPass);
}

} // namespace shadelint

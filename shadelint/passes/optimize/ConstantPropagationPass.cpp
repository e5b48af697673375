#include "passes/optimize/ConstantPropagationPass.h"

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/Function.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <set>

namespace shadelint {

bool ConstantPropagationPass::runOnFunction(Function &function) {
  std::set<Instruction *, ByValueId> worklist;
  // The entry and exit blocks are left out: what they hold folds only once
  // an operand has folded, which queues it as a user.
  BasicBlock *entry = function.entryBlock();
  for (BasicBlock *block = function.exitBlock()->previous(); block && block != entry;
       block = block->previous())
    for (Instruction *instruction : block->instructions())
      worklist.insert(instruction);

  ConstantFolder folder;
  while (!worklist.empty()) {
    Instruction *instruction = *worklist.begin();
    worklist.erase(worklist.begin());
    Constant *constant = folder.foldToConstant(instruction, true);
    if (!constant)
      continue;
    for (Use *use = instruction->firstUse(); use; use = use->next())
      if (use->user() != instruction) // a PHI of a loop may read itself
        worklist.insert(use->user());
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

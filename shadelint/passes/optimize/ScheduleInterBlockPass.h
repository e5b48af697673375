#pragma once

#include "passes/Pass.h"

namespace shadelint {

class DominatorTree;
class Instruction;

// Moves computations between blocks: the instructions a variant selects are
// copied into every other block that uses them, and other instructions
// without effects sink to the one block whose edges carry them into PHIs.
class ScheduleInterBlockPass : public FunctionPass {
public:
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

  // Whether to copy the instruction into the blocks that use it.
  virtual bool shouldReplicate(const Instruction *instruction) const = 0;

protected:
  ScheduleInterBlockPass() : FunctionPass("schedule inter block") {}

private:
  void replicate(Instruction *instruction);
  BasicBlock *dominatingUseBlock(Instruction *instruction, const DominatorTree &tree) const;
};

} // namespace shadelint

/*
 * Finds the blocks that end in a conditional kill and rewrites each in turn. legalize() tries to
 * pair the kill with a compare of its own and, where that fails, hands the block to
 * branchToKillBlock(). The compare's condition is inverted last and only on the pairing path, so
 * the branch form still tests the original condition.
 */
#include "passes/target/LegalizeKillcPass.h"

#include "ir/BasicBlock.h"
#include "ir/ControlFlow.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DominanceAnalysis.h"

#include <vector>

namespace shadelint {

void LegalizeKillcPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.required = {AnalysisId::Dominance};
}

PassResult LegalizeKillcPass::runOnFunction(Function &function) {
  DominatorTreeRef dominators = getDominanceAnalysis(*this)->getDominatorTree(function);
  // Gathered before any rewriting, because branchToKillBlock() creates blocks in the function
  // being walked.
  std::vector<BasicBlock *> killing;
  for (BasicBlock *block : function.blocks()) {
    Instruction *last = block->lastInstruction();
    if (block != function.entryBlock() && block != function.exitBlock() && last &&
        last->isCondKill())
      killing.push_back(block);
  }
  for (BasicBlock *block : killing)
    legalize(block, dominators);
  return changedIf(!killing.empty());
}

void LegalizeKillcPass::legalize(BasicBlock *block, const DominatorTreeRef &dominators) {
  Instruction *kill = block->lastInstruction();
  CompareInstruction *compare = asCompareInstruction(kill->operand(0));
  bool combined = compare && compare->operandCount() == 3;
  // Inverting a compare with a second reader would flip that reader's result too. A three-operand
  // compare passes here whatever its use count, but takes the branch form below, after any move
  // into this block.
  if (!compare || (compare->useCount() != 1 && !combined)) {
    branchToKillBlock(block);
    return;
  }
  // The target reads the compare that sits right before the KILLC.
  bool placed = compare->parent() == block;
  if (!placed) {
    Instruction *point = kill;
    Ref<DominanceQuery> query(dominators.get());
    placed = moveInstructionIntoBlock(compare, query, point, false);
  }
  if (!placed || combined) {
    branchToKillBlock(block);
    return;
  }
  // The kill is the compare's only user here, so moving it down passes no reader.
  if (compare->next() != kill) {
    block->removeInstruction(compare);
    block->insertInstruction(kill, compare);
  }
  // The target kills when the compare fails.
  compare->setCondition(invertCondition(compare->condition()));
}

void LegalizeKillcPass::branchToKillBlock(BasicBlock *block) {
  Function *function = block->parent();
  BasicBlock *exit = function->exitBlock();
  Instruction *condKill = block->lastInstruction();
  // Condition and position are read out before the kill is erased below.
  Value *condition = condKill->operand(0);
  SourceLocation position = condKill->position();
  BasicBlock *killBlock = BasicBlock::create(function, "kill", position);
  IRBuilder::atEnd(killBlock).kill(position);
  addEdge(killBlock, exit);
  block->eraseInstruction(condKill);
  IRBuilder::atEnd(block).condBranch(condition, position);
  // The path block to exit becomes block to killBlock to exit.
  redirectEdge(block, exit, killBlock);
}

PassRef createLegalizeKillcPass(const PassArguments &) { return PassRef(new LegalizeKillcPass); }

} // namespace shadelint

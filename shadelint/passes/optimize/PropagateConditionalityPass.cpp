#include "passes/optimize/PropagateConditionalityPass.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/LoopNest.h"

namespace shadelint {

namespace {

// Free to move: no side effects, no order among memory accesses or
// terminators, not a PHI, and no texture read (whose derivatives need the
// neighbours to run it too).
bool isMovable(const Instruction *instruction) {
  return !instruction->hasSideEffects() && !instruction->isOrderDependent() &&
         !instruction->isPhi() && !instruction->isTextureLoad();
}

} // namespace

void PropagateConditionalityPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::Dominance, AnalysisId::Loop};
}

PassResult PropagateConditionalityPass::runOnFunction(Function &function) {
  const DominatorTree &tree = *getDominanceAnalysis(*this)->getDominatorTree(function);
  LoopNest *nest = getLoopNest(*this);
  for (BasicBlock *block : function.blocks()) {
    if (!tree.isReachable(block) || !tree.isReachable(function.exitBlock()) ||
        tree.dominates(block, function.exitBlock()) || nest->innermostLoopContaining(block))
      continue;
    // Backwards: what moves lands at the block's start and is visited later,
    // so its own operands follow it.
    for (Instruction *instruction = block->lastInstruction(); instruction;) {
      sinkOperands(instruction, block, tree);
      instruction = instruction->previous();
    }
  }
  return PassResult::Changed;
}

void PropagateConditionalityPass::sinkOperands(Instruction *user, BasicBlock *block,
                                               const DominatorTree &tree) {
  for (uint32_t i = 0; i < user->operandCount(); ++i) {
    Instruction *operand = dynCast<Instruction>(user->operand(i));
    if (!operand || !isMovable(operand) || !tree.isReachable(operand->parent()) ||
        tree.dominates(block, operand->parent()))
      continue;
    bool onlyHere = true;
    for (Use *use = operand->firstUse(); use && onlyHere; use = use->next()) {
      Instruction *other = use->user();
      onlyHere = tree.isReachable(other->parent()) && tree.dominates(block, other->parent()) &&
                 !(other->isPhi() && other->parent() == block);
    }
    if (!onlyHere)
      continue;
    operand->parent()->removeInstruction(operand);
    block->insertInstruction(block->firstNonPhi(), operand);
  }
}

PassRef createPropagateConditionalityPass(const PassArguments &) {
  return PassRef(new PropagateConditionalityPass());
}

} // namespace shadelint

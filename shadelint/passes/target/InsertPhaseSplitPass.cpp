/*
 * Divides the entry function at the first need for the frame buffer's colour and marks the border.
 * runOnModule picks the start of the second phase from the dominator tree, reshapes the graph
 * until a single edge leads into it, puts the marker in the block before that edge, and then
 * inlines the calls in the blocks that the start dominates. Inlining comes last because it asks
 * for dominance in the finished split.
 */
#include "passes/target/InsertPhaseSplitPass.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Inliner.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "passes/target/PhaseSplit.h"
#include "passes/target/TargetAnnotations.h"

#include <vector>

namespace shadelint {

namespace {

uint32_t instructionsBefore(const Instruction *instruction) {
  uint32_t count = 0;
  for (const Instruction *at = instruction->previous(); at; at = at->previous())
    ++count;
  return count;
}

bool readsValue(const Instruction *instruction, const Value *value) {
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    if (instruction->operand(i) == value)
      return true;
  return false;
}

// Gives a phase start with several predecessors a single one: the PHIs stay
// behind in a block of their own, or, without PHIs, one new block gathers
// every incoming edge.
BasicBlock *giveSinglePredecessor(BasicBlock *start) {
  // The last PHI is where to cut: what follows it becomes the phase start, entered only from the
  // block of PHIs.
  Instruction *lastPhi = nullptr;
  for (Instruction *instruction : start->instructions())
    if (instruction->isPhi())
      lastPhi = instruction;
  if (lastPhi)
    return start->splitAfter(lastPhi);
  BasicBlock *gather = BasicBlock::create(start->parent(), nullptr, start->position());
  IRBuilder::atEnd(gather).branch(start->position());
  gather->setMergeable(false);
  // Without PHIs in the start, no input needs carrying over.
  while (start->predecessorCount() != 0)
    redirectEdge(start->predecessor(0), start, gather);
  addEdge(gather, start);
  return start;
}

} // namespace

void InsertPhaseSplitPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.required = {AnalysisId::Dominance, AnalysisId::TrivialAlias};
}

PassResult InsertPhaseSplitPass::runOnModule(Module &module) {
  if (!runsInPhases(module))
    return PassResult::Unchanged;
  Function &function = *module.entryFunction();
  Argument *fragColor = findFragColorInput(function);
  if (!fragColor || !fragColor->firstUse())
    return PassResult::Unchanged;
  BasicBlock *start = findPhaseStart(function, fragColor);
  if (start->predecessorCount() > 1)
    start = giveSinglePredecessor(start);
  if (start->predecessorCount() != 1)
    passFault("the second phase's first block without a single predecessor", start);
  BasicBlock *previous = start->predecessor(0);
  BasicBlock *split = previous;
  // With two successors, a marker in the previous block would also lie on the path that skips the
  // start, so the edge gets a block of its own. The entry block is not marked either.
  if (previous->successorCount() == 2 || previous == function.entryBlock()) {
    split = BasicBlock::create(&function, nullptr, start->position());
    IRBuilder::atEnd(split).branch(start->position());
    split->setMergeable(false);
    splitEdge(previous, start, split);
  }
  PhaseSplitMarker::create(split);
  // Merging the start into the block before it would wipe out the border.
  start->setMergeable(false);
  return succeededIf(inlineSecondPhaseCalls(function, start));
}

// The start has to dominate every read, so reads in both arms of a branch move it up to the
// branching block, even if that block reads nothing itself.
BasicBlock *InsertPhaseSplitPass::findPhaseStart(Function &function, Argument *fragColor) {
  DominatorTreeRef dominators = getDominanceAnalysis(*this)->getDominatorTree(function);
  std::vector<BasicBlock *> blocks;
  for (Use *use = fragColor->firstUse(); use; use = use->next())
    if (use->user() && use->user()->parent())
      blocks.push_back(use->user()->parent());
  BasicBlock *common = dominators->closestCommonDominator(blocks);
  if (!common)
    passFault("no block dominating every use of the fragment colour input");
  Instruction *firstRead = nullptr;
  for (Instruction *instruction : common->instructions())
    if (readsValue(instruction, fragColor)) {
      firstRead = instruction;
      break;
    }
  // Cuts only if at least two instructions come first: with the read in third place, the first two
  // stay in the first phase; with the read in second place, the whole block becomes the start.
  if (firstRead && !firstRead->isTerminator() && instructionsBefore(firstRead) >= 2)
    return common->splitAfter(firstRead->previous());
  return common;
}

bool InsertPhaseSplitPass::inlineSecondPhaseCalls(Function &function, BasicBlock *start) {
  // The split changed the graph: the analysis's tree is out of date.
  DominatorTree dominators(function, false);
  std::vector<BasicBlock *> secondPhase;
  // A dominated block is reached only through the start, so a block where a path around the start
  // joins in again is left out.
  for (BasicBlock *block : function.blocks())
    if (dominators.isReachable(block) && dominators.dominates(start, block))
      secondPhase.push_back(block);
  const AliasQuery &alias = *getTrivialAliasAnalysis(*this);
  // The blocks, and then each block's calls, are listed beforehand, since inlining changes what is
  // being walked.
  for (BasicBlock *block : secondPhase) {
    InstructionVector calls;
    for (Instruction *instruction : block->instructions())
      if (instruction->isCall())
        calls.pushBack(instruction);
    while (!calls.empty()) {
      auto *call = static_cast<CallInstruction *>(calls.back());
      calls.popBack();
      InstructionVector copied;
      if (!inlineCall(call, alias, &copied))
        return false;
      // Calls copied in from the callee join the stack, so if f calls g, inlining f leads to
      // inlining g as well.
      for (Instruction *instruction : copied)
        calls.pushBack(instruction);
    }
  }
  return true;
}

PassRef createInsertPhaseSplitPass(const PassArguments &) {
  return PassRef(new InsertPhaseSplitPass);
}

} // namespace shadelint

/*
 * Hoists instructions out of the blocks that follow the phase split into the split block itself,
 * just before its terminator. It gathers the blocks reachable from the split's successor, records
 * their memory accesses, and sweeps over them until no instruction can move. An instruction's
 * parent block decides which phase it belongs to, so each move can free the instructions that use
 * its result.
 */
#include "passes/target/OptimizeSelectivePhasePass.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "passes/target/PhaseSplit.h"

#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

// The blocks reachable from the phase start, in the function's order.
std::vector<BasicBlock *> collectSecondPhase(Function &function, BasicBlock *start,
                                             std::unordered_set<uint32_t> &members) {
  std::vector<BasicBlock *> stack{start};
  // A block is entered in the set when it is pushed, not when it is popped, so a loop among the
  // blocks neither repeats work nor keeps the walk going.
  members.insert(start->id());
  while (!stack.empty()) {
    BasicBlock *block = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < block->successorCount(); ++i)
      if (members.insert(block->successor(i)->id()).second)
        stack.push_back(block->successor(i));
  }
  std::vector<BasicBlock *> blocks;
  for (BasicBlock *block : function.blocks())
    if (members.count(block->id()))
      blocks.push_back(block);
  return blocks;
}

} // namespace

void OptimizeSelectivePhasePass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.required = {AnalysisId::Dominance, AnalysisId::TrivialAlias};
}

PassResult OptimizeSelectivePhasePass::runOnModule(Module &module) {
  if (!runsInPhases(module))
    return PassResult::Unchanged;
  Function &function = *module.entryFunction();
  BasicBlock *split = findPhaseSplitBlock(function);
  if (!split)
    return PassResult::Unchanged;
  if (split->successorCount() != 1 || !split->terminator())
    passFault("the phase split block without one successor and a terminator", split);
  std::unordered_set<uint32_t> members;
  std::vector<BasicBlock *> secondPhase =
      collectSecondPhase(function, split->successor(0), members);
  MemoryAccessSets accesses(*getTrivialAliasAnalysis(*this));
  for (BasicBlock *block : secondPhase)
    accesses.addBlock(block);

  // The parent is read afresh on each call: once an instruction has moved to the split block, its
  // users no longer see it as a second-phase operand.
  auto inSecondPhase = [&](const Value *value) {
    const auto *instruction = dynCast<Instruction>(value);
    return instruction && instruction->parent() && members.count(instruction->parent()->id()) != 0;
  };
  auto movable = [&](Instruction *instruction) {
    if (instruction->isTerminator() || instruction->hasSideEffects() || instruction->isPhi() ||
        instruction->isCall())
      return false;
    // A load may move only if its pointer is not the frame-buffer colour and no write recorded for
    // the second phase may touch the same memory.
    if (auto *load = dynCast<LoadInstruction>(instruction)) {
      Value *pointer = load->pointer();
      if (!pointer || isFragColorBinding(getPointerBase(pointer)) ||
          accesses.checkAgainstWrites(pointer) != MemoryConflict::Independent)
        return false;
    }
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      if (inSecondPhase(instruction->operand(i)))
        return false;
    return true;
  };

  std::vector<Instruction *> instructions;
  // With a = u + v and b = a * 2, moving a lets b follow. If b's block is visited before a's, b
  // has to wait for the next sweep, hence the repetition.
  for (bool moved = true; moved;) {
    moved = false;
    for (BasicBlock *block : secondPhase) {
      // Works on a copy of the list, because moving an instruction unlinks it from the block being
      // walked.
      instructions.clear();
      for (Instruction *instruction : block->instructions())
        instructions.push_back(instruction);
      for (Instruction *instruction : instructions) {
        if (!movable(instruction))
          continue;
        block->removeInstruction(instruction);
        // Inserting before the terminator puts later moves behind earlier ones, so operands stay
        // ahead of their users.
        split->insertInstruction(split->terminator(), instruction);
        accesses.remove(instruction);
        moved = true;
      }
    }
  }
  return PassResult::Changed;
}

PassRef createOptimizeSelectivePhasePass(const PassArguments &) {
  return PassRef(new OptimizeSelectivePhasePass);
}

} // namespace shadelint

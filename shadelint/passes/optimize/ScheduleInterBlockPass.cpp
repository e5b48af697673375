#include "passes/optimize/ScheduleInterBlockPass.h"

#include "ir/BasicBlock.h"
#include "ir/BlockOrder.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/DominatorTree.h"

#include <map>
#include <vector>

namespace shadelint {

namespace {

// The block whose end the use reads the value at: for a PHI the predecessor
// of the edge it arrives on, else the value's own block, so that an ordinary
// use pins it. Null when a PHI takes it on several edges.
BasicBlock *useBlock(const Instruction *instruction, const Instruction *user) {
  if (!user->isPhi())
    return instruction->parent();
  uint32_t found = 0;
  uint32_t edge = 0;
  for (uint32_t i = 0; i < user->operandCount(); ++i) {
    if (user->operand(i) == instruction) {
      ++found;
      edge = i;
    }
  }
  if (found == 0)
    brokenInvariant("a PHI on the use list does not read the value", user);
  return found == 1 ? user->parent()->predecessor(edge) : nullptr;
}

} // namespace

void ScheduleInterBlockPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required.insert(AnalysisId::Dominance);
}

BasicBlock *ScheduleInterBlockPass::dominatingUseBlock(Instruction *instruction,
                                                       const DominatorTree &tree) const {
  BasicBlock *own = instruction->parent();
  BasicBlock *result = nullptr;
  for (Use *use = instruction->firstUse(); use; use = use->next()) {
    const Instruction *user = use->user();
    if (!user)
      continue;
    BasicBlock *block = useBlock(instruction, user);
    // An edge from a block the entry never reaches is no place to move to.
    if (!block || !tree.isReachable(block))
      return own;
    if (!result || tree.dominates(result, block))
      result = result ? result : block;
    else if (tree.dominates(block, result))
      result = block;
    else
      return own;
  }
  return result ? result : own;
}

void ScheduleInterBlockPass::replicate(Instruction *instruction) {
  std::vector<Instruction *> users;
  for (Use *use = instruction->firstUse(); use; use = use->next()) {
    Instruction *user = use->user();
    if (user && user->parent() != instruction->parent() && !user->isPhi())
      users.push_back(user);
  }
  // By block id, so that nothing depends on addresses.
  std::map<uint32_t, Instruction *> copies;
  for (Instruction *user : users) {
    BasicBlock *block = user->parent();
    auto [it, added] = copies.try_emplace(block->id(), nullptr);
    if (added)
      it->second = instruction->cloneBefore(block->firstNonPhi());
    for (uint32_t i = 0; i < user->operandCount(); ++i)
      if (user->operand(i) == instruction)
        user->operandUse(i).set(it->second);
  }
}

PassResult ScheduleInterBlockPass::runOnFunction(Function &function) {
  DominatorTreeRef tree = getDominanceAnalysis(*this)->getDominatorTree(function);
  for (BasicBlock *block : postOrder(function)) {
    Instruction *previous = nullptr;
    for (Instruction *instruction = block->lastInstruction(); instruction; instruction = previous) {
      previous = instruction->previous();
      if (shouldReplicate(instruction)) {
        replicate(instruction);
        continue;
      }
      if (instruction->hasSideEffects() || instruction->isOrderDependent() || instruction->isPhi())
        continue;
      BasicBlock *target = dominatingUseBlock(instruction, *tree);
      // Every PHI edge it feeds leaves a block it dominates in valid IR; the
      // test keeps a broken graph from being made worse.
      if (target == block || target->instructionCount() == 0 || !tree->dominates(block, target))
        continue;
      block->removeInstruction(instruction);
      target->insertInstruction(target->firstNonPhi(), instruction);
    }
  }
  return PassResult::Changed;
}

} // namespace shadelint

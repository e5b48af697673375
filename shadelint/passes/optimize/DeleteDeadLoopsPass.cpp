#include "passes/optimize/DeleteDeadLoopsPass.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "passes/PassFactories.h"
#include "passes/analysis/LoopNest.h"

#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

// A trip count at the limit means the loop had not left by then: no count.
constexpr int32_t kTripCountLimit = 1024;

bool hasKnownTripCount(const Loop &loop) {
  int32_t count = loop.tripCount(kTripCountLimit);
  return count >= 0 && count < kTripCountLimit;
}

bool isInvisibleWork(const std::vector<BasicBlock *> &blocks,
                     const std::unordered_set<uint32_t> &inside) {
  for (BasicBlock *block : blocks) {
    for (Instruction *instruction : block->instructions()) {
      Opcode opcode = instruction->opcode();
      if (instruction->hasSideEffects() || opcode == OpKill || opcode == OpKillc)
        return false;
      for (Use *use = instruction->firstUse(); use; use = use->next())
        if (!inside.count(use->user()->parent()->id()))
          return false;
    }
  }
  return true;
}

// The loop's blocks, nested ones included, are reached by one edge only
// and left by one edge only. The loop's own border lists miss an edge that
// leaves from a nested loop straight past this one.
bool hasSingleBorderEdges(const std::vector<BasicBlock *> &blocks,
                          const std::unordered_set<uint32_t> &inside, BasicBlock *entering,
                          BasicBlock *header, BasicBlock *exiting, BasicBlock *exit) {
  uint32_t entries = 0;
  uint32_t exits = 0;
  for (BasicBlock *block : blocks) {
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      if (inside.count(block->successor(i)->id()))
        continue;
      if (block != exiting || block->successor(i) != exit || ++exits > 1)
        return false;
    }
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      if (inside.count(block->predecessor(i)->id()))
        continue;
      if (block != header || block->predecessor(i) != entering || ++entries > 1)
        return false;
    }
  }
  return entries == 1 && exits == 1;
}

} // namespace

void DeleteDeadLoopsPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.required.insert(AnalysisId::Loop);
}

PassResult DeleteDeadLoopsPass::runOnFunction(Function &function) {
  for (const LoopRef &loop : getLoopNest(*this)->loopsOf(function))
    tryDeleteLoopTree(function, *loop);
  return PassResult::Changed;
}

void DeleteDeadLoopsPass::tryDeleteLoopTree(Function &function, const Loop &loop) {
  if (tryDeleteLoop(function, loop))
    return;
  for (const LoopRef &child : loop.children())
    tryDeleteLoopTree(function, *child);
}

bool DeleteDeadLoopsPass::tryDeleteLoop(Function &function, const Loop &loop) {
  if (loop.exitBlocks().size() != 1 || loop.exitingBlocks().size() != 1 ||
      loop.headers().size() != 1 || loop.enteringBlocks().size() != 1)
    return false;
  if (!hasKnownTripCount(loop))
    return false;
  std::vector<BasicBlock *> blocks;
  collectLoopBlocks(loop, blocks);
  std::unordered_set<uint32_t> inside;
  for (BasicBlock *block : blocks)
    inside.insert(block->id());
  BasicBlock *entering = loop.enteringBlock(0);
  BasicBlock *header = loop.headers().front();
  BasicBlock *exiting = loop.exitingBlock(0);
  BasicBlock *exit = loop.exitBlock(0);
  if (!isInvisibleWork(blocks, inside) ||
      !hasSingleBorderEdges(blocks, inside, entering, header, exiting, exit))
    return false;

  // The exit block's PHIs keep their operands: what they read from the
  // loop's side was defined before the loop.
  rerouteEdge(entering, header, exiting, exit);
  function.eraseBlocks(blocks);
  return true;
}

PassRef createDeleteDeadLoopsPass(const PassArguments &) {
  return PassRef(new DeleteDeadLoopsPass);
}

} // namespace shadelint

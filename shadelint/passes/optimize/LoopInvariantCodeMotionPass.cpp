/*
 * Moves instructions out of loops, up into the block that enters the loop or down into the one it
 * leaves to. For each loop a fresh LoopMotion gathers the blocks, nested ones included, finds the
 * exits and records the memory accesses, then sweeps the loop's own blocks until nothing moves.
 * Each sweep tries hoisting first and falls back to sinking when an operand is still defined
 * inside. Nested loops come first, so what leaves an inner loop can land in a block of the outer
 * one and move on from there.
 */
#include "passes/optimize/LoopInvariantCodeMotionPass.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/LoopNest.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "support/FatalError.h"

#include <algorithm>
#include <vector>

namespace shadelint {

namespace {

// One loop and its nested loops as the sweeps see them.
class LoopMotion {
public:
  LoopMotion(Loop &loop, const DominatorTree &tree, const AliasQuery &alias)
      : loop_(loop), tree_(tree), accesses_(alias) {}

  void run();

private:
  void collectBlocks(const Loop &loop);
  bool inLoop(const BasicBlock *block) const {
    return std::binary_search(blockIds_.begin(), blockIds_.end(), block->id());
  }
  bool tryMove(Instruction *instruction);
  bool trySink(Instruction *instruction);
  bool mayHoistStore(StoreInstruction *store);
  void moveBefore(Instruction *instruction, BasicBlock *block, Instruction *position);

  Loop &loop_;
  const DominatorTree &tree_;
  MemoryAccessSets accesses_;
  BasicBlock *preheader_ = nullptr;
  // Null unless the loop, nested loops included, leaves to one block.
  BasicBlock *exit_ = nullptr;
  // Sorted: a loop's blocks are few, and a hash node each cost more.
  std::vector<uint32_t> blockIds_;
  std::vector<BasicBlock *> blocks_;
  std::vector<BasicBlock *> exiting_;
};

void LoopMotion::collectBlocks(const Loop &loop) {
  for (BasicBlock *block : loop.blocks()) {
    blockIds_.push_back(block->id());
    blocks_.push_back(block);
  }
  // Nested blocks are needed for membership, exits and memory conflicts, although only the loop's
  // own blocks are swept for instructions to move.
  for (const LoopRef &child : loop.children())
    collectBlocks(*child);
}

void LoopMotion::run() {
  if (loop_.enteringBlocks().size() != 1)
    return;
  preheader_ = loop_.enteringBlock(0);
  collectBlocks(loop_);
  // inLoop() is a binary search, so the ids must be complete and sorted before the exits are
  // looked for.
  std::sort(blockIds_.begin(), blockIds_.end());
  // The exits of nested loops count: a break out of both loops leaves the
  // outer one too.
  std::vector<BasicBlock *> exits;
  for (BasicBlock *block : blocks_) {
    bool exiting = false;
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      BasicBlock *successor = block->successor(i);
      if (inLoop(successor))
        continue;
      exiting = true;
      // Several edges to one outside block count as a single exit, so a loop with two breaks to
      // the same place can still be sunk from.
      if (std::find(exits.begin(), exits.end(), successor) == exits.end())
        exits.push_back(successor);
    }
    if (exiting)
      exiting_.push_back(block);
  }
  if (exits.size() == 1)
    exit_ = exits[0];
  for (BasicBlock *block : blocks_)
    accesses_.addBlock(block);

  bool moved = true;
  // One move can enable another: once x = a + b has been hoisted, y = x * c has no operand left in
  // the loop and follows it.
  while (moved) {
    moved = false;
    for (BasicBlock *block : loop_.blocks()) {
      for (Instruction *instruction : block->instructions().erasable()) {
        if (tryMove(instruction))
          moved = true;
      }
    }
  }
}

bool LoopMotion::tryMove(Instruction *instruction) {
  if (instruction->isTerminator() || instruction->isPhi() || instruction->isCall())
    return false;
  StoreInstruction *store = dynCast<StoreInstruction>(instruction);
  if (instruction->hasSideEffects() && !store)
    return false;
  // A load keeps its result only if nothing in the loop may write its memory, whichever way it
  // moves.
  if (LoadInstruction *load = dynCast<LoadInstruction>(instruction)) {
    if (accesses_.checkAgainstWrites(load->pointer()) != MemoryConflict::Independent)
      return false;
  }
  // A read in the loop that runs before the store would see the new value too early if the store
  // were hoisted.
  if (store && accesses_.checkAgainstReads(store->pointer()) != MemoryConflict::Independent)
    return false;

  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Instruction *operand = dynCast<Instruction>(instruction->operand(i));
    // One operand defined in the loop rules out hoisting. Stores are not sunk, so only other
    // instructions get the second chance.
    if (operand && inLoop(operand->parent()))
      return !store && trySink(instruction);
  }
  if (store && !mayHoistStore(store))
    return false;
  // Inserting just before the terminator puts each hoisted instruction after those hoisted
  // earlier, so definitions stay ahead of their users.
  moveBefore(instruction, preheader_, preheader_->lastInstruction());
  return true;
}

bool LoopMotion::trySink(Instruction *instruction) {
  // An instruction nobody reads may stand where the exit block is also
  // reached around the loop, and its operands would not dominate it there.
  if (!exit_ || !instruction->firstUse())
    return false;
  for (Use *use = instruction->firstUse(); use; use = use->next()) {
    Instruction *user = use->user();
    if (!user)
      passFault("a use without a user", instruction);
    // A PHI in the exit block reads its operand on the edge from the loop, before anything placed
    // behind the PHIs has run.
    if (inLoop(user->parent()) || (user->isPhi() && user->parent() == exit_))
      return false;
  }
  // The newest arrival goes in front of those sunk before it. This is the order needed, since a
  // user has to leave the loop before its operand can.
  moveBefore(instruction, exit_, exit_->firstNonPhi());
  return true;
}

// A hoisted store must run on every way through the loop and be the loop's
// only write to its place; else the place would end with another value.
bool LoopMotion::mayHoistStore(StoreInstruction *store) {
  // If the entering block could branch elsewhere, the hoisted store would also run on paths that
  // never enter the loop.
  if (preheader_->successorCount() != 1 || preheader_->successor(0) != loop_.headers()[0])
    return false;
  // Dominating each block with an edge out of the loop means the store has run by the time the
  // loop is left.
  for (BasicBlock *exiting : exiting_) {
    if (!tree_.dominates(store->parent(), exiting))
      return false;
  }
  // Taken out for the query, since the store would otherwise conflict with itself, and put back
  // because it may yet stay in the loop.
  accesses_.remove(store);
  const MemoryConflict conflict = accesses_.checkAgainstWrites(store->pointer());
  accesses_.add(store);
  return conflict == MemoryConflict::Independent;
}

void LoopMotion::moveBefore(Instruction *instruction, BasicBlock *block, Instruction *position) {
  // The sets describe what is still in the loop, so a moved access must leave them.
  accesses_.remove(instruction);
  instruction->parent()->removeInstruction(instruction);
  block->insertInstruction(position, instruction);
}

} // namespace

void LoopInvariantCodeMotionPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  // Instructions only change blocks; no block or edge is touched, so one dominator tree serves all
  // loops of the function.
  needs.keepAll = true;
  needs.required = {AnalysisId::TrivialAlias, AnalysisId::Loop, AnalysisId::Dominance};
}

PassResult LoopInvariantCodeMotionPass::runOnFunction(Function &function) {
  alias_ = getTrivialAliasAnalysis(*this);
  const DominatorTree &tree = *getDominanceAnalysis(*this)->getDominatorTree(function);
  for (const LoopRef &loop : getLoopNest(*this)->loopsOf(function))
    treatNest(*loop, tree);
  return PassResult::Changed;
}

void LoopInvariantCodeMotionPass::treatNest(Loop &loop, const DominatorTree &tree) {
  for (const LoopRef &child : loop.children())
    treatNest(*child, tree);
  treatLoop(loop, tree);
}

void LoopInvariantCodeMotionPass::treatLoop(Loop &loop, const DominatorTree &tree) {
  LoopMotion(loop, tree, *alias_).run();
}

PassRef createLoopInvariantCodeMotionPass(const PassArguments &) {
  return PassRef(new LoopInvariantCodeMotionPass());
}

} // namespace shadelint

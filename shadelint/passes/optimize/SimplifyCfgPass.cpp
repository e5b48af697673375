#include "passes/optimize/SimplifyCfgPass.h"

#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/ConstantFolder.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"

#include <algorithm>
#include <set>
#include <vector>

namespace shadelint {

namespace {

// The sweep's blocks by dense number: what is reachable, and the worklist.
class BlockTable {
public:
  BlockTable(Function &function, DenseNumbers &numbers)
      : numbers_(numbers), count_(numberBlocks(function, numbers)), worklist_(numbers, count_),
        reachable_(count_, 0) {}

  uint32_t indexOf(const BasicBlock *block) const { return numbers_[block]; }
  bool isReachable(const BasicBlock *block) const { return reachable_[indexOf(block)] != 0; }
  bool markReachable(const BasicBlock *block) {
    uint8_t &mark = reachable_[indexOf(block)];
    bool fresh = mark == 0;
    mark = 1;
    return fresh;
  }

  // No block is made during a sweep, so every one has its number.
  void insert(BasicBlock *block) { worklist_.push(block); }
  bool empty() const { return worklist_.empty(); }
  BasicBlock *pop() { return worklist_.pop(); }

private:
  static uint32_t numberBlocks(Function &function, DenseNumbers &numbers) {
    uint32_t count = 0;
    for (BasicBlock *block : function.blocks())
      numbers.assign(block, count++);
    return count;
  }

  DenseNumbers &numbers_;
  uint32_t count_;
  LowestIdQueue<BasicBlock> worklist_;
  std::vector<uint8_t> reachable_;
};

void markReachableBlocks(BasicBlock *start, BlockTable &blocks) {
  std::vector<BasicBlock *> stack{start};
  while (!stack.empty()) {
    BasicBlock *block = stack.back();
    stack.pop_back();
    if (!blocks.markReachable(block))
      continue;
    for (uint32_t i = 0; i < block->successorCount(); ++i)
      stack.push_back(block->successor(i));
  }
}

bool deleteUnreachableBlocks(Function &function, const BlockTable &reachable) {
  std::vector<BasicBlock *> dead;
  for (BasicBlock *block : function.blocks())
    if (block != function.entryBlock() && block != function.exitBlock() &&
        !reachable.isReachable(block))
      dead.push_back(block);
  if (dead.empty())
    return false;
  // Dead blocks may read each other's values; only a live block reading one
  // would be left with an empty operand, and that graph was broken already.
  for (BasicBlock *block : dead)
    for (Instruction *instruction : block->instructions())
      for (uint32_t i = 0; i < instruction->operandCount(); ++i)
        if (auto *defined = dynCast<Instruction>(instruction->operand(i));
            defined && !reachable.isReachable(defined->parent()))
          instruction->operandUse(i).clear();
  for (BasicBlock *block : dead)
    for (Instruction *instruction : block->instructions())
      for (Use *use = instruction->firstUse(); use; use = use->next())
        if (!use->user()->isPhi() && reachable.isReachable(use->user()->parent()))
          brokenInvariant("a value of an unreachable block is read by a reachable one",
                          use->user());
  for (BasicBlock *block : dead) {
    isolateBlock(block);
    function.eraseBlock(block);
  }
  return true;
}

void removeTrivialPhis(BasicBlock *block) {
  for (Instruction *instruction : block->instructions().erasable()) {
    auto *phi = dynCast<PhiInstruction>(instruction);
    if (!phi)
      break;
    Value *first = phi->operandCount() ? phi->operand(0) : nullptr;
    bool trivial = first != nullptr && first != phi;
    for (uint32_t i = 1; trivial && i < phi->operandCount(); ++i)
      trivial = phi->operand(i) == first;
    if (!trivial)
      continue;
    phi->replaceAllUsesWith(first);
    block->eraseInstruction(phi);
  }
}

bool blockHasSideEffects(const BasicBlock *block) {
  for (const Instruction *instruction : block->instructions())
    if (instruction->hasSideEffects())
      return true;
  return false;
}

bool branchHintForbidsCondMoves(const Instruction *branch) {
  const auto *hint =
      static_cast<const BranchHintAnnotation *>(branch->findAnnotation(AnnotationBranchHint));
  return hint && hint->hint() == BranchNever;
}

// Replaces the PHI by a CMOV that picks the value of the edge the taken
// path enters by; edge order in the join follows how the graph was built.
void convertPhi(PhiInstruction *phi, CompareInstruction *compare, BasicBlock *trueFrom,
                BasicBlock *falseFrom) {
  BasicBlock *join = phi->parent();
  if (phi->operandCount() != 2)
    brokenInvariant("a PHI of an if-converted join does not have two inputs", phi);
  Value *ifTrue = phi->operand(join->predecessorIndex(trueFrom));
  Value *ifFalse = phi->operand(join->predecessorIndex(falseFrom));
  CondMoveInstruction *move =
      IRBuilder::before(phi).condMove(phi->type(), compare->condition(), compare->operand(0),
                                      compare->operand(1), ifTrue, ifFalse, phi->position());
  phi->replaceAllUsesWith(move);
  join->eraseInstruction(phi);
}

// Removes B's branch when the paths through the side blocks (either may be
// absent) meet at `join` again without a PHI, or with PHIs that CMOVs can
// express. The side blocks are left unreachable.
bool ifConvert(BasicBlock *branchBlock, BasicBlock *trueSide, BasicBlock *falseSide,
               BasicBlock *join) {
  Function *function = branchBlock->parent();
  if (join == function->exitBlock())
    return false;
  BasicBlock *trueFrom = trueSide ? trueSide : branchBlock;
  BasicBlock *falseFrom = falseSide ? falseSide : branchBlock;
  // The join must be entered only by the two paths, once each.
  if (trueFrom == falseFrom || join->predecessorCount() != 2 ||
      (join->predecessor(0) != trueFrom && join->predecessor(1) != trueFrom) ||
      (join->predecessor(0) != falseFrom && join->predecessor(1) != falseFrom))
    return false;
  // A side block entered from elsewhere too (a loop's body reached again by
  // its back edge) would be left ending in a branch to nowhere.
  for (BasicBlock *side : {trueSide, falseSide})
    if (side && (side->predecessorCount() != 1 || side->predecessor(0) != branchBlock))
      return false;
  if ((trueSide && blockHasSideEffects(trueSide)) || (falseSide && blockHasSideEffects(falseSide)))
    return false;

  Instruction *branch = branchBlock->lastInstruction();
  auto *compare =
      branch && branch->isCondBranch() ? dynCast<CompareInstruction>(branch->operand(0)) : nullptr;
  // A combined predicate is more than the CMOV's one comparison can say.
  bool allowed = compare && compare->operandCount() == 2 && !branchHintForbidsCondMoves(branch) &&
                 (!trueSide || trueSide->instructionCount() == 1) &&
                 (!falseSide || falseSide->instructionCount() == 1);
  if (allowed && join->firstInstruction() && join->firstInstruction()->isPhi()) {
    std::set<PhiInstruction *, ByValueId> phis;
    bool convertible = true;
    for (Instruction *instruction : join->instructions()) {
      auto *phi = dynCast<PhiInstruction>(instruction);
      if (!phi)
        break;
      const VectorType *type = Type::asVector(phi->type());
      convertible = convertible && type && type->count() == 1;
      for (uint32_t i = 0; convertible && i < phi->operandCount(); ++i)
        convertible = phi->operand(i) != nullptr;
      phis.insert(phi);
    }
    if (convertible)
      for (PhiInstruction *phi : phis)
        convertPhi(phi, compare, trueFrom, falseFrom);
  }
  if (join->firstInstruction() && join->firstInstruction()->isPhi())
    return false;

  // The join has no PHIs left, so only the edges change; the side blocks
  // keep no edge.
  for (BasicBlock *side : {trueSide, falseSide})
    if (side) {
      removeEdge(branchBlock, side);
      removeEdge(side, join);
    }
  while (branchBlock->successorCount() > 0)
    removeEdge(branchBlock, branchBlock->successor(0));
  addEdge(branchBlock, join);
  SourceLocation position = branch->position();
  branchBlock->eraseInstruction(branch);
  IRBuilder::atEnd(branchBlock).branch(position);
  return true;
}

bool mergeIntoPredecessor(Function &function, BasicBlock *block, BlockTable &worklist) {
  if (block->predecessorCount() != 1 || !block->isMergeable())
    return false;
  BasicBlock *predecessor = block->predecessor(0);
  Instruction *last = predecessor->lastInstruction();
  if (predecessor == block || predecessor == function.entryBlock() ||
      predecessor->successorCount() != 1 || !last || !last->isBranch())
    return false;
  predecessor->mergeSuccessor(block);
  function.eraseBlock(block);
  worklist.insert(predecessor);
  return true;
}

// Returns whether the block ends in a two-way branch, whether or not its
// condition folded; sets `changed` when it did.
bool foldConstantCondition(BasicBlock *block, ConstantFolder &folder, BlockTable &worklist,
                           bool &changed) {
  if (block->successorCount() != 2)
    return false;
  Instruction *terminator = block->lastInstruction();
  if (!terminator || (!terminator->isCondBranch() && !terminator->isCondKill()))
    brokenInvariant("a block with two successors ends in neither BRC nor KILLC", block);
  auto *compare = dynCast<CompareInstruction>(terminator->operand(0));
  if (!compare)
    brokenInvariant("a branch condition is not a CMP", terminator);
  ConstantLattice result = folder.evaluate(compare, true);
  if (result.kind != LatticePred || result.count < 1)
    brokenInvariant("a branch condition does not fold to a pred", compare);
  if (result.slots[0].state != SlotConstant)
    return true;
  bool holds = result.slots[0].pred != 0;
  worklist.insert(block->successor(0));
  worklist.insert(block->successor(1));
  BasicBlock *dropped = block->successor(holds ? 1 : 0);
  removeEdgeSimplifyingPhis(block, dropped);
  SourceLocation position = terminator->position();
  bool kill = terminator->isCondKill() && holds;
  folder.invalidate(terminator);
  block->eraseInstruction(terminator);
  if (kill)
    IRBuilder::atEnd(block).kill(position);
  else
    IRBuilder::atEnd(block).branch(position);
  changed = true;
  return true;
}

bool ifConvertShapes(BasicBlock *block) {
  BasicBlock *s0 = block->successor(0);
  BasicBlock *s1 = block->successor(1);
  auto leadsOnlyTo = [](BasicBlock *side, BasicBlock *target) {
    return side->successorCount() == 1 && side->successor(0) == target;
  };
  if (leadsOnlyTo(s0, s1) && s1->predecessorCount() == 2)
    return ifConvert(block, s0, nullptr, s1);
  if (leadsOnlyTo(s1, s0) && s0->predecessorCount() == 2)
    return ifConvert(block, nullptr, s1, s0);
  if (s0 != s1 && s0->successorCount() == 1 && leadsOnlyTo(s1, s0->successor(0)) &&
      s0->successor(0)->predecessorCount() == 2)
    return ifConvert(block, s0, s1, s0->successor(0));
  return false;
}

bool foldKill(Function &function, BasicBlock *block) {
  if (block->instructionCount() != 1 || !block->lastInstruction()->isKill() ||
      block->predecessorCount() != 1)
    return false;
  BasicBlock *predecessor = block->predecessor(0);
  Instruction *branch = predecessor->lastInstruction();
  if (predecessor == block || !branch || !branch->isCondBranch() ||
      predecessor->successor(0) != block)
    return false;
  if (block->successorCount() != 1)
    brokenInvariant("a KILL block does not lead to the exit", block);
  BasicBlock *killTarget = block->successor(0);
  IRBuilder::atEnd(predecessor).condKill(branch->operand(0), branch->position());
  predecessor->eraseInstruction(branch);
  // The predecessor's edge into the KILL block now enters the kill target
  // in the KILL block's place, so the target's PHIs keep their inputs.
  rerouteEdge(predecessor, block, block, killTarget);
  function.eraseBlock(block);
  return true;
}

} // namespace

PassResult SimplifyCfgPass::runOnFunction(Function &function) {
  while (sweep(function)) {
  }
  return PassResult::Changed;
}

bool SimplifyCfgPass::sweep(Function &function) {
  ConstantFolder &folder = folder_;
  folder.clear();
  // The numbers of the blocks that stay hold after the others are deleted.
  BlockTable worklist(function, blockNumbers_);
  markReachableBlocks(function.entryBlock(), worklist);
  bool changed = deleteUnreachableBlocks(function, worklist);

  for (BasicBlock *block = function.exitBlock()->previous();
       block && block != function.entryBlock(); block = block->previous()) {
    removeTrivialPhis(block);
    worklist.insert(block);
  }

  while (!worklist.empty()) {
    BasicBlock *block = worklist.pop();
    if (block == function.entryBlock() || block == function.exitBlock())
      continue;
    if (mergeIntoPredecessor(function, block, worklist)) {
      changed = true;
      continue;
    }
    if (foldConstantCondition(block, folder, worklist, changed)) {
      if (block->successorCount() == 2 && block->lastInstruction()->isCondBranch())
        changed |= ifConvertShapes(block);
      continue;
    }
    changed |= foldKill(function, block);
  }
  return changed;
}

PassRef createSimplifyCfgPass(const PassArguments &) { return PassRef(new SimplifyCfgPass()); }

} // namespace shadelint

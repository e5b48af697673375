/*
 * Finds the blocks and branches of the entry function that not all invocations may run alike, by a
 * fixed point. Each sweep collects the divergent values under the current blocks_, derives the
 * divergent branches from them, and from those the blocks that depend on them, until a sweep
 * changes neither set. blocks_ feeds back through classify, where PHIs and OpLd depend on it, so
 * isUniform gives its final answers once runOnModule is done.
 */
#include "passes/analysis/DivergenceAnalysis.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/analysis/ControlDependence.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "support/FatalError.h"

#include <vector>

namespace shadelint {

namespace {

bool contains(const BlockSet &set, const BasicBlock *block) {
  return set.count(const_cast<BasicBlock *>(block)) != 0;
}

bool endsInCondBranch(const BasicBlock *block) {
  const Instruction *last = block->lastInstruction();
  return last && last->isCondBranch();
}

} // namespace

void DivergenceAnalysis::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required.insert(AnalysisId::Dominance);
}

bool DivergenceAnalysis::isDivergentBlock(const BasicBlock *block) const {
  return contains(blocks_, requireNonNull(block));
}

bool DivergenceAnalysis::isDivergentBranch(const BasicBlock *block) const {
  return contains(branches_, requireNonNull(block));
}

bool DivergenceAnalysis::hasDivergentPredecessor(const BasicBlock *block) const {
  for (uint32_t i = 0; i < requireNonNull(block)->predecessorCount(); ++i) {
    if (contains(blocks_, block->predecessor(i)))
      return true;
  }
  return false;
}

// Judges a value by its own kind and the current blocks_, leaving its operands to the caller;
// null, and a value that is neither constant nor instruction, is divergent.
DivergenceAnalysis::Verdict DivergenceAnalysis::classify(const Value *value) const {
  if (!value)
    return Verdict::Divergent;
  if (value->isConstantVariable() || value->isConstant())
    return Verdict::Uniform;
  const auto *instruction = dynCast<Instruction>(value);
  if (!instruction)
    return Verdict::Divergent;
  if (isNeverUniform(instruction->opcode()))
    return Verdict::Divergent;
  switch (instruction->opcode()) {
  case OpPhi:
    // Which input a PHI takes depends on the path: if A branches divergently to B and C, which
    // meet in D, then B and C are in blocks_ and the PHI in D is divergent, though D itself need
    // not be marked.
    return hasDivergentPredecessor(instruction->parent()) ? Verdict::Divergent
                                                          : Verdict::FromOperands;
  case OpLd:
    return contains(blocks_, instruction->parent()) ? Verdict::Divergent : Verdict::FromOperands;
  default:
    return Verdict::FromOperands;
  }
}

bool DivergenceAnalysis::isUniform(Value *value) const {
  // Every step is an "and", so a value met a second time adds nothing:
  // remembering all of them keeps the walk linear and its answer exact.
  std::unordered_set<uint32_t> visited;
  std::vector<Value *> pending{value};
  while (!pending.empty()) {
    Value *next = pending.back();
    pending.pop_back();
    // A null skips the lookup and comes out of classify as Divergent, so id() is not called on it.
    if (next && visited.count(next->id()))
      continue;
    switch (classify(next)) {
    case Verdict::Uniform:
      continue;
    case Verdict::Divergent:
      return false;
    case Verdict::FromOperands:
      break;
    }
    visited.insert(next->id());
    // classify returns FromOperands for instructions alone, which this cast relies on.
    auto *instruction = static_cast<Instruction *>(next);
    for (uint32_t i = instruction->operandCount(); i-- > 0;)
      pending.push_back(instruction->operand(i));
  }
  return true;
}

std::unordered_set<uint32_t> DivergenceAnalysis::collectDivergentValues(Function &function) const {
  // Divergence flows from the values that are divergent by their own kind
  // (or read one that is) to their users, each value once.
  std::unordered_set<uint32_t> divergent;
  std::vector<Instruction *> pending;
  auto mark = [&](Instruction *instruction) {
    if (divergent.insert(instruction->id()).second)
      pending.push_back(instruction);
  };
  for (BasicBlock *block : function.blocks()) {
    for (Instruction *instruction : block->instructions()) {
      Verdict verdict = classify(instruction);
      if (verdict == Verdict::Divergent) {
        mark(instruction);
        continue;
      }
      for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
        Value *operand = instruction->operand(i);
        // mark takes instructions only, so a divergent operand of another kind cannot enter the
        // worklist and has to be caught here, at its reader.
        if (!operand || (!operand->isInstruction() && classify(operand) == Verdict::Divergent))
          mark(instruction);
      }
    }
  }
  while (!pending.empty()) {
    Instruction *instruction = pending.back();
    pending.pop_back();
    for (Use *use = instruction->firstUse(); use; use = use->next()) {
      Instruction *user = use->user();
      // Users that are detached or belong to another function are left out, as the set describes
      // this function alone.
      if (user && user->parent() && user->parent()->parent() == &function)
        mark(user);
    }
  }
  return divergent;
}

bool DivergenceAnalysis::isDivergentCondition(const Value *condition,
                                              const std::unordered_set<uint32_t> &divergent) const {
  if (condition && condition->isInstruction())
    return divergent.count(condition->id()) != 0;
  return classify(condition) == Verdict::Divergent;
}

PassResult DivergenceAnalysis::runOnModule(Module &module) {
  // classify reads blocks_ during the sweeps, so blocks left from an earlier run would be taken as
  // already divergent.
  blocks_.clear();
  branches_.clear();
  sweeps_ = 0;
  Function *function = module.entryFunction();
  if (!function)
    return PassResult::Unchanged;
  ControlDependenceRef dependence = computeControlDependence(*function);
  DominatorTreeRef tree = getDominanceAnalysis(*this)->getDominatorTree(*function);

  while (true) {
    ++sweeps_;
    std::unordered_set<uint32_t> divergent = collectDivergentValues(*function);
    BlockSet branches;
    for (BasicBlock *block : function->blocks()) {
      if (endsInCondBranch(block) &&
          isDivergentCondition(block->lastInstruction()->operand(0), divergent))
        branches.insert(block);
    }
    // Each block that depends on a divergent branch, with the whole subtree
    // it dominates; a subtree already marked is not walked again.
    BlockSet blocks;
    std::vector<DominatorTree::Node *> subtree;
    for (BasicBlock *branch : branches) {
      for (BasicBlock *dependent : dependence->dependentsOf(branch)) {
        // A block without a node in the tree has no subtree to walk, so it is marked by itself.
        if (!tree->hasNode(dependent)) {
          blocks.insert(dependent);
          continue;
        }
        subtree.push_back(tree->nodeOf(dependent));
        while (!subtree.empty()) {
          DominatorTree::Node *node = subtree.back();
          subtree.pop_back();
          if (!blocks.insert(node->block).second)
            continue;
          subtree.insert(subtree.end(), node->children.begin(), node->children.end());
        }
      }
    }
    // The sets do not shrink from one sweep to the next, so the loop ends: after one sweep when no
    // branch is divergent, otherwise after at least two, the last one confirming the sets.
    if (branches == branches_ && blocks == blocks_)
      break;
    branches_ = std::move(branches);
    blocks_ = std::move(blocks);
  }

  // Done after the loop, which replaces both sets on each turn; blocks of the functions that
  // follow the entry count as divergent without a look at their conditions.
  for (Function *other = function->next(); other; other = other->next()) {
    for (BasicBlock *block : other->blocks()) {
      blocks_.insert(block);
      if (endsInCondBranch(block))
        branches_.insert(block);
    }
  }
  return PassResult::Unchanged;
}

PassRef createDivergenceAnalysis() { return PassRef(new DivergenceAnalysis()); }

} // namespace shadelint

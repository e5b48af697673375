#include "ir/GraphCheck.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "support/InlineVector.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

bool listsPredecessor(const BasicBlock *block, const BasicBlock *predecessor) {
  for (uint32_t i = 0; i < block->predecessorCount(); ++i)
    if (block->predecessor(i) == predecessor)
      return true;
  return false;
}

bool listsSuccessor(const BasicBlock *block, const BasicBlock *successor) {
  for (uint32_t i = 0; i < block->successorCount(); ++i)
    if (block->successor(i) == successor)
      return true;
  return false;
}

// Immediate dominators of the blocks reachable from the entry, by the
// iterative algorithm over a reverse post-order. The walk here is a true
// depth-first one (one successor at a time), which numbers blocks unlike
// the push-all walk of ir/BlockOrder.h.
class Dominators {
public:
  explicit Dominators(const Function *function) {
    std::vector<const BasicBlock *> postOrder;
    std::vector<std::pair<const BasicBlock *, uint32_t>> stack;
    const BasicBlock *entry = function->entryBlock();
    order_[entry] = 0;
    stack.push_back({entry, 0});
    while (!stack.empty()) {
      auto &[block, next] = stack.back();
      if (next < block->successorCount()) {
        const BasicBlock *successor = block->successor(next++);
        if (order_.emplace(successor, 0).second)
          stack.push_back({successor, 0});
        continue;
      }
      postOrder.push_back(block);
      stack.pop_back();
    }
    for (uint32_t i = 0; i < postOrder.size(); ++i)
      order_[postOrder[i]] = i;
    idom_[entry] = entry;
    for (bool changed = true; changed;) {
      changed = false;
      for (auto it = postOrder.rbegin(); it != postOrder.rend(); ++it) {
        const BasicBlock *block = *it;
        if (block == entry)
          continue;
        const BasicBlock *chosen = nullptr;
        for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
          const BasicBlock *p = block->predecessor(i);
          if (!idom_.count(p))
            continue;
          chosen = chosen ? intersect(p, chosen) : p;
        }
        if (chosen && idom_[block] != chosen) {
          idom_[block] = chosen;
          changed = true;
        }
      }
    }
  }

  bool reachable(const BasicBlock *block) const { return idom_.count(block) != 0; }

  bool dominates(const BasicBlock *a, const BasicBlock *b) const {
    while (true) {
      if (a == b)
        return true;
      auto it = idom_.find(b);
      if (it == idom_.end() || it->second == b)
        return false;
      b = it->second;
    }
  }

private:
  const BasicBlock *intersect(const BasicBlock *a, const BasicBlock *b) {
    while (a != b) {
      while (order_[a] < order_[b])
        a = idom_[a];
      while (order_[b] < order_[a])
        b = idom_[b];
    }
    return a;
  }

  std::unordered_map<const BasicBlock *, uint32_t> order_;
  std::unordered_map<const BasicBlock *, const BasicBlock *> idom_;
};

// The first broken rule and the value found breaking it.
struct Finding {
  const char *rule = nullptr;
  const Value *value = nullptr;
};

Finding checkStructure(const Function *function) {
  const BasicBlock *entry = function->entryBlock();
  const BasicBlock *exit = function->exitBlock();
  if (!entry || entry == exit)
    return {"the function lacks its entry or exit block", function};
  for (const BasicBlock *block : function->blocks()) {
    if (block->parent() != function)
      return {"a block names another function", block};
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      const BasicBlock *successor = block->successor(i);
      if (successor->parent() != function)
        return {"a successor lies in another function", block};
      if (!listsPredecessor(successor, block))
        return {"a successor does not list the block among its predecessors", block};
    }
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      if (!listsSuccessor(block->predecessor(i), block))
        return {"a predecessor does not list the block among its successors", block};
    if (block == entry) {
      if (block->successorCount() != 1 || block->predecessorCount() != 0)
        return {"the entry block needs one successor and no predecessor", block};
    } else if (block == exit) {
      if (block->successorCount() != 0)
        return {"the exit block has a successor", block};
    } else if (!block->terminator()) {
      return {"a block does not end in a terminator", block};
    }
    bool phisOver = false;
    for (const Instruction *instruction : block->instructions()) {
      if (instruction->parent() != block)
        return {"an instruction names another block", instruction};
      if (instruction->isTerminator() &&
          (instruction != block->lastInstruction() || block == entry || block == exit))
        return {"a terminator stands where it may not", instruction};
      if (instruction->isPhi() && phisOver)
        return {"a PHI follows another instruction", instruction};
      phisOver = !instruction->isPhi();
    }
  }
  return {};
}

// Every operand that an instruction defines is dominated by its definition;
// within a block, the definitions seen so far are the ones that come before.
Finding checkDominance(const Function *function) {
  Dominators dominators(function);
  std::unordered_set<const Instruction *> earlier;
  for (const BasicBlock *block : function->blocks()) {
    if (!dominators.reachable(block))
      continue;
    earlier.clear();
    for (const Instruction *user : block->instructions()) {
      for (uint32_t i = 0; i < user->operandCount(); ++i) {
        const Instruction *definition = dynCast<Instruction>(user->operand(i));
        if (!definition)
          continue;
        const BasicBlock *home = definition->parent();
        if (!home || home->parent() != function)
          return {"an operand is defined outside the function", user};
        if (user->isPhi()) {
          const BasicBlock *from = block->predecessor(i);
          if (dominators.reachable(from) && !dominators.dominates(home, from))
            return {"a PHI input does not dominate its predecessor", user};
          continue;
        }
        if (home == block ? !earlier.count(definition) : !dominators.dominates(home, block))
          return {"an operand is not dominated by its definition", user};
      }
      earlier.insert(user);
    }
  }
  return {};
}

// Each instruction's own rules; the first one broken, with the value that
// breaks it (the instruction when the rule names none).
Finding checkInstructions(const Function *function) {
  BrokenRuleCapture capture;
  for (const BasicBlock *block : function->blocks())
    for (const Instruction *instruction : block->instructions()) {
      try {
        instruction->verify();
      } catch (const BrokenRule &broken) {
        return {broken.rule, broken.value ? broken.value : instruction};
      }
    }
  return {};
}

} // namespace

const char *checkFunctionGraph(const Function *function, const Value **culprit) {
  Finding finding = checkStructure(function);
  if (!finding.rule)
    finding = checkInstructions(function);
  if (!finding.rule)
    finding = checkDominance(function);
  if (culprit)
    *culprit = finding.value;
  return finding.rule;
}

void verifyFunctionGraph(const Function *function) {
  const Value *culprit = nullptr;
  if (const char *rule = checkFunctionGraph(function, &culprit))
    brokenInvariant(rule, culprit);
}

} // namespace shadelint

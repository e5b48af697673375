#include "ir/GraphCheck.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Module.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

constexpr uint32_t kNone = ~uint32_t(0);

uint32_t predecessorEntries(const BasicBlock *block, const BasicBlock *predecessor) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < block->predecessorCount(); ++i)
    n += block->predecessor(i) == predecessor;
  return n;
}

uint32_t successorEntries(const BasicBlock *block, const BasicBlock *successor) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < block->successorCount(); ++i)
    n += block->successor(i) == successor;
  return n;
}

// The function's blocks found by address in a sorted table and numbered by
// their place in its list.
class BlockPlaces {
public:
  explicit BlockPlaces(const Function *function) {
    places_.reserve(function->blockCount());
    for (const BasicBlock *block : function->blocks())
      places_.push_back({block, uint32_t(places_.size())});
    blocks_.resize(places_.size());
    for (const auto &[block, place] : places_)
      blocks_[place] = block;
    std::sort(places_.begin(), places_.end());
  }

  size_t size() const { return blocks_.size(); }
  const BasicBlock *blockAt(uint32_t place) const { return blocks_[place]; }
  // kNone for a block of no list of this function.
  uint32_t placeOf(const BasicBlock *block) const {
    auto found = std::lower_bound(places_.begin(), places_.end(),
                                  std::pair<const BasicBlock *, uint32_t>{block, 0});
    return found != places_.end() && found->first == block ? found->second : kNone;
  }

private:
  std::vector<std::pair<const BasicBlock *, uint32_t>> places_;
  std::vector<const BasicBlock *> blocks_;
};

// Immediate dominators of the blocks reachable from the entry, by the
// iterative algorithm over a reverse post-order. The walk here is a true
// depth-first one (one successor at a time), which numbers blocks unlike
// the push-all walk of ir/BlockOrder.h.
class Dominators {
public:
  explicit Dominators(const Function *function, const BlockPlaces &places) : places_(places) {
    const size_t count = places_.size();
    order_.assign(count, kNone);
    idom_.assign(count, kNone);

    std::vector<uint32_t> postOrder;
    std::vector<std::pair<const BasicBlock *, uint32_t>> stack;
    postOrder.reserve(count);
    stack.reserve(count);
    const BasicBlock *entry = function->entryBlock();
    const uint32_t entryPlace = placeOf(entry);
    order_[entryPlace] = 0;
    stack.push_back({entry, 0});
    while (!stack.empty()) {
      auto &[block, next] = stack.back();
      if (next < block->successorCount()) {
        const BasicBlock *successor = block->successor(next++);
        uint32_t place = placeOf(successor);
        if (place != kNone && order_[place] == kNone) {
          order_[place] = 0;
          stack.push_back({successor, 0});
        }
        continue;
      }
      postOrder.push_back(placeOf(block));
      stack.pop_back();
    }
    for (uint32_t i = 0; i < postOrder.size(); ++i)
      order_[postOrder[i]] = i;
    idom_[entryPlace] = entryPlace;
    for (bool changed = true; changed;) {
      changed = false;
      for (auto it = postOrder.rbegin(); it != postOrder.rend(); ++it) {
        const uint32_t place = *it;
        if (place == entryPlace)
          continue;
        const BasicBlock *block = places_.blockAt(place);
        uint32_t chosen = kNone;
        for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
          const uint32_t p = placeOf(block->predecessor(i));
          if (p == kNone || idom_[p] == kNone)
            continue;
          chosen = chosen != kNone ? intersect(p, chosen) : p;
        }
        if (chosen != kNone && idom_[place] != chosen) {
          idom_[place] = chosen;
          changed = true;
        }
      }
    }
    numberTree(entryPlace);
  }

  bool reachable(const BasicBlock *block) const {
    uint32_t place = placeOf(block);
    return place != kNone && idom_[place] != kNone;
  }

  // By the tree's intervals: walking up a deep tree (a long chain of inlined
  // bodies) for every use would make the check quadratic.
  bool dominates(const BasicBlock *a, const BasicBlock *b) const {
    const uint32_t above = placeOf(a);
    const uint32_t below = placeOf(b);
    if (above == below)
      return true;
    if (above == kNone || below == kNone || idom_[above] == kNone || idom_[below] == kNone)
      return false;
    return enter_[above] <= enter_[below] && exit_[below] <= exit_[above];
  }

private:
  uint32_t placeOf(const BasicBlock *block) const { return places_.placeOf(block); }

  // Entry and exit times of a depth-first walk of the dominator tree.
  void numberTree(uint32_t root) {
    const size_t count = idom_.size();
    std::vector<uint32_t> firstChild(count + 1, 0);
    for (uint32_t place = 0; place < count; ++place)
      if (idom_[place] != kNone && place != root)
        ++firstChild[idom_[place] + 1];
    for (size_t i = 1; i <= count; ++i)
      firstChild[i] += firstChild[i - 1];
    std::vector<uint32_t> children(firstChild[count]);
    std::vector<uint32_t> filled(firstChild.begin(), firstChild.end() - 1);
    for (uint32_t place = 0; place < count; ++place)
      if (idom_[place] != kNone && place != root)
        children[filled[idom_[place]]++] = place;
    enter_.assign(count, 0);
    exit_.assign(count, 0);
    uint32_t clock = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{root, firstChild[root]}};
    enter_[root] = clock++;
    while (!stack.empty()) {
      auto &[place, next] = stack.back();
      if (next < firstChild[place + 1]) {
        uint32_t child = children[next++];
        enter_[child] = clock++;
        stack.push_back({child, firstChild[child]});
        continue;
      }
      exit_[place] = clock++;
      stack.pop_back();
    }
  }

  uint32_t intersect(uint32_t a, uint32_t b) const {
    while (a != b) {
      while (order_[a] < order_[b])
        a = idom_[a];
      while (order_[b] < order_[a])
        b = idom_[b];
    }
    return a;
  }

  const BlockPlaces &places_;
  // By place: postorder number, immediate dominator's place.
  std::vector<uint32_t> order_;
  std::vector<uint32_t> idom_;
  std::vector<uint32_t> enter_;
  std::vector<uint32_t> exit_;
};

// The first broken rule and the value found breaking it.
struct Finding {
  const char *rule = nullptr;
  const Value *value = nullptr;
};

// The first block, in list order, that lists an edge more often than the
// edge's other end does; a successor's side is asked first.
Finding findUnevenEdge(const Function *function) {
  for (const BasicBlock *block : function->blocks()) {
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      const BasicBlock *successor = block->successor(i);
      uint32_t listed = predecessorEntries(successor, block);
      if (listed == 0)
        return {"a successor does not list the block among its predecessors", block};
      if (listed < successorEntries(block, successor))
        return {"a block lists a successor more often than the successor lists the block", block};
    }
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      const BasicBlock *predecessor = block->predecessor(i);
      uint32_t listed = successorEntries(predecessor, block);
      if (listed == 0)
        return {"a predecessor does not list the block among its successors", block};
      if (listed < predecessorEntries(block, predecessor))
        return {"a block lists a predecessor more often than the predecessor lists the block",
                block};
    }
  }
  return {};
}

// Every edge is listed as often at both of its ends. Counted per block by
// place, so that a block with many predecessors costs no more than their
// number; the block to blame is looked for only once an edge is uneven.
bool edgesAreEven(const BlockPlaces &places) {
  std::vector<uint32_t> count(places.size(), 0);
  size_t successorEntryCount = 0;
  size_t predecessorEntryCount = 0;
  for (uint32_t place = 0; place < places.size(); ++place) {
    const BasicBlock *block = places.blockAt(place);
    successorEntryCount += block->successorCount();
    predecessorEntryCount += block->predecessorCount();
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      ++count[places.placeOf(block->predecessor(i))];
    bool even = true;
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      const BasicBlock *predecessor = block->predecessor(i);
      uint32_t &listed = count[places.placeOf(predecessor)];
      if (listed != 0 && listed != successorEntries(predecessor, block))
        even = false;
      listed = 0;
    }
    if (!even)
      return false;
  }
  // With every listed predecessor even, a successor entry beyond them is
  // one that no predecessor list matches.
  return successorEntryCount == predecessorEntryCount;
}

Finding checkStructure(const Function *function, const BlockPlaces &places) {
  const BasicBlock *entry = function->entryBlock();
  const BasicBlock *exit = function->exitBlock();
  if (!entry || entry == exit)
    return {"the function lacks its entry or exit block", function};
  for (const BasicBlock *block : function->blocks()) {
    if (block->parent() != function)
      return {"a block names another function", block};
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      const BasicBlock *predecessor = block->predecessor(i);
      if (!predecessor)
        return {"a block has a null predecessor", block};
      if (predecessor->parent() != function || places.placeOf(predecessor) == kNone)
        return {"a predecessor lies in another function", block};
    }
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      const BasicBlock *successor = block->successor(i);
      if (!successor)
        return {"a block has a null successor", block};
      if (successor->parent() != function || places.placeOf(successor) == kNone)
        return {"a successor lies in another function", block};
    }
  }
  if (!edgesAreEven(places))
    if (Finding uneven = findUnevenEdge(function); uneven.rule)
      return uneven;
  for (const BasicBlock *block : function->blocks()) {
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

// What an operand that no instruction of the function defines may be: a
// constant, a value of the module, or an argument of this function. IR
// generation also hands the entry function's arguments to the functions
// that read them, until "finalize unparse" makes them module temporaries.
const char *outsideOperandRule(const Function *function, const Value *operand) {
  if (operand->isConstant() || operand->isTemp() || operand->isSampler() ||
      operand->isConstantBuffer() || operand->isConstantVariable() || operand->isFunction())
    return nullptr;
  if (const Argument *argument = dynCast<Argument>(operand)) {
    const Function *owner = argument->parent();
    if (owner == function || owner == function->module()->entryFunction())
      return nullptr;
    return "an operand is another function's argument";
  }
  return "an operand is no value that an instruction may read";
}

// Every operand is set (a PHI's may wait for its input) and is a value the
// instruction may read. One that an instruction of a block the entry
// reaches defines is dominated by its definition (for a PHI, at the end of
// the matching predecessor); within a block, the definitions seen so far are
// the ones that come before. Blocks the entry does not reach are dead code
// that IR generation and branch folding leave for later passes to erase:
// what they read is not held to a path.
Finding checkOperands(const Function *function, const BlockPlaces &places) {
  Dominators dominators(function, places);
  // The block's instructions by address, with their places in it.
  std::vector<std::pair<const Instruction *, uint32_t>> order;
  uint32_t longest = 0;
  for (const BasicBlock *block : function->blocks())
    longest = std::max(longest, block->instructionCount());
  order.reserve(longest);
  for (const BasicBlock *block : function->blocks()) {
    const bool reachable = dominators.reachable(block);
    order.clear();
    for (const Instruction *instruction : block->instructions())
      order.push_back({instruction, uint32_t(order.size())});
    std::sort(order.begin(), order.end());
    auto comesEarlier = [&](const Instruction *definition, uint32_t userPlace) {
      auto found = std::lower_bound(order.begin(), order.end(),
                                    std::pair<const Instruction *, uint32_t>{definition, 0});
      return found != order.end() && found->first == definition && found->second < userPlace;
    };
    uint32_t userPlace = 0;
    for (const Instruction *user : block->instructions()) {
      for (uint32_t i = 0; i < user->operandCount(); ++i) {
        const Value *operand = user->operand(i);
        if (!operand) {
          if (user->isPhi())
            continue;
          return {"an instruction has an empty operand", user};
        }
        const Instruction *definition = dynCast<Instruction>(operand);
        if (!definition) {
          if (const char *rule = outsideOperandRule(function, operand))
            return {rule, user};
          continue;
        }
        const BasicBlock *home = definition->parent();
        if (!home || home->parent() != function)
          return {"an operand is defined outside the function", user};
        if (!reachable)
          continue;
        if (user->isPhi()) {
          const BasicBlock *from = block->predecessor(i);
          if (dominators.reachable(from) && !dominators.dominates(home, from))
            return {"a PHI input does not dominate its predecessor", user};
          continue;
        }
        if (home == block ? !comesEarlier(definition, userPlace)
                          : !dominators.dominates(home, block))
          return {"an operand is not dominated by its definition", user};
      }
      ++userPlace;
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
  BlockPlaces places(function);
  Finding finding = checkStructure(function, places);
  if (!finding.rule)
    finding = checkInstructions(function);
  if (!finding.rule)
    finding = checkOperands(function, places);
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

/*
 * Gives equal expressions one value number and walks the blocks, dominators first, with a table of
 * the numbers in scope, so that a repeated expression's users move to the instruction already
 * holding its number. runOnFunction numbers the blocks, computes backwards which expressions lie
 * on the paths ahead, clones those whose operands are in scope at a block's end, and numbers once
 * more so that copies below can give way to the clones. Stores and calls take out of the tables
 * the loads they may change and what was computed from them. Tables are indices into shared tree
 * nodes.
 */
#include "passes/optimize/RemoveRedundancyPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "support/InlineVector.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace shadelint {

namespace {

// Instructions that are never numbered: they compute no reusable value.
bool isUnnumbered(const Instruction *instruction) {
  switch (instruction->opcode()) {
  case OpCall:
  case OpRet:
  case OpBr:
  case OpBrc:
  case OpKill:
  case OpKillc:
  case OpSt:
    return true;
  default:
    return false;
  }
}

// Instructions whose every result is new. An intrinsic that touches memory
// reads or writes what no store kills, so two of them are never one value.
bool isAlwaysNew(const Instruction *instruction) {
  switch (instruction->opcode()) {
  case OpInsta:
  case OpPhi:
  case OpLd:
    return true;
  case OpIntrin:
    return instruction->isOrderDependent();
  default:
    return false;
  }
}

// Copying such an instruction to another place would repeat its effect.
bool isHoistable(const Instruction *instruction) {
  if (instruction->hasSideEffects())
    return false;
  return instruction->opcode() != OpIntrin || !instruction->isOrderDependent();
}

uint32_t extraOf(Instruction *instruction) {
  switch (instruction->opcode()) {
  case OpConv:
    return asConvertInstruction(instruction)->isReinterpret() ? 1 : 0;
  case OpShuf: {
    auto *shuffle = asShuffle(instruction);
    uint32_t extra = 0;
    uint32_t count = requireVector(shuffle->type())->count();
    // Each component takes four bits, operand above component: operand 0 component 2, then operand
    // 1 component 0, give 2 and then (2 << 4) | (1 << 2) | 0 = 0x24.
    for (uint32_t k = 0; k < count; ++k) {
      const ShuffleSelection &selection = shuffle->selection(k);
      extra = (extra << 4) | (selection.operand << 2) | selection.component;
    }
    return extra;
  }
  case OpCmp: {
    auto *compare = asCompareInstruction(instruction);
    // A combining comparison adds 256 for an and, 512 otherwise: condition value 3 gives 3 alone,
    // 259 or 515 combined.
    uint32_t extra = uint32_t(compare->condition());
    if (compare->operandCount() == 3)
      extra += compare->combineOperator() == CombineAnd ? 256 : 512;
    return extra;
  }
  case OpCmov:
    return uint32_t(asCondMoveInstruction(instruction)->condition());
  case OpInstrm:
    return asInstrumentInstruction(instruction)->probeId();
  case OpTexld:
  case OpTexldb:
  case OpTexldr:
  case OpTexldg:
  case OpTexldp:
    return asTextureLoadInstruction(instruction)->isPcf() ? 1 : 0;
  case OpIntrin:
    return asIntrinsicInstruction(instruction)->intrinsicIndex();
  default:
    return 0;
  }
}

} // namespace

// Decides which of two numbers sits nearer the root. It depends on the numbers alone and the tie
// rule makes it strict, which is what lets equal compare tables node by node.
bool RemoveRedundancyPass::SharedTables::above(uint32_t a, uint32_t b) {
  auto priority = [](uint32_t number) {
    uint32_t x = number * 0x9e3779b1u;
    x ^= x >> 15;
    x *= 0x85ebca77u;
    return x ^ (x >> 13);
  };
  uint32_t pa = priority(a);
  uint32_t pb = priority(b);
  return pa != pb ? pa > pb : a > b;
}

// Growing the array may move every node, so callers keep copies of nodes, not references, across a
// call.
uint32_t RemoveRedundancyPass::SharedTables::add(const Node &node) {
  nodes_.push_back(node);
  return uint32_t(nodes_.size() - 1);
}

Instruction *RemoveRedundancyPass::SharedTables::find(uint32_t table, uint32_t number) const {
  while (table) {
    const Node &node = nodes_[table];
    if (node.number == number)
      return node.instruction;
    table = number < node.number ? node.left : node.right;
  }
  return nullptr;
}

// Splitting a table of 3, 5 and 8 at 5 gives {3}, {8} and true; at 6 it gives {3, 5}, {8} and
// false. Only nodes on the way down are copied; the subtrees beside it are reused.
bool RemoveRedundancyPass::SharedTables::split(uint32_t table, uint32_t number, uint32_t &left,
                                               uint32_t &right) {
  if (!table) {
    left = right = 0;
    return false;
  }
  // A copy: the nodes are shared with other tables.
  Node node = nodes_[table];
  if (node.number == number) {
    left = node.left;
    right = node.right;
    return true;
  }
  bool found = false;
  if (node.number < number) {
    found = split(node.right, number, node.right, right);
    left = add(node);
  } else {
    found = split(node.left, number, left, node.left);
    right = add(node);
  }
  return found;
}

// The root of higher priority stays on top and the other table is joined into its inner side.
uint32_t RemoveRedundancyPass::SharedTables::join(uint32_t first, uint32_t second) {
  if (!first || !second)
    return first ? first : second;
  Node node;
  if (above(nodes_[first].number, nodes_[second].number)) {
    node = nodes_[first];
    node.right = join(node.right, second);
  } else {
    node = nodes_[second];
    node.left = join(first, node.left);
  }
  return add(node);
}

// Copies the path from the root to the number. When the number already has this instruction, the
// same index comes back, so callers keep sharing the old table.
uint32_t RemoveRedundancyPass::SharedTables::assign(uint32_t table, uint32_t number,
                                                    Instruction *instruction) {
  if (!table)
    return add({number, 0, 0, instruction});
  Node node = nodes_[table];
  if (node.number == number) {
    if (node.instruction == instruction)
      return table;
    node.instruction = instruction;
    return add(node);
  }
  if (above(number, node.number)) {
    // A number held here would sit at this node or above it: it is new.
    Node top{number, 0, 0, instruction};
    split(table, number, top.left, top.right);
    return add(top);
  }
  uint32_t &child = number < node.number ? node.left : node.right;
  uint32_t changed = assign(child, number, instruction);
  if (changed == child)
    return table;
  child = changed;
  return add(node);
}

// Splits the second table at the first one's root, so that each half meets only numbers of its own
// range: {2, 4, 7} and {4, 7, 9} give {4, 7}. Where nothing is lost, the first table's own index
// is returned.
uint32_t RemoveRedundancyPass::SharedTables::intersect(uint32_t first, uint32_t second) {
  if (!first || !second)
    return 0;
  if (first == second)
    return first;
  Node node = nodes_[first];
  uint32_t left = 0;
  uint32_t right = 0;
  bool held = split(second, node.number, left, right);
  uint32_t keptLeft = intersect(node.left, left);
  uint32_t keptRight = intersect(node.right, right);
  if (!held)
    return join(keptLeft, keptRight);
  if (keptLeft == node.left && keptRight == node.right)
    return first;
  node.left = keptLeft;
  node.right = keptRight;
  return add(node);
}

bool RemoveRedundancyPass::SharedTables::equal(uint32_t first, uint32_t second) const {
  // One set of numbers has one shape, so equal tables match node for node.
  if (first == second)
    return true;
  if (!first || !second)
    return false;
  const Node &a = nodes_[first];
  const Node &b = nodes_[second];
  return a.number == b.number && a.instruction == b.instruction && equal(a.left, b.left) &&
         equal(a.right, b.right);
}

RemoveRedundancyPass::EntryList RemoveRedundancyPass::SharedTables::entries(uint32_t table) const {
  EntryList result;
  forEach(table, [&](uint32_t number, Instruction *instruction) {
    result.emplace_back(number, instruction);
  });
  return result;
}

// Needs entries in rising number order without repeats. With 1, 2, 3 and 2 ranking highest: 2 pops
// 1 and takes it as left child, 3 becomes the right child of 2, and 2 is left at the bottom of the
// stack as the root.
uint32_t RemoveRedundancyPass::SharedTables::build(const EntryList &entries) {
  // The treap of sorted keys in one sweep: the right spine waits on a stack.
  std::vector<uint32_t> spine;
  for (const auto &[number, instruction] : entries) {
    uint32_t index = add({number, 0, 0, instruction});
    uint32_t below = 0;
    while (!spine.empty() && above(number, nodes_[spine.back()].number)) {
      below = spine.back();
      spine.pop_back();
    }
    // Only nodes made in this call are relinked; no other table can refer to them yet.
    nodes_[index].left = below;
    if (!spine.empty())
      nodes_[spine.back()].right = index;
    spine.push_back(index);
  }
  return spine.empty() ? 0 : spine.front();
}

void RemoveRedundancyPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required.insert(AnalysisId::Dominance);
  needs.required.insert(AnalysisId::TrivialAlias);
}

RemoveRedundancyPass::BlockRecord &RemoveRedundancyPass::record(const BasicBlock *block) {
  // References into an unordered map survive rehashing.
  return records_[block->id()];
}

uint32_t RemoveRedundancyPass::typeNumber(const Type *type) {
  auto [it, added] = typeNumbers_.try_emplace(type, uint32_t(typeNumbers_.size() + 1));
  return it->second;
}

const uint32_t *RemoveRedundancyPass::findNumber(const Value *value) const {
  uint32_t id = value->id();
  const NumberSlot *slot = numbers_.find(id);
  if (slot && slot->run == run_)
    return &slot->number;
  return nullptr;
}

void RemoveRedundancyPass::setNumber(const Value *value, uint32_t number) {
  uint32_t id = value->id();
  numbers_[id] = {run_, number};
}

uint32_t RemoveRedundancyPass::requireNumber(const Value *value) const {
  const uint32_t *number = findNumber(value);
  if (!number)
    brokenInvariant("an operand met by redundancy removal has no value number", value);
  return *number;
}

// Two instructions get one number when opcode, extra detail, type and operand numbers all agree.
// Operands of swappable opcodes are put in id order first, so a + b and b + a make the same key.
uint32_t RemoveRedundancyPass::numberOperands(Instruction *instruction) {
  // Asked once per instruction: the operands stay on the stack.
  InlineVector<Value *, 8> operands;
  operands.reserve(instruction->operandCount());
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    operands.pushBack(instruction->operand(i));
  if (hasSwappableOperands(instruction->opcode()))
    std::sort(operands.begin(), operands.end(),
              [](const Value *a, const Value *b) { return (a ? a->id() : 0) < (b ? b->id() : 0); });

  ExpressionKey key;
  key.opcode = int32_t(instruction->opcode());
  key.extra = extraOf(instruction);
  key.type = typeNumber(instruction->type());
  uint32_t t = key.type;
  uint32_t hash = uint32_t(key.opcode) * 1369u + key.extra * 37u + ((t >> 4) ^ (t >> 9));
  key.operands.reserve(operands.size());
  for (Value *operand : operands) {
    // Value numbers start at 1, so 0 stands for a missing operand alone. valueNumber has already
    // numbered the expressions among the operands, so this call goes no deeper than one level.
    uint32_t n = operand ? valueNumber(operand) : 0;
    key.operands.push_back(n);
    hash = hash * 37u + n;
  }
  key.hash = hash;
  auto [it, added] = expressions_.try_emplace(std::move(key), nextNumber_);
  if (added)
    ++nextNumber_;
  return it->second;
}

uint32_t RemoveRedundancyPass::valueNumber(Value *value) {
  if (const uint32_t *number = findNumber(value))
    return *number;
  auto *instruction = dynCast<Instruction>(value);
  // A call's result reaches here only as an operand: it is a value of its own.
  if (!instruction || isAlwaysNew(instruction) || instruction->isCall()) {
    setNumber(value, nextNumber_);
    return nextNumber_++;
  }
  if (isUnnumbered(instruction))
    brokenInvariant("redundancy removal numbered an instruction without a value", instruction);

  // Operands first, on a stack of our own: chains of expressions can be long.
  std::vector<Instruction *> stack{instruction};
  std::unordered_set<uint32_t> open{instruction->id()};
  while (!stack.empty()) {
    Instruction *top = stack.back();
    Instruction *pending = nullptr;
    // One unnumbered operand is pushed at a time and the instruction is looked at again
    // afterwards. Phis are not entered, so a loop through one is no cycle here; like loads and
    // calls they get a fresh number when numberOperands meets them.
    for (uint32_t i = 0; i < top->operandCount() && !pending; ++i) {
      auto *operand = dynCast<Instruction>(top->operand(i));
      if (operand && !operand->isCall() && !isAlwaysNew(operand) && !findNumber(operand))
        pending = operand;
    }
    if (pending) {
      // Open instructions are the ones on the stack: meeting one again is a cycle.
      if (isUnnumbered(pending) || !open.insert(pending->id()).second)
        brokenInvariant("an instruction's operands lead back to it", pending);
      stack.push_back(pending);
      continue;
    }
    setNumber(top, numberOperands(top));
    open.erase(top->id());
    stack.pop_back();
  }
  return requireNumber(instruction);
}

// Tests loads only; what was computed from a dropped load is left to purgeDependents. A load
// removed from an anticipated table is not cloned above the store or call that may change what it
// reads.
bool RemoveRedundancyPass::killMemory(Instruction *instruction, EntryList &table) {
  auto *store = dynCast<StoreInstruction>(instruction);
  auto *call = dynCast<CallInstruction>(instruction);
  if (!store && !call)
    return false;
  // Loads of one pointer tend to sit together; the answer for it holds for all.
  const Value *lastPointer = nullptr;
  bool lastKill = false;
  bool erased =
      std::erase_if(table, [&](const Entry &entry) {
        auto *load = dynCast<LoadInstruction>(entry.second);
        if (!load)
          return false;
        if (load->pointer() != lastPointer) {
          lastPointer = load->pointer();
          if (store)
            lastKill = alias_->alias(store->pointer(), load->pointer()) != AliasResult::NoAlias;
          else
            // Nothing is known of what an indirect callee writes.
            lastKill =
                !call->getCalledFunction() || callMayWriteThrough(call, load->pointer(), *alias_);
        }
        return lastKill;
      }) != 0;
  if (erased)
    purgeDependents(table);
  return erased;
}

uint32_t RemoveRedundancyPass::killMemory(Instruction *instruction, uint32_t table) {
  if (!instruction->isStore() && !instruction->isCall())
    return table;
  EntryList flat = shared_.entries(table);
  return killMemory(instruction, flat) ? shared_.build(flat) : table;
}

// Takes out entries with an operand the table does not hold. If the load numbered 5 goes, the sum
// numbered 7 that reads it goes too and clears its stamp, so the product numbered 9 that reads 7
// follows. Sweeps repeat until one removes nothing, because a user may be visited before its
// operand.
void RemoveRedundancyPass::purgeDependents(EntryList &table) {
  // A stamp per number marks the ones the table holds, so that each operand
  // costs one look-up however large the table.
  if (++purge_ == 0) {
    std::fill(held_.begin(), held_.end(), 0);
    purge_ = 1;
  }
  if (held_.size() < nextNumber_)
    held_.resize(nextNumber_);
  for (const auto &[number, instruction] : table)
    held_[number] = purge_;
  bool erased = true;
  while (erased) {
    erased = std::erase_if(table, [&](const Entry &entry) {
               Instruction *instruction = entry.second;
               // A phi's operands belong to the incoming edges and may come from a block not yet
               // numbered, which requireNumber would refuse.
               if (instruction->isPhi())
                 return false;
               for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
                 auto *operand = dynCast<Instruction>(instruction->operand(i));
                 if (operand && held_[requireNumber(operand)] != purge_) {
                   held_[entry.first] = 0;
                   return true;
                 }
               }
               return false;
             }) != 0;
  }
}

void RemoveRedundancyPass::numberBlock(BasicBlock *block) {
  uint32_t &table = record(block).available;
  // What the immediate dominator computed has run on every path to this block, so the block starts
  // from that table and changes only its own version of it.
  if (BasicBlock *dominator = tree_->immediateDominator(block))
    table = record(dominator).available;
  for (Instruction *instruction : block->instructions().erasable()) {
    table = killMemory(instruction, table);
    if (isUnnumbered(instruction))
      continue;
    uint32_t n = valueNumber(instruction);
    if (Instruction *holder = shared_.find(table, n)) {
      if (holder != instruction)
        instruction->replaceAllUsesWith(holder);
    } else {
      table = shared_.assign(table, n, instruction);
    }
  }
}

// Works backwards to a fixed point: a block's table is what both successors hold, then its own
// instructions from last to first. Tables start empty, so a loop's back edge adds nothing until
// its target has been worked out.
void RemoveRedundancyPass::computeAnticipated() {
  std::set<BasicBlock *, ByValueId> worklist(order_.begin(), order_.end());
  while (!worklist.empty()) {
    // Highest id first: blocks are mostly made in program order, so a
    // backward problem then settles in few sweeps.
    auto last = std::prev(worklist.end());
    BasicBlock *block = *last;
    worklist.erase(last);

    uint32_t anticipated = 0;
    if (block->successorCount() > 0)
      anticipated = record(block->successor(0)).anticipated;
    if (block->successorCount() > 1)
      anticipated = shared_.intersect(anticipated, record(block->successor(1)).anticipated);
    for (Instruction *instruction = block->lastInstruction(); instruction;
         instruction = instruction->previous()) {
      anticipated = killMemory(instruction, anticipated);
      if (isUnnumbered(instruction) || !isHoistable(instruction))
        continue;
      // The walk goes upwards, so of two instructions with one number the earlier ends up as the
      // holder.
      anticipated = shared_.assign(anticipated, valueNumber(instruction), instruction);
    }

    uint32_t &current = record(block).anticipated;
    if (shared_.equal(anticipated, current))
      continue;
    current = anticipated;
    // Unreachable predecessors are left out, as numberBlock did not visit them.
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      if (tree_->isReachable(block->predecessor(i)))
        worklist.insert(block->predecessor(i));
  }
}

// If both arms of a branch compute a * b as number 12, the intersection keeps the first
// successor's instruction under 12. The branch block dominates it, and with a and b in scope a
// clone goes in before the terminator, where the second numbering can find it for both arms.
void RemoveRedundancyPass::hoistAnticipated() {
  BasicBlock *entry = function_->entryBlock();
  for (BasicBlock *block : order_) {
    Instruction *terminator = block->terminator();
    if (!terminator)
      continue;
    if (block->predecessorCount() == 1) {
      BasicBlock *predecessor = block->predecessor(0);
      if (predecessor == entry)
        continue;
      // A straight line continued: its predecessor already holds the same.
      if (predecessor->successorCount() == 1 && predecessor->terminator() &&
          predecessor->terminator()->isBranch())
        continue;
    }
    BlockRecord &here = record(block);
    // An entry skipped for an operand not yet available is the only kind a
    // later sweep can clone: the other reasons to skip one last. So each
    // sweep after the first goes over the waiting ones, still in number order.
    EntryList waiting;
    bool added = false;
    auto consider = [&](uint32_t n, Instruction *value) {
      // Only an original below this block can give way to a clone here, a phi means nothing
      // outside its own block, and a number already in scope needs no second copy.
      if (value->parent() == block || value->isPhi() || !tree_->dominates(block, value->parent()) ||
          shared_.find(here.available, n))
        return;
      bool ready = true;
      for (uint32_t i = 0; i < value->operandCount() && ready; ++i)
        if (auto *operand = dynCast<Instruction>(value->operand(i)))
          ready = shared_.find(here.available, requireNumber(operand)) != nullptr;
      if (!ready) {
        waiting.emplace_back(n, value);
        return;
      }
      Instruction *clone = value->cloneBefore(terminator);
      // The original's operands may sit in lower blocks that do not dominate this one, so the
      // clone reads the holders in scope here instead. The ready test above ensured that each
      // exists.
      for (uint32_t i = 0; i < clone->operandCount(); ++i)
        if (auto *operand = dynCast<Instruction>(clone->operand(i)))
          clone->operandUse(i).set(shared_.find(here.available, requireNumber(operand)));
      here.available = shared_.assign(here.available, n, clone);
      added = true;
    };
    // An expression gets a higher number than its operands, so number order clones an operand
    // first and its user then finds it in scope within the same sweep.
    shared_.forEach(here.anticipated, consider);
    while (added) {
      added = false;
      EntryList sweep;
      sweep.swap(waiting);
      for (const auto &[n, value] : sweep)
        consider(n, value);
    }
  }
}

PassResult RemoveRedundancyPass::runOnFunction(Function &function) {
  // Stamps the slots of this run, so that the array is not cleared per function.
  if (++run_ == 0) {
    // A slot never written has stamp 0; a wrap to 0 would make it look current, so the slots are
    // cleared and the stamps restart at 1.
    numbers_.clear();
    run_ = 1;
  }
  expressions_.clear();
  records_.clear();
  shared_.clear();
  typeNumbers_.clear();
  nextNumber_ = 1;
  function_ = &function;
  tree_ = getDominanceAnalysis(*this)->getDominatorTree(function);
  alias_ = getTrivialAliasAnalysis(*this);
  order_.clear();
  // Breadth first puts a dominator ahead of the blocks it dominates, so numberBlock finds its
  // table finished.
  tree_->blocksBreadthFirst(order_);

  for (BasicBlock *block : order_)
    numberBlock(block);
  computeAnticipated();
  hoistAnticipated();
  // The clones now hold their numbers in scope: the copies they dominate go.
  for (BasicBlock *block : order_)
    numberBlock(block);
  return PassResult::Changed;
}

PassRef createRemoveRedundancyPass(const PassArguments &) {
  return PassRef(new RemoveRedundancyPass());
}

} // namespace shadelint

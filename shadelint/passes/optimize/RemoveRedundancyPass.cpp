#include "passes/optimize/RemoveRedundancyPass.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/TrivialAliasAnalysis.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace shadelint {

namespace {

bool isCommutative(Opcode opcode) {
  switch (opcode) {
  case OpAdd:
  case OpMul:
  case OpMin:
  case OpMax:
  case OpDot2:
  case OpDot3:
  case OpDot4:
  case OpAnd:
  case OpXor:
  case OpOr:
    return true;
  default:
    return false;
  }
}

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
    for (uint32_t k = 0; k < count; ++k) {
      const ShuffleSelection &selection = shuffle->selection(k);
      extra = (extra << 4) | (selection.operand << 2) | selection.component;
    }
    return extra;
  }
  case OpCmp: {
    auto *compare = asCompareInstruction(instruction);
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

Instruction *RemoveRedundancyPass::NumberTable::find(uint32_t number) const {
  auto byNumber = [](const Entry &entry, uint32_t n) { return entry.first < n; };
  for (const std::vector<Entry> *part : {&sorted_, &recent_}) {
    auto it = std::lower_bound(part->begin(), part->end(), number, byNumber);
    if (it != part->end() && it->first == number)
      return it->second;
  }
  return nullptr;
}

Instruction *&RemoveRedundancyPass::NumberTable::slot(uint32_t number) {
  // Long enough to take a block's worth of numbers met out of order.
  constexpr size_t recentLimit = 64;
  auto byNumber = [](const Entry &entry, uint32_t n) { return entry.first < n; };
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), number, byNumber);
  if (it != sorted_.end() && it->first == number)
    return it->second;
  // New numbers are the largest so far: most of them append.
  if (it == sorted_.end() && recent_.empty())
    return sorted_.emplace_back(number, nullptr).second;
  auto place = std::lower_bound(recent_.begin(), recent_.end(), number, byNumber);
  if (place != recent_.end() && place->first == number)
    return place->second;
  if (recent_.size() < recentLimit)
    return recent_.emplace(place, number, nullptr)->second;
  merge();
  it = std::lower_bound(sorted_.begin(), sorted_.end(), number, byNumber);
  return sorted_.emplace(it, number, nullptr)->second;
}

Instruction *RemoveRedundancyPass::NumberTable::insert(uint32_t number, Instruction *instruction) {
  Instruction *&holder = slot(number);
  if (!holder)
    holder = instruction;
  return holder;
}

void RemoveRedundancyPass::NumberTable::assign(uint32_t number, Instruction *instruction) {
  slot(number) = instruction;
}

void RemoveRedundancyPass::NumberTable::merge() const {
  if (recent_.empty())
    return;
  size_t middle = sorted_.size();
  sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + std::ptrdiff_t(middle), sorted_.end());
  recent_.clear();
}

const std::vector<RemoveRedundancyPass::NumberTable::Entry> &
RemoveRedundancyPass::NumberTable::entries() const {
  merge();
  return sorted_;
}

void RemoveRedundancyPass::NumberTable::intersect(const NumberTable &other) {
  merge();
  const std::vector<Entry> &theirs = other.entries();
  size_t j = 0;
  std::erase_if(sorted_, [&](const Entry &entry) {
    while (j < theirs.size() && theirs[j].first < entry.first)
      ++j;
    return j == theirs.size() || theirs[j].first != entry.first;
  });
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
  if (id < numbers_.size() && numbers_[id].run == run_)
    return &numbers_[id].number;
  return nullptr;
}

void RemoveRedundancyPass::setNumber(const Value *value, uint32_t number) {
  uint32_t id = value->id();
  if (id >= numbers_.size())
    numbers_.resize(size_t(id) + 1);
  numbers_[id] = {run_, number};
}

uint32_t RemoveRedundancyPass::requireNumber(const Value *value) const {
  const uint32_t *number = findNumber(value);
  if (!number)
    brokenInvariant("an operand met by redundancy removal has no value number", value);
  return *number;
}

uint32_t RemoveRedundancyPass::numberOperands(Instruction *instruction) {
  std::vector<Value *> operands;
  operands.reserve(instruction->operandCount());
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    operands.push_back(instruction->operand(i));
  if (isCommutative(instruction->opcode()))
    std::sort(operands.begin(), operands.end(),
              [](const Value *a, const Value *b) { return (a ? a->id() : 0) < (b ? b->id() : 0); });

  ExpressionKey key;
  key.opcode = int32_t(instruction->opcode());
  key.extra = extraOf(instruction);
  key.type = typeNumber(instruction->type());
  uint32_t t = key.type;
  uint32_t hash = uint32_t(key.opcode) * 1369u + key.extra * 37u + ((t >> 4) ^ (t >> 9));
  for (Value *operand : operands) {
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

void RemoveRedundancyPass::killMemory(Instruction *instruction, NumberTable &table) {
  auto *store = dynCast<StoreInstruction>(instruction);
  auto *call = dynCast<CallInstruction>(instruction);
  if (!store && !call)
    return;
  // Loads of one pointer tend to sit together; the answer for it holds for all.
  const Value *lastPointer = nullptr;
  bool lastKill = false;
  bool erased = table.eraseIf([&](const NumberTable::Entry &entry) {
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
  });
  if (erased)
    purgeDependents(table);
}

void RemoveRedundancyPass::purgeDependents(NumberTable &table) {
  // A stamp per number marks the ones the table holds, so that each operand
  // costs one look-up however large the table.
  if (++purge_ == 0) {
    std::fill(held_.begin(), held_.end(), 0);
    purge_ = 1;
  }
  if (held_.size() < nextNumber_)
    held_.resize(nextNumber_);
  for (const auto &[number, instruction] : table.entries())
    held_[number] = purge_;
  bool erased = true;
  while (erased) {
    erased = table.eraseIf([&](const NumberTable::Entry &entry) {
      Instruction *instruction = entry.second;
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
    });
  }
}

void RemoveRedundancyPass::numberBlock(BasicBlock *block) {
  NumberTable &table = record(block).available;
  if (BasicBlock *dominator = tree_->immediateDominator(block))
    table = record(dominator).available;
  for (Instruction *instruction : block->instructions().erasable()) {
    killMemory(instruction, table);
    if (isUnnumbered(instruction))
      continue;
    Instruction *holder = table.insert(valueNumber(instruction), instruction);
    if (holder != instruction)
      instruction->replaceAllUsesWith(holder);
  }
}

void RemoveRedundancyPass::computeAnticipated() {
  std::set<BasicBlock *, ByValueId> worklist(order_.begin(), order_.end());
  while (!worklist.empty()) {
    // Highest id first: blocks are mostly made in program order, so a
    // backward problem then settles in few sweeps.
    auto last = std::prev(worklist.end());
    BasicBlock *block = *last;
    worklist.erase(last);

    NumberTable anticipated;
    if (block->successorCount() > 0)
      anticipated = record(block->successor(0)).anticipated;
    if (block->successorCount() > 1) {
      anticipated.intersect(record(block->successor(1)).anticipated);
    }
    for (Instruction *instruction = block->lastInstruction(); instruction;
         instruction = instruction->previous()) {
      killMemory(instruction, anticipated);
      if (isUnnumbered(instruction) || !isHoistable(instruction))
        continue;
      anticipated.assign(valueNumber(instruction), instruction);
    }

    NumberTable &current = record(block).anticipated;
    if (anticipated == current)
      continue;
    current = std::move(anticipated);
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      if (tree_->isReachable(block->predecessor(i)))
        worklist.insert(block->predecessor(i));
  }
}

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
    bool added = true;
    while (added) {
      added = false;
      for (const auto &[n, value] : here.anticipated.entries()) {
        if (value->parent() == block || value->isPhi() ||
            !tree_->dominates(block, value->parent()) || here.available.contains(n))
          continue;
        bool ready = true;
        for (uint32_t i = 0; i < value->operandCount() && ready; ++i)
          if (auto *operand = dynCast<Instruction>(value->operand(i)))
            ready = here.available.contains(requireNumber(operand));
        if (!ready)
          continue;
        Instruction *clone = value->cloneBefore(terminator);
        for (uint32_t i = 0; i < clone->operandCount(); ++i)
          if (auto *operand = dynCast<Instruction>(clone->operand(i)))
            clone->operandUse(i).set(here.available.find(requireNumber(operand)));
        here.available.assign(n, clone);
        added = true;
      }
    }
  }
}

bool RemoveRedundancyPass::runOnFunction(Function &function) {
  // Stamps the slots of this run, so that the array is not cleared per function.
  if (++run_ == 0) {
    numbers_.clear();
    run_ = 1;
  }
  expressions_.clear();
  records_.clear();
  typeNumbers_.clear();
  nextNumber_ = 1;
  function_ = &function;
  tree_ = getDominanceAnalysis(*this)->getDominatorTree(function);
  alias_ = getTrivialAliasAnalysis(*this);
  order_.clear();
  tree_->blocksBreadthFirst(order_);

  for (BasicBlock *block : order_)
    numberBlock(block);
  computeAnticipated();
  hoistAnticipated();
  // The clones now hold their numbers in scope: the copies they dominate go.
  for (BasicBlock *block : order_)
    numberBlock(block);
  return true;
}

PassRef createRemoveRedundancyPass(const PassArguments &) {
  return PassRef(new RemoveRedundancyPass());
}

} // namespace shadelint

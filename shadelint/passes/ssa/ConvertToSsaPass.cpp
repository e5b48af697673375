#include "passes/ssa/ConvertToSsaPass.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Type.h"
#include "ir/ValueUtils.h"
#include "passes/PassFactories.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/LoopNest.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "support/FatalError.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace shadelint {

namespace {

enum class EventKind : uint8_t {
  Load,
  Store,
  // Something that may change the location without being a store to exactly
  // it; the instruction is null for the value that comes from outside.
  Clobber,
  // A load that may read the location: it ends the last store, which is then
  // no longer overwritten unread, and changes nothing else.
  Read,
};

struct Event {
  EventKind kind;
  Instruction *instruction;
};

using EventList = std::vector<Event>;

struct SsaVariableRecord {
  Value *location = nullptr;
  Value *storage = nullptr;
  // The pointer carries the may-alias flag, so other storage may alias it.
  bool flagged = false;
  // First met as a load of storage that is not a local slot: its value comes
  // from outside the function.
  bool valueFromOutside = false;
  std::map<BasicBlock *, EventList, ByValueId> events;
  BlockSet defBlocks;
  BlockSet useBlocks;
  // Blocks where something other than a store of it may change the location.
  BlockSet clobberBlocks;
  // Every block of the innermost loop around a store through a run-time
  // array index.
  BlockSet clobberedLoopBlocks;
  // The last call that clobbered it, so that a call with several aliasing
  // arguments adds one event.
  const Instruction *lastCall = nullptr;
};

enum class StateKind : uint8_t { Unknown, Known, Clobbered };

// What the location holds at a point of the walk. `knownIn` is the block
// where the value became known: a value from a block that does not dominate
// a join may not hold on the join's other paths, constants included.
struct State {
  StateKind kind = StateKind::Unknown;
  Value *value = nullptr;
  BasicBlock *knownIn = nullptr;
};

// The real events of a block, with the reads left out.
const Event *firstRealEvent(const EventList &events) {
  for (const Event &event : events)
    if (event.kind != EventKind::Read)
      return &event;
  return nullptr;
}

const Event *lastRealEvent(const EventList &events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->kind != EventKind::Read)
      return &*it;
  return nullptr;
}

bool isIndexConstant(const Value *index) {
  return index && (index->isIntConstant() || index->isFloatConstant());
}

bool isCallClobberedStorage(const Value *storage) {
  return storage->isConstantVariable() || storage->isSampler() || storage->isTemp();
}

// A set of the function's blocks by dense index, emptied in O(1): each
// record's walks start afresh without clearing or hashing.
class BlockMarks {
public:
  void resize(size_t count) { stamps_.assign(count, 0); }
  void clear() { ++epoch_; }
  bool insert(uint32_t index) {
    if (stamps_[index] == epoch_)
      return false;
    stamps_[index] = epoch_;
    return true;
  }
  bool contains(uint32_t index) const { return stamps_[index] == epoch_; }

private:
  std::vector<uint32_t> stamps_;
  uint32_t epoch_ = 1;
};

// One function's conversion; everything here is rebuilt per function.
class SsaBuilder {
public:
  SsaBuilder(Function &function, const TrivialAliasAnalysis &alias, const LoopNest &loops)
      : function_(function), alias_(alias), loops_(loops) {}

  void collectSsaRecords();
  void forwardSingleBlockRecords();
  bool hasRecords() const { return !records_.empty(); }
  void convertRecords(const DominatorTree &tree, const DominanceFrontier &frontier);
  void deleteDoomed();

private:
  void orderBlocks();
  void findLocations();
  SsaVariableRecord *findOrCreateRecord(Value *pointer, bool isLoad);
  // Calls `visit` on every record whose location may share memory with the
  // pointer: those on the same storage, and for a flagged pointer the
  // flagged ones on other storage. Different storage never aliases otherwise.
  template <typename Visit> void forEachCandidate(Value *pointer, Visit visit);
  void addEvents(BasicBlock *block, const Loop *loop);
  void addCallEvents(BasicBlock *block, Instruction *call);
  void addAccessEvents(BasicBlock *block, const Loop *loop, Instruction *access);
  bool hasDynamicArrayIndex(Value *pointer);

  State forwardBlockEvents(const EventList &events, BasicBlock *block, State state);
  void convertRecord(SsaVariableRecord &record, const DominanceFrontier &frontier);
  void findLiveInBlocks(const SsaVariableRecord &record);
  void findClobberedExitBlocks(const SsaVariableRecord &record);
  void findValueReachBlocks(const SsaVariableRecord &record);
  void placePhis(const SsaVariableRecord &record, const DominanceFrontier &frontier);
  // Over the blocks marked for the record by markRecordBlocks.
  void renameSsaRecord();
  void indexBlocks();
  uint32_t indexOf(const BasicBlock *block) const { return indexOfId_[block->id()]; }
  void markRecordBlocks(const SsaVariableRecord &record);

  Function &function_;
  const TrivialAliasAnalysis &alias_;
  const LoopNest &loops_;
  const DominatorTree *tree_ = nullptr;
  std::vector<BasicBlock *> order_;
  std::vector<std::unique_ptr<SsaVariableRecord>> records_;
  // Records by the id of their storage, and the flagged ones across storage.
  std::unordered_map<uint32_t, std::vector<SsaVariableRecord *>> byStorage_;
  std::vector<SsaVariableRecord *> flagged_;
  std::vector<SsaVariableRecord *> callClobbered_;
  // Dense block numbers by block id, for the per-record sets below.
  std::vector<uint32_t> indexOfId_;
  // Per record being converted.
  BlockMarks liveIn_;
  BlockMarks clobberedExit_;
  BlockMarks valueReach_;
  BlockMarks visited_;
  // Def blocks, counting those where something else may change the location.
  BlockMarks changesValue_;
  BlockMarks defOrUse_;
  BlockMarks hasPhi_;
  std::vector<PhiInstruction *> phis_;
  BlockMarks hasEvents_;
  std::vector<const EventList *> eventsAt_;
  std::set<Instruction *, ByValueId> doomed_;
};

void SsaBuilder::orderBlocks() {
  // The dominator tree's postorder walk: every unvisited neighbour is pushed
  // at once, and a block is numbered once it pushed nothing new.
  order_.clear();
  BasicBlock *first = function_.entryBlock();
  if (!first)
    return;
  std::unordered_set<uint32_t> visited;
  std::vector<BasicBlock *> stack{first};
  while (!stack.empty()) {
    BasicBlock *top = stack.back();
    bool pushed = false;
    for (uint32_t i = 0; i < top->successorCount(); ++i) {
      BasicBlock *next = top->successor(i);
      if (next != first && visited.insert(next->id()).second) {
        stack.push_back(next);
        pushed = true;
      }
    }
    if (!pushed) {
      stack.pop_back();
      order_.push_back(top);
    }
  }
  std::reverse(order_.begin(), order_.end());
}

template <typename Visit> void SsaBuilder::forEachCandidate(Value *pointer, Visit visit) {
  Value *storage = stripGetElemPtrs(pointer);
  if (auto found = byStorage_.find(storage->id()); found != byStorage_.end())
    for (SsaVariableRecord *record : found->second)
      visit(*record);
  if (Type::asPointer(pointer->type())->attribute() == 0)
    return;
  for (SsaVariableRecord *record : flagged_)
    if (record->storage != storage)
      visit(*record);
}

SsaVariableRecord *SsaBuilder::findOrCreateRecord(Value *pointer, bool isLoad) {
  SsaVariableRecord *same = nullptr;
  forEachCandidate(pointer, [&](SsaVariableRecord &record) {
    if (!same && alias_.alias(pointer, record.location) == AliasResult::MustAlias)
      same = &record;
  });
  if (same)
    return same;
  auto record = std::make_unique<SsaVariableRecord>();
  record->location = pointer;
  record->storage = stripGetElemPtrs(pointer);
  record->flagged = Type::asPointer(pointer->type())->attribute() != 0;
  record->valueFromOutside = isLoad && !record->storage->isInsta();
  byStorage_[record->storage->id()].push_back(record.get());
  if (record->flagged)
    flagged_.push_back(record.get());
  if (isCallClobberedStorage(record->storage))
    callClobbered_.push_back(record.get());
  records_.push_back(std::move(record));
  return records_.back().get();
}

// Every location is known before any event is added, so that an access or
// call met in the walk before a location's first access still counts for it
// when a loop or a join brings control back.
void SsaBuilder::findLocations() {
  for (BasicBlock *block : order_) {
    for (Instruction *instruction : block->instructions()) {
      if (auto *load = dynCast<LoadInstruction>(instruction))
        findOrCreateRecord(load->pointer(), true);
      else if (auto *store = dynCast<StoreInstruction>(instruction))
        findOrCreateRecord(store->pointer(), false);
    }
  }
}

bool SsaBuilder::hasDynamicArrayIndex(Value *pointer) {
  if (!pointer->isGetElemPtr())
    return false;
  ValueVector indices;
  Value *base = flattenGetElemPtrChain(function_.module(), pointer, indices);
  TypeList types;
  collectIndexedTypes(base, indices, types);
  for (size_t i = 0; i < indices.size(); ++i)
    if (types[i]->isArray() && !isIndexConstant(indices[i]))
      return true;
  return false;
}

void SsaBuilder::addCallEvents(BasicBlock *block, Instruction *call) {
  auto clobber = [&](SsaVariableRecord &record) {
    if (record.lastCall == call)
      return;
    record.lastCall = call;
    record.events[block].push_back({EventKind::Clobber, call});
    record.clobberBlocks.insert(block);
  };
  for (SsaVariableRecord *record : callClobbered_)
    clobber(*record);
  for (uint32_t i = 0; i < call->operandCount(); ++i) {
    Value *operand = call->operand(i);
    if (!operand || !Type::asPointer(operand->type()))
      continue;
    forEachCandidate(operand, [&](SsaVariableRecord &record) {
      if (record.lastCall != call && alias_.alias(operand, record.location) != AliasResult::NoAlias)
        clobber(record);
    });
  }
}

void SsaBuilder::addAccessEvents(BasicBlock *block, const Loop *loop, Instruction *access) {
  const bool isLoad = access->isLoad();
  Value *pointer = isLoad ? access->operand(0) : access->operand(1);
  const bool dynamicInLoop = !isLoad && loop && hasDynamicArrayIndex(pointer);
  forEachCandidate(pointer, [&](SsaVariableRecord &record) {
    switch (alias_.alias(pointer, record.location)) {
    case AliasResult::NoAlias:
      return;
    case AliasResult::MayAlias:
      record.events[block].push_back({isLoad ? EventKind::Read : EventKind::Clobber, access});
      if (!isLoad)
        record.clobberBlocks.insert(block);
      return;
    case AliasResult::MustAlias:
      break;
    }
    record.events[block].push_back({isLoad ? EventKind::Load : EventKind::Store, access});
    (isLoad ? record.useBlocks : record.defBlocks).insert(block);
    if (dynamicInLoop) {
      std::vector<const Loop *> work{loop};
      while (!work.empty()) {
        const Loop *inner = work.back();
        work.pop_back();
        record.clobberedLoopBlocks.insert(inner->blocks().begin(), inner->blocks().end());
        for (const LoopRef &child : inner->children())
          work.push_back(child.get());
      }
    }
  });
}

void SsaBuilder::addEvents(BasicBlock *block, const Loop *loop) {
  for (Instruction *instruction : block->instructions()) {
    if (instruction->isCall())
      addCallEvents(block, instruction);
    else if (instruction->isLoad() || instruction->isStore())
      addAccessEvents(block, loop, instruction);
  }
}

void SsaBuilder::collectSsaRecords() {
  orderBlocks();
  findLocations();
  for (BasicBlock *block : order_) {
    LoopRef loop = loops_.innermostLoopContaining(block);
    addEvents(block, loop.get());
  }
  if (order_.empty())
    return;
  // The value comes from outside: unknown once the first block is left.
  for (const auto &record : records_)
    if (record->valueFromOutside)
      record->events[order_.front()].push_back({EventKind::Clobber, nullptr});
}

State SsaBuilder::forwardBlockEvents(const EventList &events, BasicBlock *block, State state) {
  Instruction *lastStore = nullptr;
  for (const Event &event : events) {
    switch (event.kind) {
    case EventKind::Store:
      if (lastStore)
        doomed_.insert(lastStore);
      state = {StateKind::Known, event.instruction->operand(0), block};
      lastStore = event.instruction;
      break;
    case EventKind::Clobber:
      state = {StateKind::Clobbered, nullptr, nullptr};
      lastStore = nullptr;
      break;
    case EventKind::Read:
      lastStore = nullptr;
      break;
    case EventKind::Load:
      if (state.kind == StateKind::Known) {
        if (!state.value)
          internalError(FatalInternal);
        event.instruction->replaceAllUsesWith(state.value);
        doomed_.insert(event.instruction);
      } else {
        state = {StateKind::Known, event.instruction, block};
        lastStore = nullptr;
      }
      break;
    }
  }
  return state;
}

void SsaBuilder::forwardSingleBlockRecords() {
  std::vector<std::unique_ptr<SsaVariableRecord>> kept;
  for (auto &record : records_) {
    if (record->events.size() == 1) {
      auto &[block, events] = *record->events.begin();
      forwardBlockEvents(events, block, State{});
    } else {
      kept.push_back(std::move(record));
    }
  }
  records_ = std::move(kept);
}

void SsaBuilder::findLiveInBlocks(const SsaVariableRecord &record) {
  liveIn_.clear();
  std::vector<BasicBlock *> work;
  for (const auto &[block, events] : record.events)
    if (const Event *first = firstRealEvent(events); first && first->kind == EventKind::Load)
      work.push_back(block);
  while (!work.empty()) {
    BasicBlock *block = work.back();
    work.pop_back();
    if (!liveIn_.insert(indexOf(block)))
      continue;
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      if (!changesValue_.contains(indexOf(block->predecessor(i))))
        work.push_back(block->predecessor(i));
  }
}

void SsaBuilder::findClobberedExitBlocks(const SsaVariableRecord &record) {
  clobberedExit_.clear();
  std::vector<BasicBlock *> work;
  for (const auto &[block, events] : record.events)
    if (const Event *last = lastRealEvent(events); last && last->kind == EventKind::Clobber)
      work.push_back(block);
  work.insert(work.end(), record.clobberedLoopBlocks.begin(), record.clobberedLoopBlocks.end());
  while (!work.empty()) {
    BasicBlock *block = work.back();
    work.pop_back();
    if (!clobberedExit_.insert(indexOf(block)))
      continue;
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      BasicBlock *next = block->successor(i);
      if (!defOrUse_.contains(indexOf(next)))
        work.push_back(next);
    }
  }
}

void SsaBuilder::findValueReachBlocks(const SsaVariableRecord &record) {
  valueReach_.clear();
  std::vector<BasicBlock *> work;
  for (const auto &[block, events] : record.events)
    if (const Event *last = lastRealEvent(events); last && last->kind != EventKind::Clobber)
      work.push_back(block);
  while (!work.empty()) {
    BasicBlock *block = work.back();
    work.pop_back();
    if (!valueReach_.insert(indexOf(block)))
      continue;
    for (uint32_t i = 0; i < block->successorCount(); ++i)
      work.push_back(block->successor(i));
  }
}

void SsaBuilder::placePhis(const SsaVariableRecord &record, const DominanceFrontier &frontier) {
  hasPhi_.clear();
  const auto *pointer = Type::asPointer(record.location->type());
  if (!pointer)
    internalError(FatalInternal);
  const bool localSlot = record.storage->isInsta();
  // A store, or a clobber followed by a load, gives the location a new value
  // on the paths through that block.
  BlockSet work = record.defBlocks;
  work.insert(record.clobberBlocks.begin(), record.clobberBlocks.end());
  std::unordered_set<uint32_t> everQueued;
  for (BasicBlock *block : work)
    everQueued.insert(block->id());
  auto anyPredecessor = [](BasicBlock *block, auto test) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      if (test(block->predecessor(i)))
        return true;
    return false;
  };
  while (!work.empty()) {
    BasicBlock *block = *work.begin();
    work.erase(work.begin());
    for (BasicBlock *join : frontier.frontierOf(block)) {
      if (hasPhi_.contains(indexOf(join)) || !liveIn_.contains(indexOf(join)))
        continue;
      if (anyPredecessor(join, [&](BasicBlock *p) { return clobberedExit_.contains(indexOf(p)); }))
        continue;
      if (!localSlot &&
          anyPredecessor(join, [&](BasicBlock *p) { return !valueReach_.contains(indexOf(p)); }))
        continue;
      PhiInstruction *phi =
          IRBuilder::atEnd(join).phi(pointer->pointee(), {}, record.location->position());
      phi->setName(record.storage->name());
      hasPhi_.insert(indexOf(join));
      phis_[indexOf(join)] = phi;
      if (everQueued.insert(join->id()).second)
        work.insert(join);
    }
  }
}

void SsaBuilder::renameSsaRecord() {
  struct Arrival {
    BasicBlock *block;
    BasicBlock *from;
    State state;
  };
  visited_.clear();
  std::vector<Arrival> stack{{function_.entryBlock(), nullptr, State{}}};
  static const EventList kNoEvents;
  while (!stack.empty()) {
    auto [block, from, state] = stack.back();
    stack.pop_back();
    const uint32_t index = indexOf(block);
    if (hasPhi_.contains(index)) {
      if (state.kind == StateKind::Clobbered)
        internalError(FatalInternal);
      if (state.kind == StateKind::Known)
        phis_[index]->operandUse(block->predecessorIndex(from)).set(state.value);
      state = {StateKind::Known, phis_[index], block};
    } else if (block->predecessorCount() >= 2) {
      bool clobbered = false;
      for (uint32_t i = 0; i < block->predecessorCount(); ++i)
        clobbered |= clobberedExit_.contains(indexOf(block->predecessor(i)));
      if (clobbered)
        state = {StateKind::Clobbered, nullptr, nullptr};
      else if (state.kind == StateKind::Known && !tree_->strictlyDominates(state.knownIn, block))
        state = State{};
    }
    if (!visited_.insert(index))
      continue;
    const EventList &events = hasEvents_.contains(index) ? *eventsAt_[index] : kNoEvents;
    State out = forwardBlockEvents(events, block, state);
    // Pushed in reverse, so that successors are entered in order, each
    // walked to the end before the next, as a recursive walk would.
    for (uint32_t i = block->successorCount(); i-- > 0;)
      stack.push_back({block->successor(i), block, out});
  }
}

void SsaBuilder::indexBlocks() {
  uint32_t maxId = 0;
  uint32_t count = 0;
  for (BasicBlock *block : function_.blocks()) {
    maxId = std::max(maxId, block->id());
    ++count;
  }
  indexOfId_.assign(size_t(maxId) + 1, 0);
  uint32_t next = 0;
  for (BasicBlock *block : function_.blocks())
    indexOfId_[block->id()] = next++;
  for (BlockMarks *marks : {&liveIn_, &clobberedExit_, &valueReach_, &visited_, &changesValue_,
                            &defOrUse_, &hasPhi_, &hasEvents_})
    marks->resize(count);
  phis_.assign(count, nullptr);
  eventsAt_.assign(count, nullptr);
}

void SsaBuilder::markRecordBlocks(const SsaVariableRecord &record) {
  changesValue_.clear();
  defOrUse_.clear();
  hasEvents_.clear();
  for (BasicBlock *block : record.defBlocks) {
    changesValue_.insert(indexOf(block));
    defOrUse_.insert(indexOf(block));
  }
  for (BasicBlock *block : record.clobberBlocks)
    changesValue_.insert(indexOf(block));
  for (BasicBlock *block : record.useBlocks)
    defOrUse_.insert(indexOf(block));
  for (const auto &[block, events] : record.events) {
    hasEvents_.insert(indexOf(block));
    eventsAt_[indexOf(block)] = &events;
  }
}

void SsaBuilder::convertRecord(SsaVariableRecord &record, const DominanceFrontier &frontier) {
  markRecordBlocks(record);
  findLiveInBlocks(record);
  findClobberedExitBlocks(record);
  if (!record.storage->isInsta())
    findValueReachBlocks(record);
  placePhis(record, frontier);
  renameSsaRecord();
}

void SsaBuilder::convertRecords(const DominatorTree &tree, const DominanceFrontier &frontier) {
  tree_ = &tree;
  indexBlocks();
  for (auto &record : records_)
    convertRecord(*record, frontier);
}

void SsaBuilder::deleteDoomed() {
  for (Instruction *instruction : doomed_)
    instruction->parent()->eraseInstruction(instruction);
  doomed_.clear();
  records_.clear();
}

} // namespace

void ConvertToSsaPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::TrivialAlias, AnalysisId::Loop, AnalysisId::Dominance};
}

bool ConvertToSsaPass::runOnFunction(Function &function) {
  SsaBuilder builder(function, *getTrivialAliasAnalysis(*this), *getLoopNest(*this));
  builder.collectSsaRecords();
  builder.forwardSingleBlockRecords();
  if (builder.hasRecords()) {
    DominanceAnalysis *dominance = getDominanceAnalysis(*this);
    DominatorTreeRef tree = dominance->getDominatorTree(function);
    DominanceFrontierRef frontier = dominance->getDominanceFrontier(function);
    builder.convertRecords(*tree, *frontier);
  }
  builder.deleteDoomed();
  return true;
}

PassRef createConvertToSsaPass(const PassArguments &) { return PassRef(new ConvertToSsaPass()); }

} // namespace shadelint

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
#include "passes/PassFault.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/LoopNest.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "support/FatalError.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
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
  // Numbers events in the order the function's walk met them.
  uint32_t order;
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
  // Every call may change it.
  bool callClobbered = false;
  // Counted before any event is added: a record that no load reads and that
  // no block stores twice changes nothing, however many events it has.
  bool loaded = false;
  bool storedTwiceInABlock = false;
  BasicBlock *lastStoreBlock = nullptr;
  // No event of it, reads included, lies outside one block.
  bool inOneBlock = false;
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
  SsaBuilder(Function &function, const TrivialAliasAnalysis &alias, const LoopNest &loops,
             DenseNumbers &numbers)
      : function_(function), alias_(alias), loops_(loops), numbers_(numbers) {}

  void collectSsaRecords();
  void forwardSingleBlockRecords();
  bool hasRecords() const { return !records_.empty(); }
  void convertRecords(const DominatorTree &tree, const DominanceFrontier &frontier);
  void deleteDoomed();

private:
  void orderBlocks();
  void findLocations();
  SsaVariableRecord *findOrCreateRecord(Value *pointer, bool isLoad);
  // Drops the records that cannot change anything before their events are
  // gathered: a store through a run-time index may alias every other such
  // location of its array, so these would cost one event per pair.
  void dropInertRecords();
  void indexRecord(SsaVariableRecord *record);
  // Calls `visit` on every record whose location may share memory with the
  // pointer: those on the same storage, and for a flagged pointer the
  // flagged ones on other storage. Different storage never aliases otherwise.
  template <typename Visit> void forEachCandidate(Value *pointer, Visit visit);
  void addEvents(BasicBlock *block, const Loop *loop);
  // The records whose location a pointer must alias share its key: the
  // storage and the index list, constants counting alike.
  std::string locationKey(Value *pointer) const;
  SsaVariableRecord *findRecord(Value *pointer);
  // Read events are not stored: a load that may alias many locations would
  // add one to each. They matter only where a block stores the location
  // twice, and for whether a record has events in more than one block.
  template <typename Visit> void forEachRead(const SsaVariableRecord &record, Visit visit);
  // Asked before anything changes, since forwarding can make two
  // addresses the same.
  bool hasEventsInOneBlock(const SsaVariableRecord &record);
  void addReadsWhereStoredTwice(SsaVariableRecord &record);
  void addCallEvents(BasicBlock *block, Instruction *call);
  void addEveryCallClobber(SsaVariableRecord &record);
  void addAccessEvents(BasicBlock *block, const Loop *loop, Instruction *access);
  bool hasDynamicArrayIndex(Value *pointer);

  State forwardBlockEvents(const EventList &events, BasicBlock *block, State state);
  void convertRecord(SsaVariableRecord &record, const DominanceFrontier &frontier);
  // Liveness is asked only at the joins where a PHI may go, not computed
  // for every block: a load of a helper's local after a long inlined call
  // would otherwise walk the whole call back for every such local.
  void startLiveness(const SsaVariableRecord &record);
  bool isLiveIn(BasicBlock *join);
  bool seeForLiveness(BasicBlock *block);
  void markLive(BasicBlock *block);
  bool passesValueOn(uint32_t index) const {
    return !changesValue_.contains(index) && !loadsFirst_.contains(index);
  }
  void findClobberedExitBlocks(const SsaVariableRecord &record);
  // Likewise whether a known value reaches a block is asked only of the
  // joins' predecessors, searching back to the nearest block that leaves one.
  void startValueReach(const SsaVariableRecord &record);
  bool isReached(BasicBlock *block);
  bool seeForReach(BasicBlock *block);
  void markReached(BasicBlock *block);
  void placePhis(const SsaVariableRecord &record, const DominanceFrontier &frontier);
  // Over the blocks marked for the record by markRecordBlocks.
  void renameSsaRecord(const SsaVariableRecord &record);
  void numberBlocks();
  void indexBlocks();
  void walkArrivals();
  void markClobberedJoins();
  uint32_t indexOf(const BasicBlock *block) const { return numbers_[block]; }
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
  std::unordered_map<std::string, std::vector<SsaVariableRecord *>> byKey_;
  struct LoadAccess {
    uint32_t order;
    BasicBlock *block;
    Instruction *load;
    Value *storage;
  };
  // Loads by the id of their storage, and the flagged ones across storage.
  std::unordered_map<uint32_t, std::vector<LoadAccess>> loadsOn_;
  std::vector<LoadAccess> flaggedLoads_;
  uint32_t nextOrder_ = 0;
  std::vector<SsaVariableRecord *> callClobbered_;
  struct CallSite {
    uint32_t order;
    Instruction *call;
  };
  // The calls of each block that has some, in walk order.
  struct CallBlock {
    BasicBlock *block;
    std::vector<CallSite> calls;
  };
  std::vector<CallBlock> callBlocks_;
  // Dense block numbers by block id, for the per-record sets below. Block ids
  // are numbered across the module, so the table is the pass's, grown to the
  // largest id and never cleared: only this function's entries are read.
  DenseNumbers &numbers_;
  std::vector<BasicBlock *> blocks_;
  // Per record being converted.
  // Its liveness searches so far: the blocks seen, those known live, and the
  // seen blocks whose successors are still to be looked at. A seen block
  // that is not live is dead once nothing waits. The value-reach searches
  // keep the same, looking at predecessors.
  BlockMarks liveIn_;
  BlockMarks liveSeen_;
  BlockMarks loadsFirst_;
  std::vector<BasicBlock *> liveWaiting_;
  BlockMarks valueReach_;
  BlockMarks reachSeen_;
  BlockMarks leavesValue_;
  std::vector<BasicBlock *> reachWaiting_;
  std::vector<BasicBlock *> spreading_;
  BlockMarks clobberedExit_;
  // Def blocks, counting those where something else may change the location.
  BlockMarks changesValue_;
  BlockMarks defOrUse_;
  BlockMarks hasPhi_;
  std::vector<PhiInstruction *> phis_;
  std::vector<uint32_t> phiBlocks_;
  std::vector<uint32_t> clobberedExitList_;
  // Joins without a PHI that a clobbered block enters: the state there is
  // clobbered whatever the path brought.
  BlockMarks clobberedJoin_;
  std::vector<uint32_t> clobberedJoinList_;
  // The renaming walk's arrivals, the same for every record: entering the
  // successors in order, each walked to the end before the next. A block's
  // first arrival makes the walk's tree, whose preorder intervals tell
  // whether one block lies on the walk below another.
  std::vector<BasicBlock *> arrivalBlock_;
  std::vector<BasicBlock *> arrivalFrom_;
  std::vector<uint32_t> firstArrival_;
  std::vector<uint32_t> preorder_;
  std::vector<uint32_t> subtreeEnd_;
  // Every arrival of a block, by block index: positions
  // [arrivalStart_[i], arrivalStart_[i + 1]) of arrivalsAt_.
  std::vector<uint32_t> arrivalStart_;
  std::vector<uint32_t> arrivalsAt_;
  BlockMarks hasEvents_;
  // The blocks' walk when ordering them, then each record's PHI placement.
  BlockMarks everQueued_;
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
  BlockMarks &visited = everQueued_;
  visited.clear();
  std::vector<BasicBlock *> stack{first};
  while (!stack.empty()) {
    BasicBlock *top = stack.back();
    bool pushed = false;
    for (uint32_t i = 0; i < top->successorCount(); ++i) {
      BasicBlock *next = top->successor(i);
      if (next != first && visited.insert(indexOf(next))) {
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

std::string SsaBuilder::locationKey(Value *pointer) const {
  std::vector<uint32_t> parts{uint32_t(Type::asPointer(pointer->type())->addressSpace())};
  while (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(pointer)) {
    for (uint32_t i = gep->operandCount() - 1; i >= 2; --i) {
      Value *index = gep->operand(i);
      parts.push_back(!index ? ~0u : dynCast<Constant>(index) ? 0 : index->id() + 1);
    }
    pointer = gep->operand(0);
  }
  parts.push_back(pointer->id());
  return std::string(reinterpret_cast<const char *>(parts.data()), parts.size() * sizeof(uint32_t));
}

SsaVariableRecord *SsaBuilder::findRecord(Value *pointer) {
  auto found = byKey_.find(locationKey(pointer));
  if (found != byKey_.end())
    for (SsaVariableRecord *record : found->second)
      if (alias_.alias(pointer, record->location) == AliasResult::MustAlias)
        return record;
  return nullptr;
}

SsaVariableRecord *SsaBuilder::findOrCreateRecord(Value *pointer, bool isLoad) {
  if (SsaVariableRecord *same = findRecord(pointer))
    return same;
  auto record = std::make_unique<SsaVariableRecord>();
  record->location = pointer;
  record->storage = stripGetElemPtrs(pointer);
  record->flagged = Type::asPointer(pointer->type())->attribute() != 0;
  record->valueFromOutside = isLoad && !record->storage->isInsta();
  record->callClobbered = isCallClobberedStorage(record->storage);
  byKey_[locationKey(pointer)].push_back(record.get());
  records_.push_back(std::move(record));
  return records_.back().get();
}

void SsaBuilder::indexRecord(SsaVariableRecord *record) {
  byStorage_[record->storage->id()].push_back(record);
  byKey_[locationKey(record->location)].push_back(record);
  if (record->flagged)
    flagged_.push_back(record);
  if (record->callClobbered)
    callClobbered_.push_back(record);
}

void SsaBuilder::dropInertRecords() {
  byKey_.clear();
  std::erase_if(records_, [](const std::unique_ptr<SsaVariableRecord> &record) {
    return !record->loaded && !record->storedTwiceInABlock;
  });
  for (const auto &record : records_)
    indexRecord(record.get());
}

// Every location is known before any event is added, so that an access or
// call met in the walk before a location's first access still counts for it
// when a loop or a join brings control back.
void SsaBuilder::findLocations() {
  for (BasicBlock *block : order_) {
    for (Instruction *instruction : block->instructions()) {
      if (auto *load = dynCast<LoadInstruction>(instruction)) {
        findOrCreateRecord(load->pointer(), true)->loaded = true;
      } else if (auto *store = dynCast<StoreInstruction>(instruction)) {
        SsaVariableRecord *record = findOrCreateRecord(store->pointer(), false);
        if (record->lastStoreBlock == block)
          record->storedTwiceInABlock = true;
        record->lastStoreBlock = block;
      }
    }
  }
  dropInertRecords();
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

// Storage that every call clobbers gets its call events once the walk is
// done (addEveryCallClobber), not one per call and record here.
void SsaBuilder::addCallEvents(BasicBlock *block, Instruction *call) {
  if (callBlocks_.empty() || callBlocks_.back().block != block)
    callBlocks_.push_back({block, {}});
  callBlocks_.back().calls.push_back({nextOrder_, call});
  for (uint32_t i = 0; i < call->operandCount(); ++i) {
    Value *operand = call->operand(i);
    if (!operand || !Type::asPointer(operand->type()))
      continue;
    forEachCandidate(operand, [&](SsaVariableRecord &record) {
      if (record.callClobbered || record.lastCall == call ||
          alias_.alias(operand, record.location) == AliasResult::NoAlias)
        return;
      record.lastCall = call;
      record.events[block].push_back({EventKind::Clobber, call, nextOrder_});
      record.clobberBlocks.insert(block);
    });
  }
}

// A run of calls with no other event of the record between them acts as
// one clobber, so each run adds one event: the cost follows the record's
// own events and the blocks with calls, not the number of calls.
void SsaBuilder::addEveryCallClobber(SsaVariableRecord &record) {
  for (const CallBlock &callBlock : callBlocks_) {
    record.clobberBlocks.insert(callBlock.block);
    EventList &events = record.events[callBlock.block];
    const auto end = callBlock.calls.end();
    auto next = callBlock.calls.begin();
    EventList merged;
    merged.reserve(events.size() * 2 + 1);
    for (const Event &event : events) {
      if (next != end && next->order < event.order) {
        merged.push_back({EventKind::Clobber, next->call, next->order});
        next = std::upper_bound(next, end, event.order, [](uint32_t order, const CallSite &site) {
          return order < site.order;
        });
      }
      merged.push_back(event);
    }
    if (next != end)
      merged.push_back({EventKind::Clobber, next->call, next->order});
    events = std::move(merged);
  }
}

void SsaBuilder::addAccessEvents(BasicBlock *block, const Loop *loop, Instruction *access) {
  const bool isLoad = access->isLoad();
  Value *pointer = isLoad ? access->operand(0) : access->operand(1);
  if (isLoad) {
    // Only records of the pointer's key can be the same location.
    if (auto found = byKey_.find(locationKey(pointer)); found != byKey_.end())
      for (SsaVariableRecord *record : found->second)
        if (alias_.alias(pointer, record->location) == AliasResult::MustAlias) {
          record->events[block].push_back({EventKind::Load, access, nextOrder_});
          record->useBlocks.insert(block);
        }
    LoadAccess load{nextOrder_, block, access, stripGetElemPtrs(pointer)};
    loadsOn_[load.storage->id()].push_back(load);
    if (Type::asPointer(pointer->type())->attribute() != 0)
      flaggedLoads_.push_back(load);
    return;
  }
  const bool dynamicInLoop = loop && hasDynamicArrayIndex(pointer);
  forEachCandidate(pointer, [&](SsaVariableRecord &record) {
    switch (alias_.alias(pointer, record.location)) {
    case AliasResult::NoAlias:
      return;
    case AliasResult::MayAlias:
      record.events[block].push_back({EventKind::Clobber, access, nextOrder_});
      record.clobberBlocks.insert(block);
      return;
    case AliasResult::MustAlias:
      break;
    }
    record.events[block].push_back({EventKind::Store, access, nextOrder_});
    record.defBlocks.insert(block);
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
    ++nextOrder_;
  }
}

void SsaBuilder::collectSsaRecords() {
  numberBlocks();
  orderBlocks();
  findLocations();
  for (BasicBlock *block : order_) {
    LoopRef loop = loops_.innermostLoopContaining(block);
    addEvents(block, loop.get());
  }
  for (SsaVariableRecord *record : callClobbered_)
    addEveryCallClobber(*record);
  if (order_.empty())
    return;
  // The value comes from outside: unknown once the first block is left.
  for (const auto &record : records_)
    if (record->valueFromOutside)
      record->events[order_.front()].push_back({EventKind::Clobber, nullptr, nextOrder_});
  for (const auto &record : records_) {
    record->inOneBlock = hasEventsInOneBlock(*record);
    addReadsWhereStoredTwice(*record);
  }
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
          passFault("a load of a known variable state without its value", event.instruction);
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

template <typename Visit>
void SsaBuilder::forEachRead(const SsaVariableRecord &record, Visit visit) {
  auto visitIfRead = [&](const LoadAccess &load) {
    return alias_.alias(load.load->operand(0), record.location) == AliasResult::MayAlias &&
           visit(load);
  };
  if (auto found = loadsOn_.find(record.storage->id()); found != loadsOn_.end())
    for (const LoadAccess &load : found->second)
      if (visitIfRead(load))
        return;
  if (record.flagged)
    for (const LoadAccess &load : flaggedLoads_)
      if (load.storage != record.storage && visitIfRead(load))
        return;
}

bool SsaBuilder::hasEventsInOneBlock(const SsaVariableRecord &record) {
  if (record.events.size() != 1)
    return false;
  BasicBlock *only = record.events.begin()->first;
  bool elsewhere = false;
  forEachRead(record, [&](const LoadAccess &load) {
    elsewhere = load.block != only;
    return elsewhere;
  });
  return !elsewhere;
}

// A read ends the last store, so only a block that stores twice needs them.
void SsaBuilder::addReadsWhereStoredTwice(SsaVariableRecord &record) {
  for (auto &[block, events] : record.events) {
    if (std::count_if(events.begin(), events.end(),
                      [](const Event &event) { return event.kind == EventKind::Store; }) < 2)
      continue;
    EventList reads;
    forEachRead(record, [&, block = block](const LoadAccess &load) {
      if (load.block == block)
        reads.push_back({EventKind::Read, load.load, load.order});
      return false;
    });
    EventList merged;
    std::merge(events.begin(), events.end(), reads.begin(), reads.end(), std::back_inserter(merged),
               [](const Event &a, const Event &b) { return a.order < b.order; });
    events = std::move(merged);
  }
}

void SsaBuilder::forwardSingleBlockRecords() {
  std::vector<std::unique_ptr<SsaVariableRecord>> kept;
  for (auto &record : records_) {
    if (record->inOneBlock) {
      auto &[block, events] = *record->events.begin();
      forwardBlockEvents(events, block, State{});
    } else {
      kept.push_back(std::move(record));
    }
  }
  records_ = std::move(kept);
}

void SsaBuilder::startLiveness(const SsaVariableRecord &record) {
  liveIn_.clear();
  liveSeen_.clear();
  loadsFirst_.clear();
  liveWaiting_.clear();
  for (const auto &[block, events] : record.events)
    if (const Event *first = firstRealEvent(events); first && first->kind == EventKind::Load)
      loadsFirst_.insert(indexOf(block));
}

// A block is live when it loads before changing the value, or passes the
// value on to a live successor. Being live spreads back over the seen
// blocks that pass the value on, so each block and edge is looked at once
// per record, however many joins ask.
void SsaBuilder::markLive(BasicBlock *block) {
  if (!liveIn_.insert(indexOf(block)))
    return;
  spreading_.assign(1, block);
  while (!spreading_.empty()) {
    BasicBlock *live = spreading_.back();
    spreading_.pop_back();
    for (uint32_t i = 0; i < live->predecessorCount(); ++i) {
      BasicBlock *before = live->predecessor(i);
      const uint32_t index = indexOf(before);
      if (liveSeen_.contains(index) && passesValueOn(index) && liveIn_.insert(index))
        spreading_.push_back(before);
    }
  }
}

bool SsaBuilder::seeForLiveness(BasicBlock *block) {
  const uint32_t index = indexOf(block);
  if (!liveSeen_.insert(index))
    return false;
  if (loadsFirst_.contains(index))
    markLive(block);
  else if (!changesValue_.contains(index))
    liveWaiting_.push_back(block);
  return true;
}

bool SsaBuilder::isLiveIn(BasicBlock *join) {
  const uint32_t target = indexOf(join);
  seeForLiveness(join);
  while (!liveIn_.contains(target) && !liveWaiting_.empty()) {
    BasicBlock *block = liveWaiting_.back();
    liveWaiting_.pop_back();
    for (uint32_t i = 0; i < block->successorCount() && !liveIn_.contains(indexOf(block)); ++i) {
      BasicBlock *next = block->successor(i);
      if (!seeForLiveness(next) && liveIn_.contains(indexOf(next)))
        markLive(block);
    }
  }
  return liveIn_.contains(target);
}

void SsaBuilder::findClobberedExitBlocks(const SsaVariableRecord &record) {
  clobberedExit_.clear();
  clobberedExitList_.clear();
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
    clobberedExitList_.push_back(indexOf(block));
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      BasicBlock *next = block->successor(i);
      if (!defOrUse_.contains(indexOf(next)))
        work.push_back(next);
    }
  }
}

void SsaBuilder::startValueReach(const SsaVariableRecord &record) {
  valueReach_.clear();
  reachSeen_.clear();
  leavesValue_.clear();
  reachWaiting_.clear();
  for (const auto &[block, events] : record.events)
    if (const Event *last = lastRealEvent(events); last && last->kind != EventKind::Clobber)
      leavesValue_.insert(indexOf(block));
}

// The mirror of the liveness search: a block is reached when it leaves a
// value or a predecessor is reached, and being reached spreads forward over
// the seen blocks.
void SsaBuilder::markReached(BasicBlock *block) {
  if (!valueReach_.insert(indexOf(block)))
    return;
  spreading_.assign(1, block);
  while (!spreading_.empty()) {
    BasicBlock *reached = spreading_.back();
    spreading_.pop_back();
    for (uint32_t i = 0; i < reached->successorCount(); ++i) {
      BasicBlock *next = reached->successor(i);
      const uint32_t index = indexOf(next);
      if (reachSeen_.contains(index) && valueReach_.insert(index))
        spreading_.push_back(next);
    }
  }
}

bool SsaBuilder::seeForReach(BasicBlock *block) {
  const uint32_t index = indexOf(block);
  if (!reachSeen_.insert(index))
    return false;
  if (leavesValue_.contains(index))
    markReached(block);
  else
    reachWaiting_.push_back(block);
  return true;
}

bool SsaBuilder::isReached(BasicBlock *block) {
  const uint32_t target = indexOf(block);
  seeForReach(block);
  while (!valueReach_.contains(target) && !reachWaiting_.empty()) {
    BasicBlock *waiting = reachWaiting_.back();
    reachWaiting_.pop_back();
    for (uint32_t i = 0; i < waiting->predecessorCount() && !valueReach_.contains(indexOf(waiting));
         ++i) {
      BasicBlock *before = waiting->predecessor(i);
      if (!seeForReach(before) && valueReach_.contains(indexOf(before)))
        markReached(waiting);
    }
  }
  return valueReach_.contains(target);
}

void SsaBuilder::placePhis(const SsaVariableRecord &record, const DominanceFrontier &frontier) {
  hasPhi_.clear();
  phiBlocks_.clear();
  const auto *pointer = Type::asPointer(record.location->type());
  if (!pointer)
    passFault("a promoted variable that is not a pointer", record.location);
  const bool localSlot = record.storage->isInsta();
  // A store, or a clobber followed by a load, gives the location a new value
  // on the paths through that block.
  BlockSet work = record.defBlocks;
  work.insert(record.clobberBlocks.begin(), record.clobberBlocks.end());
  BlockMarks &everQueued = everQueued_;
  everQueued.clear();
  for (BasicBlock *block : work)
    everQueued.insert(indexOf(block));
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
      if (hasPhi_.contains(indexOf(join)) || !isLiveIn(join))
        continue;
      if (anyPredecessor(join, [&](BasicBlock *p) { return clobberedExit_.contains(indexOf(p)); }))
        continue;
      if (!localSlot && anyPredecessor(join, [&](BasicBlock *p) { return !isReached(p); }))
        continue;
      PhiInstruction *phi =
          IRBuilder::atEnd(join).phi(pointer->pointee(), {}, record.location->position());
      phi->setName(record.storage->name());
      hasPhi_.insert(indexOf(join));
      phiBlocks_.push_back(indexOf(join));
      phis_[indexOf(join)] = phi;
      if (everQueued.insert(indexOf(join)))
        work.insert(join);
    }
  }
}

// The walk enters the entry block, then each block's successors in order,
// each walked to the end before the next, and handles a block's events at
// its first arrival. Numbered once per function, every record replays it.
void SsaBuilder::walkArrivals() {
  const size_t count = firstArrival_.size();
  constexpr uint32_t kNone = ~0u;
  std::vector<uint32_t> parent(count, kNone);
  std::vector<uint32_t> visitOrder;
  std::vector<std::pair<BasicBlock *, BasicBlock *>> stack{{function_.entryBlock(), nullptr}};
  while (!stack.empty()) {
    auto [block, from] = stack.back();
    stack.pop_back();
    const uint32_t index = indexOf(block);
    arrivalBlock_.push_back(block);
    arrivalFrom_.push_back(from);
    if (firstArrival_[index] != kNone)
      continue;
    firstArrival_[index] = uint32_t(arrivalBlock_.size() - 1);
    preorder_[index] = uint32_t(visitOrder.size());
    visitOrder.push_back(index);
    if (from)
      parent[index] = indexOf(from);
    for (uint32_t i = block->successorCount(); i-- > 0;)
      stack.push_back({block->successor(i), block});
  }
  std::vector<uint32_t> size(count, 1);
  for (auto it = visitOrder.rbegin(); it != visitOrder.rend(); ++it)
    if (parent[*it] != kNone)
      size[parent[*it]] += size[*it];
  for (uint32_t index : visitOrder)
    subtreeEnd_[index] = preorder_[index] + size[index];
  arrivalStart_.assign(count + 1, 0);
  for (BasicBlock *block : arrivalBlock_)
    ++arrivalStart_[indexOf(block) + 1];
  for (size_t i = 0; i < count; ++i)
    arrivalStart_[i + 1] += arrivalStart_[i];
  arrivalsAt_.assign(arrivalBlock_.size(), 0);
  std::vector<uint32_t> next(arrivalStart_.begin(), arrivalStart_.end() - 1);
  for (uint32_t position = 0; position < arrivalBlock_.size(); ++position)
    arrivalsAt_[next[indexOf(arrivalBlock_[position])]++] = position;
}

void SsaBuilder::markClobberedJoins() {
  clobberedJoin_.clear();
  clobberedJoinList_.clear();
  for (uint32_t index : clobberedExitList_) {
    BasicBlock *block = blocks_[index];
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      BasicBlock *join = block->successor(i);
      const uint32_t joinIndex = indexOf(join);
      if (join->predecessorCount() >= 2 && !hasPhi_.contains(joinIndex) &&
          clobberedJoin_.insert(joinIndex))
        clobberedJoinList_.push_back(joinIndex);
    }
  }
}

// Replays the walk's arrivals that matter to the record: the first arrival
// at a block with events or a PHI or at a clobbered join, and every arrival
// at a PHI. Between two such blocks on the walk's tree the state changes
// only at joins: to clobbered at a clobbered join, and from a known value to
// unknown at the first join that the value's block does not dominate, which
// is there exactly when that block does not dominate the later one.
void SsaBuilder::renameSsaRecord(const SsaVariableRecord &record) {
  constexpr uint32_t kNone = ~0u;
  markClobberedJoins();
  std::vector<uint32_t> positions;
  for (const auto &[block, events] : record.events)
    if (uint32_t first = firstArrival_[indexOf(block)]; first != kNone)
      positions.push_back(first);
  for (uint32_t index : clobberedJoinList_)
    if (firstArrival_[index] != kNone)
      positions.push_back(firstArrival_[index]);
  for (uint32_t index : phiBlocks_)
    positions.insert(positions.end(), arrivalsAt_.begin() + arrivalStart_[index],
                     arrivalsAt_.begin() + arrivalStart_[index + 1]);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  // The handled blocks on the walk's tree above the current arrival, with
  // the state each left with.
  struct Handled {
    uint32_t index;
    State out;
  };
  std::vector<Handled> above;
  auto popTo = [&](uint32_t index) {
    while (!above.empty()) {
      uint32_t top = above.back().index;
      if (preorder_[top] <= preorder_[index] && preorder_[index] < subtreeEnd_[top])
        break;
      above.pop_back();
    }
  };
  // What the block is entered with from the handled block above it; the
  // caller has popped to it.
  auto stateEntering = [&](uint32_t index, BasicBlock *block) {
    State state = above.empty() ? State{} : above.back().out;
    if (clobberedJoin_.contains(index))
      return State{StateKind::Clobbered, nullptr, nullptr};
    if (state.kind == StateKind::Known && !tree_->strictlyDominates(state.knownIn, block))
      return State{};
    return state;
  };
  static const EventList kNoEvents;
  auto eventsOf = [&](uint32_t index) -> const EventList & {
    return hasEvents_.contains(index) ? *eventsAt_[index] : kNoEvents;
  };
  for (uint32_t position : positions) {
    BasicBlock *block = arrivalBlock_[position];
    BasicBlock *from = arrivalFrom_[position];
    const uint32_t index = indexOf(block);
    const bool first = firstArrival_[index] == position;
    if (hasPhi_.contains(index)) {
      State state;
      if (from) {
        const uint32_t fromIndex = indexOf(from);
        popTo(fromIndex);
        state = !above.empty() && above.back().index == fromIndex ? above.back().out
                                                                  : stateEntering(fromIndex, from);
      }
      if (state.kind == StateKind::Clobbered)
        passFault("a clobbered variable reaching a block that needs its PHI", block);
      if (state.kind == StateKind::Known)
        phis_[index]->operandUse(block->predecessorIndex(from)).set(state.value);
      if (!first)
        continue;
      popTo(index);
      above.push_back({index, forwardBlockEvents(eventsOf(index), block,
                                                 {StateKind::Known, phis_[index], block})});
      continue;
    }
    popTo(index);
    State state = stateEntering(index, block);
    above.push_back({index, forwardBlockEvents(eventsOf(index), block, state)});
  }
}

void SsaBuilder::numberBlocks() {
  blocks_.clear();
  for (BasicBlock *block : function_.blocks()) {
    numbers_.assign(block, uint32_t(blocks_.size()));
    blocks_.push_back(block);
  }
  everQueued_.resize(blocks_.size());
}

void SsaBuilder::indexBlocks() {
  // The pass adds no block, so the numbers made before still hold.
  const size_t count = blocks_.size();
  for (BlockMarks *marks :
       {&liveIn_, &liveSeen_, &loadsFirst_, &clobberedExit_, &valueReach_, &reachSeen_,
        &leavesValue_, &changesValue_, &defOrUse_, &hasPhi_, &hasEvents_})
    marks->resize(count);
  clobberedJoin_.resize(count);
  phis_.assign(count, nullptr);
  eventsAt_.assign(count, nullptr);
  firstArrival_.assign(count, ~0u);
  preorder_.assign(count, 0);
  subtreeEnd_.assign(count, 0);
  arrivalBlock_.clear();
  arrivalFrom_.clear();
  walkArrivals();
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
  if (record.defBlocks.empty() && record.clobberBlocks.empty()) {
    // Only loads, after the value from outside: no PHI, and no clobbered
    // join can stand between a load and a later one it dominates, so the
    // walks over the function are not needed.
    hasPhi_.clear();
    phiBlocks_.clear();
    clobberedExitList_.clear();
    renameSsaRecord(record);
    return;
  }
  startLiveness(record);
  findClobberedExitBlocks(record);
  if (!record.storage->isInsta())
    startValueReach(record);
  placePhis(record, frontier);
  renameSsaRecord(record);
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

PassResult ConvertToSsaPass::runOnFunction(Function &function) {
  SsaBuilder builder(function, *getTrivialAliasAnalysis(*this), *getLoopNest(*this), blockNumbers_);
  builder.collectSsaRecords();
  builder.forwardSingleBlockRecords();
  if (builder.hasRecords()) {
    DominanceAnalysis *dominance = getDominanceAnalysis(*this);
    DominatorTreeRef tree = dominance->getDominatorTree(function);
    DominanceFrontierRef frontier = dominance->getDominanceFrontier(function);
    builder.convertRecords(*tree, *frontier);
  }
  builder.deleteDoomed();
  return PassResult::Changed;
}

PassRef createConvertToSsaPass(const PassArguments &) { return PassRef(new ConvertToSsaPass()); }

} // namespace shadelint

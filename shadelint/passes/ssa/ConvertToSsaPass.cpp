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
#include "passes/analysis/StorageWrites.h"
#include "passes/analysis/TrivialAliasAnalysis.h"
#include "support/FatalError.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace shadelint {

namespace ssa {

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

using EventSpan = std::span<const Event>;

constexpr uint32_t kNone = ~0u;

// A record's events in one block: events_[begin, end).
struct EventRun {
  BasicBlock *block;
  uint32_t begin;
  uint32_t end;
  bool stores;
  bool loads;
  // Something other than a store of the location may change it there.
  bool clobbers;
};

struct SsaVariableRecord {
  Value *location = nullptr;
  Value *storage = nullptr;
  // Other storage may share its memory (see sharesMemory).
  bool flagged = false;
  // First met as a load of storage that is not a local slot, or storage
  // that holds a value when the function starts: its value comes from
  // outside the function.
  bool valueFromOutside = false;
  // That value is there before the first block's events, not only after
  // them: the record was first met as a store.
  bool outsideFirst = false;
  // Its blocks' events: runs_[firstRun, endRun), in the order of the walk.
  uint32_t firstRun = 0;
  uint32_t endRun = 0;
  // Loops around a store through a run-time array index, each with its
  // inner loops: dynamicLoops_[firstLoop, endLoop). Every block of them may
  // be clobbered.
  uint32_t firstLoop = 0;
  uint32_t endLoop = 0;
  const Loop *lastDynamicLoop = nullptr;
  // Chains through the records of the same location key and of the same
  // storage, in record order.
  uint32_t nextSameKey = kNone;
  uint32_t nextOnStorage = kNone;
  // The last call that clobbered it, so that a call with several aliasing
  // arguments adds one event.
  const Instruction *lastCall = nullptr;
  // A call may change it without being given it: its storage lies outside
  // the function.
  bool callClobbered = false;
  // Counted before any event is added: a record that no load reads and that
  // no block stores twice changes nothing, however many events it has.
  bool loaded = false;
  bool storedTwiceInABlock = false;
  // Some block stores or otherwise changes it.
  bool changed = false;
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
const Event *firstRealEvent(EventSpan events) {
  for (const Event &event : events)
    if (event.kind != EventKind::Read)
      return &event;
  return nullptr;
}

const Event *lastRealEvent(EventSpan events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->kind != EventKind::Read)
      return &*it;
  return nullptr;
}

// Storage that holds a value when the function starts: an in argument, and
// in a called function the module storage its callers leave. A path that
// stores it before a join still meets, on the others, that value and not
// none at all.
bool holdsValueAtEntry(const Value *storage, bool called) {
  if (const Argument *argument = dynCast<Argument>(storage))
    return argument->isIn();
  return called && !storage->isInsta();
}

bool isIndexConstant(const Value *index) {
  return index && (index->isIntConstant() || index->isFloatConstant());
}

// A call may change a module temporary or a uniform, when the function it
// calls writes it, but not a uniform sampler: the front end takes none for
// an l-value, and every call that passes a sampler is inlined. Taking it as
// changed would merge loads of one sampler in a PHI that no texture read can
// trace back to its uniform.
bool isCallClobbered(const Value *location, const Value *storage) {
  if (storage->isConstantVariable() || storage->isSampler())
    return !Type::asPointer(location->type())->pointee()->isSampler();
  return storage->isTemp();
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

// Chains of indices by a 64-bit key, each in the order its members were
// added; the members hold the links. Emptied in O(1), so that one table
// serves every function.
class ChainTable {
public:
  struct Chain {
    uint32_t head = kNone;
    uint32_t tail = kNone;
  };

  void clear() {
    ++epoch_;
    size_ = 0;
  }
  const Chain *find(uint64_t key) const {
    if (slots_.empty())
      return nullptr;
    const Slot &slot = slots_[slotOf(key)];
    return slot.epoch == epoch_ ? &slot.chain : nullptr;
  }
  // Appends `index` to the key's chain; `next` gives a member's link.
  template <typename Next> void append(uint64_t key, uint32_t index, Next next) {
    if ((size_ + 1) * 2 > slots_.size())
      grow();
    Slot &slot = slots_[slotOf(key)];
    if (slot.epoch != epoch_) {
      slot = {key, epoch_, {}};
      ++size_;
    }
    next(index) = kNone;
    if (slot.chain.head == kNone)
      slot.chain.head = index;
    else
      next(slot.chain.tail) = index;
    slot.chain.tail = index;
  }

private:
  struct Slot {
    uint64_t key = 0;
    uint32_t epoch = 0;
    Chain chain;
  };

  // The key's slot, or the free one where it would go.
  size_t slotOf(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t i = size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (slots_[i].epoch == epoch_ && slots_[i].key != key)
      i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(std::max<size_t>(64, old.size() * 2));
    for (const Slot &slot : old)
      if (slot.epoch == epoch_)
        slots_[slotOf(slot.key)] = slot;
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  uint32_t epoch_ = 1;
};

// One function's conversion at a time. The tables stay from one function to
// the next and are emptied, not freed: a module of many small functions
// would otherwise build and drop them all once per function.
class SsaBuilder {
public:
  void start(Function &function, const TrivialAliasAnalysis &alias, const LoopNest &loops,
             DenseNumbers &numbers);
  void collectSsaRecords();
  void forwardSingleBlockRecords();
  bool hasRecords() const { return !records_.empty(); }
  void convertRecords(const DominatorTree &tree, const DominanceFrontier &frontier);
  void deleteDoomed();
  void setPhiNotice(const ConvertToSsaPass::PhiNotice *notice) { notice_ = notice; }
  void setLocalsOnly(bool localsOnly) { localsOnly_ = localsOnly; }

private:
  void orderBlocks();
  void findLocations();
  SsaVariableRecord *findOrCreateRecord(Value *pointer, bool isLoad);
  // Drops the records that cannot change anything before their events are
  // gathered: a store through a run-time index may alias every other such
  // location of its array, so these would cost one event per pair.
  void dropInertRecords();
  void indexRecord(uint32_t index);
  // Whether other storage may be the memory the pointer names: it carries
  // the may-alias flag, or it leads to storage that a called function's
  // callers may have passed by reference. Arguments are addresses, so two
  // of them may be given one variable, or one may be given a module
  // temporary that the function also uses; only its own slots are apart,
  // and two pieces of module storage are apart from each other.
  bool sharesMemory(Value *pointer, Value *storage) const {
    return Type::asPointer(pointer->type())->attribute() != 0 ||
           (byReference_ && !storage->isInsta());
  }
  // Whether the call's function may write the storage, itself or through
  // its own calls; the operands it is given are asked about apart.
  bool callMayWrite(Instruction *call, const Value *storage) {
    Function *callee = static_cast<CallInstruction *>(call)->getCalledFunction();
    return !callee || storageWrites_.mayWrite(callee, storage);
  }
  // The alias query, except that storage shared as above may overlap.
  AliasResult relation(Value *pointer, const SsaVariableRecord &record) const;
  // Calls `visit` on every record whose location may share memory with the
  // pointer: those on the same storage, and for a pointer that shares
  // memory the flagged ones on other storage. Different storage never
  // aliases otherwise.
  template <typename Visit> void forEachCandidate(Value *pointer, Visit visit);
  void addEvents(BasicBlock *block, const Loop *loop);
  void addEvent(SsaVariableRecord &record, EventKind kind, Instruction *instruction);
  // The records whose location a pointer must alias share its key: the
  // storage and the index list, constants counting alike, hashed. Keys
  // that share a hash only add candidates that the alias check turns away.
  static uint64_t locationKey(Value *pointer);
  SsaVariableRecord *findRecord(Value *pointer);
  // Read events are not gathered: a load that may alias many locations would
  // add one to each. They matter only where a block stores the location
  // twice, and for whether a record has events in more than one block.
  template <typename Visit> void forEachRead(const SsaVariableRecord &record, Visit visit);
  // Asked before anything changes, since forwarding can make two
  // addresses the same.
  bool hasEventsInOneBlock(const SsaVariableRecord &record);
  // Sorts the gathered events into each record's runs, block by block.
  void buildRuns();
  void buildRecordRuns(SsaVariableRecord &record, uint32_t begin, uint32_t end);
  void addRun(SsaVariableRecord &record, BasicBlock *block);
  // The calls whose functions may write or read the record's storage, in
  // walk order, into recordCalls_.
  void gatherRecordCalls(const SsaVariableRecord &record);
  // A run of calls with no other event of the record between them acts as
  // one event: a clobber made by the first that may write the record's
  // storage, else a read made by the first that may read it.
  void mergeCallEvents(uint32_t first, uint32_t last);
  void addCallEvents(Instruction *call);
  void addAccessEvents(BasicBlock *block, const Loop *loop, Instruction *access);
  bool hasDynamicArrayIndex(Value *pointer);

  EventSpan eventsOf(const EventRun &run) const {
    return {events_.data() + run.begin, run.end - run.begin};
  }
  std::span<const EventRun> runsOf(const SsaVariableRecord &record) const {
    return {runs_.data() + record.firstRun, record.endRun - record.firstRun};
  }
  State forwardBlockEvents(EventSpan events, BasicBlock *block, State state);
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
  uint32_t indexOf(const BasicBlock *block) const { return (*numbers_)[block]; }
  void markRecordBlocks(const SsaVariableRecord &record);

  Function *function_ = nullptr;
  const TrivialAliasAnalysis *alias_ = nullptr;
  const LoopNest *loops_ = nullptr;
  const DominatorTree *tree_ = nullptr;
  StorageWrites storageWrites_;
  // The function is not the entry: its arguments are its callers' storage.
  bool byReference_ = false;
  std::vector<BasicBlock *> order_;
  std::vector<BasicBlock *> stack_;
  std::vector<SsaVariableRecord> records_;
  // Records by storage id, and the flagged ones across storage.
  ChainTable byStorage_;
  std::vector<uint32_t> flagged_;
  ChainTable byKey_;
  struct LoadAccess {
    uint32_t order;
    BasicBlock *block;
    Instruction *load;
    Value *storage;
    uint32_t nextOnStorage;
  };
  // Loads chained by storage id, and the flagged ones across storage.
  std::vector<LoadAccess> loads_;
  ChainTable loadsOn_;
  std::vector<uint32_t> flaggedLoads_;
  uint32_t nextOrder_ = 0;
  // The walk's position of the block being gathered.
  uint32_t step_ = 0;
  // The calls whose functions may write or read storage outside the
  // function, in walk order.
  struct CallSite {
    uint32_t order;
    uint32_t step;
    Instruction *call;
  };
  std::vector<CallSite> callSites_;
  // Those that may write or read any of it.
  std::vector<uint32_t> anyStorageCalls_;
  // The others by the storage they may write or read: chains through
  // storageCalls_ by storage id, each in walk order. A record meets only the
  // calls of its own storage, so the cost follows the calls and what their
  // functions touch, not the calls times the records.
  struct StorageCall {
    uint32_t site;
    bool writes;
    uint32_t next;
  };
  std::vector<StorageCall> storageCalls_;
  ChainTable callsOn_;
  std::vector<StorageCall> recordCalls_;
  // Events as the walk meets them, then sorted by record into runs.
  struct GatheredEvent {
    uint32_t record;
    uint32_t step;
    Event event;
  };
  std::vector<GatheredEvent> gathered_;
  std::vector<GatheredEvent> byRecord_;
  std::vector<uint32_t> recordStart_;
  std::vector<std::pair<uint32_t, const Loop *>> gatheredLoops_;
  std::vector<const Loop *> dynamicLoops_;
  std::vector<const Loop *> loopWork_;
  std::vector<Event> blockEvents_;
  std::vector<Event> reads_;
  std::vector<Event> events_;
  std::vector<EventRun> runs_;
  // Dense block numbers by block id, for the per-record sets below. Block ids
  // are numbered across the module, so the table is the pass's, grown to the
  // largest id and never cleared: only this function's entries are read.
  DenseNumbers *numbers_ = nullptr;
  std::vector<BasicBlock *> blocks_;
  std::vector<BasicBlock *> work_;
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
  const ConvertToSsaPass::PhiNotice *notice_ = nullptr;
  bool localsOnly_ = false;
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
  // walkArrivals' scratch.
  std::vector<std::pair<BasicBlock *, BasicBlock *>> arrivalStack_;
  std::vector<uint32_t> parent_;
  std::vector<uint32_t> visitOrder_;
  std::vector<uint32_t> subtreeSize_;
  // renameSsaRecord's scratch.
  struct Handled {
    uint32_t index;
    State out;
  };
  std::vector<uint32_t> positions_;
  std::vector<Handled> above_;
  BlockMarks hasEvents_;
  std::vector<uint32_t> runAt_;
  // The blocks' walk when ordering them, then each record's PHI placement.
  BlockMarks everQueued_;
  std::vector<BasicBlock *> phiWork_;
  // Deleted at the end in id order; a value may be listed twice.
  std::vector<Instruction *> doomed_;
};

void SsaBuilder::start(Function &function, const TrivialAliasAnalysis &alias, const LoopNest &loops,
                       DenseNumbers &numbers) {
  function_ = &function;
  alias_ = &alias;
  loops_ = &loops;
  numbers_ = &numbers;
  tree_ = nullptr;
  byReference_ = function.functionKind() != FunctionEntry;
  records_.clear();
  byStorage_.clear();
  flagged_.clear();
  byKey_.clear();
  loads_.clear();
  loadsOn_.clear();
  flaggedLoads_.clear();
  nextOrder_ = 0;
  step_ = 0;
  callSites_.clear();
  anyStorageCalls_.clear();
  storageCalls_.clear();
  callsOn_.clear();
  gathered_.clear();
  gatheredLoops_.clear();
  dynamicLoops_.clear();
  events_.clear();
  runs_.clear();
  doomed_.clear();
}

void SsaBuilder::orderBlocks() {
  // The dominator tree's postorder walk: every unvisited neighbour is pushed
  // at once, and a block is numbered once it pushed nothing new.
  order_.clear();
  BasicBlock *first = function_->entryBlock();
  if (!first)
    return;
  BlockMarks &visited = everQueued_;
  visited.clear();
  stack_.assign(1, first);
  while (!stack_.empty()) {
    BasicBlock *top = stack_.back();
    bool pushed = false;
    for (uint32_t i = 0; i < top->successorCount(); ++i) {
      BasicBlock *next = top->successor(i);
      if (next != first && visited.insert(indexOf(next))) {
        stack_.push_back(next);
        pushed = true;
      }
    }
    if (!pushed) {
      stack_.pop_back();
      order_.push_back(top);
    }
  }
  std::reverse(order_.begin(), order_.end());
}

template <typename Visit> void SsaBuilder::forEachCandidate(Value *pointer, Visit visit) {
  Value *storage = stripGetElemPtrs(pointer);
  if (const ChainTable::Chain *chain = byStorage_.find(storage->id()))
    for (uint32_t index = chain->head; index != kNone; index = records_[index].nextOnStorage)
      visit(records_[index]);
  if (!sharesMemory(pointer, storage))
    return;
  for (uint32_t index : flagged_)
    if (records_[index].storage != storage)
      visit(records_[index]);
}

AliasResult SsaBuilder::relation(Value *pointer, const SsaVariableRecord &record) const {
  const AliasResult answer = alias_->alias(pointer, record.location);
  if (answer != AliasResult::NoAlias || !record.flagged)
    return answer;
  Value *storage = stripGetElemPtrs(pointer);
  const bool sameSpace = Type::asPointer(pointer->type())->addressSpace() ==
                         Type::asPointer(record.location->type())->addressSpace();
  const bool byFlag = Type::asPointer(pointer->type())->attribute() != 0 ||
                      Type::asPointer(record.location->type())->attribute() != 0;
  const bool viaArgument = storage->isArgument() || record.storage->isArgument();
  return storage != record.storage && sameSpace && sharesMemory(pointer, storage) &&
                 (byFlag || viaArgument)
             ? AliasResult::MayAlias
             : AliasResult::NoAlias;
}

uint64_t SsaBuilder::locationKey(Value *pointer) {
  uint64_t key = 0;
  auto add = [&](uint32_t part) { key = ((key << 7 | key >> 57) ^ part) * 0x9E3779B97F4A7C15ull; };
  add(uint32_t(Type::asPointer(pointer->type())->addressSpace()));
  while (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(pointer)) {
    for (uint32_t i = gep->operandCount() - 1; i >= 2; --i) {
      Value *index = gep->operand(i);
      add(!index ? ~0u : dynCast<Constant>(index) ? 0 : index->id() + 1);
    }
    pointer = gep->operand(0);
  }
  add(pointer->id());
  return key;
}

SsaVariableRecord *SsaBuilder::findRecord(Value *pointer) {
  if (const ChainTable::Chain *chain = byKey_.find(locationKey(pointer)))
    for (uint32_t index = chain->head; index != kNone; index = records_[index].nextSameKey)
      if (alias_->alias(pointer, records_[index].location) == AliasResult::MustAlias)
        return &records_[index];
  return nullptr;
}

SsaVariableRecord *SsaBuilder::findOrCreateRecord(Value *pointer, bool isLoad) {
  if (SsaVariableRecord *same = findRecord(pointer))
    return same;
  SsaVariableRecord &record = records_.emplace_back();
  record.location = pointer;
  record.storage = stripGetElemPtrs(pointer);
  record.flagged = sharesMemory(pointer, record.storage);
  record.valueFromOutside =
      !record.storage->isInsta() && (isLoad || holdsValueAtEntry(record.storage, byReference_));
  record.outsideFirst = record.valueFromOutside && !isLoad;
  record.callClobbered = isCallClobbered(pointer, record.storage);
  byKey_.append(locationKey(pointer), uint32_t(records_.size() - 1),
                [&](uint32_t index) -> uint32_t & { return records_[index].nextSameKey; });
  return &record;
}

void SsaBuilder::indexRecord(uint32_t index) {
  SsaVariableRecord &record = records_[index];
  byStorage_.append(record.storage->id(), index,
                    [&](uint32_t at) -> uint32_t & { return records_[at].nextOnStorage; });
  byKey_.append(locationKey(record.location), index,
                [&](uint32_t at) -> uint32_t & { return records_[at].nextSameKey; });
  if (record.flagged)
    flagged_.push_back(index);
}

void SsaBuilder::dropInertRecords() {
  byKey_.clear();
  std::erase_if(records_, [&](const SsaVariableRecord &record) {
    return (!record.loaded && !record.storedTwiceInABlock) ||
           (localsOnly_ && !record.storage->isInsta());
  });
  for (uint32_t index = 0; index < records_.size(); ++index)
    indexRecord(index);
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
  Value *base = flattenGetElemPtrChain(function_->module(), pointer, indices);
  TypeList types;
  collectIndexedTypes(base, indices, types);
  for (size_t i = 0; i < indices.size(); ++i)
    if (types[i]->isArray() && !isIndexConstant(indices[i]))
      return true;
  return false;
}

void SsaBuilder::addEvent(SsaVariableRecord &record, EventKind kind, Instruction *instruction) {
  gathered_.push_back(
      {uint32_t(&record - records_.data()), step_, {kind, instruction, nextOrder_}});
}

// Storage outside the function that a call may write or read gets its call
// events once the walk is done (mergeCallEvents), not one per call and record
// here; a call that touches none of it is not listed.
void SsaBuilder::addCallEvents(Instruction *call) {
  Function *callee = static_cast<CallInstruction *>(call)->getCalledFunction();
  const StorageWrites::StorageSet *written =
      callee ? storageWrites_.writtenStorage(callee) : nullptr;
  const StorageWrites::StorageSet *read = callee ? storageWrites_.readStorage(callee) : nullptr;
  const uint32_t site = uint32_t(callSites_.size());
  if (!written || !read) {
    anyStorageCalls_.push_back(site);
    callSites_.push_back({nextOrder_, step_, call});
  } else if (!written->empty() || !read->empty()) {
    callSites_.push_back({nextOrder_, step_, call});
    auto add = [&](const Value *storage, bool writes) {
      storageCalls_.push_back({site, writes, kNone});
      callsOn_.append(storage->id(), uint32_t(storageCalls_.size() - 1),
                      [&](uint32_t at) -> uint32_t & { return storageCalls_[at].next; });
    };
    for (const Value *storage : *written)
      add(storage, true);
    for (const Value *storage : *read)
      if (!written->count(const_cast<Value *>(storage)))
        add(storage, false);
  }
  for (uint32_t i = 0; i < call->operandCount(); ++i) {
    Value *operand = call->operand(i);
    if (!operand || !Type::asPointer(operand->type()))
      continue;
    forEachCandidate(operand, [&](SsaVariableRecord &record) {
      if ((record.callClobbered && callMayWrite(call, record.storage)) || record.lastCall == call ||
          relation(operand, record) == AliasResult::NoAlias)
        return;
      record.lastCall = call;
      addEvent(record, EventKind::Clobber, call);
    });
  }
}

void SsaBuilder::addAccessEvents(BasicBlock *block, const Loop *loop, Instruction *access) {
  const bool isLoad = access->isLoad();
  Value *pointer = isLoad ? access->operand(0) : access->operand(1);
  if (isLoad) {
    // Only records of the pointer's key can be the same location.
    if (const ChainTable::Chain *chain = byKey_.find(locationKey(pointer)))
      for (uint32_t index = chain->head; index != kNone; index = records_[index].nextSameKey)
        if (alias_->alias(pointer, records_[index].location) == AliasResult::MustAlias)
          addEvent(records_[index], EventKind::Load, access);
    Value *storage = stripGetElemPtrs(pointer);
    const uint32_t loadIndex = uint32_t(loads_.size());
    loads_.push_back({nextOrder_, block, access, storage, kNone});
    loadsOn_.append(storage->id(), loadIndex,
                    [&](uint32_t at) -> uint32_t & { return loads_[at].nextOnStorage; });
    if (sharesMemory(pointer, storage))
      flaggedLoads_.push_back(loadIndex);
    return;
  }
  const bool dynamicInLoop = loop && hasDynamicArrayIndex(pointer);
  forEachCandidate(pointer, [&](SsaVariableRecord &record) {
    switch (relation(pointer, record)) {
    case AliasResult::NoAlias:
      return;
    case AliasResult::MayAlias:
      addEvent(record, EventKind::Clobber, access);
      return;
    case AliasResult::MustAlias:
      break;
    }
    addEvent(record, EventKind::Store, access);
    if (dynamicInLoop && record.lastDynamicLoop != loop) {
      record.lastDynamicLoop = loop;
      gatheredLoops_.push_back({uint32_t(&record - records_.data()), loop});
    }
  });
}

void SsaBuilder::addEvents(BasicBlock *block, const Loop *loop) {
  for (Instruction *instruction : block->instructions()) {
    if (instruction->isCall())
      addCallEvents(instruction);
    else if (instruction->isLoad() || instruction->isStore())
      addAccessEvents(block, loop, instruction);
    ++nextOrder_;
  }
}

void SsaBuilder::collectSsaRecords() {
  numberBlocks();
  orderBlocks();
  findLocations();
  for (step_ = 0; step_ < order_.size(); ++step_) {
    BasicBlock *block = order_[step_];
    LoopRef loop = loops_->innermostLoopContaining(block);
    addEvents(block, loop.get());
  }
  buildRuns();
}

// The gathered events, in walk order, are sorted by record (stably, so each
// record's stay in walk order and its blocks' events lie together); then
// each record's blocks become runs, with the events added once the walk is
// done: the calls' clobbers of storage every call clobbers, the value from
// outside being unknown once the first block is left, and the reads where a
// block stores the location twice.
void SsaBuilder::buildRuns() {
  const size_t count = records_.size();
  recordStart_.assign(count + 1, 0);
  for (const GatheredEvent &event : gathered_)
    ++recordStart_[event.record + 1];
  for (size_t i = 0; i < count; ++i)
    recordStart_[i + 1] += recordStart_[i];
  byRecord_.resize(gathered_.size());
  {
    // recordStart_ shifted by one serves as the insertion cursors.
    std::vector<uint32_t> &cursor = positions_;
    cursor.assign(recordStart_.begin(), recordStart_.end() - 1);
    for (const GatheredEvent &event : gathered_)
      byRecord_[cursor[event.record]++] = event;
  }
  // Loops are rare: sorted as they are.
  std::stable_sort(gatheredLoops_.begin(), gatheredLoops_.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  auto loop = gatheredLoops_.begin();
  for (uint32_t index = 0; index < count; ++index) {
    SsaVariableRecord &record = records_[index];
    record.firstLoop = uint32_t(dynamicLoops_.size());
    for (; loop != gatheredLoops_.end() && loop->first == index; ++loop)
      dynamicLoops_.push_back(loop->second);
    record.endLoop = uint32_t(dynamicLoops_.size());
    buildRecordRuns(record, recordStart_[index], recordStart_[index + 1]);
    record.inOneBlock = hasEventsInOneBlock(record);
  }
}

void SsaBuilder::buildRecordRuns(SsaVariableRecord &record, uint32_t begin, uint32_t end) {
  record.firstRun = uint32_t(runs_.size());
  gatherRecordCalls(record);
  const uint32_t callCount = uint32_t(recordCalls_.size());
  uint32_t call = 0;
  auto callStep = [&](uint32_t at) { return callSites_[recordCalls_[at].site].step; };
  // The value comes from outside: unknown once the first block is left.
  bool outsidePending = record.valueFromOutside && !order_.empty();
  for (uint32_t i = begin; i < end || call < callCount || outsidePending;) {
    uint32_t step = outsidePending ? 0 : kNone;
    if (i < end)
      step = std::min(step, byRecord_[i].step);
    if (call < callCount)
      step = std::min(step, callStep(call));
    blockEvents_.clear();
    if (outsidePending && step == 0 && record.outsideFirst) {
      blockEvents_.push_back({EventKind::Clobber, nullptr, 0});
      outsidePending = false;
    }
    for (; i < end && byRecord_[i].step == step; ++i)
      blockEvents_.push_back(byRecord_[i].event);
    uint32_t callEnd = call;
    while (callEnd < callCount && callStep(callEnd) == step)
      ++callEnd;
    if (callEnd != call)
      mergeCallEvents(call, callEnd);
    call = callEnd;
    if (outsidePending && step == 0) {
      blockEvents_.push_back({EventKind::Clobber, nullptr, nextOrder_});
      outsidePending = false;
    }
    // A block whose calls all leave the storage alone has no run.
    if (!blockEvents_.empty())
      addRun(record, order_[step]);
  }
  record.endRun = uint32_t(runs_.size());
}

void SsaBuilder::gatherRecordCalls(const SsaVariableRecord &record) {
  recordCalls_.clear();
  if (!record.callClobbered)
    return;
  const ChainTable::Chain *chain = callsOn_.find(record.storage->id());
  uint32_t entry = chain ? chain->head : kNone;
  auto any = anyStorageCalls_.begin();
  while (entry != kNone || any != anyStorageCalls_.end()) {
    if (any == anyStorageCalls_.end() || (entry != kNone && storageCalls_[entry].site < *any)) {
      recordCalls_.push_back(storageCalls_[entry]);
      entry = storageCalls_[entry].next;
    } else {
      recordCalls_.push_back({*any++, true, kNone});
    }
  }
}

void SsaBuilder::mergeCallEvents(uint32_t first, uint32_t last) {
  std::vector<Event> &merged = reads_;
  merged.clear();
  uint32_t next = first;
  auto callsBefore = [&](uint32_t order) {
    const CallSite *writer = nullptr;
    const CallSite *reader = nullptr;
    for (; next < last && callSites_[recordCalls_[next].site].order < order; ++next) {
      const CallSite &site = callSites_[recordCalls_[next].site];
      if (recordCalls_[next].writes) {
        if (!writer)
          writer = &site;
      } else if (!reader) {
        reader = &site;
      }
    }
    if (writer)
      merged.push_back({EventKind::Clobber, writer->call, writer->order});
    else if (reader)
      merged.push_back({EventKind::Read, reader->call, reader->order});
  };
  for (const Event &event : blockEvents_) {
    callsBefore(event.order);
    merged.push_back(event);
  }
  callsBefore(kNone);
  blockEvents_.swap(merged);
}

// A read ends the last store, so only a block that stores twice needs them.
void SsaBuilder::addRun(SsaVariableRecord &record, BasicBlock *block) {
  EventRun run{block, uint32_t(events_.size()), 0, false, false, false};
  uint32_t stores = 0;
  for (const Event &event : blockEvents_) {
    stores += event.kind == EventKind::Store;
    run.loads |= event.kind == EventKind::Load;
    run.clobbers |= event.kind == EventKind::Clobber && event.instruction;
  }
  run.stores = stores != 0;
  record.changed |= run.stores || run.clobbers;
  if (stores < 2) {
    events_.insert(events_.end(), blockEvents_.begin(), blockEvents_.end());
  } else {
    reads_.clear();
    forEachRead(record, [&](const LoadAccess &load) {
      if (load.block == block)
        reads_.push_back({EventKind::Read, load.load, load.order});
      return false;
    });
    std::merge(blockEvents_.begin(), blockEvents_.end(), reads_.begin(), reads_.end(),
               std::back_inserter(events_),
               [](const Event &a, const Event &b) { return a.order < b.order; });
  }
  run.end = uint32_t(events_.size());
  runs_.push_back(run);
}

State SsaBuilder::forwardBlockEvents(EventSpan events, BasicBlock *block, State state) {
  Instruction *lastStore = nullptr;
  for (const Event &event : events) {
    switch (event.kind) {
    case EventKind::Store:
      if (lastStore)
        doomed_.push_back(lastStore);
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
        doomed_.push_back(event.instruction);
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
    return relation(load.load->operand(0), record) == AliasResult::MayAlias && visit(load);
  };
  if (const ChainTable::Chain *chain = loadsOn_.find(record.storage->id()))
    for (uint32_t index = chain->head; index != kNone; index = loads_[index].nextOnStorage)
      if (visitIfRead(loads_[index]))
        return;
  if (record.flagged)
    for (uint32_t index : flaggedLoads_)
      if (loads_[index].storage != record.storage && visitIfRead(loads_[index]))
        return;
}

bool SsaBuilder::hasEventsInOneBlock(const SsaVariableRecord &record) {
  if (record.endRun - record.firstRun != 1)
    return false;
  BasicBlock *only = runs_[record.firstRun].block;
  bool elsewhere = false;
  forEachRead(record, [&](const LoadAccess &load) {
    elsewhere = load.block != only;
    return elsewhere;
  });
  return !elsewhere;
}

void SsaBuilder::forwardSingleBlockRecords() {
  for (const SsaVariableRecord &record : records_)
    if (record.inOneBlock)
      forwardBlockEvents(eventsOf(runs_[record.firstRun]), runs_[record.firstRun].block, State{});
  std::erase_if(records_, [](const SsaVariableRecord &record) { return record.inOneBlock; });
}

void SsaBuilder::startLiveness(const SsaVariableRecord &record) {
  liveIn_.clear();
  liveSeen_.clear();
  loadsFirst_.clear();
  liveWaiting_.clear();
  for (const EventRun &run : runsOf(record))
    if (const Event *first = firstRealEvent(eventsOf(run)); first && first->kind == EventKind::Load)
      loadsFirst_.insert(indexOf(run.block));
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
  work_.clear();
  for (const EventRun &run : runsOf(record))
    if (const Event *last = lastRealEvent(eventsOf(run)); last && last->kind == EventKind::Clobber)
      work_.push_back(run.block);
  for (uint32_t i = record.firstLoop; i < record.endLoop; ++i) {
    loopWork_.assign(1, dynamicLoops_[i]);
    while (!loopWork_.empty()) {
      const Loop *inner = loopWork_.back();
      loopWork_.pop_back();
      work_.insert(work_.end(), inner->blocks().begin(), inner->blocks().end());
      for (const LoopRef &child : inner->children())
        loopWork_.push_back(child.get());
    }
  }
  while (!work_.empty()) {
    BasicBlock *block = work_.back();
    work_.pop_back();
    if (!clobberedExit_.insert(indexOf(block)))
      continue;
    clobberedExitList_.push_back(indexOf(block));
    for (uint32_t i = 0; i < block->successorCount(); ++i) {
      BasicBlock *next = block->successor(i);
      if (!defOrUse_.contains(indexOf(next)))
        work_.push_back(next);
    }
  }
}

void SsaBuilder::startValueReach(const SsaVariableRecord &record) {
  valueReach_.clear();
  reachSeen_.clear();
  leavesValue_.clear();
  reachWaiting_.clear();
  for (const EventRun &run : runsOf(record))
    if (const Event *last = lastRealEvent(eventsOf(run)); last && last->kind != EventKind::Clobber)
      leavesValue_.insert(indexOf(run.block));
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
  // on the paths through that block; so does a block that a clobbered one
  // enters, whose loads read the new value (a join is clobbered on every
  // path). The blocks are treated lowest id first.
  auto higherId = [](const BasicBlock *a, const BasicBlock *b) { return a->id() > b->id(); };
  BlockMarks &everQueued = everQueued_;
  everQueued.clear();
  phiWork_.clear();
  for (const EventRun &run : runsOf(record))
    if ((run.stores || run.clobbers) && everQueued.insert(indexOf(run.block)))
      phiWork_.push_back(run.block);
  for (uint32_t index : clobberedExitList_) {
    BasicBlock *clobbered = blocks_[index];
    for (uint32_t i = 0; i < clobbered->successorCount(); ++i)
      if (BasicBlock *next = clobbered->successor(i); everQueued.insert(indexOf(next)))
        phiWork_.push_back(next);
  }
  std::make_heap(phiWork_.begin(), phiWork_.end(), higherId);
  auto anyPredecessor = [](BasicBlock *block, auto test) {
    for (uint32_t i = 0; i < block->predecessorCount(); ++i)
      if (test(block->predecessor(i)))
        return true;
    return false;
  };
  while (!phiWork_.empty()) {
    std::pop_heap(phiWork_.begin(), phiWork_.end(), higherId);
    BasicBlock *block = phiWork_.back();
    phiWork_.pop_back();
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
      if (notice_ && *notice_)
        (*notice_)(phi, record.location);
      hasPhi_.insert(indexOf(join));
      phiBlocks_.push_back(indexOf(join));
      phis_[indexOf(join)] = phi;
      if (everQueued.insert(indexOf(join))) {
        phiWork_.push_back(join);
        std::push_heap(phiWork_.begin(), phiWork_.end(), higherId);
      }
    }
  }
}

// The walk enters the entry block, then each block's successors in order,
// each walked to the end before the next, and handles a block's events at
// its first arrival. Numbered once per function, every record replays it.
void SsaBuilder::walkArrivals() {
  const size_t count = firstArrival_.size();
  parent_.assign(count, kNone);
  visitOrder_.clear();
  arrivalStack_.assign(1, {function_->entryBlock(), nullptr});
  while (!arrivalStack_.empty()) {
    auto [block, from] = arrivalStack_.back();
    arrivalStack_.pop_back();
    const uint32_t index = indexOf(block);
    arrivalBlock_.push_back(block);
    arrivalFrom_.push_back(from);
    if (firstArrival_[index] != kNone)
      continue;
    firstArrival_[index] = uint32_t(arrivalBlock_.size() - 1);
    preorder_[index] = uint32_t(visitOrder_.size());
    visitOrder_.push_back(index);
    if (from)
      parent_[index] = indexOf(from);
    for (uint32_t i = block->successorCount(); i-- > 0;)
      arrivalStack_.push_back({block->successor(i), block});
  }
  subtreeSize_.assign(count, 1);
  for (auto it = visitOrder_.rbegin(); it != visitOrder_.rend(); ++it)
    if (parent_[*it] != kNone)
      subtreeSize_[parent_[*it]] += subtreeSize_[*it];
  for (uint32_t index : visitOrder_)
    subtreeEnd_[index] = preorder_[index] + subtreeSize_[index];
  arrivalStart_.assign(count + 1, 0);
  for (BasicBlock *block : arrivalBlock_)
    ++arrivalStart_[indexOf(block) + 1];
  for (size_t i = 0; i < count; ++i)
    arrivalStart_[i + 1] += arrivalStart_[i];
  arrivalsAt_.assign(arrivalBlock_.size(), 0);
  std::vector<uint32_t> &next = parent_;
  next.assign(arrivalStart_.begin(), arrivalStart_.end() - 1);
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
  markClobberedJoins();
  std::vector<uint32_t> &positions = positions_;
  positions.clear();
  for (const EventRun &run : runsOf(record))
    if (uint32_t first = firstArrival_[indexOf(run.block)]; first != kNone)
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
  std::vector<Handled> &above = above_;
  above.clear();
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
  auto eventsAt = [&](uint32_t index) -> EventSpan {
    return hasEvents_.contains(index) ? eventsOf(runs_[runAt_[index]]) : EventSpan{};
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
      above.push_back({index, forwardBlockEvents(eventsAt(index), block,
                                                 {StateKind::Known, phis_[index], block})});
      continue;
    }
    popTo(index);
    State state = stateEntering(index, block);
    above.push_back({index, forwardBlockEvents(eventsAt(index), block, state)});
  }
}

void SsaBuilder::numberBlocks() {
  blocks_.clear();
  for (BasicBlock *block : function_->blocks()) {
    numbers_->assign(block, uint32_t(blocks_.size()));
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
  runAt_.assign(count, 0);
  firstArrival_.assign(count, kNone);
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
  for (uint32_t i = record.firstRun; i < record.endRun; ++i) {
    const EventRun &run = runs_[i];
    const uint32_t index = indexOf(run.block);
    if (run.stores || run.clobbers)
      changesValue_.insert(index);
    if (run.stores || run.loads)
      defOrUse_.insert(index);
    hasEvents_.insert(index);
    runAt_[index] = i;
  }
}

void SsaBuilder::convertRecord(SsaVariableRecord &record, const DominanceFrontier &frontier) {
  markRecordBlocks(record);
  if (!record.changed) {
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
  for (SsaVariableRecord &record : records_)
    convertRecord(record, frontier);
}

void SsaBuilder::deleteDoomed() {
  std::sort(doomed_.begin(), doomed_.end(), ByValueId());
  doomed_.erase(std::unique(doomed_.begin(), doomed_.end()), doomed_.end());
  for (Instruction *instruction : doomed_)
    instruction->parent()->eraseInstruction(instruction);
  doomed_.clear();
  records_.clear();
}

} // namespace ssa

ConvertToSsaPass::ConvertToSsaPass() : FunctionPass("convert to SSA") {}

ConvertToSsaPass::~ConvertToSsaPass() = default;

void ConvertToSsaPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::TrivialAlias, AnalysisId::Loop, AnalysisId::Dominance};
}

PassResult ConvertToSsaPass::runOnFunction(Function &function) {
  if (!builder_)
    builder_ = std::make_unique<ssa::SsaBuilder>();
  ssa::SsaBuilder &builder = *builder_;
  builder.setPhiNotice(&phiNotice_);
  builder.setLocalsOnly(localsOnly_);
  builder.start(function, *getTrivialAliasAnalysis(*this), *getLoopNest(*this), blockNumbers_);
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

PassResult ConvertToSsaPass::endModule(Module &) {
  blockNumbers_.release();
  builder_.reset();
  return PassResult::Changed;
}

PassRef createConvertToSsaPass(const PassArguments &) { return PassRef(new ConvertToSsaPass()); }

} // namespace shadelint

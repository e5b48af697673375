#include "passes/analysis/FindUndefinedVariableUsagePass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/MiddleEndMessages.h"
#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/analysis/StorageWrites.h"

#include <algorithm>
#include <cstring>

namespace shadelint {

namespace {

// The position of "nonref" in the varying semantics: an output bound to it
// is never read, so leaving it unwritten is no fault.
constexpr int32_t kVaryingNonref = 1;
// SHUF chains longer than this are not followed further.
constexpr uint32_t kShuffleDepthLimit = 1024;
constexpr char kLetters[] = {'x', 'y', 'z', 'w'};

// Uniforms, constants and inputs are written before the program starts. A
// module-level temporary read outside the entry function holds what its
// callers left there, which a check of one function cannot see.
bool isPreset(const Value *base, bool inEntry) {
  if (base->isConstantVariable() || base->isConstant() || (base->isTemp() && !inEntry))
    return true;
  const Argument *argument = dynCast<Argument>(base);
  return argument && argument->isIn();
}

int64_t indexValue(const Value *index) {
  int64_t value = 0;
  if (!constantIndexValue(index, &value))
    brokenInvariant("a non-constant index in an access path", index);
  return value;
}

uint32_t readWidth(const Instruction *instruction) {
  if (uint32_t width = dotWidth(instruction->opcode()))
    return width;
  switch (instruction->opcode()) {
  case OpTexld:
  case OpTexldb:
  case OpTexldr:
  case OpTexldg:
  case OpTexldp:
    return 0;
  default:
    return componentCount(instruction->type());
  }
}

bool isSkipped(const Instruction *instruction) {
  return instruction->isInsta() || instruction->isShuffle() || instruction->isPhi() ||
         instruction->isReturn() || instruction->isBranch() || instruction->isCondBranch() ||
         instruction->isKill();
}

// Whether the operand is read: a LD reads memory, not its pointer; a ST
// writes through its pointer; a call only writes through an out-only
// argument.
bool isReadOperand(const Instruction *instruction, uint32_t index) {
  if (instruction->isLoad())
    return false;
  if (instruction->isStore())
    return index == 0;
  if (const CallInstruction *call = dynCast<CallInstruction>(instruction)) {
    Function *callee = call->getCalledFunction();
    if (callee && index < callee->argumentCount()) {
      const Argument *argument = callee->argument(index);
      return argument->isIn() || argument->isThis();
    }
  }
  return true;
}

bool sameName(const char *a, const char *b) { return a == b || (a && b && !std::strcmp(a, b)); }

bool isNonrefOutput(const Argument *argument) {
  const auto *bindings =
      static_cast<const AnnotationList *>(argument->findAnnotation(AnnotationBindingList));
  if (!bindings || bindings->count() != 1)
    return false;
  const auto *entry = static_cast<const BindingEntry *>(bindings->entry(0));
  return entry->isVarying() && entry->semantic() == kVaryingNonref;
}

} // namespace

PassResult FindUndefinedVariableUsagePass::hook(Module &module) {
  if (!engine_)
    brokenInvariant("the undefined-variable check has no diagnostic engine");
  module_ = &module;
  // Kept for the run only: the next run may see other calls.
  StorageWrites storageWrites;
  storageWrites_ = &storageWrites;
  for (Function *function : module.functions()) {
    DiagnosticOverridesScope overrides(*engine_, function);
    checkFunction(*function);
  }
  storageWrites_ = nullptr;
  return PassResult::Unchanged;
}

void FindUndefinedVariableUsagePass::checkFunction(Function &function) {
  ++functionStamp_;
  noteCount_ = 0;
  inEntry_ = &function == function.module()->entryFunction();
  reportedNames_.clear();
  paths_.clear();
  pointerPaths_.clear();
  slotCount_ = 0;
  groupOf_.clear();
  slotGroups_.clear();
  groupCount_ = 0;
  clock_ = 0;
  orderBlocks(function);
  if (states_.size() < order_.size())
    states_.resize(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    states_[i].slots.clear();
    states_[i].clobberedAt.clear();
    states_[i].visited = false;
  }

  bool changed = true;
  while (changed) {
    changed = false;
    for (uint32_t i = 0; i < order_.size(); ++i)
      changed |= transferBlock(i, false);
  }
  for (uint32_t i = 0; i < order_.size(); ++i)
    transferBlock(i, true);
  checkOutputParameters(function);
}

// Reverse post-order from the entry over successors. A block is marked when
// pushed, the top block pushes all its unmarked successors at once, and one
// that pushes nothing is emitted.
void FindUndefinedVariableUsagePass::orderBlocks(Function &function) {
  constexpr uint32_t kPushed = kNone - 1;
  order_.clear();
  blockStack_.clear();
  BasicBlock *root = function.entryBlock();
  if (!root)
    return;
  note(root).block = kPushed;
  blockStack_.push_back(root);
  while (!blockStack_.empty()) {
    BasicBlock *top = blockStack_.back();
    bool pushed = false;
    for (uint32_t i = 0; i < top->successorCount(); ++i) {
      BasicBlock *successor = top->successor(i);
      ValueNote &successorNote = note(successor);
      if (successorNote.block == kNone) {
        successorNote.block = kPushed;
        blockStack_.push_back(successor);
        pushed = true;
      }
    }
    if (!pushed) {
      blockStack_.pop_back();
      order_.push_back(top);
    }
  }
  std::reverse(order_.begin(), order_.end());
  for (uint32_t i = 0; i < order_.size(); ++i)
    note(order_[i]).block = i;
}

bool FindUndefinedVariableUsagePass::transferBlock(uint32_t position, bool report) {
  BasicBlock *block = order_[position];
  meetPredecessors(block, current_);
  for (Instruction *instruction : block->instructions())
    if (!isSkipped(instruction))
      transferInstruction(instruction, current_, report);
  BlockState &stored = states_[position];
  bool changed = !sameState(current_, stored);
  // The old state's room serves the next block.
  std::swap(current_, stored);
  stored.visited = true;
  return changed;
}

void FindUndefinedVariableUsagePass::meetPredecessors(BasicBlock *block, BlockState &state) {
  state.clobberedAt.clear();
  state.slots.resize(slotCount_);
  for (Slot &slot : state.slots) {
    slot.records.clear();
    slot.writtenAt = 0;
  }
  // A variable that a visited predecessor never touched was not written on
  // that path: what the others wrote is only maybe written here. (A
  // predecessor not visited yet, a back edge on the first sweep, says
  // nothing.)
  untouched_.assign(slotCount_, 0);
  bool visitedBefore = false;
  for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
    uint32_t position = note(block->predecessor(i)).block;
    if (position >= order_.size() || !states_[position].visited)
      continue;
    const BlockState &theirs = states_[position];
    for (uint32_t slot = 0; slot < slotCount_; ++slot) {
      std::span<const AccessRecord> incoming = recordsOf(theirs, slot);
      RecordList &mine = state.slots[slot].records;
      if (incoming.empty()) {
        if (!mine.empty())
          untouched_[slot] = 1;
      } else if (mine.empty()) {
        mine.append(incoming.data(), incoming.data() + incoming.size());
        if (visitedBefore)
          untouched_[slot] = 1;
      } else {
        mergeRecordLists(incoming, mine);
      }
    }
    visitedBefore = true;
  }
  for (uint32_t slot = 0; slot < slotCount_; ++slot)
    if (untouched_[slot])
      for (AccessRecord &record : state.slots[slot].records)
        for (int32_t &componentState : record.states)
          if (componentState == Written)
            componentState = MaybeWritten;
}

void FindUndefinedVariableUsagePass::transferInstruction(Instruction *instruction,
                                                         BlockState &state, bool report) {
  uint32_t width = readWidth(instruction);
  for (uint32_t e = 0; e < instruction->operandCount(); ++e) {
    Value *operand = instruction->operand(e);
    if (!operand || !isReadOperand(instruction, e))
      continue;
    uint32_t count = componentCount(operand->type());
    reads_.clear();
    // A component beyond the operand's own is not read.
    uint32_t n = width ? std::min(width, count) : count;
    for (uint32_t i = 0; i < n; ++i)
      reads_.push_back(traceComponentState(operand, i, state));
    if (instruction->isStore() && e == 0)
      recordStore(static_cast<StoreInstruction *>(instruction), reads_, state);
    bool unwritten = std::any_of(reads_.begin(), reads_.end(),
                                 [](const Trace &trace) { return trace.state != Written; });
    if (unwritten && report)
      reportRead(instruction, e, reads_);
  }
  if (LoadInstruction *load = dynCast<LoadInstruction>(instruction)) {
    noteLoadedStates(load, state);
    recordLoad(load, state);
  } else if (CallInstruction *call = dynCast<CallInstruction>(instruction)) {
    Function *callee = call->getCalledFunction();
    for (uint32_t i = 0; callee && i < callee->argumentCount() && i < call->operandCount(); ++i)
      if (callee->argument(i)->isOut() && call->operand(i))
        recordCallOutput(call->operand(i), state);
    // What the callee leaves in a module-level temporary it may write is not
    // uninitialized.
    if (uint32_t group = writtenGroup(callee); group != kNone) {
      if (state.clobberedAt.size() <= group)
        state.clobberedAt.resize(group + 1, 0);
      state.clobberedAt[group] = ++clock_;
    }
  }
}

// The group of temporaries a call of the function writes, or kNone when it
// writes none. Only the entry's calls count: elsewhere temporaries hold what
// the callers left.
uint32_t FindUndefinedVariableUsagePass::writtenGroup(Function *callee) {
  if (!inEntry_ || module_->temps().empty())
    return kNone;
  const std::set<Value *, ByValueId> *written =
      callee ? storageWrites_->writtenStorage(callee) : nullptr;
  // A function the check cannot see through writes every temporary.
  const Function *key = written ? callee : nullptr;
  if (auto found = groupOf_.find(key); found != groupOf_.end())
    return found->second;
  std::vector<Value *> temps;
  if (written) {
    for (Value *storage : *written)
      if (storage->isTemp())
        temps.push_back(storage);
  } else {
    for (Temp *temp : module_->temps())
      temps.push_back(temp);
  }
  uint32_t group = temps.empty() ? kNone : addGroup(temps);
  groupOf_.emplace(key, group);
  return group;
}

uint32_t FindUndefinedVariableUsagePass::addGroup(const std::vector<Value *> &temps) {
  uint32_t group = groupCount_++;
  for (Value *temp : temps) {
    uint32_t slot = slotFor(temp);
    slotGroups_[slot].push_back(group);
  }
  return group;
}

// Whether a call that writes the slot's temporary came after its records
// were last set.
bool FindUndefinedVariableUsagePass::clobbered(const BlockState &state, uint32_t slot,
                                               uint32_t writtenAt) const {
  for (uint32_t group : slotGroups_[slot])
    if (group < state.clobberedAt.size() && state.clobberedAt[group] > writtenAt)
      return true;
  return false;
}

void FindUndefinedVariableUsagePass::reportRead(Instruction *instruction, uint32_t operandIndex,
                                                const std::vector<Trace> &reads) {
  StoreInstruction *store = dynCast<StoreInstruction>(instruction);
  bool storedValue = store && operandIndex == 0;
  // Each name once, ordered by the value that named it.
  std::vector<std::pair<uint32_t, const char *>> names;
  for (const Trace &trace : reads) {
    if (trace.state == Written || !trace.name || reportedNames_.count(trace.name))
      continue;
    // Copying a variable into itself reads nothing new.
    if (storedValue && isLoadFrom(trace.source, store->pointer()))
      continue;
    auto same = std::find_if(names.begin(), names.end(),
                             [&](const auto &entry) { return sameName(entry.second, trace.name); });
    if (same == names.end())
      names.emplace_back(trace.namer->id(), trace.name);
    else
      same->first = std::min(same->first, trace.namer->id());
  }
  std::sort(names.begin(), names.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });

  for (const auto &[id, name] : names) {
    // The letters name the variable's own components, each once, however
    // often and in whatever order the instruction reads them.
    bool read[std::size(kLetters)] = {};
    bool maybe = false;
    Value *source = nullptr;
    for (const Trace &trace : reads) {
      if (trace.state == Written || !sameName(trace.name, name))
        continue;
      if (trace.component >= std::size(kLetters))
        brokenInvariant("a fifth component in an uninitialized read", instruction);
      read[trace.component] = true;
      maybe |= trace.state == MaybeWritten;
      source = trace.source;
    }
    std::string letters;
    for (size_t i = 0; i < std::size(kLetters); ++i)
      if (read[i])
        letters += kLetters[i];
    if (!source || !source->isInstruction())
      brokenInvariant("an uninitialized read traced to a value that is not an instruction", source);
    bool componentForm = source->isLoad() && letters.size() != componentCount(source->type());
    SourceLocation position = source->isPhi() ? instruction->position() : source->position();
    reportUninitialized(position, name, letters, maybe, componentForm);
    reportedNames_.insert(name);
  }
}

void FindUndefinedVariableUsagePass::reportUninitialized(SourceLocation position, const char *name,
                                                         const std::string &letters, bool maybe,
                                                         bool componentForm) {
  if (!componentForm) {
    engine_
        ->reportAt(position, maybe ? msg::me::MaybeUsedUninitialized : msg::me::UsedUninitialized)
        .addRangeOf(position)
        .addString(name);
    return;
  }
  MessageId id = letters.size() == 1 ? (maybe ? msg::me::ComponentMaybeUsedUninitialized
                                              : msg::me::ComponentUsedUninitialized)
                                     : (maybe ? msg::me::ComponentsMaybeUsedUninitialized
                                              : msg::me::ComponentsUsedUninitialized);
  engine_->reportAt(position, id).addRangeOf(position).addString(name).addString(letters.c_str());
}

void FindUndefinedVariableUsagePass::checkOutputParameters(Function &function) {
  uint32_t exit = note(function.exitBlock()).block;
  for (Argument *argument : function.arguments()) {
    if (argument->isIn() || argument->isThis() || isNonrefOutput(argument))
      continue;
    const PointerType *pointer = Type::asPointer(argument->type());
    if (!pointer)
      brokenInvariant("an output parameter that is not a pointer", argument);
    uint32_t count = componentCount(pointer->pointee());
    if (!count)
      continue;
    uint32_t slot = note(argument).slot;
    std::span<const AccessRecord> records;
    if (exit < order_.size() && slot != kNone)
      records = recordsOf(states_[exit], slot);
    SourceLocation position = argument->position();
    if (records.empty()) {
      engine_->reportAt(position, msg::me::OutputNeverWritten)
          .addRangeOf(position)
          .addString(argument->name());
      continue;
    }
    if (records.size() != 1)
      continue;
    std::string letters;
    for (uint32_t i = 0; i < count && i < std::size(kLetters); ++i)
      if (records.front().states[i] == NotWritten)
        letters += kLetters[i];
    if (letters.empty())
      continue;
    MessageId id = letters.size() == 1 ? msg::me::OutputComponentNeverWritten
                                       : msg::me::OutputComponentsNeverWritten;
    engine_->reportAt(position, id)
        .addRangeOf(position)
        .addString(argument->name())
        .addString(letters.c_str());
  }
}

FindUndefinedVariableUsagePass::Trace
FindUndefinedVariableUsagePass::traceComponentState(Value *value, uint32_t component,
                                                    const BlockState &state) {
  // PHIs are met once per question; one met again counts as written, which
  // ends the walk around a loop.
  if (++query_ == 0) {
    for (NoteEntry &entry : notes_)
      entry.note.query = 0;
    query_ = 1;
  }
  frames_.clear();

  // The trace of a value that is not a PHI to open, or null after opening
  // one. A load is judged by the variable's state at the load itself: what
  // happens to the variable between the load and the read of its value
  // changes nothing in that value. (A load the walk has not passed yet, on
  // a back edge before the first sweep reaches it, is judged here.)
  auto start = [&](Value *from, uint32_t k, Trace &trace) {
    ComponentSource source = traceComponentSource(from, k, false, kShuffleDepthLimit);
    trace = Trace{source.value, source.component};
    if (PhiInstruction *phi = dynCast<PhiInstruction>(source.value)) {
      ValueNote &phiNote = note(phi);
      if (phiNote.query == query_)
        return true;
      phiNote.query = query_;
      frames_.push_back(TraceFrame{phi, source.component});
      return false;
    }
    if (LoadInstruction *load = dynCast<LoadInstruction>(source.value)) {
      const ValueNote &loadNote = note(load);
      trace.state = loadNote.loadSeen && source.component < loadNote.loaded.size()
                        ? loadNote.loaded[source.component]
                        : loadComponentState(load, source.component, state);
      if (trace.state != Written) {
        trace.namer = pathOf(load->pointer()).base;
        trace.name = trace.namer->name();
      }
    }
    return true;
  };

  Trace result;
  if (start(value, component, result))
    return result;
  for (;;) {
    TraceFrame &frame = frames_.back();
    int32_t incomingState = Written;
    if (frame.next < frame.phi->operandCount()) {
      Value *incoming = frame.phi->operand(frame.next++);
      if (incoming) {
        Trace trace;
        if (!start(incoming, frame.component, trace))
          continue;
        incomingState = trace.state;
      } else {
        incomingState = NotWritten;
      }
    } else {
      PhiInstruction *phi = frame.phi;
      uint32_t phiComponent = frame.component;
      incomingState = frame.agree ? frame.first : int32_t(MaybeWritten);
      frames_.pop_back();
      if (frames_.empty()) {
        result = Trace{phi, phiComponent, incomingState};
        if (incomingState != Written) {
          result.name = phi->name();
          result.namer = phi;
        }
        return result;
      }
    }
    // The inputs agree on the first one's state, or the result is maybe.
    TraceFrame &parent = frames_.back();
    if (parent.next == 1)
      parent.first = incomingState;
    else if (incomingState != parent.first)
      parent.agree = false;
  }
}

void FindUndefinedVariableUsagePass::noteLoadedStates(LoadInstruction *load,
                                                      const BlockState &state) {
  std::array<int8_t, 4> loaded{};
  uint32_t count = std::min<uint32_t>(componentCount(load->type()), uint32_t(loaded.size()));
  for (uint32_t j = 0; j < count; ++j)
    loaded[j] = int8_t(loadComponentState(load, j, state));
  // Taken after the states: a note made meanwhile may have moved the table.
  ValueNote &loadNote = note(load);
  loadNote.loaded = loaded;
  loadNote.loadSeen = true;
}

int32_t FindUndefinedVariableUsagePass::loadComponentState(LoadInstruction *load,
                                                           uint32_t component,
                                                           const BlockState &state) {
  PointerPath loaded = pathOf(load->pointer());
  if (isPreset(loaded.base, inEntry_))
    return Written;
  uint32_t slot = note(loaded.base).slot;
  std::span<const AccessRecord> records;
  if (slot != kNone)
    records = recordsOf(state, slot);
  bool known = !records.empty();
  if (loaded.anyIndex)
    return known ? Written : NotWritten;
  if (!known || component >= 4)
    return NotWritten;
  for (const AccessRecord &record : records)
    if (comparePaths(record.path, loaded.path) == PathRelation::Covers)
      return record.states[component];
  return NotWritten;
}

void FindUndefinedVariableUsagePass::recordStore(StoreInstruction *store,
                                                 const std::vector<Trace> &stored,
                                                 BlockState &state) {
  PointerPath target = pathOf(store->pointer());
  if (isPreset(target.base, inEntry_))
    return;
  AccessRecord written{target.path};
  size_t n = std::min(stored.size(), written.states.size());
  for (size_t i = 0; i < n; ++i)
    written.states[i] = isLoadFrom(stored[i].source, store->pointer()) ? stored[i].state : Written;
  // An aggregate stored whole writes all of it.
  if (!componentCount(store->storedValue()->type())) {
    written.states.fill(Written);
    n = written.states.size();
  }
  RecordList &records = recordsToChange(state, slotFor(target.base));
  for (AccessRecord *it = records.begin(); it != records.end();) {
    PathRelation relation = comparePaths(it->path, written.path);
    if (relation == PathRelation::Disjoint) {
      ++it;
    } else if (relation == PathRelation::Covers) {
      std::copy_n(written.states.begin(), n, it->states.begin());
      return;
    } else {
      it = records.erase(it);
    }
  }
  records.pushBack(written);
}

// A load writes nothing: it only makes the variable known where nothing
// was recorded of the part it reads. A part it overlaps keeps what was
// recorded of it, so that a read through a run-time index leaves the
// elements written before it written.
void FindUndefinedVariableUsagePass::recordLoad(LoadInstruction *load, BlockState &state) {
  PointerPath source = pathOf(load->pointer());
  if (isPreset(source.base, inEntry_))
    return;
  AccessRecord read{source.path};
  uint32_t slot = slotFor(source.base);
  for (const AccessRecord &record : recordsOf(state, slot))
    if (comparePaths(record.path, read.path) != PathRelation::Disjoint)
      return;
  recordsToChange(state, slot).pushBack(read);
}

void FindUndefinedVariableUsagePass::recordCallOutput(Value *pointer, BlockState &state) {
  if (!pointer->type()->isPointer())
    return;
  Value *base = getPointerBase(pointer);
  if (isPreset(base, inEntry_))
    return;
  RecordList &records = recordsToChange(state, slotFor(base));
  records.clear();
  records.pushBack(writtenWhole_);
}

FindUndefinedVariableUsagePass::ValueNote &
FindUndefinedVariableUsagePass::note(const Value *value) {
  if ((noteCount_ + 1) * 2 > notes_.size()) {
    std::vector<NoteEntry> old(std::max<size_t>(notes_.size() * 2, 256));
    old.swap(notes_);
    noteCount_ = 0;
    for (const NoteEntry &entry : old)
      if (entry.note.function == functionStamp_)
        note(entry.value) = entry.note;
  }
  size_t mask = notes_.size() - 1;
  for (size_t i = (value->id() * size_t(0x9E3779B1)) & mask;; i = (i + 1) & mask) {
    NoteEntry &entry = notes_[i];
    if (entry.note.function != functionStamp_) {
      entry.value = value;
      entry.note = ValueNote{functionStamp_};
      ++noteCount_;
      return entry.note;
    }
    if (entry.value == value)
      return entry.note;
  }
}

uint32_t FindUndefinedVariableUsagePass::slotFor(Value *base) {
  ValueNote &entry = note(base);
  if (entry.slot == kNone) {
    entry.slot = slotCount_++;
    slotGroups_.emplace_back();
  }
  return entry.slot;
}

// The base and path of a pointer, flattened once per function.
FindUndefinedVariableUsagePass::PointerPath FindUndefinedVariableUsagePass::pathOf(Value *pointer) {
  uint32_t known = note(pointer).path;
  if (known != kNone)
    return pointerPaths_[known];
  PointerPath result;
  result.base = flattenGetElemPtrChain(module_, pointer, indices_);
  result.path = PathSpan{uint32_t(paths_.size()), uint32_t(indices_.size())};
  for (Value *index : indices_) {
    bool constant = index && index->isConstant();
    paths_.push_back(constant ? index : nullptr);
    result.anyIndex |= !constant;
  }
  note(pointer).path = uint32_t(pointerPaths_.size());
  pointerPaths_.push_back(result);
  return result;
}

std::span<const FindUndefinedVariableUsagePass::AccessRecord>
FindUndefinedVariableUsagePass::recordsOf(const BlockState &state, uint32_t slot) const {
  bool present = slot < state.slots.size();
  if (clobbered(state, slot, present ? state.slots[slot].writtenAt : 0))
    return {&writtenWhole_, 1};
  if (!present)
    return {};
  const RecordList &records = state.slots[slot].records;
  return {records.data(), records.size()};
}

FindUndefinedVariableUsagePass::RecordList &
FindUndefinedVariableUsagePass::recordsToChange(BlockState &state, uint32_t slot) {
  if (slot >= state.slots.size())
    state.slots.resize(slotCount_);
  Slot &entry = state.slots[slot];
  if (clobbered(state, slot, entry.writtenAt)) {
    entry.records.clear();
    entry.records.pushBack(writtenWhole_);
  }
  entry.writtenAt = clock_;
  return entry.records;
}

bool FindUndefinedVariableUsagePass::sameState(const BlockState &a, const BlockState &b) const {
  uint32_t slots = uint32_t(std::max(a.slots.size(), b.slots.size()));
  for (uint32_t slot = 0; slot < slots; ++slot)
    if (!sameRecords(recordsOf(a, slot), recordsOf(b, slot)))
      return false;
  return true;
}

bool FindUndefinedVariableUsagePass::sameRecords(std::span<const AccessRecord> a,
                                                 std::span<const AccessRecord> b) const {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].states != b[i].states || a[i].path.size != b[i].path.size)
      return false;
    const Value *const *left = paths_.data() + a[i].path.begin;
    const Value *const *right = paths_.data() + b[i].path.begin;
    if (!std::equal(left, left + a[i].path.size, right))
      return false;
  }
  return true;
}

// How the record's path `r` relates to the probe `q`.
FindUndefinedVariableUsagePass::PathRelation
FindUndefinedVariableUsagePass::comparePaths(PathSpan r, PathSpan q) const {
  const Value *const *record = paths_.data() + r.begin;
  const Value *const *probe = paths_.data() + q.begin;
  for (uint32_t i = 0; i < r.size; ++i) {
    if (!record[i])
      return PathRelation::Covers;
    // A probe that stops above the record reaches parts the record does not.
    if (i >= q.size || !probe[i])
      return PathRelation::Overlaps;
    if (record[i] != probe[i] && indexValue(record[i]) != indexValue(probe[i]))
      return PathRelation::Disjoint;
  }
  return PathRelation::Covers;
}

void FindUndefinedVariableUsagePass::mergeRecordLists(std::span<const AccessRecord> incoming,
                                                      RecordList &list) const {
  for (AccessRecord record : incoming) {
    bool covered = false;
    for (AccessRecord *it = list.begin(); it != list.end();) {
      PathRelation relation = comparePaths(it->path, record.path);
      if (relation == PathRelation::Disjoint) {
        ++it;
        continue;
      }
      // Where the paths meet, components on which the two disagree are
      // only maybe written.
      AccessRecord &into = relation == PathRelation::Covers ? *it : record;
      const AccessRecord &from = relation == PathRelation::Covers ? record : *it;
      for (size_t i = 0; i < into.states.size(); ++i)
        if (from.states[i] != into.states[i])
          into.states[i] = MaybeWritten;
      if (relation == PathRelation::Covers) {
        covered = true;
        break;
      }
      it = list.erase(it);
    }
    if (!covered)
      list.pushBack(record);
  }
}

// Whether `source` is a LD of the address `pointer` names: the same value,
// or GETELEMPTRs of one base with the same constant indices (IR generation
// makes a new one for each access of an element).
bool FindUndefinedVariableUsagePass::isLoadFrom(Value *source, Value *pointer) {
  LoadInstruction *load = dynCast<LoadInstruction>(source);
  if (!load)
    return false;
  if (load->pointer() == pointer)
    return true;
  if (!load->pointer()->isGetElemPtr() && !pointer->isGetElemPtr())
    return false;
  PointerPath loaded = pathOf(load->pointer());
  PointerPath stored = pathOf(pointer);
  if (loaded.base != stored.base || loaded.anyIndex || loaded.path.size != stored.path.size)
    return false;
  for (uint32_t i = 0; i < loaded.path.size; ++i)
    if (comparePaths({loaded.path.begin + i, 1}, {stored.path.begin + i, 1}) !=
        PathRelation::Covers)
      return false;
  return true;
}

PassRef createFindUndefinedVariableUsagePass(const PassArguments &arguments) {
  return PassRef(new FindUndefinedVariableUsagePass(arguments.engine));
}

} // namespace shadelint

#include "passes/analysis/FindUndefinedVariableUsagePass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/MiddleEndMessages.h"
#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/ConstantFolder.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/analysis/CheckedForm.h"
#include "passes/analysis/DominatorTree.h"
#include "passes/analysis/LoopNest.h"
#include "passes/analysis/StorageWrites.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace shadelint {

namespace {

// The position of "nonref" in the varying semantics: an output bound to it
// is never read, so leaving it unwritten is no fault.
constexpr int32_t kVaryingNonref = 1;
// SHUF chains longer than this are not followed further.
constexpr uint32_t kShuffleDepthLimit = 1024;
constexpr char kLetters[] = {'x', 'y', 'z', 'w'};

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

// Each entry function is checked in its checked form, the same at every
// level; the form's copy is gone when the check returns.
PassResult FindUndefinedVariableUsagePass::hook(Module &module) {
  if (!engine_)
    brokenInvariant("the undefined-variable check has no diagnostic engine");
  module_ = &module;
  std::vector<Function *> entries;
  for (Function *function : module.functions())
    if (function->functionKind() == FunctionEntry)
      entries.push_back(function);
  for (Function *entry : entries) {
    DiagnosticOverridesScope overrides(*engine_, entry);
    // Kept for the form only: its calls left by the inlining budget are
    // judged by what their functions may write.
    StorageWrites storageWrites;
    storageWrites_ = &storageWrites;
    CheckedForm form(module, *entry);
    form_ = &form;
    checkFunction(form.function(), true);
    form_ = nullptr;
    storageWrites_ = nullptr;
  }
  // A helper's output parameters are its own: each helper an entry calls,
  // directly or not, is checked for them once, in its own body (a call it
  // makes writes what it passes to an output whole), whatever the level.
  std::unordered_set<const Function *> called;
  std::vector<Function *> pending(entries.begin(), entries.end());
  while (!pending.empty()) {
    Function *function = pending.back();
    pending.pop_back();
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions())
        if (auto *call = dynCast<CallInstruction>(instruction))
          if (Function *callee = call->getCalledFunction(); callee && called.insert(callee).second)
            pending.push_back(callee);
  }
  for (Function *function : module.functions()) {
    if (function->functionKind() == FunctionEntry || !called.count(function))
      continue;
    bool outputs = false;
    for (const Argument *argument : function->arguments())
      outputs |= argument->isOut() && !argument->isIn() && !argument->isThis();
    if (!outputs)
      continue;
    DiagnosticOverridesScope overrides(*engine_, function);
    StorageWrites storageWrites;
    storageWrites_ = &storageWrites;
    outputsOnly_ = true;
    checkFunction(*function, false);
    outputsOnly_ = false;
    storageWrites_ = nullptr;
  }
  return PassResult::Unchanged;
}

void FindUndefinedVariableUsagePass::checkAsItStands(Module &module) {
  module_ = &module;
  for (Function *function : module.functions()) {
    DiagnosticOverridesScope overrides(*engine_, function);
    StorageWrites storageWrites;
    storageWrites_ = &storageWrites;
    checkFunction(*function, true);
    storageWrites_ = nullptr;
  }
}

bool FindUndefinedVariableUsagePass::isPreset(const Value *base) const {
  // Uniforms, constants and inputs are written before the program starts.
  if (base->isConstantVariable() || base->isConstant())
    return true;
  const Argument *argument = dynCast<Argument>(base);
  return argument && argument->isIn();
}

void FindUndefinedVariableUsagePass::checkFunction(Function &function, bool reportReads) {
  ++functionStamp_;
  noteCount_ = 0;
  // Emptied only when used: clearing a hash table costs its buckets.
  if (!reportedNames_.empty())
    reportedNames_.clear();
  paths_.clear();
  pointerPaths_.clear();
  slotCount_ = 0;
  if (!groupOf_.empty())
    groupOf_.clear();
  groupBySlots_.clear();
  slotGroups_.clear();
  groupSlots_.clear();
  groupCount_ = 0;
  clock_ = 0;
  orderBlocks(function);
  findTouchedTemps(function);
  if (states_.size() < order_.size()) {
    states_.resize(order_.size());
    exitStates_.resize(order_.size());
  }
  for (size_t i = 0; i < order_.size(); ++i) {
    for (BlockState *state : {&states_[i], &exitStates_[i]}) {
      state->slots.clear();
      state->clobberedAt.clear();
      state->clobberedGroups.clear();
      state->visited = false;
    }
  }
  findBackOnlyExits();
  findLoops(function);

  // Blocks not reached yet say nothing, so a state only loses what some
  // path does not write. Past kPreciseSweeps a block's state also keeps what
  // its last one held (components that differ become maybe written): the
  // states can then only move one way, and the walk ends.
  constexpr uint32_t kPreciseSweeps = 16;
  widening_ = false;
  for (uint32_t sweep = 0;; ++sweep) {
    widening_ = sweep >= kPreciseSweeps;
    bool changed = false;
    for (uint32_t i = 0; i < order_.size(); ++i)
      changed |= transferBlock(i, false);
    if (!changed)
      break;
  }
  widening_ = false;
  if (reportReads)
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

// A block that a loop's back edges enter and whose test, on an arrival from
// before the loop, goes on into the loop: its PHIs hold their first values
// then, which settle the test. The other successor is reached only after a
// round of the loop, so a loop that runs at least once is never taken to be
// skipped.
void FindUndefinedVariableUsagePass::findBackOnlyExits() {
  backOnlyExit_.assign(order_.size(), nullptr);
  ConstantFolder folder;
  for (uint32_t position = 0; position < order_.size(); ++position) {
    BasicBlock *block = order_[position];
    Instruction *test = block->lastInstruction();
    if (!test || !test->isCondBranch() || block->successorCount() != 2 || !test->operand(0))
      continue;
    // Arrivals from blocks before it in the order come from before the
    // loop; the others, itself included, come around it.
    bool backEdge = false;
    for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
      uint32_t from = note(block->predecessor(i)).block;
      backEdge |= from >= position && from < order_.size();
    }
    if (!backEdge)
      continue;
    // Each PHI's value on the arrivals from before the loop, when they all
    // give it one constant.
    folder.forget();
    bool anyPhi = false;
    for (Instruction *instruction : block->instructions()) {
      auto *phi = dynCast<PhiInstruction>(instruction);
      if (!phi)
        break;
      anyPhi = true;
      Value *first = nullptr;
      bool one = true;
      for (uint32_t i = 0; i < block->predecessorCount() && one; ++i) {
        if (note(block->predecessor(i)).block >= position)
          continue;
        Value *incoming = phi->operand(i);
        one = incoming && incoming->isConstant() && (!first || incoming == first);
        first = incoming;
      }
      folder.setLattice(phi, one && first ? folder.evaluate(first, true) : defaultLattice(phi));
    }
    if (!anyPhi)
      continue;
    ConstantLattice result = folder.evaluate(test->operand(0), true);
    if (result.kind != LatticePred || result.count != 1 || result.slots[0].state != SlotConstant)
      continue;
    // The branch takes its first successor when the predicate holds.
    BasicBlock *taken = block->successor(result.slots[0].pred != 0 ? 0 : 1);
    BasicBlock *other = block->successor(result.slots[0].pred != 0 ? 1 : 0);
    if (taken != other)
      backOnlyExit_[position] = other;
  }
}

bool FindUndefinedVariableUsagePass::transferBlock(uint32_t position, bool report) {
  BasicBlock *block = order_[position];
  bool changed = false;
  // The state that each loop left only around itself brings here is made
  // now, from the loop's back edges as this sweep left them: the loop's
  // blocks come before its exit, so one sweep takes a loop's writes past
  // it.
  for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
    uint32_t from = note(block->predecessor(i)).block;
    if (from < order_.size() && backOnlyExit_[from] == block &&
        (i == 0 || block->predecessor(i - 1) != block->predecessor(i)))
      changed |= makeExitState(from);
  }
  meetPredecessors(block, position, current_, false);
  // A block that no walked path reaches yet says nothing; the entry is
  // reached from the start.
  bool reached = position == 0 || current_.visited;
  for (Instruction *instruction : block->instructions())
    if (!isSkipped(instruction))
      transferInstruction(instruction, current_, report && reached);
  writeClobbers(current_);
  current_.visited = reached;
  BlockState &stored = states_[position];
  if (widening_ && stored.visited && reached)
    widen(stored, current_);
  changed |= current_.visited != stored.visited || !sameState(current_, stored);
  // The old state's room serves the next block.
  std::swap(current_, stored);
  return changed;
}

// The state the loop test at `position` leaves towards its back-only exit:
// from the arrivals around the loop alone. Its loads keep the notes of every
// arrival, which the block's own walk gave them.
bool FindUndefinedVariableUsagePass::makeExitState(uint32_t position) {
  BasicBlock *block = order_[position];
  BlockState &exit = exitStates_[position];
  meetPredecessors(block, position, current_, true);
  noteLoads_ = false;
  for (Instruction *instruction : block->instructions())
    if (!isSkipped(instruction))
      transferInstruction(instruction, current_, false);
  noteLoads_ = true;
  writeClobbers(current_);
  if (widening_ && exit.visited && current_.visited)
    widen(exit, current_);
  bool changed = current_.visited != exit.visited || !sameState(current_, exit);
  std::swap(current_, exit);
  return changed;
}

// Keeps in `state` what `before` held: where the two differ, maybe written.
void FindUndefinedVariableUsagePass::widen(const BlockState &before, BlockState &state) {
  if (state.slots.size() < slotCount_)
    state.slots.resize(slotCount_);
  for (uint32_t slot = 0; slot < slotCount_; ++slot) {
    std::span<const AccessRecord> old = recordsOf(before, slot);
    RecordList &records = state.slots[slot].records;
    if (old.empty() && records.empty())
      continue;
    if (old.empty() || records.empty()) {
      // Known on one side only: what the other knows is maybe written.
      if (records.empty())
        records.append(old.data(), old.data() + old.size());
      for (AccessRecord &record : records)
        for (int32_t &componentState : record.states)
          if (componentState == Written)
            componentState = MaybeWritten;
      continue;
    }
    mergeRecordLists(old, records);
  }
}

// The state that the edge from the block at `from` to `to` carries: null
// while it says nothing yet.
const FindUndefinedVariableUsagePass::BlockState *
FindUndefinedVariableUsagePass::leavingState(uint32_t from, BasicBlock *to) const {
  if (from >= order_.size())
    return nullptr;
  const BlockState &state = backOnlyExit_[from] == to ? exitStates_[from] : states_[from];
  return state.visited ? &state : nullptr;
}

// The calls' groups written into the slots they cover, where nothing set
// the slot after the call.
void FindUndefinedVariableUsagePass::writeClobbers(BlockState &state) {
  if (!state.clobberedGroups.empty() && state.slots.size() < slotCount_)
    state.slots.resize(slotCount_);
  for (uint32_t group : state.clobberedGroups) {
    uint32_t at = state.clobberedAt[group];
    for (uint32_t slot : groupSlots_[group]) {
      Slot &entry = state.slots[slot];
      if (entry.writtenAt < at) {
        entry.records.clear();
        entry.records.pushBack(writtenWhole_);
        entry.writtenAt = at;
      }
    }
  }
  state.clobberedAt.clear();
  state.clobberedGroups.clear();
}

void FindUndefinedVariableUsagePass::meetPredecessors(BasicBlock *block, uint32_t position,
                                                      BlockState &state, bool backOnly) {
  state.clobberedAt.clear();
  state.clobberedGroups.clear();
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
    uint32_t from = note(block->predecessor(i)).block;
    if (backOnly && from < position)
      continue;
    const BlockState *theirs = leavingState(from, block);
    if (!theirs)
      continue;
    for (uint32_t slot = 0; slot < slotCount_; ++slot) {
      std::span<const AccessRecord> incoming = recordsOf(*theirs, slot);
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
  state.visited = visitedBefore;
  for (uint32_t slot = 0; slot < slotCount_; ++slot)
    if (untouched_[slot])
      for (AccessRecord &record : state.slots[slot].records)
        for (int32_t &componentState : record.states)
          if (componentState == Written)
            componentState = MaybeWritten;
}

void FindUndefinedVariableUsagePass::transferInstruction(Instruction *instruction,
                                                         BlockState &state, bool report) {
  // Only the output parameters' own loads and stores, and the calls that
  // may write them, when nothing else is asked.
  if (outputsOnly_ && !instruction->isCall()) {
    Value *pointer = instruction->isLoad()    ? instruction->operand(0)
                     : instruction->isStore() ? instruction->operand(1)
                                              : nullptr;
    const Argument *base = pointer ? dynCast<Argument>(getPointerBase(pointer)) : nullptr;
    if (!base || !base->isOut() || base->isIn())
      return;
  }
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
      reads_.push_back(traceComponentState(operand, i, state, instruction->parent()));
    if (instruction->isStore() && e == 0)
      recordStore(static_cast<StoreInstruction *>(instruction), reads_, state);
    bool unwritten = std::any_of(reads_.begin(), reads_.end(),
                                 [](const Trace &trace) { return trace.state != Written; });
    if (unwritten && report)
      reportRead(instruction, e, reads_);
  }
  if (LoadInstruction *load = dynCast<LoadInstruction>(instruction)) {
    if (noteLoads_)
      noteLoadedStates(load, state);
    recordLoad(load, state);
  } else if (CallInstruction *call = dynCast<CallInstruction>(instruction)) {
    recordCallOutputs(call, state);
    // What the callee leaves in a module-level temporary it may write is not
    // uninitialized.
    if (uint32_t group = outputsOnly_ ? kNone : writtenGroup(call->getCalledFunction());
        group != kNone) {
      if (state.clobberedAt.size() <= group)
        state.clobberedAt.resize(group + 1, 0);
      if (!state.clobberedAt[group])
        state.clobberedGroups.push_back(group);
      state.clobberedAt[group] = ++clock_;
    }
  }
}

// A call the checked form left (past its inlining budget) writes each of
// its outputs whole; the module temporaries its function may write are
// written by the caller (below).
void FindUndefinedVariableUsagePass::recordCallOutputs(CallInstruction *call, BlockState &state) {
  Function *callee = call->getCalledFunction();
  for (uint32_t i = 0; callee && i < callee->argumentCount() && i < call->operandCount(); ++i)
    if (callee->argument(i)->isOut() && call->operand(i))
      recordCallOutput(call->operand(i), state);
}

// The group of temporaries a call of the function writes, or kNone when it
// writes none.
uint32_t FindUndefinedVariableUsagePass::writtenGroup(Function *callee) {
  if (touchedTemps_.empty())
    return kNone;
  const StorageWrites::StorageSet *written =
      callee ? storageWrites_->writtenStorage(callee) : nullptr;
  // A function the check cannot see through writes every temporary; those
  // that write one set of storage share its group.
  if (auto found = groupOf_.find(written); found != groupOf_.end())
    return found->second;
  // The temporaries both written and touched, walking the shorter list.
  std::vector<Value *> temps;
  if (written && written->size() < touchedTemps_.size()) {
    for (Value *storage : *written)
      if (storage->isTemp() && note(storage).touched)
        temps.push_back(storage);
  } else {
    for (Value *temp : touchedTemps_)
      if (!written || written->count(temp))
        temps.push_back(temp);
  }
  uint32_t group = temps.empty() ? kNone : addGroup(temps);
  groupOf_.emplace(written, group);
  return group;
}

void FindUndefinedVariableUsagePass::touch(Value *pointer) {
  if (!pointer || !pointer->type()->isPointer())
    return;
  Value *base = getPointerBase(pointer);
  if (!base->isTemp())
    return;
  ValueNote &baseNote = note(base);
  if (!baseNote.touched) {
    baseNote.touched = true;
    touchedTemps_.push_back(base);
  }
}

void FindUndefinedVariableUsagePass::findTouchedTemps(Function &function) {
  touchedTemps_.clear();
  if (outputsOnly_)
    return;
  for (BasicBlock *block : function.blocks()) {
    for (Instruction *instruction : block->instructions()) {
      if (auto *load = dynCast<LoadInstruction>(instruction)) {
        touch(load->pointer());
      } else if (auto *store = dynCast<StoreInstruction>(instruction)) {
        touch(store->pointer());
      } else if (auto *call = dynCast<CallInstruction>(instruction)) {
        for (uint32_t i = 0; i < call->operandCount(); ++i)
          touch(call->operand(i));
      }
    }
  }
}

uint32_t FindUndefinedVariableUsagePass::addGroup(const std::vector<Value *> &temps) {
  std::vector<uint32_t> slots;
  slots.reserve(temps.size());
  for (Value *temp : temps)
    slots.push_back(slotFor(temp));
  std::sort(slots.begin(), slots.end());
  auto [found, added] = groupBySlots_.emplace(slots, groupCount_);
  if (!added)
    return found->second;
  uint32_t group = groupCount_++;
  for (uint32_t slot : slots)
    slotGroups_[slot].push_back(group);
  groupSlots_.push_back(std::move(slots));
  return group;
}

// Whether a call that writes the slot's temporary came after its records
// were last set, in the block being walked.
bool FindUndefinedVariableUsagePass::clobbered(const BlockState &state, uint32_t slot,
                                               uint32_t writtenAt) const {
  if (state.clobberedGroups.empty())
    return false;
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
    // Shown where the user sees the variable, under the pragmas of the
    // function whose code that is.
    std::optional<DiagnosticOverridesScope> overrides;
    if (form_) {
      CheckedForm::Place place = form_->place(source, instruction);
      position = place.position;
      if (place.function && place.function != &form_->entry())
        overrides.emplace(*engine_, place.function);
    }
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
                                                    const BlockState &state, BasicBlock *point) {
  // PHIs are met once per question; one met again counts as written, which
  // ends the walk around a loop.
  if (++query_ == 0) {
    for (NoteEntry &entry : notes_)
      entry.note.query = 0;
    query_ = 1;
  }
  frames_.clear();

  // The trace of a value that is not a PHI to open, or null after opening
  // one, for a read in the block `at`. A load is judged by the variable's
  // state at the load itself: what happens to the variable between the load
  // and the read of its value changes nothing in that value. (A load the
  // walk has not passed yet, on a back edge before the first sweep reaches
  // it, is judged here.)
  auto start = [&](Value *from, uint32_t k, BasicBlock *at, Trace &trace) {
    ComponentSource source = traceComponentSource(from, k, false, kShuffleDepthLimit);
    trace = Trace{source.value, source.component};
    if (PhiInstruction *phi = dynCast<PhiInstruction>(source.value)) {
      ValueNote &phiNote = note(phi);
      if (phiNote.query == query_)
        return true;
      phiNote.query = query_;
      frames_.push_back(TraceFrame{phi, source.component, readPastLoop(phi, at)});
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
  if (start(value, component, point, result))
    return result;
  for (;;) {
    TraceFrame &frame = frames_.back();
    int32_t incomingState = Written;
    if (frame.next < frame.phi->operandCount()) {
      uint32_t index = frame.next++;
      BasicBlock *from = frame.phi->parent()->predecessor(index);
      // Past the loop's only exit the value is the one some round of the
      // loop left: the arrivals from before the loop do not count.
      if (frame.aroundOnly && !exitedLoop_[note(frame.phi->parent()).block]->contains(from))
        continue;
      Value *incoming = frame.phi->operand(index);
      if (incoming) {
        Trace trace;
        if (!start(incoming, frame.component, from, trace))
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
    if (!parent.any) {
      parent.any = true;
      parent.first = incomingState;
    } else if (incomingState != parent.first) {
      parent.agree = false;
    }
  }
}

// Whether a PHI of a loop's header, read in `point`, is read past the loop:
// the header's test sends the first arrival into the loop and is the loop's
// only way out, and `point` lies outside the loop. The header ran last on an
// arrival from around the loop then.
bool FindUndefinedVariableUsagePass::readPastLoop(const PhiInstruction *phi,
                                                  const BasicBlock *point) {
  uint32_t position = note(phi->parent()).block;
  if (position >= order_.size() || !exitedLoop_[position] || !point)
    return false;
  return !exitedLoop_[position]->contains(point);
}

// The loop each back-only exit leaves, where that exit is its only one.
void FindUndefinedVariableUsagePass::findLoops(Function &function) {
  exitedLoop_.assign(order_.size(), nullptr);
  loops_.clear();
  bool any = false;
  for (BasicBlock *exit : backOnlyExit_)
    any |= exit != nullptr;
  if (!any)
    return;
  DominatorTree tree(function, false);
  buildLoopNest(function, tree, loops_);
  std::vector<const Loop *> pending;
  for (const Ref<Loop> &loop : loops_)
    pending.push_back(loop.get());
  while (!pending.empty()) {
    const Loop *loop = pending.back();
    pending.pop_back();
    for (const Ref<Loop> &child : loop->children())
      pending.push_back(child.get());
    if (loop->headers().size() != 1 || loop->exitingBlocks().size() != 1 ||
        loop->exitBlocks().size() != 1)
      continue;
    BasicBlock *header = loop->headers()[0];
    uint32_t position = note(header).block;
    if (position < order_.size() && loop->exitingBlocks()[0] == header &&
        backOnlyExit_[position] == loop->exitBlocks()[0])
      exitedLoop_[position] = loop;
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
  return pathComponentState(pathOf(load->pointer()), component, state);
}

int32_t FindUndefinedVariableUsagePass::pathComponentState(const PointerPath &loaded,
                                                           uint32_t component,
                                                           const BlockState &state) {
  if (isPreset(loaded.base))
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
  if (isPreset(target.base))
    return;
  AccessRecord written{target.path};
  size_t n = std::min(stored.size(), written.states.size());
  // What a variable copied into itself, or a nameless slot (the private
  // copy of an out argument, written back after its call), leaves unwritten
  // stays so in the variable stored, judged where it is read by name. (Only
  // where every slot is followed: a helper's check of its outputs follows
  // those alone.)
  for (size_t i = 0; i < n; ++i)
    written.states[i] = isLoadFrom(stored[i].source, store->pointer()) ||
                                (!outputsOnly_ && stored[i].state != Written && !stored[i].name)
                            ? stored[i].state
                            : Written;
  // An aggregate stored whole writes all of it.
  if (!componentCount(store->storedValue()->type())) {
    written.states.fill(Written);
    n = written.states.size();
  }
  writeRecord(state, slotFor(target.base), written, n);
}

// Sets the first n states of the part `written` names.
void FindUndefinedVariableUsagePass::writeRecord(BlockState &state, uint32_t slot,
                                                 const AccessRecord &written, size_t n) {
  RecordList &records = recordsToChange(state, slot);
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
  insertRecord(records, written);
}

// A load writes nothing: it only makes the variable known where nothing
// was recorded of the part it reads. A part it overlaps keeps what was
// recorded of it, so that a read through a run-time index leaves the
// elements written before it written.
void FindUndefinedVariableUsagePass::recordLoad(LoadInstruction *load, BlockState &state) {
  PointerPath source = pathOf(load->pointer());
  if (isPreset(source.base))
    return;
  AccessRecord read{source.path};
  uint32_t slot = slotFor(source.base);
  for (const AccessRecord &record : recordsOf(state, slot))
    if (comparePaths(record.path, read.path) != PathRelation::Disjoint)
      return;
  insertRecord(recordsToChange(state, slot), read);
}

// An output of a call: the variable it names is written whole.
void FindUndefinedVariableUsagePass::recordCallOutput(Value *pointer, BlockState &state) {
  if (!pointer->type()->isPointer())
    return;
  PointerPath target = pathOf(pointer);
  if (isPreset(target.base))
    return;
  // The variable's whole record list gives way: the call may have written
  // any part of it.
  RecordList &records = recordsToChange(state, slotFor(target.base));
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
    if (a[i].states != b[i].states || a[i].path.size != b[i].path.size ||
        pathBefore(a[i].path, b[i].path) || pathBefore(b[i].path, a[i].path))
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
      insertRecord(list, record);
  }
}

// Paths in the order of their indices, a run-time index first, then by
// value; a path before the paths it leads.
bool FindUndefinedVariableUsagePass::pathBefore(PathSpan a, PathSpan b) const {
  const Value *const *left = paths_.data() + a.begin;
  const Value *const *right = paths_.data() + b.begin;
  for (uint32_t i = 0; i < a.size && i < b.size; ++i) {
    if (!left[i] || !right[i]) {
      if (left[i] || right[i])
        return !left[i];
      continue;
    }
    int64_t l = indexValue(left[i]);
    int64_t r = indexValue(right[i]);
    if (l != r)
      return l < r;
  }
  return a.size < b.size;
}

void FindUndefinedVariableUsagePass::insertRecord(RecordList &list,
                                                  const AccessRecord &record) const {
  AccessRecord *at = list.end();
  while (at != list.begin() && pathBefore(record.path, (at - 1)->path))
    --at;
  list.insert(at, record);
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

#include "passes/analysis/FindUndefinedVariableUsagePass.h"

#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/MiddleEndMessages.h"
#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BasicBlock.h"
#include "ir/BlockOrder.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace shadelint {

namespace {

using AccessRecord = FindUndefinedVariableUsagePass::AccessRecord;
using Path = FindUndefinedVariableUsagePass::Path;
using RecordList = FindUndefinedVariableUsagePass::RecordList;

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

// The path of the pointer with its non-constant indices as null.
Value *accessPath(Module *module, Value *pointer, Path &path) {
  ValueVector indices;
  Value *base = flattenGetElemPtrChain(module, pointer, indices);
  path.clear();
  for (Value *index : indices)
    path.push_back(index && index->isConstant() ? index : nullptr);
  return base;
}

AccessRecord makeAccessRecord(Module *module, Instruction *access) {
  Value *pointer = nullptr;
  if (LoadInstruction *load = dynCast<LoadInstruction>(access))
    pointer = load->pointer();
  else if (StoreInstruction *store = dynCast<StoreInstruction>(access))
    pointer = store->pointer();
  else
    brokenInvariant("an access record for an instruction that is neither LD nor ST", access);
  AccessRecord record;
  accessPath(module, pointer, record.path);
  return record;
}

bool hasAnyIndex(const Path &path) {
  return std::find(path.begin(), path.end(), nullptr) != path.end();
}

int64_t indexValue(const Value *index) {
  int64_t value = 0;
  if (!constantIndexValue(index, &value))
    brokenInvariant("a non-constant index in an access path", index);
  return value;
}

enum class PathRelation { Disjoint, Covers, Overlaps };

// How the record's path `r` relates to the probe `q`.
PathRelation comparePaths(const Path &r, const Path &q) {
  for (size_t i = 0; i < r.size(); ++i) {
    if (!r[i])
      return PathRelation::Covers;
    // A probe that stops above the record reaches parts the record does not.
    if (i >= q.size() || !q[i])
      return PathRelation::Overlaps;
    if (r[i] != q[i] && indexValue(r[i]) != indexValue(q[i]))
      return PathRelation::Disjoint;
  }
  return PathRelation::Covers;
}

void mergeStates(const AccessRecord &from, AccessRecord &into) {
  for (size_t i = 0; i < into.states.size(); ++i)
    if (from.states[i] != into.states[i])
      into.states[i] = FindUndefinedVariableUsagePass::MaybeWritten;
}

void mergeRecordLists(const RecordList &incoming, RecordList &list) {
  for (AccessRecord record : incoming) {
    bool covered = false;
    for (auto it = list.begin(); it != list.end();) {
      PathRelation relation = comparePaths(it->path, record.path);
      if (relation == PathRelation::Disjoint) {
        ++it;
      } else if (relation == PathRelation::Covers) {
        mergeStates(record, *it);
        covered = true;
        break;
      } else {
        mergeStates(*it, record);
        it = list.erase(it);
      }
    }
    if (!covered)
      list.push_back(record);
  }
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

// Whether `source` is a LD of the address `pointer` names: the same value,
// or GETELEMPTRs of one base with the same constant indices (IR generation
// makes a new one for each access of an element).
bool isLoadFrom(Module *module, Value *source, Value *pointer) {
  LoadInstruction *load = dynCast<LoadInstruction>(source);
  if (!load)
    return false;
  if (load->pointer() == pointer)
    return true;
  if (!load->pointer()->isGetElemPtr() && !pointer->isGetElemPtr())
    return false;
  Path loaded;
  Path stored;
  if (accessPath(module, load->pointer(), loaded) != accessPath(module, pointer, stored) ||
      hasAnyIndex(loaded) || loaded.size() != stored.size())
    return false;
  for (size_t i = 0; i < loaded.size(); ++i)
    if (comparePaths({loaded[i]}, {stored[i]}) != PathRelation::Covers)
      return false;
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
  for (Function *function : module.functions()) {
    DiagnosticOverridesScope overrides(*engine_, function);
    checkFunction(*function);
  }
  return PassResult::Unchanged;
}

void FindUndefinedVariableUsagePass::checkFunction(Function &function) {
  inEntry_ = &function == function.module()->entryFunction();
  std::vector<BasicBlock *> order = reversePostOrder(function);
  blockStates_.clear();
  reportedNames_.clear();
  bool changed = true;
  while (changed) {
    changed = false;
    for (BasicBlock *block : order)
      changed |= transferBlock(block, false);
  }
  for (BasicBlock *block : order)
    transferBlock(block, true);
  checkOutputParameters(function);
}

bool FindUndefinedVariableUsagePass::transferBlock(BasicBlock *block, bool report) {
  VariableMap map;
  meetPredecessors(block, map);
  for (Instruction *instruction : block->instructions())
    if (!isSkipped(instruction))
      transferInstruction(instruction, map, report);
  VariableMap &stored = blockStates_[block->id()];
  bool changed = map != stored;
  stored = std::move(map);
  return changed;
}

void FindUndefinedVariableUsagePass::meetPredecessors(BasicBlock *block, VariableMap &map) {
  // A variable that a visited predecessor never touched was not written on
  // that path: what the others wrote is only maybe written here. (A
  // predecessor not visited yet, a back edge on the first sweep, says
  // nothing.)
  std::set<Value *, ByValueId> untouchedSomewhere;
  bool visitedBefore = false;
  for (uint32_t i = 0; i < block->predecessorCount(); ++i) {
    auto found = blockStates_.find(block->predecessor(i)->id());
    if (found == blockStates_.end())
      continue;
    const VariableMap &theirs = found->second;
    for (const auto &[variable, records] : map)
      if (!records.empty()) {
        auto other = theirs.find(variable);
        if (other == theirs.end() || other->second.empty())
          untouchedSomewhere.insert(variable);
      }
    for (const auto &[variable, records] : theirs) {
      if (records.empty())
        continue;
      RecordList &mine = map[variable];
      if (mine.empty()) {
        mine = records;
        if (visitedBefore)
          untouchedSomewhere.insert(variable);
      } else {
        mergeRecordLists(records, mine);
      }
    }
    visitedBefore = true;
  }
  for (Value *variable : untouchedSomewhere)
    for (AccessRecord &record : map[variable])
      for (int32_t &state : record.states)
        if (state == Written)
          state = MaybeWritten;
}

void FindUndefinedVariableUsagePass::transferInstruction(Instruction *instruction, VariableMap &map,
                                                         bool report) {
  uint32_t width = readWidth(instruction);
  for (uint32_t e = 0; e < instruction->operandCount(); ++e) {
    Value *operand = instruction->operand(e);
    if (!operand || !isReadOperand(instruction, e))
      continue;
    uint32_t count = componentCount(operand->type());
    std::vector<Trace> reads;
    // A component beyond the operand's own is not read.
    uint32_t n = width ? std::min(width, count) : count;
    for (uint32_t i = 0; i < n; ++i)
      reads.push_back(traceComponentState(operand, i, map));
    if (instruction->isStore() && e == 0)
      recordStore(static_cast<StoreInstruction *>(instruction), reads, map);
    bool unwritten = std::any_of(reads.begin(), reads.end(),
                                 [](const Trace &trace) { return trace.state != Written; });
    if (unwritten && report)
      reportRead(instruction, e, reads);
  }
  if (LoadInstruction *load = dynCast<LoadInstruction>(instruction)) {
    recordLoad(load, map);
  } else if (CallInstruction *call = dynCast<CallInstruction>(instruction)) {
    Function *callee = call->getCalledFunction();
    for (uint32_t i = 0; callee && i < callee->argumentCount() && i < call->operandCount(); ++i)
      if (callee->argument(i)->isOut() && call->operand(i))
        recordCallOutput(call->operand(i), map);
    // The callee may write any module-level temporary: what it leaves there
    // is not uninitialized.
    for (Temp *temp : module_->temps())
      recordCallOutput(temp, map);
  }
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
    if (storedValue && isLoadFrom(module_, trace.source, store->pointer()))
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
  const VariableMap &exit = blockStates_[function.exitBlock()->id()];
  for (Argument *argument : function.arguments()) {
    if (argument->isIn() || argument->isThis() || isNonrefOutput(argument))
      continue;
    const PointerType *pointer = Type::asPointer(argument->type());
    if (!pointer)
      brokenInvariant("an output parameter that is not a pointer", argument);
    uint32_t count = componentCount(pointer->pointee());
    if (!count)
      continue;
    auto found = exit.find(argument);
    SourceLocation position = argument->position();
    if (found == exit.end() || found->second.empty()) {
      engine_->reportAt(position, msg::me::OutputNeverWritten)
          .addRangeOf(position)
          .addString(argument->name());
      continue;
    }
    if (found->second.size() != 1)
      continue;
    std::string letters;
    for (uint32_t i = 0; i < count && i < std::size(kLetters); ++i)
      if (found->second.front().states[i] == NotWritten)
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
                                                    const VariableMap &map) {
  // PHIs are met once per question; one met again counts as written, which
  // ends the walk around a loop.
  std::unordered_set<uint32_t> visited;
  struct Frame {
    PhiInstruction *phi;
    uint32_t component;
    uint32_t next = 0;
    int32_t first = Written;
    bool agree = true;
  };
  std::vector<Frame> stack;

  // The trace of a value that is not a PHI to open, or null after opening
  // one.
  auto start = [&](Value *from, uint32_t k, Trace &trace) {
    ComponentSource source = traceComponentSource(from, k, false, kShuffleDepthLimit);
    trace = Trace{source.value, source.component};
    if (PhiInstruction *phi = dynCast<PhiInstruction>(source.value)) {
      if (!visited.insert(phi->id()).second)
        return true;
      stack.push_back(Frame{phi, source.component});
      return false;
    }
    if (LoadInstruction *load = dynCast<LoadInstruction>(source.value)) {
      trace.state = loadComponentState(load, source.component, map);
      if (trace.state != Written) {
        trace.namer = getPointerBase(load->pointer());
        trace.name = trace.namer->name();
      }
    }
    return true;
  };

  Trace result;
  if (start(value, component, result))
    return result;
  for (;;) {
    Frame &frame = stack.back();
    int32_t state = Written;
    if (frame.next < frame.phi->operandCount()) {
      Value *incoming = frame.phi->operand(frame.next++);
      if (incoming) {
        Trace trace;
        if (!start(incoming, frame.component, trace))
          continue;
        state = trace.state;
      } else {
        state = NotWritten;
      }
    } else {
      PhiInstruction *phi = frame.phi;
      uint32_t phiComponent = frame.component;
      state = frame.agree ? frame.first : int32_t(MaybeWritten);
      stack.pop_back();
      if (stack.empty()) {
        result = Trace{phi, phiComponent, state};
        if (state != Written) {
          result.name = phi->name();
          result.namer = phi;
        }
        return result;
      }
    }
    // The inputs agree on the first one's state, or the result is maybe.
    Frame &parent = stack.back();
    if (parent.next == 1)
      parent.first = state;
    else if (state != parent.first)
      parent.agree = false;
  }
}

int32_t FindUndefinedVariableUsagePass::loadComponentState(LoadInstruction *load,
                                                           uint32_t component,
                                                           const VariableMap &map) {
  Path path;
  Value *base = accessPath(module_, load->pointer(), path);
  if (isPreset(base, inEntry_))
    return Written;
  auto found = map.find(base);
  bool known = found != map.end() && !found->second.empty();
  if (hasAnyIndex(path))
    return known ? Written : NotWritten;
  if (!known || component >= 4)
    return NotWritten;
  for (const AccessRecord &record : found->second)
    if (comparePaths(record.path, path) == PathRelation::Covers)
      return record.states[component];
  return NotWritten;
}

void FindUndefinedVariableUsagePass::recordStore(StoreInstruction *store,
                                                 const std::vector<Trace> &stored,
                                                 VariableMap &map) {
  Value *base = getPointerBase(store->pointer());
  if (isPreset(base, inEntry_))
    return;
  AccessRecord written = makeAccessRecord(module_, store);
  size_t n = std::min(stored.size(), written.states.size());
  for (size_t i = 0; i < n; ++i)
    written.states[i] =
        isLoadFrom(module_, stored[i].source, store->pointer()) ? stored[i].state : Written;
  // An aggregate stored whole writes all of it.
  if (!componentCount(store->storedValue()->type())) {
    written.states.fill(Written);
    n = written.states.size();
  }
  RecordList &records = map[base];
  for (auto it = records.begin(); it != records.end();) {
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
  records.push_back(written);
}

void FindUndefinedVariableUsagePass::recordLoad(LoadInstruction *load, VariableMap &map) {
  Value *base = getPointerBase(load->pointer());
  if (isPreset(base, inEntry_))
    return;
  AccessRecord read = makeAccessRecord(module_, load);
  RecordList &records = map[base];
  for (auto it = records.begin(); it != records.end();) {
    PathRelation relation = comparePaths(it->path, read.path);
    if (relation == PathRelation::Disjoint) {
      ++it;
    } else if (relation == PathRelation::Covers) {
      return;
    } else {
      mergeStates(*it, read);
      it = records.erase(it);
    }
  }
  records.push_back(read);
}

void FindUndefinedVariableUsagePass::recordCallOutput(Value *pointer, VariableMap &map) {
  if (!pointer->type()->isPointer())
    return;
  Value *base = getPointerBase(pointer);
  if (isPreset(base, inEntry_))
    return;
  AccessRecord written;
  written.states.fill(Written);
  map[base] = RecordList{written};
}

PassRef createFindUndefinedVariableUsagePass(const PassArguments &arguments) {
  return PassRef(new FindUndefinedVariableUsagePass(arguments.engine));
}

} // namespace shadelint

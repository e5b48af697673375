#include "passes/optimize/RemoveDeadCodePass.h"

#include "ir/AddressUtils.h"
#include "ir/Annotation.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/Module.h"
#include "ir/Storage.h"
#include "ir/ValueUtils.h"
#include "passes/DenseNumbers.h"
#include "passes/PassFactories.h"
#include "passes/analysis/CallGraphAnalysis.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/DominatorTree.h"
#include "passes/analysis/Loop.h"
#include "passes/analysis/LoopNest.h"
#include "passes/analysis/TrivialAliasAnalysis.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

// The values still to treat, smallest id first: a heap of ids beside a
// table of what is queued. A sorted set of values reads both values for
// every comparison, and in a large unrolled function those reads miss the
// cache. A value taken out stays in the heap and is skipped when popped.
// Empty again once pop gives null, so one serves every function.
class Worklist {
public:
  void insert(Value *value) {
    bool &queued = queued_[value->id()];
    if (queued)
      return;
    queued = true;
    heap_.push_back({value->id(), value});
    std::push_heap(heap_.begin(), heap_.end(), later);
  }
  void erase(const Value *value) {
    if (const bool *queued = queued_.find(value->id()); queued && *queued)
      queued_[value->id()] = false;
  }
  // Null once empty.
  Value *pop() {
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const Entry top = heap_.back();
      heap_.pop_back();
      if (bool &queued = queued_[top.id]; queued) {
        queued = false;
        return top.value;
      }
    }
    return nullptr;
  }

private:
  struct Entry {
    uint32_t id;
    Value *value;
  };
  static bool later(const Entry &a, const Entry &b) { return a.id > b.id; }
  std::vector<Entry> heap_;
  IdTable<bool> queued_;
};

bool hasNoStrip(const Value *value) { return value->findAnnotation(AnnotationNoStrip) != nullptr; }

// Storage in these spaces is seen from outside the shader.
bool isNeverStripped(const PointerType *type) {
  return type->addressSpace() == AddressSpaceTemp2 || type->addressSpace() == AddressSpaceWritable;
}

bool isRemovalCandidate(const Value *value) {
  if (value->isInstruction() || value->isArgument() || value->isTemp())
    return true;
  const ConstantVariable *member = dynCast<ConstantVariable>(value);
  return member && member->buffer()->strip();
}

const PointerType *requirePointerType(const Value *value) {
  const PointerType *type = Type::asPointer(value->type());
  if (!type)
    brokenInvariant("storage does not have a pointer type", value);
  return type;
}

class DeadCodeRemover {
public:
  DeadCodeRemover(Module &module, CallGraph &graph, DominanceAnalysis &dominance, LoopNest &loops,
                  const AliasQuery &alias)
      : module_(module), graph_(graph), dominance_(dominance), alias_(alias) {
    // Asking the nest block by block scans every loop of the module. A kept
    // nest may still hold the loops of a function erased since.
    std::vector<const Loop *> pending;
    for (Function *function : module.functions())
      for (const LoopRef &loop : loops.loopsOf(*function))
        pending.push_back(loop.get());
    while (!pending.empty()) {
      const Loop *loop = pending.back();
      pending.pop_back();
      for (const BasicBlock *block : loop->blocks())
        loopBlocks_[block->id()] = true;
      for (const LoopRef &child : loop->children())
        pending.push_back(child.get());
    }
  }

  void run() {
    removeUnreachableFunctions();
    removeUnusedBuffers();
    for (Temp *temp : module_.temps().erasable())
      if (removeWriteOnlyStorage(temp, nullptr))
        module_.eraseTemp(temp);
    for (Function *function : module_.functions())
      runOnFunction(*function);
  }

private:
  void removeUnreachableFunctions();
  void removeUnusedBuffers();
  void runOnFunction(Function &function);
  void treat(Value *value, Worklist &worklist);
  void eraseInstruction(Instruction *instruction, Worklist &worklist);
  bool removeWriteOnlyStorage(Value *storage, Worklist *worklist);
  bool isDeadStore(Instruction *store);
  bool conflictsWithStore(Instruction *reader, Instruction *store) const;
  void markBindings(Value *value);
  // To be called before an instruction this pass deletes loses its operands.
  void forget(Instruction *instruction);

  // The loads and calls that read one storage value, newest first:
  // readerList_[begin, end). The pass never adds a reader, so the list is
  // gathered once; readers deleted since are dropped when it is next asked
  // for, and it only shrinks in place.
  struct Readers {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool stale = false;
  };
  using Reader = std::pair<uint32_t, Instruction *>;
  std::span<Reader> readersOf(Value *storage);

  Module &module_;
  CallGraph &graph_;
  DominanceAnalysis &dominance_;
  const AliasQuery &alias_;
  // The blocks that lie in some loop, by id.
  IdTable<bool> loopBlocks_;
  // Index into readers_ plus one, by storage id.
  IdTable<uint32_t> readersIndex_;
  std::vector<Readers> readers_;
  std::vector<Reader> readerList_;
  // The instructions deleted, by id.
  IdTable<bool> erased_;
  Worklist worklist_;
  // Scratch of removeWriteOnlyStorage, ordered by id.
  std::vector<Instruction *> doomed_;
};

void DeadCodeRemover::removeUnreachableFunctions() {
  IdTable<bool> reached;
  std::vector<CallGraphNode *> stack;
  for (Function *function : module_.functions()) {
    if (function->functionKind() != FunctionEntry)
      continue;
    stack.push_back(graph_.nodeOf(function));
    while (!stack.empty()) {
      CallGraphNode *node = stack.back();
      stack.pop_back();
      bool &seen = reached[node->function->id()];
      if (seen)
        continue;
      seen = true;
      for (size_t i = node->outgoing.size(); i-- > 0;)
        stack.push_back(node->outgoing[i]->callee);
    }
  }
  std::vector<Function *> unreachable;
  for (Function *function : module_.functions())
    if (function->functionKind() == FunctionCalled && reached.find(function->id()) == nullptr)
      unreachable.push_back(function);
  graph_.removeFunctions(unreachable);
  module_.eraseFunctions(unreachable);
}

// The default buffer stays even when empty; "__nostrip" keeps a member of a
// used buffer only.
void DeadCodeRemover::removeUnusedBuffers() {
  for (ConstantBuffer *buffer : module_.constantBuffers().erasable()) {
    bool allUnused = true;
    for (ConstantVariable *member : buffer->members().erasable()) {
      if (member->firstUse())
        allUnused = false;
      else if (buffer->strip() && !hasNoStrip(member))
        buffer->eraseMember(member);
    }
    if (allUnused && buffer->index() != BufferDefault)
      module_.eraseConstantBuffer(buffer);
  }
}

void DeadCodeRemover::runOnFunction(Function &function) {
  for (Argument *argument : function.arguments())
    if (!hasNoStrip(argument) && !argument->isOut())
      removeWriteOnlyStorage(argument, nullptr);

  // The first block is left out: what it computes goes only when something
  // deleted frees it.
  Worklist &worklist = worklist_;
  for (BasicBlock *block = function.exitBlock(); block && block != function.entryBlock();
       block = block->previous())
    for (Instruction *instruction : block->instructions())
      worklist.insert(instruction);
  while (Value *value = worklist.pop())
    treat(value, worklist);

  if (&function == module_.functions().first()) {
    for (Argument *argument : function.arguments())
      markBindings(argument);
    for (Sampler *sampler : module_.samplers())
      markBindings(sampler);
  }
}

// Which components of a vector result its users read: 0 when some user
// needs the whole value whatever its width. The walk stops once `width`
// components are needed, since nothing can then be narrowed: a value that
// thousands of unrolled copies read is queued again each time one goes.
uint32_t componentsNeeded(const Instruction *instruction, uint32_t width) {
  uint32_t needed = 0;
  for (Use *use = instruction->firstUse(); use && needed < width; use = use->next()) {
    const Instruction *user = use->user();
    if (!user)
      brokenInvariant("a value is used by something other than an instruction", instruction);
    if (user->isCompare()) {
      if (!user->type()->isPred())
        brokenInvariant("a comparison does not give a pred", user);
      needed = std::max(needed, 1u);
      continue;
    }
    const VectorType *userType = Type::asVector(user->type());
    if (!userType || user->isTextureLoad())
      return 0;
    if (uint32_t width = dotWidth(user->opcode())) {
      needed = std::max(needed, width);
      continue;
    }
    switch (user->opcode()) {
    case OpShuf: {
      const auto *shuffle = static_cast<const ShuffleInstruction *>(user);
      for (uint32_t j = 0; j < userType->count(); ++j) {
        ShuffleSelection selection = shuffle->selection(j);
        if (shuffle->operand(selection.operand) == instruction)
          needed = std::max(needed, selection.component + 1);
      }
      continue;
    }
    case OpConv:
      if (static_cast<const ConvertInstruction *>(user)->isReinterpret())
        return 0;
      break;
    case OpNrm:
    case OpInsCoeff:
    case OpExtrCoeff:
    case OpInstrm:
    case OpIntrin:
      return 0;
    default:
      if (user->isLoad() || user->isStore())
        return 0;
      break;
    }
    needed = std::max(needed, userType->count());
  }
  return needed;
}

// Gives a vector result only the components its users read.
bool narrow(Instruction *instruction) {
  const VectorType *type = Type::asVector(instruction->type());
  if (!type || instruction->isTextureLoad())
    return false;
  switch (instruction->opcode()) {
  case OpNrm:
  case OpDot2:
  case OpDot3:
  case OpDot4:
  case OpIntrin:
    return false;
  default:
    break;
  }
  uint32_t needed = componentsNeeded(instruction, type->count());
  if (needed == 0 || needed >= type->count())
    return false;
  instruction->setType(getVectorType(type->element(), needed));
  return true;
}

void DeadCodeRemover::treat(Value *value, Worklist &worklist) {
  if (hasNoStrip(value))
    return;
  if (Instruction *instruction = dynCast<Instruction>(value)) {
    if (instruction->isStore()) {
      if (isDeadStore(instruction))
        eraseInstruction(instruction, worklist);
      return;
    }
    if (!instruction->hasSideEffects() && !instruction->isTerminator() &&
        !instruction->firstUse()) {
      eraseInstruction(instruction, worklist);
      return;
    }
    if (instruction->isInsta()) {
      if (removeWriteOnlyStorage(instruction, &worklist))
        eraseInstruction(instruction, worklist);
      return;
    }
    if (!instruction->isLoad() && narrow(instruction))
      for (uint32_t i = 0; i < instruction->operandCount(); ++i)
        if (Value *operand = instruction->operand(i); operand && isRemovalCandidate(operand))
          worklist.insert(operand);
    return;
  }
  if (Argument *argument = dynCast<Argument>(value)) {
    if (!argument->isOut())
      removeWriteOnlyStorage(argument, &worklist);
    return;
  }
  if (ConstantVariable *member = dynCast<ConstantVariable>(value)) {
    if (!member->firstUse() && member->buffer()->strip())
      member->buffer()->eraseMember(member);
    return;
  }
  if (Temp *temp = dynCast<Temp>(value)) {
    if (removeWriteOnlyStorage(temp, &worklist))
      module_.eraseTemp(temp);
    return;
  }
  brokenInvariant("an unexpected value was queued for removal", value);
}

void DeadCodeRemover::eraseInstruction(Instruction *instruction, Worklist &worklist) {
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    if (Value *operand = instruction->operand(i); operand && isRemovalCandidate(operand))
      worklist.insert(operand);
  worklist.erase(instruction);
  forget(instruction);
  instruction->dropOperands();
  instruction->parent()->eraseInstruction(instruction);
}

void DeadCodeRemover::forget(Instruction *instruction) {
  erased_[instruction->id()] = true;
  if (instruction->isStore() || instruction->isGetElemPtr())
    return;
  for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
    Value *operand = instruction->operand(i);
    if (!operand || !operand->type()->isPointer())
      continue;
    if (const uint32_t *found = readersIndex_.find(stripGetElemPtrs(operand)->id()))
      readers_[*found - 1].stale = true;
  }
}

std::span<DeadCodeRemover::Reader> DeadCodeRemover::readersOf(Value *storage) {
  uint32_t &index = readersIndex_[storage->id()];
  if (!index) {
    index = uint32_t(readers_.size() + 1);
    Readers &readers = readers_.emplace_back();
    InstructionVector users;
    collectPointerUsers(storage, users, false);
    readers.begin = uint32_t(readerList_.size());
    for (Instruction *user : users)
      if (!user->isStore())
        readerList_.emplace_back(user->id(), user);
    readers.end = uint32_t(readerList_.size());
    std::sort(readerList_.begin() + readers.begin, readerList_.end(),
              [](const Reader &a, const Reader &b) { return a.first > b.first; });
  }
  Readers &readers = readers_[index - 1];
  const auto begin = readerList_.begin() + readers.begin;
  if (readers.stale) {
    auto kept = std::remove_if(begin, readerList_.begin() + readers.end, [&](const Reader &reader) {
      return erased_.find(reader.first) != nullptr;
    });
    readers.end = uint32_t(kept - readerList_.begin());
  }
  readers.stale = false;
  return {readerList_.data() + readers.begin, readers.end - readers.begin};
}

// Storage that is only ever stored to loses its stores (and the addresses
// leading to them); the caller decides whether the storage itself goes.
bool DeadCodeRemover::removeWriteOnlyStorage(Value *storage, Worklist *worklist) {
  if (isNeverStripped(requirePointerType(storage)))
    return false;
  InstructionVector users;
  collectPointerUsers(storage, users, true);
  for (Instruction *user : users)
    if (!user->isGetElemPtr() && !user->isStore())
      return false;
  // A user that reads the storage twice is listed twice.
  std::vector<Instruction *> &doomed = doomed_;
  doomed.assign(users.begin(), users.end());
  std::sort(doomed.begin(), doomed.end(), ByValueId());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  auto isDoomed = [&](Value *value) {
    return std::binary_search(doomed.begin(), doomed.end(), value, ByValueId());
  };
  if (worklist)
    for (size_t k = users.size(); k-- > 0;) {
      Instruction *user = users[k];
      for (uint32_t i = 0; i < user->operandCount(); ++i) {
        Value *operand = user->operand(i);
        if (operand && operand != storage && operand->isInstruction() && !operand->isGetElemPtr() &&
            !isDoomed(operand))
          worklist->insert(operand);
      }
    }
  for (Instruction *user : doomed) {
    if (worklist)
      worklist->erase(user);
    forget(user);
    user->dropOperands();
  }
  for (Instruction *user : doomed)
    user->parent()->eraseInstruction(user);
  return true;
}

bool DeadCodeRemover::conflictsWithStore(Instruction *reader, Instruction *store) const {
  Value *pointer = store->operand(1);
  if (reader->isLoad())
    return alias_.alias(reader->operand(0), pointer) != AliasResult::NoAlias;
  if (CallInstruction *call = dynCast<CallInstruction>(reader)) {
    Function *callee = call->getCalledFunction();
    if (!callee || callee->argumentCount() != call->operandCount())
      brokenInvariant("a call's operands do not match its callee's parameters", call);
    for (uint32_t i = 0; i < call->operandCount(); ++i)
      if (callee->argument(i)->isIn() && call->operand(i) &&
          alias_.alias(call->operand(i), pointer) != AliasResult::NoAlias)
        return true;
    return false;
  }
  brokenInvariant("storage is read by something other than a load or a call", reader);
}

// Whether storage lives for one run of the function alone, so that a reader
// that runs before the store in it can never see what the store wrote. A
// module temporary, or an argument a caller reads back, outlives the call:
// a later call of a helper reads what an earlier one stored.
bool isPrivateToCall(const Value *storage, const Function &function) {
  if (function.functionKind() == FunctionEntry)
    return true;
  if (const Instruction *slot = dynCast<Instruction>(storage))
    return slot->isInsta() && slot->function() == &function;
  const Argument *argument = dynCast<Argument>(storage);
  return argument && argument->parent() == &function && !argument->isOut();
}

bool DeadCodeRemover::isDeadStore(Instruction *store) {
  Value *storage = stripGetElemPtrs(store->operand(1));
  if (isNeverStripped(requirePointerType(storage)))
    return false;
  if (const Argument *argument = dynCast<Argument>(storage); argument && argument->isOut())
    return false;
  // Neither list walks the storage's stores: it may have thousands.
  std::span<Reader> readers = readersOf(storage);
  if (readers.empty())
    return true;

  BasicBlock *block = store->parent();
  Function &function = *block->parent();
  if (loopBlocks_.find(block->id()) != nullptr)
    return false;
  DominatorTreeRef tree = dominance_.getDominatorTree(function);
  bool privateStorage = isPrivateToCall(storage, function);
  // Newest first, and a reader that keeps one store moves to the front: the
  // reader after a run of stores keeps each of them, so most stores are
  // decided by the first reader asked.
  for (size_t i = 0; i < readers.size(); ++i) {
    Instruction *reader = readers[i].second;
    if (!conflictsWithStore(reader, store))
      continue;
    if (reader->function() == &function && privateStorage &&
        tree->instructionDominates(reader, store))
      continue;
    std::rotate(readers.begin(), readers.begin() + i, readers.begin() + i + 1);
    return false;
  }
  return true;
}

// Marks the binding entries of an entry argument or a sampler that nothing
// reads or writes "_dead", and deletes the accesses to "nonref" varyings,
// which the profile never delivers: a read of one sees zero.
void DeadCodeRemover::markBindings(Value *value) {
  auto *bindings = static_cast<BindingAnnotation *>(value->findAnnotation(AnnotationBindingList));
  if (!bindings || !value->type()->isPointer())
    brokenInvariant("an entry binding has no binding list or no pointer type", value);
  uint32_t count = bindings->count();
  std::vector<bool> used(count, hasNoStrip(value));
  bool allUsed = false;
  bool someLeafUsed = false;
  std::vector<Instruction *> doomed;

  InstructionVector users;
  collectPointerUsers(value, users, false);
  for (Instruction *user : users) {
    uint64_t offset = 0;
    const Type *leafType = nullptr;
    Value *base = nullptr;
    if (user->isLoad() || user->isStore())
      base = getMemoryAccessLeafOffset(user, &offset, &leafType);
    else if (user->isTextureLoad())
      base = getConstantLeafOffset(&module_, user->operand(0), &offset, &leafType);
    else if (user->isCall())
      return;
    else
      continue;
    if (!base || offset >= count) {
      allUsed = true;
      continue;
    }
    auto *entry = static_cast<BindingEntry *>(bindings->entry(uint32_t(offset)));
    if (entry->isVarying() && entry->semantic() == VaryingSemanticNonref &&
        !user->isTextureLoad()) {
      if (std::find(doomed.begin(), doomed.end(), user) == doomed.end())
        doomed.push_back(user);
      used[offset] = false;
    } else {
      used[offset] = true;
      someLeafUsed = true;
    }
  }

  for (Instruction *access : doomed) {
    if (access->isLoad())
      access->replaceAllUsesWith(getSpecialConstant(&module_, access->type(), SpecialZero));
    forget(access);
    access->dropOperands();
    access->parent()->eraseInstruction(access);
  }

  uint32_t i = 0;
  for (AnnotationEntry *item = bindings->first(); item; item = item->next(), ++i) {
    auto *entry = static_cast<BindingEntry *>(item);
    bool dead = !allUsed && !used[i];
    if (entry->isAttribute() && entry->flag())
      dead = dead && !someLeafUsed;
    entry->setDead(dead);
  }
}

} // namespace

void RemoveDeadCodePass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = true;
  needs.required = {AnalysisId::Dominance, AnalysisId::Loop, AnalysisId::CallGraph,
                    AnalysisId::TrivialAlias};
}

PassResult RemoveDeadCodePass::runOnModule(Module &module) {
  DeadCodeRemover remover(module, getCallGraphAnalysis(*this)->callGraph(),
                          *getDominanceAnalysis(*this), *getLoopNest(*this),
                          *getTrivialAliasAnalysis(*this));
  remover.run();
  return PassResult::Changed;
}

PassRef createRemoveDeadCodePass(const PassArguments &) {
  return PassRef(new RemoveDeadCodePass());
}

} // namespace shadelint

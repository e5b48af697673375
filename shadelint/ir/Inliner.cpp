#include "ir/Inliner.h"

#include "ir/AddressUtils.h"
#include "ir/BasicBlock.h"
#include "ir/BlockEdgeEnds.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "ir/ValueUtils.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

bool byId(const Value *a, const Value *b) { return a->id() < b->id(); }

Value *mapped(const ValueMap &map, Value *value) {
  auto found = map.find(value);
  if (found == map.end())
    brokenInvariant();
  return found->second;
}

// By value id: the sets are walked as well as asked.
using WrittenSet = std::set<const Value *, ByValueId>;

// Whether anything may write through the pointer or an address made from
// it: a user other than a load, a call that may write through it, or a body
// handed on unrenewed that writes through it (in `written`). Meeting a call
// sets `sawCall`.
bool writesThrough(Value *pointer, const AliasQuery &alias, const WrittenSet *written,
                   bool *sawCall) {
  if (written && written->count(pointer))
    return true;
  for (Use *use = pointer->firstUse(); use; use = use->next()) {
    Instruction *user = use->user();
    if (!user)
      brokenInvariant();
    if (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(user)) {
      if (writesThrough(gep, alias, written, sawCall))
        return true;
      continue;
    }
    if (user->isLoad())
      continue;
    if (CallInstruction *call = dynCast<CallInstruction>(user)) {
      if (sawCall)
        *sawCall = true;
      // The call's operands are the callee's values: it is asked about the
      // address it is given, not about what the argument is bound to.
      if (callMayWriteThrough(call, pointer, alias))
        return true;
      continue;
    }
    return true; // a store or anything else that is not a load
  }
  return false;
}

} // namespace

// What a callee's body may write besides through the uses of its own
// arguments: the addresses its stores, its calls' out operands and any other
// user of a pointer name, and whether it makes a call, which may write any
// storage outside the function.
struct BodyWrites {
  std::vector<Value *> addresses;
  bool calls = false;
};

namespace {

void addBlockWrites(BasicBlock *block, BodyWrites &writes) {
  for (Instruction *instruction : block->instructions()) {
    writes.calls |= instruction->isCall();
    ValueVector pointers;
    collectWrittenPointers(instruction, pointers);
    writes.addresses.insert(writes.addresses.end(), pointers.begin(), pointers.end());
  }
}

uint32_t argumentIndex(const Argument *argument) {
  uint32_t i = 0;
  for (const Argument *each : argument->parent()->arguments()) {
    if (each == argument)
      return i;
    ++i;
  }
  brokenInvariant("an argument missing from its function", argument);
}

// Whether storage may be memory that other storage of the function names:
// an argument the caller binds by reference (out, inout or this) may be
// given any variable of its own caller, and storage outside the function
// may be given to such an argument. A plain in argument is not: wherever a
// write of its caller's caller could reach it, that caller copies it when
// its own call is inlined. The function's own slots are apart.
bool mayBeOtherStorage(const Value *base, bool byReference) {
  if (base->isInsta())
    return false;
  const Argument *argument = dynCast<Argument>(base);
  if (!argument)
    return true;
  return byReference && (argument->flags() & (ArgumentOut | ArgumentThis));
}

// Whether the storage behind two addresses may be the same memory although
// the alias query tells them apart. Two pieces of storage outside the
// function never are; in the entry, whose arguments are the program's
// inputs and outputs, nothing else is either.
bool mayShareMemory(Value *a, Value *b, const AliasQuery &alias, bool byReference) {
  if (alias.alias(a, b) != AliasResult::NoAlias)
    return true;
  if (!byReference ||
      Type::asPointer(a->type())->addressSpace() != Type::asPointer(b->type())->addressSpace())
    return false;
  Value *baseA = getPointerBase(a);
  Value *baseB = getPointerBase(b);
  return baseA != baseB && mayBeOtherStorage(baseA, true) && mayBeOtherStorage(baseB, true) &&
         (baseA->isArgument() || baseB->isArgument());
}

// Whether a write of the callee other than through `argument` may change
// the storage `operand` names, which `argument` would then read changed:
// through an out argument given that storage, directly when it lies
// outside the caller, or in a call it makes. An in argument written is a
// copy already, and the callee's own slots are apart.
bool writtenElsewhere(CallInstruction *call, Argument *argument, Value *operand,
                      const BodyWrites &writes, const AliasQuery &alias) {
  if (alias.isUnwrittenPointer(operand))
    return false;
  Function *callee = argument->parent();
  bool byReference = call->parent()->parent()->functionKind() != FunctionEntry;
  if (writes.calls && mayBeOtherStorage(getPointerBase(operand), byReference))
    return true;
  for (Value *address : writes.addresses) {
    Value *base = getPointerBase(address);
    Value *target = address;
    if (Argument *other = dynCast<Argument>(base)) {
      // Another function's argument: a body handed on, whose writes
      // `written` holds as the callee's own values.
      if (other == argument || other->parent() != callee ||
          !(other->flags() & (ArgumentOut | ArgumentThis)))
        continue;
      target = call->operand(argumentIndex(other));
    } else if (base->isInsta()) {
      continue;
    }
    if (mayShareMemory(operand, target, alias, byReference))
      return true;
  }
  return false;
}

// Rebuilds the GETELEMPTRs reached from `bound` in its own address space.
// Only those of the copied body: the caller's own are right already, and a
// value bound at many calls would otherwise be walked whole at each. A use
// list takes new uses at its head, and the copied body's uses of a value are
// its newest (made by the copy, the operand rewiring and this rebuilding),
// so the walk of each list stops at the first use outside the body.
void moveAddressesIntoSpace(Value *bound, const std::vector<uint32_t> &copiedBlocks) {
  const PointerType *boundType = Type::asPointer(bound->type());
  auto copied = [&](const BasicBlock *block) {
    return std::binary_search(copiedBlocks.begin(), copiedBlocks.end(), block->id());
  };
  std::vector<Value *> worklist{bound};
  while (!worklist.empty()) {
    Value *base = worklist.back();
    worklist.pop_back();
    // A GETELEMPTR that reads the base twice is taken once; the set only
    // answers that, the list keeps the use order.
    std::vector<GetElemPtrInstruction *> geps;
    std::unordered_set<const GetElemPtrInstruction *> taken;
    for (Use *use = base->firstUse(); use && copied(use->user()->parent()); use = use->next())
      if (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(use->user()))
        if (gep->operand(0) == base && copied(gep->parent()) && taken.insert(gep).second)
          geps.push_back(gep);
    for (GetElemPtrInstruction *gep : geps) {
      const PointerType *type = Type::asPointer(gep->type());
      if (type->addressSpace() == boundType->addressSpace()) {
        worklist.push_back(gep);
        continue;
      }
      ValueVector indices;
      for (uint32_t k = 1; k < gep->operandCount(); ++k)
        indices.pushBack(gep->operand(k));
      auto *rebuilt = IRBuilder::before(gep).getElemPtr(
          getPointerType(type->pointee(), boundType->addressSpace(), type->attribute()),
          gep->operand(0), indices, gep->position());
      rebuilt->setName(gep->name());
      gep->replaceAllUsesWith(rebuilt);
      gep->parent()->eraseInstruction(gep);
      worklist.push_back(rebuilt);
    }
  }
}

} // namespace

ValueMap makeValueMap() { return ValueMap(byId); }

namespace {

// An out or inout argument is the caller's storage only while nothing else
// the callee runs can write that storage; otherwise it is a copy, taken at
// the call for an inout one and copied back after the call: what else the
// callee wrote there is then overwritten, as the call's own semantics say.
// The copy, or null when the storage serves.
Value *copyOutArgument(CallInstruction *call, uint32_t index, const BodyWrites &writes,
                       const AliasQuery &alias) {
  Argument *argument = call->getCalledFunction()->argument(index);
  Value *operand = call->operand(index);
  if (!argument->isOut() || (argument->flags() & ArgumentThis) ||
      !writtenElsewhere(call, argument, operand, writes, alias))
    return nullptr;
  const PointerType *argumentType = Type::asPointer(argument->type());
  auto *copy = IRBuilder::before(call).insta(
      getPointerType(argumentType->pointee(), AddressSpaceLocal), argument->position());
  if (argument->isIn())
    copyAggregate(copy, operand, call, call->position());
  copyAggregate(operand, copy, call->next(), call->position());
  call->setOperandValue(index, copy);
  return copy;
}

} // namespace

void copyKeptCallArguments(CallInstruction *call, const AliasQuery &alias) {
  Function *callee = call->getCalledFunction();
  if (!callee || call->operandCount() != callee->argumentCount())
    brokenInvariant("a kept call whose operands are not its callee's arguments", call);
  std::optional<BodyWrites> writes;
  for (uint32_t i = 0; i < call->operandCount(); ++i) {
    if (!callee->argument(i)->isOut())
      continue;
    if (!writes) {
      writes.emplace();
      for (BasicBlock *block : callee->blocks())
        addBlockWrites(block, *writes);
    }
    copyOutArgument(call, i, *writes, alias);
  }
}

namespace {

void bindArguments(CallInstruction *call, ValueMap &map, const AliasQuery &alias,
                   const WrittenSet *written, const BodyWrites &writes) {
  Function *callee = call->getCalledFunction();
  if (!callee || call->operandCount() != callee->argumentCount())
    brokenInvariant();
  uint32_t i = 0;
  for (Argument *argument : callee->arguments()) {
    Value *operand = call->operand(i);
    const PointerType *argumentType = Type::asPointer(argument->type());
    const PointerType *operandType = operand ? Type::asPointer(operand->type()) : nullptr;
    if (!argumentType || !operandType || argumentType->pointee() != operandType->pointee())
      brokenInvariant();
    Value *bound = operand;
    // An in argument is the caller's storage only while nothing the callee
    // runs can change that storage; otherwise it is a copy taken at the call.
    if (!(argument->flags() & (ArgumentOut | ArgumentThis)) &&
        (writesThrough(argument, alias, written, nullptr) ||
         writtenElsewhere(call, argument, operand, writes, alias))) {
      auto *copy = IRBuilder::before(call).insta(
          getPointerType(argumentType->pointee(), AddressSpaceLocal), argument->position());
      copyAggregate(copy, operand, call, call->position());
      call->setOperandValue(i, copy);
      bound = copy;
    } else if (Value *copy = copyOutArgument(call, i, writes, alias)) {
      bound = copy;
    }
    map[argument] = bound;
    ++i;
  }
}

} // namespace

void bindInlinedArguments(CallInstruction *call, ValueMap &map, const AliasQuery &alias) {
  Function *callee = call->getCalledFunction();
  if (!callee)
    brokenInvariant();
  BodyWrites writes;
  for (BasicBlock *block : callee->blocks())
    addBlockWrites(block, writes);
  bindArguments(call, map, alias, nullptr, writes);
}

namespace {

// A callee block and its copy in the caller (the block itself when moved);
// `order` is the original's id before the copy or move.
struct CopiedBlock {
  BasicBlock *original;
  BasicBlock *copy;
  uint32_t order;
};

// What the copied body holds that the call's replacement must still treat.
struct CopiedTerminators {
  std::vector<Instruction *> returns;
  std::vector<Instruction *> kills;
};

// The callee's values and what stands for them in the caller: a copied
// body's own values map to their copies, a moved body's to themselves. The
// arguments of callees kept by a chain lead, through `forwards`, to what
// they were bound to.
struct BodyMap {
  ValueMap values = makeValueMap();
  bool moved = false;
  std::unordered_map<const Value *, Value *> *forwards = nullptr;

  Value *operator()(Value *value) const {
    if (moved && !value->isArgument())
      return value;
    if (forwards) {
      value = forwarded(value);
      if (!value->isArgument())
        return value;
    }
    return mapped(values, value);
  }
  BasicBlock *block(BasicBlock *original) const {
    return static_cast<BasicBlock *>((*this)(original));
  }
  // Follows the bindings to their end and points each step at it, so that
  // a long chain is followed once.
  Value *forwarded(Value *value) const {
    Value *end = value;
    for (auto found = forwards->find(end); found != forwards->end(); found = forwards->find(end))
      end = found->second;
    for (auto found = forwards->find(value); found != forwards->end() && found->second != end;
         found = forwards->find(value)) {
      value = found->second;
      found->second = end;
    }
    return end;
  }
};

// Blocks mostly come in order already: a sort would still cost its n log n.
void sortByOrder(std::vector<CopiedBlock> &blocks) {
  auto before = [](const CopiedBlock &a, const CopiedBlock &b) { return a.order < b.order; };
  if (!std::is_sorted(blocks.begin(), blocks.end(), before))
    std::sort(blocks.begin(), blocks.end(), before);
}

// Copies every callee block but the entry and exit into the caller, with
// their instructions and, for now, the callee's own edges; in id order of
// the originals.
std::vector<CopiedBlock> copyCalleeBlocks(Function *callee, Function *caller, BodyMap &map) {
  std::vector<CopiedBlock> copies;
  for (BasicBlock *block = callee->entryBlock()->next(); block && block != callee->exitBlock();
       block = block->next()) {
    BasicBlock *copy = BasicBlock::create(caller, block->name(), block->position());
    copy->copyAnnotationsFrom(block);
    for (uint32_t s = 0; s < block->successorCount(); ++s)
      BlockEdgeEnds::addSuccessor(copy, block->successor(s));
    for (uint32_t p = 0; p < block->predecessorCount(); ++p)
      BlockEdgeEnds::addPredecessor(copy, block->predecessor(p));
    for (Instruction *instruction : block->instructions()) {
      Instruction *clone = instruction->cloneAppend(copy);
      // Messages about the callee's locals name them as written.
      clone->setName(instruction->name());
      map.values[instruction] = clone;
    }
    map.values[block] = copy;
    copies.push_back({block, copy, block->id()});
  }
  sortByOrder(copies);
  return copies;
}

// Moves every callee block but the entry and exit into the caller instead.
// Each block and instruction takes the id its copy would and its uses of
// values outside the body go to the heads of their lists as a copy's would,
// so that the caller ends as with a copy: later passes walk values in id
// order and use lists from their heads. (Uses of the body's own values and
// arguments are relinked by the remapping, in the copy's order.)
//
// A body that holds bodies handed on unrenewed (`ownBlocks` given: how many
// blocks it had before its first inlining) is ordered as the ids its blocks
// would have had: its own blocks by id, then the rest as they stand, since
// everything inlining adds goes to the end in the order it is made.
std::vector<CopiedBlock> moveCalleeBlocks(Function *callee, Function *caller,
                                          const uint32_t *ownBlocks) {
  std::vector<CopiedBlock> moved;
  uint32_t count = callee->blockCount() - 2;
  if (count == 0)
    return moved;
  moved.reserve(count);
  BasicBlock *first = callee->entryBlock()->next();
  BasicBlock *last = callee->exitBlock()->previous();
  BlockRuns::splice(callee, first, last, count, caller);
  auto relink = [](Use &use) {
    Value *value = use.get();
    if (value && !value->isArgument() && !value->isInstruction())
      use.set(value);
  };
  for (BasicBlock *block = first;; block = block->next()) {
    uint32_t order = block->id();
    BlockRuns::setParent(block, caller);
    block->takeNewId();
    // A new block is mergeable.
    block->setMergeable(true);
    for (Instruction *instruction : block->instructions()) {
      instruction->takeNewId();
      // A copy links a CALL's callee before its operands.
      if (CallInstruction *call = dynCast<CallInstruction>(instruction))
        relink(call->calleeUse());
      for (uint32_t i = 0; i < instruction->operandCount(); ++i)
        relink(instruction->operandUse(i));
    }
    moved.push_back({block, block, order});
    if (block == last)
      break;
  }
  if (!ownBlocks) {
    sortByOrder(moved);
  } else {
    auto before = [](const CopiedBlock &a, const CopiedBlock &b) { return a.order < b.order; };
    auto ownEnd = moved.begin() + std::min<size_t>(*ownBlocks, moved.size());
    if (!std::is_sorted(moved.begin(), ownEnd, before))
      std::sort(moved.begin(), ownEnd, before);
  }
  return moved;
}

// Points a copy's edges at the caller's blocks, in place so that its PHIs
// keep their order: the callee's entry becomes the call's block and its exit
// the continuation after the call.
void rewireCopiedEdges(BasicBlock *copy, const BodyMap &map, Function *callee,
                       BasicBlock *callBlock, BasicBlock *continuation) {
  for (uint32_t s = 0; s < copy->successorCount(); ++s) {
    BasicBlock *successor = copy->successor(s);
    if (successor == callee->exitBlock()) {
      BlockEdgeEnds::replaceSuccessor(copy, successor, continuation);
      BlockEdgeEnds::addPredecessor(continuation, copy);
    } else if (BasicBlock *mappedSuccessor = map.block(successor); mappedSuccessor != successor) {
      BlockEdgeEnds::replaceSuccessor(copy, successor, mappedSuccessor);
    }
  }
  for (uint32_t p = 0; p < copy->predecessorCount(); ++p) {
    BasicBlock *predecessor = copy->predecessor(p);
    if (predecessor == callee->entryBlock()) {
      BlockEdgeEnds::replacePredecessor(copy, predecessor, callBlock);
      BlockEdgeEnds::addSuccessor(callBlock, copy);
    } else if (BasicBlock *mappedPredecessor = map.block(predecessor);
               mappedPredecessor != predecessor) {
      BlockEdgeEnds::replacePredecessor(copy, predecessor, mappedPredecessor);
    }
  }
}

// Makes the copied instructions read the caller's values and sorts out the
// terminators and calls that need more work.
void remapCopiedOperands(BasicBlock *copy, const BodyMap &map, CopiedTerminators &terminators,
                         InstructionVector *newCalls) {
  for (Instruction *instruction : copy->instructions()) {
    for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
      Value *operand = instruction->operand(i);
      if (operand && (operand->isArgument() || operand->isInstruction()))
        instruction->setOperandValue(i, map(operand));
    }
    if (instruction->isReturn())
      terminators.returns.push_back(instruction);
    else if (instruction->isKill() || instruction->isCondKill())
      terminators.kills.push_back(instruction);
    else if (instruction->isCall() && newCalls)
      newCalls->pushBack(instruction);
  }
}

// A RET of the callee continues after the call; a KILL still ends the
// caller, so its edge goes to the caller's exit.
void retargetTerminators(const CopiedTerminators &terminators, BasicBlock *callerExit) {
  for (Instruction *ret : terminators.returns) {
    BasicBlock *block = ret->parent();
    SourceLocation at = ret->position();
    block->eraseInstruction(ret);
    IRBuilder::atEnd(block).branch(at);
  }
  for (Instruction *kill : terminators.kills) {
    BasicBlock *block = kill->parent();
    BasicBlock *first = block->successor(0);
    if (first != callerExit)
      redirectEdge(block, first, callerExit);
  }
}

// The distinct blocks of a list, by id.
std::vector<BasicBlock *> distinctById(std::vector<BasicBlock *> blocks) {
  std::sort(blocks.begin(), blocks.end(), byId);
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  return blocks;
}

} // namespace

// A body's blocks moved whole, unwalked, before the function's exit; their
// instruction count as it was then, which later moves do not change.
struct ChainInliner::Region {
  BasicBlock *first;
  BasicBlock *last;
  uint32_t instructions;
};

// What a function being inlined into keeps for a later move of its body.
struct ChainInliner::BodyState {
  // Blocks after the entry before the first call was inlined: they keep the
  // ids they had, and everything inlining adds comes after them.
  uint32_t ownBlocks = 0;
  // Bodies handed on into it, in list order.
  std::vector<Region> regions;
  // Callees kept for the arguments those bodies still read.
  std::vector<Function *> kept;
  // Values of the function that those bodies write through.
  WrittenSet written;
  // Storage outside the function that those bodies write.
  WrittenSet storageWritten;
};

ChainInliner::ChainInliner(const AliasQuery &alias) : alias_(alias) {}

ChainInliner::~ChainInliner() = default;

ChainInliner::BodyState &ChainInliner::stateOf(Function *function) {
  std::unique_ptr<BodyState> &state = states_[function];
  if (!state) {
    state = std::make_unique<BodyState>();
    state->ownBlocks = function->blockCount() - 2;
  }
  return *state;
}

ChainInliner::BodyState *ChainInliner::findState(const Function *function) const {
  auto found = states_.find(function);
  return found == states_.end() ? nullptr : found->second.get();
}

void ChainInliner::settle(BodyState &state) {
  if (state.kept.empty())
    return;
  for (Function *kept : state.kept) {
    for (Argument *argument : kept->arguments())
      forwards_.erase(argument);
    kept_.erase(kept);
  }
  state.kept.front()->module()->eraseFunctions(state.kept);
  state.kept.clear();
}

void ChainInliner::requireSettled() const {
  if (!kept_.empty())
    brokenInvariant("a chain of moved bodies was never renewed");
}

bool ChainInliner::copyBody(CallInstruction *call, InstructionVector *newCalls) {
  return inlineBody(call, newCalls, Transfer::Copy);
}

bool ChainInliner::moveBody(CallInstruction *call, InstructionVector *newCalls,
                            bool callerMovesNext) {
  return inlineBody(call, newCalls, callerMovesNext ? Transfer::HandOn : Transfer::Move);
}

BodyWrites ChainInliner::collectWrites(Function *function, const BodyState *state) {
  BodyWrites writes;
  size_t next = 0;
  for (BasicBlock *block = function->entryBlock()->next(); block != function->exitBlock();) {
    if (state && next < state->regions.size() && block == state->regions[next].first) {
      block = state->regions[next++].last->next();
      continue;
    }
    addBlockWrites(block, writes);
    block = block->next();
  }
  if (state) {
    // Bodies handed on reach no call; what they write is summed up as the
    // function's values they write through and the storage outside it.
    for (const WrittenSet *set : {&state->storageWritten, &state->written})
      for (const Value *value : *set)
        writes.addresses.push_back(const_cast<Value *>(value));
  }
  return writes;
}

uint32_t ChainInliner::countBodyInstructions(const Function *function, const BodyState *state) {
  uint32_t count = 0;
  size_t next = 0;
  for (BasicBlock *block = function->entryBlock()->next(); block != function->exitBlock();) {
    if (state && next < state->regions.size() && block == state->regions[next].first) {
      count += state->regions[next].instructions;
      block = state->regions[next++].last->next();
      continue;
    }
    count += block->instructionCount();
    block = block->next();
  }
  return count;
}

bool ChainInliner::inlineBody(CallInstruction *call, InstructionVector *newCalls,
                              Transfer transfer) {
  Function *callee = call->getCalledFunction();
  BasicBlock *callBlock = call->parent();
  if (!callee || !callBlock)
    brokenInvariant("an inlined call has no callee or no block", call);
  Function *caller = callBlock->parent();
  BodyState &callerState = stateOf(caller);
  BodyState *calleeState = findState(callee);
  bool unrenewed = calleeState && !calleeState->kept.empty();
  if (unrenewed && transfer == Transfer::Copy)
    brokenInvariant("a body that holds bodies handed on unrenewed is copied", callee);
  BodyMap map;
  map.moved = transfer != Transfer::Copy;
  if (unrenewed)
    map.forwards = &forwards_;
  const WrittenSet *written = calleeState ? &calleeState->written : nullptr;
  BodyWrites writes = collectWrites(callee, calleeState);
  bindArguments(call, map.values, alias_, written, writes);

  // A body handed on: its arguments must reach no call, nor need addresses
  // rebuilt in another space, and its blocks must not become the caller's
  // first (whose order the next level would take from ids not renewed);
  // otherwise it is moved as at the end of a chain.
  std::vector<bool> writtenArguments;
  if (transfer == Transfer::HandOn &&
      (callee->blockCount() == 2 || callBlock == caller->entryBlock()))
    transfer = Transfer::Move;
  if (transfer == Transfer::HandOn) {
    for (Argument *argument : callee->arguments()) {
      Value *bound = map(argument);
      bool sawCall = false;
      if (Type::asPointer(bound->type())->addressSpace() !=
          Type::asPointer(argument->type())->addressSpace()) {
        transfer = Transfer::Move;
        break;
      }
      writtenArguments.push_back(writesThrough(argument, alias_, written, &sawCall));
      if (sawCall) {
        transfer = Transfer::Move;
        break;
      }
    }
  }

  if (transfer == Transfer::HandOn) {
    BasicBlock *calleeEntry = callee->entryBlock();
    BasicBlock *calleeExit = callee->exitBlock();
    std::vector<BasicBlock *> exits;
    for (uint32_t p = 0; p < calleeExit->predecessorCount(); ++p)
      exits.push_back(calleeExit->predecessor(p));
    exits = distinctById(std::move(exits));
    std::vector<BasicBlock *> ends = exits;
    for (uint32_t s = 0; s < calleeEntry->successorCount(); ++s)
      ends.push_back(calleeEntry->successor(s));
    ends = distinctById(std::move(ends));

    // The ends are ordered by id as the moves of each level would have
    // numbered them: the callee's own blocks keep theirs, and the blocks
    // that inlining into it made (continuations) came in list order. A KILL
    // block of a body handed on is an end too, but the order in which it is
    // passed on to the caller's exit is undone by the move that ends the
    // chain. The ids of the body are passed over.
    uint32_t blocks = callee->blockCount() - 2;
    uint32_t instructions = countBodyInstructions(callee, calleeState);
    ValueIdContext::skipIds(blocks + instructions);
    BasicBlock *first = calleeEntry->next();
    BasicBlock *last = calleeExit->previous();
    BlockRuns::splice(callee, first, last, blocks, caller);

    BasicBlock *continuation = callBlock->splitAfter(call);
    BlockEdgeEnds::clearSuccessors(callBlock);
    BlockEdgeEnds::clearPredecessors(continuation);
    for (BasicBlock *block : ends)
      rewireCopiedEdges(block, map, callee, callBlock, continuation);
    CopiedTerminators terminators;
    for (BasicBlock *block : exits) {
      Instruction *end = block->lastInstruction();
      if (end && end->isReturn())
        terminators.returns.push_back(end);
      else if (end && (end->isKill() || end->isCondKill()))
        terminators.kills.push_back(end);
    }
    retargetTerminators(terminators, caller->exitBlock());
    callBlock->eraseInstruction(call);

    uint32_t i = 0;
    for (Argument *argument : callee->arguments()) {
      Value *bound = map(argument);
      forwards_[argument] = bound;
      if (writtenArguments[i++])
        callerState.written.insert(bound);
    }
    callerState.regions.push_back({first, last, instructions});
    // What the body writes outside its function, by storage, for the
    // caller's own callers: its blocks are not walked again. (`writes`
    // holds what the bodies handed on into it write too.)
    for (Value *address : writes.addresses) {
      Value *base = getPointerBase(address);
      if (!base->isInsta() && !base->isArgument())
        callerState.storageWritten.insert(base);
    }
    // The longer list is kept whole, so that handing the list up each level
    // costs no more than the shorter one.
    if (calleeState) {
      if (callerState.kept.size() < calleeState->kept.size())
        std::swap(callerState.kept, calleeState->kept);
      callerState.kept.insert(callerState.kept.end(), calleeState->kept.begin(),
                              calleeState->kept.end());
    }
    callerState.kept.push_back(callee);
    kept_.insert(callee);
    states_.erase(callee);
    return true;
  }

  std::vector<CopiedBlock> copies;
  if (transfer == Transfer::Copy)
    copies = copyCalleeBlocks(callee, caller, map);
  else
    copies = moveCalleeBlocks(callee, caller, unrenewed ? &calleeState->ownBlocks : nullptr);

  BasicBlock *continuation = callBlock->splitAfter(call);
  BlockEdgeEnds::clearSuccessors(callBlock);
  BlockEdgeEnds::clearPredecessors(continuation);
  CopiedTerminators terminators;
  for (const CopiedBlock &entry : copies) {
    rewireCopiedEdges(entry.copy, map, callee, callBlock, continuation);
    remapCopiedOperands(entry.copy, map, terminators, newCalls);
  }

  // Sorted ids of the copied blocks.
  std::vector<uint32_t> copiedBlocks;
  for (Argument *argument : callee->arguments()) {
    Value *bound = map(argument);
    const PointerType *boundType = Type::asPointer(bound->type());
    if (boundType->addressSpace() == Type::asPointer(argument->type())->addressSpace())
      continue;
    if (copiedBlocks.empty()) {
      for (const CopiedBlock &entry : copies)
        copiedBlocks.push_back(entry.copy->id());
      std::sort(copiedBlocks.begin(), copiedBlocks.end());
    }
    moveAddressesIntoSpace(bound, copiedBlocks);
  }
  retargetTerminators(terminators, caller->exitBlock());
  callBlock->eraseInstruction(call);
  if (transfer == Transfer::Move && calleeState) {
    settle(*calleeState);
    states_.erase(callee);
  }
  return true;
}

bool inlineCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls) {
  return ChainInliner(alias).copyBody(call, newCalls);
}

bool inlineOnlyCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls) {
  return ChainInliner(alias).moveBody(call, newCalls, false);
}

} // namespace shadelint

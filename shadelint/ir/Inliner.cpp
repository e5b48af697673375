#include "ir/Inliner.h"

#include "ir/BasicBlock.h"
#include "ir/BlockEdgeEnds.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/ValueUtils.h"

#include <algorithm>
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

// The callee may change what the argument points to.
bool needsCopy(Argument *argument, Value *bound, const AliasQuery &alias) {
  InstructionVector users;
  collectPointerUsers(argument, users, false);
  for (Instruction *user : users) {
    if (user->isLoad())
      continue;
    if (CallInstruction *call = dynCast<CallInstruction>(user)) {
      if (callMayWriteThrough(call, bound, alias))
        return true;
      continue;
    }
    return true; // a store or anything else that is not a load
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
    std::vector<GetElemPtrInstruction *> geps;
    for (Use *use = base->firstUse(); use && copied(use->user()->parent()); use = use->next())
      if (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(use->user()))
        if (gep->operand(0) == base && copied(gep->parent()) &&
            std::find(geps.begin(), geps.end(), gep) == geps.end())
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

void bindInlinedArguments(CallInstruction *call, ValueMap &map, const AliasQuery &alias) {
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
    if (!(argument->flags() & (ArgumentOut | ArgumentThis)) &&
        needsCopy(argument, operand, alias)) {
      auto *copy = IRBuilder::before(call).insta(
          getPointerType(argumentType->pointee(), AddressSpaceLocal), argument->position());
      copyAggregate(copy, operand, call, call->position());
      call->setOperandValue(i, copy);
      bound = copy;
    }
    map[argument] = bound;
    ++i;
  }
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
// body's own values map to their copies, a moved body's to themselves.
struct BodyMap {
  ValueMap values = makeValueMap();
  bool moved = false;

  Value *operator()(Value *value) const {
    return moved && !value->isArgument() ? value : mapped(values, value);
  }
  BasicBlock *block(BasicBlock *original) const {
    return static_cast<BasicBlock *>((*this)(original));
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
std::vector<CopiedBlock> moveCalleeBlocks(Function *callee, Function *caller) {
  std::vector<BasicBlock *> blocks;
  for (BasicBlock *block = callee->entryBlock()->next(); block && block != callee->exitBlock();
       block = block->next())
    blocks.push_back(block);
  auto relink = [](Use &use) {
    Value *value = use.get();
    if (value && !value->isArgument() && !value->isInstruction())
      use.set(value);
  };
  std::vector<CopiedBlock> moved;
  moved.reserve(blocks.size());
  for (BasicBlock *block : blocks) {
    uint32_t order = block->id();
    block->moveToFunction(caller);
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
  }
  sortByOrder(moved);
  return moved;
}

// The same move, for a callee whose caller is moved next in turn: that move
// gives every instruction of the caller a new id and relinks every use it
// makes, so this one leaves the instructions as they are. Blocks still take
// their ids, which order that move's walk, and the instructions' ids are
// passed over so that values made later get the ids they would.
std::vector<CopiedBlock> moveCalleeBlocksOnly(Function *callee, Function *caller) {
  std::vector<CopiedBlock> moved;
  moved.reserve(callee->blockCount());
  BasicBlock *next = nullptr;
  for (BasicBlock *block = callee->entryBlock()->next(); block && block != callee->exitBlock();
       block = next) {
    next = block->next();
    uint32_t order = block->id();
    block->moveToFunction(caller);
    block->takeNewId();
    block->setMergeable(true);
    ValueIdContext::skipIds(block->instructionCount());
    moved.push_back({block, block, order});
  }
  sortByOrder(moved);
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

// For a body moved without its instructions being walked, which holds no
// CALL: the callee's arguments give their uses to what they are bound to,
// and the returns and kills are found at the blocks' ends.
void remapMovedArguments(Function *callee, const std::vector<CopiedBlock> &moved,
                         const BodyMap &map, CopiedTerminators &terminators) {
  for (Argument *argument : callee->arguments()) {
    Value *bound = map(argument);
    while (Use *use = argument->firstUse())
      use->set(bound);
  }
  for (const CopiedBlock &entry : moved) {
    Instruction *last = entry.copy->lastInstruction();
    if (!last)
      continue;
    if (last->isReturn())
      terminators.returns.push_back(last);
    else if (last->isKill() || last->isCondKill())
      terminators.kills.push_back(last);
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

} // namespace

namespace {

enum class BodyTransfer { Copy, Move, MoveBlocksOnly };

bool inlineBody(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls,
                BodyTransfer transfer) {
  Function *callee = call->getCalledFunction();
  BasicBlock *callBlock = call->parent();
  if (!callee || !callBlock)
    brokenInvariant("an inlined call has no callee or no block", call);
  Function *caller = callBlock->parent();
  BodyMap map;
  map.moved = transfer != BodyTransfer::Copy;
  bindInlinedArguments(call, map.values, alias);
  std::vector<CopiedBlock> copies;
  if (transfer == BodyTransfer::Copy)
    copies = copyCalleeBlocks(callee, caller, map);
  else if (transfer == BodyTransfer::Move)
    copies = moveCalleeBlocks(callee, caller);
  else
    copies = moveCalleeBlocksOnly(callee, caller);

  BasicBlock *continuation = callBlock->splitAfter(call);
  BlockEdgeEnds::clearSuccessors(callBlock);
  BlockEdgeEnds::clearPredecessors(continuation);
  CopiedTerminators terminators;
  for (const CopiedBlock &entry : copies) {
    rewireCopiedEdges(entry.copy, map, callee, callBlock, continuation);
    if (transfer != BodyTransfer::MoveBlocksOnly)
      remapCopiedOperands(entry.copy, map, terminators, newCalls);
  }
  if (transfer == BodyTransfer::MoveBlocksOnly)
    remapMovedArguments(callee, copies, map, terminators);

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
  return true;
}

} // namespace

bool inlineCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls) {
  return inlineBody(call, alias, newCalls, BodyTransfer::Copy);
}

bool inlineOnlyCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls,
                    bool callerMovesNext) {
  return inlineBody(call, alias, newCalls,
                    callerMovesNext ? BodyTransfer::MoveBlocksOnly : BodyTransfer::Move);
}

} // namespace shadelint

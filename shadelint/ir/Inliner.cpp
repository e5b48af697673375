#include "ir/Inliner.h"

#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/ValueUtils.h"
#include "support/FatalError.h"

#include <algorithm>
#include <vector>

namespace shadelint {

namespace {

[[noreturn]] void fail() { internalError(FatalInternal); }

bool byId(const Value *a, const Value *b) { return a->id() < b->id(); }

Value *mapped(const ValueMap &map, Value *value) {
  auto found = map.find(value);
  if (found == map.end())
    fail();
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
void moveAddressesIntoSpace(Value *bound) {
  const PointerType *boundType = Type::asPointer(bound->type());
  std::vector<Value *> worklist{bound};
  while (!worklist.empty()) {
    Value *base = worklist.back();
    worklist.pop_back();
    std::vector<GetElemPtrInstruction *> geps;
    for (Use *use = base->firstUse(); use; use = use->next())
      if (GetElemPtrInstruction *gep = dynCast<GetElemPtrInstruction>(use->user()))
        if (gep->operand(0) == base && std::find(geps.begin(), geps.end(), gep) == geps.end())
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
    fail();
  uint32_t i = 0;
  for (Argument *argument : callee->arguments()) {
    Value *operand = call->operand(i);
    const PointerType *argumentType = Type::asPointer(argument->type());
    const PointerType *operandType = operand ? Type::asPointer(operand->type()) : nullptr;
    if (!argumentType || !operandType || argumentType->pointee() != operandType->pointee())
      fail();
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

bool inlineCall(CallInstruction *call, const AliasQuery &alias, InstructionVector *newCalls) {
  Function *callee = call->getCalledFunction();
  BasicBlock *callBlock = call->parent();
  if (!callee || !callBlock)
    fail();
  Function *caller = callBlock->parent();
  ValueMap map = makeValueMap();
  bindInlinedArguments(call, map, alias);

  BasicBlock *calleeEntry = callee->entryBlock();
  BasicBlock *calleeExit = callee->exitBlock();
  struct Copied {
    BasicBlock *original;
    BasicBlock *copy;
  };
  std::vector<Copied> copies;
  for (BasicBlock *block = calleeEntry->next(); block && block != calleeExit;
       block = block->next()) {
    BasicBlock *copy = BasicBlock::create(caller, block->name(), block->position());
    copy->copyAnnotationsFrom(block);
    for (uint32_t s = 0; s < block->successorCount(); ++s)
      copy->addSuccessor(block->successor(s));
    for (uint32_t p = 0; p < block->predecessorCount(); ++p)
      copy->addPredecessor(block->predecessor(p));
    for (Instruction *instruction : block->instructions()) {
      Instruction *clone = instruction->cloneAppend(copy);
      // Messages about the callee's locals name them as written.
      clone->setName(instruction->name());
      map[instruction] = clone;
    }
    map[block] = copy;
    copies.push_back({block, copy});
  }

  BasicBlock *continuation = callBlock->splitAfter(call);
  callBlock->clearSuccessors();
  continuation->clearPredecessors();

  std::sort(copies.begin(), copies.end(),
            [](const Copied &a, const Copied &b) { return a.original->id() < b.original->id(); });
  std::vector<Instruction *> returns;
  std::vector<Instruction *> kills;
  for (const Copied &entry : copies) {
    BasicBlock *copy = entry.copy;
    for (uint32_t s = 0; s < copy->successorCount(); ++s) {
      BasicBlock *successor = copy->successor(s);
      if (successor == calleeExit) {
        copy->replaceSuccessor(successor, continuation);
        continuation->addPredecessor(copy);
      } else {
        copy->replaceSuccessor(successor, static_cast<BasicBlock *>(mapped(map, successor)));
      }
    }
    for (uint32_t p = 0; p < copy->predecessorCount(); ++p) {
      BasicBlock *predecessor = copy->predecessor(p);
      if (predecessor == calleeEntry) {
        copy->replacePredecessor(predecessor, callBlock);
        callBlock->addSuccessor(copy);
      } else {
        copy->replacePredecessor(predecessor, static_cast<BasicBlock *>(mapped(map, predecessor)));
      }
    }
    for (Instruction *instruction : copy->instructions()) {
      for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
        Value *operand = instruction->operand(i);
        if (operand && (operand->isArgument() || operand->isInstruction()))
          instruction->setOperandValue(i, mapped(map, operand));
      }
      if (instruction->isReturn())
        returns.push_back(instruction);
      else if (instruction->isKill() || instruction->isCondKill())
        kills.push_back(instruction);
      else if (instruction->isCall() && newCalls)
        newCalls->pushBack(instruction);
    }
  }

  for (Argument *argument : callee->arguments()) {
    Value *bound = mapped(map, argument);
    const PointerType *boundType = Type::asPointer(bound->type());
    if (boundType->addressSpace() != Type::asPointer(argument->type())->addressSpace())
      moveAddressesIntoSpace(bound);
  }

  for (Instruction *ret : returns) {
    BasicBlock *block = ret->parent();
    SourceLocation at = ret->position();
    block->eraseInstruction(ret);
    IRBuilder::atEnd(block).branch(at);
  }

  BasicBlock *callerExit = caller->exitBlock();
  for (Instruction *kill : kills) {
    BasicBlock *block = kill->parent();
    BasicBlock *first = block->successor(0);
    if (first == callerExit)
      continue;
    first->removePredecessor(block);
    block->replaceSuccessor(first, callerExit);
    callerExit->addPredecessor(block);
  }

  callBlock->eraseInstruction(call);
  return true;
}

} // namespace shadelint

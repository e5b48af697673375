/*
 * Runs a fixed sequence over one function, and the order matters. The predecessor lists are
 * rebuilt first, because the block removal and the copies at the returns both read them. Bool
 * conversions are rewritten in the reached blocks only, since the others are erased right after.
 * Void parameters are dropped next, from the function and from its calls wherever they stand.
 * Last, and for the entry function alone, parameters used in other functions are moved into module
 * temporaries.
 */
#include "passes/lower/FinalizeUnparsePass.h"

#include "ir/AddressUtils.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/ControlFlow.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"

#include <vector>

namespace shadelint {

namespace {

bool isBoolConversion(const Instruction *instruction) {
  if (!instruction->isConvert())
    return false;
  const VectorType *type = Type::asVector(instruction->type());
  return type && type->element() == ElementBool;
}

// CONV to bool becomes CMOV.ne (x, 0, true, false): the targets have no
// conversion to bool.
void rewriteBoolConversions(BasicBlock *block) {
  Module *module = block->parent()->module();
  for (Instruction *instruction : block->instructions().erasable()) {
    if (!isBoolConversion(instruction))
      continue;
    Value *operand = instruction->operand(0);
    const Type *type = instruction->type();
    // The compared zero has the operand's type, while one and zero as results have the bool type.
    // For an operand (0.0, 3.5) the comparison gives (false, true), which picks zero, then one.
    auto *select =
        IRBuilder::before(instruction)
            .condMove(type, CondNe, operand,
                      getSpecialConstant(module, operand->type(), SpecialZero),
                      getSpecialConstant(module, type, SpecialOne),
                      getSpecialConstant(module, type, SpecialZero), instruction->position());
    instruction->replaceAllUsesWith(select);
    block->eraseInstruction(instruction);
  }
}

void eraseUnreachableBlocks(Function &function) {
  std::vector<BasicBlock *> unreachable;
  // The walk starts after the entry block and stops at the exit block, so both stay even without
  // predecessors, as when no path returns. Blocks are collected first because the loop still needs
  // each one's next link.
  for (BasicBlock *block = function.entryBlock()->next(); block && block != function.exitBlock();
       block = block->next())
    if (block->predecessorCount() == 0)
      unreachable.push_back(block);
  function.eraseBlocks(unreachable);
}

// An argument is a pointer to its parameter's value, so a void parameter shows up as a pointer to
// void.
bool isVoidParameter(const Argument *argument) {
  const PointerType *type = Type::asPointer(argument->type());
  return type && type->pointee()->isVoid();
}

// Every CALL of the function is rebuilt without the operands at the dropped
// positions.
void dropVoidParameters(Function &function) {
  // Holds one flag per original parameter, in order, so the positions still match the operands of
  // calls not yet rebuilt. With flags (false, true, false), a call of (a, b, c) becomes a call of
  // (a, c).
  std::vector<bool> dropped;
  bool any = false;
  for (Argument *argument : function.arguments().erasable()) {
    bool isVoid = isVoidParameter(argument);
    dropped.push_back(isVoid);
    if (isVoid) {
      function.eraseArgument(argument);
      any = true;
    }
  }
  if (!any)
    return;
  // Collected before any rewriting, because each rebuilt call adds a use of the function and each
  // erased one removes a use from the list walked here. Uses that do not call the function are
  // left out.
  std::vector<CallInstruction *> calls;
  for (Use *use = function.firstUse(); use; use = use->next())
    if (CallInstruction *call = dynCast<CallInstruction>(use->user()))
      if (call->callee() == &function)
        calls.push_back(call);
  for (CallInstruction *call : calls) {
    if (call->operandCount() != dropped.size())
      brokenInvariant("a call's operands do not match its callee's parameters", call);
    ValueVector kept;
    for (uint32_t i = 0; i < call->operandCount(); ++i)
      if (!dropped[i])
        kept.pushBack(call->operand(i));
    auto *rebuilt = IRBuilder::before(call).call(&function, kept, call->position());
    rebuilt->copyAnnotationsFrom(call);
    rebuilt->setName(call->name());
    call->parent()->eraseInstruction(call);
  }
}

bool isReadElsewhere(const Argument *argument, const Function &function) {
  for (Use *use = argument->firstUse(); use; use = use->next()) {
    Instruction *user = use->user();
    if (!user)
      brokenInvariant("an argument is used by something other than an instruction", argument);
    if (user->function() != &function)
      return true;
  }
  return false;
}

// The helpers reach the entry function's parameter through a module
// temporary, copied in at the start of the body and back out at each
// return; a kill path writes nothing.
void globalizeArgument(Function &function, Argument *argument) {
  Module *module = function.module();
  Temp *temp = Temp::create(module, argument->type(), argument->name(), argument->position());
  // Must come before the copies below: they name the argument itself, and a later replacement
  // would turn them into copies of the temporary onto itself.
  argument->replaceAllUsesWith(temp);
  if (argument->isIn()) {
    BasicBlock *body = function.entryBlock()->next();
    Instruction *start = body ? body->firstInstruction() : nullptr;
    if (!start)
      brokenInvariant("the entry function has no body to copy its inputs in", &function);
    copyAggregate(temp, argument, start, argument->position());
  }
  if (argument->isOut()) {
    // Each predecessor of the exit block is a way out and gets its own copy, placed before the
    // terminator so that it sees the body's last writes.
    BasicBlock *exit = function.exitBlock();
    for (uint32_t i = 0; i < exit->predecessorCount(); ++i) {
      Instruction *terminator = exit->predecessor(i)->terminator();
      if (!terminator)
        brokenInvariant("a block does not end in a terminator", exit->predecessor(i));
      if (terminator->isKill() || terminator->isCondKill())
        continue;
      copyAggregate(argument, temp, terminator, argument->position());
    }
  }
}

} // namespace

PassResult FinalizeUnparsePass::runOnFunction(Function &function) {
  BlockVector reached;
  relinkPredecessors(&function, reached);
  for (BasicBlock *block : reached)
    rewriteBoolConversions(block);
  eraseUnreachableBlocks(function);
  dropVoidParameters(function);
  if (&function == function.module()->entryFunction())
    for (Argument *argument : function.arguments())
      if (isReadElsewhere(argument, function))
        globalizeArgument(function, argument);
  return PassResult::Changed;
}

PassRef createFinalizeUnparsePass(const PassArguments &) {
  return PassRef(new FinalizeUnparsePass());
}

} // namespace shadelint

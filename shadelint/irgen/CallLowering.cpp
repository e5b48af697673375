// Calls of user functions: a CALL whose operands are the addresses of the
// arguments' storage, the return slot and the object.
//
// Every out and inout argument behaves as a private copy of the storage it
// names, taken (inout) after all arguments are evaluated and written back
// after the call in argument order, whether it is a plain variable, a
// swizzle, a static or an array element. Where nothing can tell the copy
// from the storage itself, the storage's own address is passed: a plain
// variable that no other argument names and that the callee cannot reach
// otherwise. An in argument that the callee can reach otherwise is copied
// too, so that it holds the value it had at the call.

#include "irgen/CompileDriver.h"

#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "irgen/LoweringSupport.h"
#include "support/FatalError.h"

#include <vector>

namespace shadelint {
namespace {

using ArgumentSlot = CompileDriver::ArgumentSlot;
using SlotList = std::vector<ArgumentSlot>;

bool isMemberFunction(const FunctionLikeDecl &decl) {
  return decl.parent() && decl.parent()->kind() == DeclContext::Struct;
}

bool collectCallArguments(CompileDriver &driver, const CallExpr &node, SlotList &slots) {
  const FunctionLikeDecl &callee = *node.callee();
  unsigned i = 0;
  for (ParmDecl *parameter = callee.firstParameter(); parameter;
       parameter = nodeAs<ParmDecl>(parameter->nextDecl(true)), ++i) {
    const ExprNode *value = nullptr;
    const AstType *requested = nullptr;
    if (i < node.argumentCount()) {
      value = node.argument(i);
      requested = node.argumentType(i);
    } else {
      value = parameter->initializer();
      requested = parameter->type();
    }
    if (!value)
      internalError(FatalInternal);
    bool sideEffects = false;
    AccessPathRef path = driver.lowerExpression(value, requested, sideEffects);
    if (!path)
      return false;
    ParamDirection direction = parameter->direction().code;
    const ExprNode *writeBack = nullptr;
    if ((direction == DirectionOut || direction == DirectionInout) &&
        findAssignmentRoot(value) != value)
      writeBack = value;
    slots.push_back({std::move(path), writeBack, nullptr});
  }

  if (!callee.returnsVoid()) {
    AccessPathRef result = driver.createTemporary(node.type(), node.nameLocation());
    if (!result)
      return false;
    slots.push_back({std::move(result), nullptr, nullptr});
  }

  if (isMemberFunction(callee)) {
    AccessPathRef object;
    if (node.object()) {
      bool sideEffects = false;
      object = driver.lowerExpression(node.object(), nullptr, sideEffects);
      if (!object)
        return false;
    } else {
      // A member calling a member of its own object passes its own "this".
      Function *current = driver.currentFunction();
      if (!current->hasThisArgument())
        internalError(FatalInternal);
      object = makeAccessPath(current->argument(current->argumentCount() - 1), node.nameLocation());
    }
    slots.push_back({std::move(object), nullptr, nullptr});
  }

  for (ArgumentSlot &slot : slots) {
    if (!slot.writeBack)
      continue;
    const Type *pointerType = slot.path->addressType()->withAddressSpace(AddressSpaceLocal);
    slot.storage = IRBuilder::atEnd(driver.currentBlock()).insta(pointerType, node.nameLocation());
  }
  return true;
}

// Whether the callee could tell a copy of the argument's storage from the
// storage itself: another argument names the same variable (in, out or the
// object), or the callee, or anything it calls, uses that storage by name
// (a static, a uniform, a global varying).
bool isObservable(CompileDriver &driver, const Function &callee, const SlotList &slots,
                  size_t index) {
  Value *base = slots[index].path->base();
  for (size_t other = 0; other < slots.size(); ++other)
    if (other != index && slots[other].path->base() == base)
      return true;
  return driver.reachesByName(callee, base);
}

// Copies the arguments whose storage the callee could otherwise tell apart
// from a private copy: out and inout ones are written back, in ones only
// copied in.
void copyObservableArguments(CompileDriver &driver, const CallExpr &node, const Function &callee,
                             SlotList &slots) {
  std::vector<bool> copied(slots.size(), false);
  for (size_t i = 0; i < slots.size() && i < callee.argumentCount(); ++i) {
    ArgumentSlot &slot = slots[i];
    const Argument *argument = callee.argument(uint32_t(i));
    // A sampler resolves to its uniform, never to a copy: the callee only
    // reads it.
    const auto *pointer = Type::asPointer(slot.path->addressType());
    if (slot.storage || argument->isThis() || i >= node.argumentCount() || !pointer ||
        pointer->pointee()->containsKind(TypeKind::Sampler) ||
        !isObservable(driver, callee, slots, i))
      continue;
    copied[i] = true;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!copied[i])
      continue;
    ArgumentSlot &slot = slots[i];
    const Type *pointerType = slot.path->addressType()->withAddressSpace(AddressSpaceLocal);
    slot.storage = IRBuilder::atEnd(driver.currentBlock()).insta(pointerType, node.nameLocation());
    if (callee.argument(uint32_t(i))->isOut())
      slot.writeBack = node.argument(uint32_t(i));
    else
      copyLeafwise(driver, slot.path, makeAccessPath(slot.storage, callee.position()));
  }
}

// Inout copies start with the current value; out-only ones do not. (In
// arguments were copied when their copies were made.)
void copyInArguments(CompileDriver &driver, const Function &function, const SlotList &slots) {
  for (uint32_t i = 0; i < function.argumentCount(); ++i) {
    const ArgumentSlot &slot = slots[i];
    if (!slot.storage || !slot.writeBack || !function.argument(i)->isIn())
      continue;
    copyLeafwise(driver, slot.path, makeAccessPath(slot.storage, function.position()));
  }
}

void writeBackArguments(CompileDriver &driver, const Function &function, const SlotList &slots) {
  for (uint32_t i = 0; i < function.argumentCount(); ++i) {
    const ArgumentSlot &slot = slots[i];
    if (!slot.storage || !function.argument(i)->isOut())
      continue;
    if (!slot.writeBack)
      internalError(FatalInternal);
    const ExprNode *root = findAssignmentRoot(slot.writeBack);
    if (!root || !driver.storeToLvalue(slot.path, makeAccessPath(slot.storage, function.position()),
                                       *slot.writeBack, *root))
      internalError(FatalInternal);
  }
}

} // namespace

AccessPathRef CompileDriver::lowerCall(const CallExpr &node) {
  FunctionLikeDecl *calleeDecl = node.callee();
  if (!calleeDecl)
    internalError(FatalInternal);
  switch (calleeDecl->kind()) {
  case DeclMathIntrinsic:
    return lowerMathIntrinsicCall(node);
  case DeclTextureFunction:
    return lowerTextureCall(node);
  case DeclTargetIntrinsic:
    return lowerTargetIntrinsicCall(node);
  case DeclFunction:
    break;
  default:
    internalError(FatalInternal);
  }
  const auto &callee = *nodeCast<FunctionDecl>(calleeDecl);

  if (callee.hasFlag(FunctionDecl::FlagNoBody) || !callee.body()) {
    reportAt(node.nameLocation(), msg::fe::CallToPrototype).addString(callee.nameText());
    return {};
  }
  if (isRecursiveCall(callee, node.nameLocation()))
    return {};

  SlotList slots;
  if (!collectCallArguments(*this, node, slots))
    return {};

  Function *function = findReusableInstance(node);
  if (!function) {
    std::vector<const Type *> addressTypes;
    for (const ArgumentSlot &slot : slots)
      addressTypes.push_back(slot.path->addressType());
    function = generateCallee(node, addressTypes);
    if (!function)
      return {};
  }
  if (function->argumentCount() != slots.size())
    internalError(FatalInternal);

  copyObservableArguments(*this, node, *function, slots);
  copyInArguments(*this, *function, slots);
  markCallSite(node);
  auto *call = IRBuilder::atEnd(currentBlock()).call(function, {}, node.nameLocation());
  for (uint32_t i = 0; i < slots.size(); ++i)
    call->setOperandValue(i, slots[i].storage ? slots[i].storage
                                              : slots[i].path->materializeBefore(call));

  writeBackArguments(*this, *function, slots);
  markOutArguments(node, *function, slots);

  if (callee.returnsVoid())
    // A placeholder: nothing reads a void call's value.
    return makeAccessPath(call, node.nameLocation());
  // The return slot: reading it after the CALL gives what the callee stored.
  uint32_t last = call->operandCount() - 1;
  return makeAccessPath(call->operand(isMemberFunction(callee) ? last - 1 : last),
                        node.nameLocation());
}

bool CompileDriver::reachesByName(const Function &function, const Value *storage) {
  auto found = namedStorage_.find(&function);
  if (found == namedStorage_.end()) {
    std::unordered_set<const Value *> named;
    for (const BasicBlock *block : function.blocks())
      for (const Instruction *instruction : block->instructions()) {
        for (uint32_t i = 0; i < instruction->operandCount(); ++i) {
          const Value *operand = instruction->operand(i);
          if (!operand)
            continue;
          const auto *argument = dynCast<Argument>(operand);
          if (operand->isTemp() || operand->isConstantVariable() || operand->isSampler() ||
              (argument && argument->parent() != &function))
            named.insert(operand);
        }
        if (const auto *call = dynCast<CallInstruction>(instruction))
          if (const Function *callee = call->getCalledFunction(); callee && callee != &function) {
            reachesByName(*callee, nullptr);
            const std::unordered_set<const Value *> &inner = namedStorage_[callee];
            named.insert(inner.begin(), inner.end());
          }
      }
    found = namedStorage_.emplace(&function, std::move(named)).first;
  }
  return storage && found->second.count(storage) != 0;
}

void CompileDriver::markOutArguments(const CallExpr &node, const Function &function,
                                     const std::vector<ArgumentSlot> &slots) {
  if (!instrumentationMode_ || !instrumentationFlag_)
    return;
  for (uint32_t i = 0; i < node.argumentCount(); ++i) {
    if (!function.argument(i)->isOut())
      continue;
    const DeclRefExpr *root = lvalueRoot(node.argument(i));
    if (!root)
      internalError(FatalInternal);
    markWrite(*slots[i].path, *root, currentBlock());
  }
}

} // namespace shadelint

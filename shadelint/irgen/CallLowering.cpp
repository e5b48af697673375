// Calls of user functions: a CALL whose operands are the addresses of the
// arguments' storage, the return slot and the object.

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

// Inout arguments passed through selections start with the current value;
// out-only ones do not.
void copyInArguments(CompileDriver &driver, const Function &function, const SlotList &slots) {
  for (uint32_t i = 0; i < function.argumentCount(); ++i) {
    const ArgumentSlot &slot = slots[i];
    if (!slot.storage || !function.argument(i)->isIn())
      continue;
    copyLeafwise(driver, slot.path, makeAccessPath(slot.storage, function.position()));
  }
}

void writeBackArguments(CompileDriver &driver, const Function &function, const SlotList &slots) {
  for (uint32_t i = 0; i < function.argumentCount(); ++i) {
    const ArgumentSlot &slot = slots[i];
    if (!slot.storage)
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

// Calls of user functions: a CALL whose operands are the addresses of the
// arguments' storage, the return slot and the object.
//
// Arguments are evaluated left to right, each where it stands: an in
// argument's value, and the place an out or inout argument names (its
// indices included). Every out and inout argument behaves as a private copy
// of that place, taken (inout) after all arguments are evaluated and
// written back after the call in argument order, whether it is a plain
// variable, a swizzle, a static or an array element. Where nothing can tell
// the copy from the storage itself, the storage's own address is passed: a
// plain variable that no other argument names, whole or by a part, and that
// the callee cannot reach otherwise. An in argument that the callee can
// reach otherwise is copied too, so that it holds the value it had at the
// call.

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

// Whether lowering the expression may write storage: it calls a user
// function, assigns or increments.
bool mayWrite(const ExprNode *node) {
  if (!node)
    return false;
  switch (node->kind()) {
  case NodeCallExpr: {
    const auto *call = nodeCast<CallExpr>(node);
    if ((call->callee() && call->callee()->kind() == DeclFunction) || mayWrite(call->object()))
      return true;
    break;
  }
  case NodeBinaryExpr:
    if (isAssignmentOpcode(nodeCast<BinaryExpr>(node)->opcode()))
      return true;
    break;
  case NodeUnaryExpr: {
    UnaryOpcode opcode = nodeCast<UnaryExpr>(node)->opcode();
    if (opcode == UnaryIncrement || opcode == UnaryDecrement)
      return true;
    break;
  }
  default:
    break;
  }
  AstNode *const *children = node->children();
  for (unsigned i = 0; i < node->childCount(); ++i)
    if (children[i] && children[i]->isExpr() &&
        mayWrite(static_cast<const ExprNode *>(children[i])))
      return true;
  return false;
}

// Whether the expression lowers to a location (a variable, a member, an
// array element) rather than to a temporary of its own.
bool namesStorage(const ExprNode *node) {
  while (node->kind() == NodeParenExpr || node->kind() == NodeCastExpr)
    node = node->kind() == NodeParenExpr ? nodeCast<ParenExpr>(node)->inner()
                                         : nodeCast<CastExpr>(node)->operand();
  switch (node->kind()) {
  case NodeDeclRefExpr:
  case NodeMemberExpr:
    return true;
  case NodeSubscriptExpr:
    return findAssignmentRoot(node) == node;
  default:
    return false;
  }
}

// Whether the type holds a value beside samplers: a sampler alone resolves
// to its uniform, never to a copy, but a struct's data must be copied.
bool holdsData(const Type *type) {
  if (type->isSampler())
    return false;
  const CompositeType *composite = Type::asComposite(type);
  if (!composite)
    return true;
  for (uint32_t i = 0; i < composite->elementCount(); ++i)
    if (holdsData(composite->elementType(i)))
      return true;
  return false;
}

// An in argument is read where it stands: when a later argument may write
// storage, one that names storage is copied before that argument runs.
void readInArgumentsNow(CompileDriver &driver, SlotList &slots, std::vector<size_t> &unread) {
  for (size_t i : unread) {
    ArgumentSlot &slot = slots[i];
    const auto *pointer = Type::asPointer(slot.path->addressType());
    if (!pointer || !holdsData(pointer->pointee()))
      continue;
    Value *copy = IRBuilder::atEnd(driver.currentBlock())
                      .insta(pointer->withAddressSpace(AddressSpaceLocal), slot.path->location());
    AccessPathRef read = makeAccessPath(copy, slot.path->location());
    copyAllLeaves(driver, slot.path, read);
    slot.path = read;
  }
  unread.clear();
}

bool collectCallArguments(CompileDriver &driver, const CallExpr &node, SlotList &slots) {
  const FunctionLikeDecl &callee = *node.callee();
  // In arguments that name storage and have not been read yet.
  std::vector<size_t> unread;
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
    if (!unread.empty() && mayWrite(value))
      readInArgumentsNow(driver, slots, unread);
    ParamDirection direction = parameter->direction().code;
    bool written = direction == DirectionOut || direction == DirectionInout;
    const ExprNode *root = findAssignmentRoot(value);
    bool sideEffects = false;
    if (written && root != value) {
      // A selection: its place is evaluated here, once, for the copy in,
      // the call and the write-back alike.
      AccessPathRef rootLocation = driver.lowerExpression(root, nullptr, sideEffects);
      if (!rootLocation)
        return false;
      driver.pinSelectionIndices(*value, *root);
      AccessPathRef path = driver.readThroughSelections(*rootLocation, *value, *root);
      if (path && requested)
        path = driver.convert(value->type(), path, requested, value->location());
      if (!path)
        return false;
      slots.push_back({std::move(path), value, nullptr, std::move(rootLocation)});
      continue;
    }
    AccessPathRef path = driver.lowerExpression(value, requested, sideEffects);
    if (!path)
      return false;
    if (!written && namesStorage(value))
      unread.push_back(slots.size());
    slots.push_back({std::move(path), nullptr, nullptr, {}});
  }

  if (!callee.returnsVoid()) {
    AccessPathRef result = driver.createTemporary(node.type(), node.nameLocation());
    if (!result)
      return false;
    slots.push_back({std::move(result), nullptr, nullptr, {}});
  }

  if (isMemberFunction(callee)) {
    AccessPathRef object;
    if (node.object()) {
      if (!unread.empty() && mayWrite(node.object()))
        readInArgumentsNow(driver, slots, unread);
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
    slots.push_back({std::move(object), nullptr, nullptr, {}});
  }

  for (ArgumentSlot &slot : slots) {
    if (!slot.writeBack)
      continue;
    const Type *pointerType = slot.path->addressType()->withAddressSpace(AddressSpaceLocal);
    slot.storage = IRBuilder::atEnd(driver.currentBlock()).insta(pointerType, node.nameLocation());
  }
  return true;
}

// The variable an argument names: under its selections for one written
// back through them, else its path's base.
const Value *namedStorage(const ArgumentSlot &slot) {
  return slot.root ? slot.root->base() : slot.path->base();
}

// Whether the callee could tell a copy of the argument's storage from the
// storage itself: another argument names the same variable (in, out or the
// object, whole or by a part), or the callee, or anything it calls, uses
// that storage by name (a static, a uniform, a global varying).
bool isObservable(CompileDriver &driver, const Function &callee, const SlotList &slots,
                  size_t index) {
  const Value *base = namedStorage(slots[index]);
  for (size_t other = 0; other < slots.size(); ++other)
    if (other != index && namedStorage(slots[other]) == base)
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
    const auto *pointer = Type::asPointer(slot.path->addressType());
    if (slot.storage || argument->isThis() || i >= node.argumentCount() || !pointer ||
        !holdsData(pointer->pointee()) || !isObservable(driver, callee, slots, i))
      continue;
    copied[i] = true;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!copied[i])
      continue;
    ArgumentSlot &slot = slots[i];
    const Type *pointerType = slot.path->addressType()->withAddressSpace(AddressSpaceLocal);
    slot.storage = IRBuilder::atEnd(driver.currentBlock()).insta(pointerType, node.nameLocation());
    if (callee.argument(uint32_t(i))->isOut()) {
      slot.writeBack = node.argument(uint32_t(i));
      slot.root = slot.path;
    } else {
      copyLeafwise(driver, slot.path, makeAccessPath(slot.storage, callee.position()));
    }
  }
}

// Inout copies start with the place's value now, after every argument;
// out-only ones do not. (In arguments were copied when their copies were
// made.)
void copyInArguments(CompileDriver &driver, const Function &function, const SlotList &slots) {
  for (uint32_t i = 0; i < function.argumentCount(); ++i) {
    const ArgumentSlot &slot = slots[i];
    if (!slot.storage || !slot.writeBack || !function.argument(i)->isIn())
      continue;
    const ExprNode *root = findAssignmentRoot(slot.writeBack);
    AccessPathRef value = slot.path;
    if (root != slot.writeBack) {
      value = driver.readThroughSelections(*slot.root, *slot.writeBack, *root);
      if (!value)
        internalError(FatalInternal);
    }
    copyLeafwise(driver, value, makeAccessPath(slot.storage, function.position()));
  }
}

void writeBackArguments(CompileDriver &driver, const Function &function, const SlotList &slots) {
  for (uint32_t i = 0; i < function.argumentCount(); ++i) {
    const ArgumentSlot &slot = slots[i];
    if (!slot.storage || !function.argument(i)->isOut())
      continue;
    if (!slot.writeBack || !slot.root)
      internalError(FatalInternal);
    const ExprNode *root = findAssignmentRoot(slot.writeBack);
    if (!root || !driver.storeThroughSelections(*slot.root,
                                                makeAccessPath(slot.storage, function.position()),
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

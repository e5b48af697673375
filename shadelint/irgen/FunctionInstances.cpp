// The called functions an entry reaches: one IR function per instance.

#include "irgen/CompileDriver.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "ast/StmtNode.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "ir/Function.h"
#include "irgen/NameMangling.h"
#include "support/FatalError.h"
#include "target/Profile.h"

namespace shadelint {
namespace {

// Creates the IR functions for calls met while a body is being lowered. findReusableInstance
// offers an existing function, and generateCallee builds a new one: it binds the arguments, lowers
// the body and returns to the caller's state, or unwinds through abandonFunction on failure. The
// function and block stacks are shared by nested calls, so each push has to be undone on both
// paths. Arguments are created in a fixed order that name lowering relies on: parameters, return
// value, then the object of a method.
const FunctionDecl &calleeOf(const CallExpr &node) {
  const auto *callee = nodeAs<FunctionDecl>(node.callee());
  if (!callee)
    internalError(FatalInternal);
  return *callee;
}

// Null means a function outside any struct, which gets no object argument.
const StructDecl *owningStruct(const FunctionLikeDecl &decl) {
  DeclContext *parent = decl.parent();
  if (!parent || parent->kind() != DeclContext::Struct)
    return nullptr;
  return nodeCast<StructDecl>(parent->owner());
}

} // namespace

bool CompileDriver::isRecursiveCall(const FunctionDecl &callee, SourceLocation location) {
  // The test is against the functions now being lowered, not those finished earlier. With f
  // calling g and g calling f, f is still on the stack at the second call, so it is refused;
  // calling g twice in a row is fine.
  if (!declsOnStack_.count(&callee))
    return false;
  reportAt(location, msg::fe::RecursionUnsupported).addString(profile_.name);
  // Walks from the innermost function outwards, so the notes read as a call trace. A true result
  // means the error has already been reported.
  for (auto function = functions_.rbegin(); function != functions_.rend(); ++function)
    engine_.reportAt((*function)->position(), msg::fe::ViaCallFrom)
        .addString((*function)->name())
        .showSourceLine(false);
  return true;
}

// Null means that a new instance is needed. A parameter float a[] called with 4 and then 8
// elements needs two functions, so such callees are never looked up.
Function *CompileDriver::findReusableInstance(const CallExpr &node) {
  const FunctionDecl &callee = calleeOf(node);
  // Unsized arrays and samplers take their shape from the call site.
  if (callee.type()->needsCallSiteBinding())
    return nullptr;
  for (ParmDecl *parameter = callee.firstParameter(); parameter;
       parameter = nodeAs<ParmDecl>(parameter->nextDecl(true)))
    if (parameter->type()->needsCallSiteBinding())
      return nullptr;
  auto found = firstInstances_.find(&callee);
  return found == firstInstances_.end() ? nullptr : found->second;
}

Function *CompileDriver::generateCallee(const CallExpr &node,
                                        const std::vector<const Type *> &addressTypes) {
  // A callee is lowered in the middle of its caller's statement, on the
  // caller's stack: a chain of calls deeper than this stops with an error
  // before it runs out of stack.
  if (functions_.size() >= kMaxCallDepth) {
    reportAt(node.nameLocation(), msg::core::GenericError);
    return nullptr;
  }
  // Lowering annotates the declarations with their slots.
  auto &callee = const_cast<FunctionDecl &>(calleeOf(node));
  // The table is held in a local so that it lasts through both the binding of the parameters and
  // the lowering of the body, which reach variables through their slots.
  std::unique_ptr<DeclSlotTable> slots = DeclSlotTable::forFunction(callee);

  mangleFunctionName(callee, scratch_);
  // The name is interned because scratch_ is overwritten by later work, such as messages about
  // bindings.
  const char *name = module_->intern(scratch_.data());
  // The pixel-only qualifiers mean nothing on a called function.
  if (callee.hasFlag(FunctionDecl::FlagNativeColor))
    reportAt(callee.nativeColorLocation(), msg::fe::SpecifierOnlyForPixelEntry)
        .addString("__nativecolor");
  LocatedSampleCount msaa = callee.msaa();
  if (msaa.code == 2 || msaa.code == 4)
    reportAt(msaa.location, msg::fe::SpecifierOnlyForPixelEntry)
        .addString(msaa.code == 2 ? "__msaa2x" : "__msaa4x");

  Function *function = Function::create(module_.get(), name, FunctionCalled,
                                        callee.diagnosticOverrides(), callee.location());
  recordInstance(function, &callee);
  if (!callee.body())
    internalError(FatalInternal);

  // The callee's statements empty the index cache; the caller's statement
  // still needs its indices when it writes its target back.
  SavedIndexCache callerIndices(*this);
  pushFunction(function, callee.body()->openLocation());
  // Parameters are bound first because the body's names resolve to their slots. If either step
  // fails, the function and its blocks are still on the stacks and have to be removed before
  // returning.
  if (!bindCalleeParameters(node, *function, addressTypes) ||
      !lowerFunction(callee, function, false)) {
    abandonFunction();
    return nullptr;
  }
  popFunction();
  return function;
}

void CompileDriver::abandonFunction() {
  // A null entry marks where a function's blocks begin. From null, A, null, B, C the loop removes
  // C and B, the pop below removes the marker, and the caller's A is on top again.
  while (!blocks_.empty() && blocks_.back())
    blocks_.pop_back();
  if (blocks_.empty() || functions_.empty())
    internalError(FatalInternal);
  blocks_.pop_back();
  dropTopFunction();
}

bool CompileDriver::bindCalleeParameters(const CallExpr &node, Function &function,
                                         const std::vector<const Type *> &addressTypes) {
  const FunctionDecl &callee = calleeOf(node);
  // There has to be a type for every argument, because the loop below reads addressTypes by
  // argument position.
  if (addressTypes.size() < node.argumentCount())
    internalError(FatalInternal);
  unsigned i = 0;
  for (ParmDecl *parameter = callee.firstParameter(); parameter;
       parameter = nodeAs<ParmDecl>(parameter->nextDecl(true)), ++i) {
    const Type *pointerType = nullptr;
    // Parameters beyond the call's arguments take their declared type.
    if (i < node.argumentCount() &&
        node.argument(i)->type()->assignableArrayTypes(parameter->type())) {
      // An unsized array parameter takes the argument's size.
      pointerType = addressTypes[i]->withAddressSpace(AddressSpaceLocal);
    } else {
      const Type *type = lowerTypeToIR(parameter->type(), parameter->location());
      if (!type)
        return false;
      pointerType = getPointerType(type, AddressSpaceLocal, 0);
    }
    if (!bindParameterArgument(*parameter, pointerType, function))
      return false;
  }
  // The return value is passed as an extra out argument and bound to the function's own
  // declaration.
  if (!callee.returnsVoid()) {
    const Type *type = lowerTypeToIR(callee.type(), callee.location());
    if (!type)
      return false;
    if (Type::asPointer(type))
      internalError(FatalInternal);
    if (!bindParameterArgument(callee, getPointerType(type, AddressSpaceLocal, 0), function))
      return false;
  }
  if (const StructDecl *owner = owningStruct(callee)) {
    const Type *type = lowerTypeToIR(ast_.types().getStruct(owner), node.nameLocation());
    if (!type)
      return false;
    // Has to stay the last argument created: lowerDeclRef finds the object at argumentCount() - 1.
    Argument::createThis(&function, getPointerType(type, AddressSpaceLocal, 0),
                         node.nameLocation());
  }
  return true;
}

bool CompileDriver::bindParameterArgument(const DeclNode &decl, const Type *pointerType,
                                          Function &function) {
  if (!Type::asPointer(pointerType))
    internalError(FatalInternal);
  uint32_t flags = ArgumentOut; // the return value
  if (const auto *parameter = nodeAs<ParmDecl>(&decl)) {
    switch (parameter->direction().code) {
    // A parameter without a direction is treated as in.
    case DirectionNone:
    case DirectionIn:
      flags = ArgumentIn;
      break;
    case DirectionOut:
      flags = ArgumentOut;
      break;
    case DirectionInout:
      flags = ArgumentIn | ArgumentOut;
      break;
    default:
      internalError(FatalInternal);
    }
  }
  Argument *argument = Argument::create(&function, pointerType, module_->intern(decl.nameText()),
                                        flags, decl.location());
  // From here on the declaration's slot holds the argument, and lowerDeclRef builds its paths from
  // that value.
  setDeclSlot(declSlot(&decl), argument);
  return true;
}

} // namespace shadelint

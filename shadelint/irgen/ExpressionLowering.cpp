// Expression lowering: the dispatcher, names, literals, members and subscripts.

#include "ast/ASTContext.h"
#include "ast/BindingNode.h"
#include "ast/Casting.h"
#include "ast/ConstantEvaluator.h"
#include "ast/DeclNode.h"
#include "ast/ExprNode.h"
#include "ast/TypeContext.h"
#include "diagnostics/FrontEndMessages.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "irgen/CompileDriver.h"
#include "irgen/LoweringSupport.h"
#include "support/FatalError.h"
#include "target/Profile.h"

#include <iterator>

namespace shadelint {

namespace {

// Turns checked shader expressions into IR and hands results around as access paths: a starting
// value plus indices that can be extended, loaded from or stored through. lowerExpression picks
// the lowering by node kind and converts the result when a type is requested. Names, members and
// array subscripts yield a path into existing storage, while literals, lengths, vector components
// and matrix rows are put in new local temporaries. An empty path means failure, and callers pass
// it upwards. The index cache is shared driver state that has to be emptied between statements.
constexpr uint32_t kSemanticCount = 34;

// Which semantic rows each profile may read, by the row's code.
struct SemanticVisibility {
  bool fragment;
  bool vertex;
};

// The row number is the binding's code, which isBindingVisible uses directly as the index, so the
// order here has to follow the codes. Code 0, for example, reads the ATTR# row and is visible to
// vertex programs but not to fragment programs.
constexpr SemanticVisibility kVisibility[kSemanticCount] = {
    {false, true}, // ATTR#
    {false, true}, // BCOL#
    {false, true}, // BINORMAL#
    {false, true}, // BLENDINDICES#
    {false, true}, // BLENDWEIGHT#
    {true, true},  // BUFFER#
    {true, true},  // C#
    {false, true}, // CLP#
    {true, true},  // COLOR#
    {true, true},  // COLOR#_CENTROID
    {true, false}, // DEPTH#
    {false, true}, // DIFFUSE#
    {true, true},  // FOG#
    {true, true},  // FOG#_CENTROID
    {false, true}, // FOGCOORD#
    {true, true},  // FRAGCOLOR#
    {false, true}, // INDEX
    {false, true}, // INSTANCE
    {false, true}, // NORMAL#
    {true, false}, // POINTCOORD#
    {false, true}, // PSIZE#
    {false, true}, // POSITION#
    {false, true}, // SPECULAR#
    {true, false}, // SPRITECOORD#
    {false, true}, // TANGENT#
    {false, true}, // TESSFACTOR#
    {true, true},  // TEXCOORD#
    {true, true},  // TEXCOORD#_HALF
    {true, false}, // TEXCOORD#_CENTROID
    {true, true},  // TEXCOORD#_CENTROID_HALF
    {true, true},  // TEXUNIT#
    {true, true},  // FACE#
    {true, false}, // WPOS#
    {true, true},  // WPOS#_CENTROID
};
static_assert(std::size(kVisibility) == kSemanticCount);

// A field's member number: the fields before it in its struct.
uint32_t fieldIndex(const FieldDecl &field) {
  DeclContext *context = field.parent();
  if (!context || context->kind() != DeclContext::Struct || !nodeIs<StructDecl>(context->owner()))
    internalError(FatalInternal);
  uint32_t index = 0;
  // Declarations that are not fields are stepped over without being counted. In a struct declaring
  // a, then a method, then b, the result for b is 1. The number is pushed as a path index, so it
  // has to agree with the member order of the lowered struct type.
  for (DeclNode *node = context->firstDecl(true); node; node = node->nextDecl(true)) {
    if (node == &field)
      return index;
    if (nodeIs<FieldDecl>(node))
      ++index;
  }
  internalError(FatalInternal);
}

// Finds the semantic as written in the source, which checkVisible prints in its message.
// Declarations other than fields and variables give null, so the result may be printed only once a
// register binding is known to exist.
const BindingNode *bindingNodeOf(const DeclNode *decl) {
  if (const auto *field = nodeAs<FieldDecl>(decl))
    return field->bindingSemantic();
  if (const auto *variable = nodeAs<VariableDecl>(decl))
    return variable->bindingSemantic();
  return nullptr;
}

AccessPathRef lowerIntegerLiteral(CompileDriver &driver, const ExprNode &node) {
  FixedInt value;
  // Characters keep their low eight bits, so a value of 0x141 becomes 0x41. Whatever is neither a
  // character nor a boolean has to be an integer literal, because the last branch casts without
  // testing.
  if (const auto *character = nodeAs<CharLiteralExpr>(&node))
    value = FixedInt::fromChar(char(character->value() & 0xFF));
  else if (const auto *boolean = nodeAs<BoolLiteralExpr>(&node))
    value = FixedInt::fromBool(boolean->value());
  else
    value = nodeCast<IntLiteralExpr>(&node)->value();
  AccessPathRef temporary = driver.createTemporary(node.type(), node.location());
  if (!temporary)
    return {};
  // The constant goes through a temporary so that a literal comes back as an access path like
  // other expressions, and callers can load it the same way.
  storeSingleLeaf(driver, temporary, getIntConstant(driver.module(), &value, 1));
  return temporary;
}

AccessPathRef lowerFloatLiteral(CompileDriver &driver, const FloatLiteralExpr &node) {
  AccessPathRef temporary = driver.createTemporary(node.type(), node.location());
  if (!temporary)
    return {};
  storeSingleLeaf(driver, temporary, getFloatConstant(driver.module(), &node.value(), 1));
  return temporary;
}

// The length is taken from the object's type and stored as a constant. The object is still
// lowered, because its type is read from the path it yields.
AccessPathRef lowerLength(CompileDriver &driver, const LengthExpr &node) {
  bool ignored = false;
  AccessPathRef object = driver.lowerExpression(node.object(), nullptr, ignored);
  if (!object)
    return {};
  if (node.property() != LengthExpr::kLengthProperty)
    internalError(FatalInternal);
  AccessPathRef temporary = driver.createTemporary(node.type(), node.location());
  if (!temporary)
    return {};
  const Type *type = object->reachedType();
  // A path to a variable reaches a pointer to it, so the count is taken from what the pointer
  // addresses.
  if (const PointerType *pointer = Type::asPointer(type))
    type = pointer->pointee();
  uint32_t count = 0;
  if (const VectorType *vector = Type::asVector(type))
    count = vector->count();
  else if (const ArrayType *array = Type::asArray(type))
    count = array->elementCount();
  else
    internalError(FatalInternal);
  // The count is stored as an unsigned 32-bit constant: a four-component vector gives 4, and an
  // array of seven elements gives 7.
  FixedInt value;
  value.setUnsigned(32, count);
  storeSingleLeaf(driver, temporary, getIntConstant(driver.module(), &value, 1));
  return temporary;
}

// A row of a matrix stored as columns: one component of every column.
AccessPathRef extractMatrixRow(CompileDriver &driver, const SubscriptExpr &node,
                               const AccessPathRef &matrix, const AccessPathRef &index) {
  // The subscript selects a component inside the stored columns, not one of the array's elements,
  // so it cannot simply be pushed onto the path. With three columns, m[1] has to collect c0[1],
  // c1[1] and c2[1].
  Value *row = loadSingleLeaf(driver, index);
  uint32_t count = matrixShape(matrix->reachedType()).second;
  const ArrayType *columns = Type::asArray(matrix->reachedType());
  const VectorType *column = Type::asVector(columns ? columns->element() : nullptr);
  if (!column)
    internalError(FatalInternal);
  AccessPathRef temporary = driver.createTemporary(node.type(), node.location());
  if (!temporary)
    return {};
  std::vector<Value *> stored;
  // The cursor loads the matrix leaf by leaf, each leaf being one column vector. The count must
  // equal the matrix shape's second number and may not exceed 4, since the row is built as a
  // single vector.
  for (LeafCursor cursor(matrix, driver); !cursor.done(); cursor.advance())
    stored.push_back(cursor.load());
  if (stored.size() != count || count > 4)
    internalError(FatalInternal);
  BasicBlock *block = driver.currentBlock();
  const Type *element = getVectorType(column->element(), 1);
  std::vector<Value *> components;
  for (Value *vector : stored) {
    auto *extract = IRBuilder::atEnd(block).extractCoeff(element, vector, row, node.location());
    components.push_back(extract);
  }
  auto *gather = IRBuilder::atEnd(block).shuffle(getVectorType(column->element(), count),
                                                 components, node.location());
  // A selection names a source and a component of it. The extracted values are one-component
  // vectors, so result component j is component 0 of source j.
  for (uint32_t j = 0; j < count; ++j)
    gather->setSelection(j, {j, 0});
  // The result is a copy of the row in a temporary, so a store through the returned path would not
  // reach the matrix.
  storeSingleLeaf(driver, temporary, gather);
  return temporary;
}

} // namespace

// --- Dispatcher --------------------------------------------------------------

AccessPathRef CompileDriver::lowerExpression(const ExprNode *node, const AstType *requested,
                                             bool &sideEffects) {
  // The flag is reset here rather than accumulated. A caller with several operands therefore
  // passes a separate flag for each and ORs it into its own, as lowerMember does.
  sideEffects = false;
  if (!node)
    internalError(FatalInternal);
  unsigned kind = node->kind();
  if (kind > kNodeKindCount)
    return {};
  AccessPathRef result;
  switch (kind) {
  case NodeDeclRefExpr:
    result = lowerDeclRef(*nodeCast<DeclRefExpr>(node));
    break;
  case NodeFunctionRefExpr:
    // Only a call reads it, through the callee's declaration.
    result = makeAccessPath(module(), node->location());
    break;
  case NodeCharLiteralExpr:
  case NodeBoolLiteralExpr:
  case NodeIntLiteralExpr:
    result = lowerIntegerLiteral(*this, *node);
    break;
  case NodeFloatLiteralExpr:
    result = lowerFloatLiteral(*this, *nodeCast<FloatLiteralExpr>(node));
    break;
  case NodeParenExpr:
    // The inner expression is asked for this node's own type, so the recursive call does the
    // conversion to it. The caller's requested type is handled at the end of this call.
    result = lowerExpression(nodeCast<ParenExpr>(node)->inner(), node->type(), sideEffects);
    break;
  case NodeUnaryExpr:
    result = lowerUnary(*nodeCast<UnaryExpr>(node), sideEffects);
    break;
  case NodeBinaryExpr:
    result = lowerBinary(*nodeCast<BinaryExpr>(node), sideEffects);
    break;
  case NodeConditionalExpr:
    result = lowerConditional(*nodeCast<ConditionalExpr>(node), sideEffects);
    break;
  case NodeMemberExpr:
    result = lowerMember(*nodeCast<MemberExpr>(node), sideEffects);
    break;
  case NodeSwizzleExpr:
    result = lowerSwizzle(*nodeCast<SwizzleExpr>(node));
    break;
  case NodeLengthExpr:
    result = lowerLength(*this, *nodeCast<LengthExpr>(node));
    break;
  case NodeCastExpr:
    // A cast has no lowering of its own: asking for the operand in the cast's type makes the
    // recursive call convert it.
    result = lowerExpression(nodeCast<CastExpr>(node)->operand(), node->type(), sideEffects);
    break;
  case NodeNamedCastExpr:
    result = lowerNamedCast(*nodeCast<NamedCastExpr>(node), sideEffects);
    break;
  case NodeSubscriptExpr:
    result = lowerSubscript(*nodeCast<SubscriptExpr>(node), sideEffects);
    break;
  case NodeInitListExpr:
    result = lowerInitList(*nodeCast<InitListExpr>(node), sideEffects);
    break;
  case NodeConstructorExpr:
    result = lowerConstructor(*nodeCast<ConstructorExpr>(node), sideEffects);
    break;
  case NodeCallExpr:
    result = lowerCall(*nodeCast<CallExpr>(node));
    break;
  default:
    // Statements, unresolved names, strings and sampler_state blocks never
    // reach a checked body.
    internalError(FatalInternal);
  }

  // A call counts as having side effects whatever its callee does. Literals, swizzles and lengths
  // count as having none.
  if (node->isLiteral() || kind == NodeSwizzleExpr || kind == NodeLengthExpr)
    sideEffects = false;
  else if (kind == NodeCallExpr)
    sideEffects = true;

  // A null requested type means the caller takes the result in the expression's own type, as the
  // bases of members and subscripts do. A failed lowering also leaves here, before convert could
  // see an empty path.
  if (!result || !requested)
    return result;
  // Typedefs are stripped on both sides because the types are compared by pointer; an alias and
  // the type it names would otherwise look different.
  const AstType *to = requested->stripTypedefs();
  // The same type needs no conversion; convert would hand the path back.
  if (node->type() && node->type()->stripTypedefs() == to)
    return result;
  return convert(node->type(), result, to, node->location());
}

// --- Names -------------------------------------------------------------------

bool CompileDriver::isBindingVisible(const DeclBinding &binding) const {
  if (binding.kind != DeclBinding::Register)
    return true;
  if (binding.code >= kSemanticCount)
    internalError(FatalInternal);
  switch (profile_.kind) {
  case ProfileFragment:
    return kVisibility[binding.code].fragment;
  case ProfileVertex:
    return kVisibility[binding.code].vertex;
  }
  internalError(FatalInternal);
}

// D6420 for a declaration whose semantic the profile cannot see; false then.
static bool checkVisible(CompileDriver &driver, const DeclNode &decl, SourceLocation location,
                         CharBuffer &scratch) {
  DeclBinding storage;
  const DeclBinding *binding = CompileDriver::bindingSemanticOf(&decl, storage);
  if (!binding || binding->kind != DeclBinding::Register || driver.isBindingVisible(*binding))
    return true;
  // The scratch buffer is shared with other driver code, such as the name mangling of callees, so
  // it is emptied before the semantic is printed into it.
  scratch.clear();
  bindingNodeOf(&decl)->print(scratch);
  driver.reportAt(location, msg::fe::BindingNotVisible)
      .addString(decl.nameText())
      .addString(scratch.data())
      .addString(driver.profile().name);
  return false;
}

AccessPathRef CompileDriver::lowerDeclRef(const DeclRefExpr &node) {
  const DeclNode *decl = node.decl();
  if (!decl)
    internalError(FatalInternal);
  Function *function = currentFunction();
  // Inside a struct's method a bare field name means a member of the current object. That object
  // is passed as the last argument, an order set by bindCalleeParameters, hence argumentCount() -
  // 1.
  if (function->hasThisArgument()) {
    if (const auto *field = nodeAs<FieldDecl>(decl)) {
      AccessPathRef path =
          makeAccessPath(function->argument(function->argumentCount() - 1), node.location());
      // The first index steps through the pointer to the struct and the second selects the field.
      // The field numbered 2 thus gets the indices 0, 2.
      path->pushIndex(indexConstant(0));
      path->pushIndex(indexConstant(fieldIndex(*field)));
      return path;
    }
  }
  if (!decl->isVariableLike())
    internalError(FatalInternal);
  if (!checkVisible(*this, *decl, node.location(), scratch_))
    return {};
  // The slot has to be filled before a name is used; bindParameterArgument does this for
  // parameters. The path merely refers to the slot's value, and no load is made here, so the same
  // path can serve for reading or writing.
  DeclSlot *slot = declSlot(decl);
  if (!slot)
    internalError(FatalInternal);
  return makeAccessPath(slot->value, node.location());
}

// --- Members -----------------------------------------------------------------

AccessPathRef CompileDriver::lowerMember(const MemberExpr &node, bool &sideEffects) {
  bool baseEffects = false;
  // The base is lowered with no requested type, since a conversion could replace the path to the
  // variable with one to a converted value.
  AccessPathRef base = lowerExpression(node.base(), nullptr, baseEffects);
  sideEffects = sideEffects || baseEffects;
  if (!base)
    return {};
  const FieldDecl *field = node.field();
  if (!field)
    internalError(FatalInternal);
  if (!checkVisible(*this, *field, node.nameLocation(), scratch_))
    return {};
  // A pointer base needs a leading 0 to reach the struct, whereas a path already inside an
  // aggregate takes the field number directly. For s.b, with s a variable and b its second field,
  // the path gains 0, 1. The base path itself is extended and returned.
  if (base->reachedType()->isPointer())
    base->pushIndex(indexConstant(0));
  base->pushIndex(indexConstant(fieldIndex(*field)));
  return base;
}

// --- Subscripts --------------------------------------------------------------

AccessPathRef CompileDriver::lowerIndex(const SubscriptExpr &node, bool &sideEffects) {
  const ExprNode *index = node.index();
  // The key is the index expression's node, so lowering the same subscript again within a
  // statement finds the first result. When a[i++] is both read and written back, i is incremented
  // once. The recorded side effects are still reported on a hit.
  auto cached = indexCache_.find(index);
  if (cached != indexCache_.end()) {
    sideEffects = sideEffects || cached->second.sideEffects;
    return cached->second.path;
  }
  bool indexEffects = false;
  AccessPathRef path = lowerExpression(index, ast_.types().getScalar(ScalarInt), indexEffects);
  sideEffects = sideEffects || indexEffects;
  if (!path)
    return {};
  // The probe is emitted on a cache miss, before the entry is made, so a reused index is not
  // probed twice.
  markIndex(*path, *index, currentBlock());
  indexCache_[index] = {path, indexEffects};
  return path;
}

AccessPathRef CompileDriver::lowerSubscript(const SubscriptExpr &node, bool &sideEffects,
                                            AccessPathRef base) {
  // A caller that has already lowered the base can pass it in, which avoids evaluating it a second
  // time. The side effects of such a base are not reported here; the caller has to account for
  // them.
  if (!base) {
    bool baseEffects = false;
    base = lowerExpression(node.base(), nullptr, baseEffects);
    sideEffects = sideEffects || baseEffects;
    if (!base)
      return {};
  }
  // The index is lowered after the base, which fixes the order in which their side effects take
  // place.
  AccessPathRef index = lowerIndex(node, sideEffects);
  if (!index)
    return {};
  if (base->reachedType()->isPointer())
    base->pushIndex(indexConstant(0));

  const Type *reached = base->reachedType();
  if (reached->isVector()) {
    // A vector component is no location: it goes to a temporary, and
    // writes take the assignment's own road.
    Value *vector = loadSingleLeaf(*this, base);
    const Type *type = lowerTypeToIR(node.type(), node.location());
    if (!type)
      return {};
    BasicBlock *block = currentBlock();
    auto *slot = IRBuilder::atEnd(block).insta(localPointerTo(type), node.location());
    AccessPathRef temporary = makeAccessPath(slot, node.location());
    Value *component = nullptr;
    ConstantExpressionValue constant;
    // A constant index becomes a shuffle that picks the component directly: v[2] selects component
    // 2 of source 0. Otherwise the component number is loaded at run time and given to
    // extractCoeff.
    if (constant.evaluate(node.index())) {
      auto *shuffle = ShuffleInstruction::createSplat(block, type, {vector, 0}, node.location());
      shuffle->setSelection(0, {0, constant.asFixedInt().value()});
      component = shuffle;
    } else {
      Value *at = loadSingleLeaf(*this, index);
      auto *extract =
          IRBuilder::atEnd(currentBlock()).extractCoeff(type, vector, at, node.location());
      component = extract;
    }
    storeSingleLeaf(*this, temporary, component);
    return temporary;
  }

  const ArrayType *array = Type::asArray(reached);
  if (!array)
    internalError(FatalInternal);
  // This layout is tested before the index is pushed, because extractMatrixRow needs the path to
  // the whole matrix.
  if (array->layoutTag() == ArrayLayoutColumnMajor)
    return extractMatrixRow(*this, node, base, index);
  // An array element remains a location: the index is added to the base path, so callers can store
  // through the result.
  base->pushIndex(loadSingleLeaf(*this, index));
  return base;
}

// Entries refer to temporaries holding index values from the current statement. Kept for longer,
// they would give later code an old value when the same node is lowered again.
void CompileDriver::clearIndexCache() { indexCache_.clear(); }

// Sets the cache aside for as long as the object lives. The explicit clear is needed because a
// container that has been moved from is not guaranteed to be empty.
CompileDriver::SavedIndexCache::SavedIndexCache(CompileDriver &driver)
    : driver_(driver), saved_(std::move(driver.indexCache_)) {
  driver_.indexCache_.clear();
}

// Restoring in the destructor covers every return from generateCallee, including the failing ones.
// Entries added in the meantime are dropped.
CompileDriver::SavedIndexCache::~SavedIndexCache() { driver_.indexCache_ = std::move(saved_); }

// --- Temporaries and constants -----------------------------------------------

const PointerType *CompileDriver::localPointerTo(const Type *type) {
  // The reference is to the map entry itself, so the assignment below fills the cache. The first
  // use of a type inserts a null entry, which triggers the creation.
  const PointerType *&pointer = localPointers_[type];
  if (!pointer)
    pointer = getPointerType(type, AddressSpaceLocal, 0);
  return pointer;
}

// Reserves local storage in the current block and returns a path to it. Nothing is stored there,
// so the caller has to write it before reading. The path is empty when the type cannot be lowered.
AccessPathRef CompileDriver::createTemporary(const AstType *type, SourceLocation location) {
  const Type *irType = lowerTypeToIR(type, location);
  if (!irType)
    return {};
  auto *slot = IRBuilder::atEnd(currentBlock()).insta(localPointerTo(irType), location);
  return makeAccessPath(slot, location);
}

// The type has to be a vector. Its element type decides between a floating-point and an integer
// zero, and for integers also the width and signedness, so that the constant matches the element
// it fills.
Value *CompileDriver::zeroConstant(const Type *vectorType) {
  const VectorType *vector = Type::asVector(vectorType);
  if (!vector)
    internalError(FatalInternal);
  ElementType element = vector->element();
  if (isFloatElement(element))
    return getFloatConstantSplat(
        module(), ConstantValue::fromDouble(floatFormatOfElement(element), 0.0), vector->count());
  FixedInt zero;
  if (isSignedElement(element))
    zero.setSigned(integerElementBits(element), 0);
  else
    zero.setUnsigned(integerElementBits(element), 0);
  return getIntConstantSplat(module(), zero, vector->count());
}

// --- Instrumentation ---------------------------------------------------------

namespace {

// Probes address the variable written or read; only a pointer has one.
Value *probedAddress(const AccessPath &path, BasicBlock *block) {
  Value *address = path.materialize(block);
  if (!address->type()->isPointer())
    internalError(FatalInternal);
  return address;
}

} // namespace

void CompileDriver::markWrite(const AccessPath &path, const AstNode &node, BasicBlock *block) {
  // Both tests come before the address is built, so a disabled probe materializes nothing, and
  // probedAddress is not asked about a type that cannot be probed.
  if (probesEnabledAt(node.location()) && canProbeType(path.reachedType()))
    emitProbe(probedAddress(path, block), node.location(), block, false);
}

// Differs from markWrite in taking the location from a declaration, for writes that have no
// expression node of their own.
void CompileDriver::markWriteAt(const AccessPath &path, const DeclNode &decl, BasicBlock *block) {
  if (probesEnabledAt(decl.location()) && canProbeType(path.reachedType()))
    emitProbe(probedAddress(path, block), decl.location(), block, false);
}

void CompileDriver::markIndex(const AccessPath &path, const AstNode &node, BasicBlock *block) {
  SourceLocation location = node.location();
  if (!probesEnabledAt(location) || !canProbeType(path.reachedType()))
    return;
  Value *address = probedAddress(path, block);
  IRBuilder::atEnd(block).instrument(InstrumentCondition, probeId(location), address, location);
}

void CompileDriver::markCallSite(const CallExpr &node) {
  SourceLocation location = node.location();
  // A call probe records just the place, so its address operand is null.
  if (probesEnabledAt(location))
    IRBuilder::atEnd(currentBlock())
        .instrument(InstrumentCall, probeId(location), nullptr, location);
}

// --- Static globals ----------------------------------------------------------

void CompileDriver::lowerStaticInitializers() {
  TranslationUnitDecl *unit = ast_.translationUnit();
  // Initializers are lowered in declaration order, so one may read an earlier static: for static
  // int a = 2; static int b = a + 1; the store to a comes before the load for b. The code goes
  // into the current block, which has to be open already.
  for (DeclNode *node = unit->context().firstDecl(true); node; node = node->nextDecl(true)) {
    const auto *variable = nodeAs<VariableDecl>(node);
    if (!variable || !variable->initializer() || variable->storageClass().code != StorageStatic)
      continue;
    clearIndexCache();
    bool sideEffects = false;
    AccessPathRef value = lowerExpression(variable->initializer(), variable->type(), sideEffects);
    // An initializer that fails is skipped and the loop goes on, so errors in later ones are still
    // found.
    if (!value)
      continue;
    DeclSlot *slot = declSlot(variable);
    if (!slot)
      internalError(FatalInternal);
    // The value already has the variable's type, as that was the type requested, so it can be
    // copied leaf by leaf, aggregates included.
    copyAllLeaves(*this, value, makeAccessPath(slot->value, variable->location()));
  }
  clearIndexCache();
}

} // namespace shadelint

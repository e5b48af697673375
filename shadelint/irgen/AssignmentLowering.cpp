// Swizzles, component writes and assignment.
//
// A component of a stored vector has no address of its own, so reading a
// selection copies it into a temporary and writing one rewrites the whole
// stored vector.

#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Storage.h"
#include "ir/Type.h"
#include "irgen/CompileDriver.h"
#include "irgen/LoweringSupport.h"
#include "support/FatalError.h"

#include <algorithm>
#include <vector>

namespace shadelint {

namespace {

// Lowers swizzle reads, assignments, increments and decrements. A target is split into a root,
// which has an address, and a chain of selections above it, ordered from the outermost selection
// down to the root. To store, the inner levels are read, the new value is merged into the nearest
// one, and each changed level is written into the next until the root is reached. Matrix and
// swizzle writes share a mapping from destination elements to source elements, both numbered row
// by row whatever the storage layout. Failed lowering comes back as null or false, while a broken
// assumption is an internal error.
constexpr uint32_t kMaxStoredVectors = 4;
// One entry for each element of the largest matrix accepted, four vectors of four.
constexpr uint32_t kMappingSize = 16;

const Type *throughPointer(const Type *type) {
  if (const PointerType *pointer = Type::asPointer(type))
    return pointer->pointee();
  return type;
}

const AstType *frontEndType(const ExprNode &node) {
  const AstType *type = node.type();
  return type ? type->stripTypedefs() : nullptr;
}

bool isColumnMajorMatrix(const AstType *type) {
  const AstMatrixType *matrix = nodeAs<AstMatrixType>(type);
  return matrix && matrix->layout() == MatrixColumnMajor;
}

// One destination leaf receives the components `selection` names (a flat
// row-major element index of the source, or negative to keep the old
// component): one SHUF per supplying source leaf, merged in leaf order, then
// merged with the old value when a component is kept.
void writeVectorComponents(CompileDriver &driver, const int32_t *selection, bool sourceColumnMajor,
                           uint32_t leafCount, Value *const *values, LeafCursor &cursor,
                           SourceLocation location) {
  const Type *leafType = cursor.leafType();
  const VectorType *destination = requireVector(leafType);
  uint32_t sourceWidth = requireVector(values[0]->type())->count();
  uint32_t n = destination->count();

  constexpr uint32_t kKept = ~0u;
  uint32_t sourceLeaf[4] = {};
  uint32_t sourceComponent[4] = {};
  bool anyWritten = false;
  bool anyKept = false;
  for (uint32_t j = 0; j < n; ++j) {
    int32_t s = selection[j];
    if (s < 0) {
      sourceLeaf[j] = kKept;
      anyKept = true;
      continue;
    }
    uint32_t flat = uint32_t(s);
    // Turns a row-major element number into a leaf and a component. With three leaves of width
    // three, element 7 is row 2, column 1: a column-major source has it in leaf 1, component 2,
    // and a row-major one in leaf 2, component 1.
    sourceLeaf[j] = sourceColumnMajor ? flat % leafCount : flat / sourceWidth;
    sourceComponent[j] = sourceColumnMajor ? flat / leafCount : flat % sourceWidth;
    if (sourceLeaf[j] >= leafCount)
      internalError(FatalInternal);
    anyWritten = true;
  }
  // With nothing to write, the stored vector is neither loaded nor stored; the caller still moves
  // the cursor on.
  if (!anyWritten)
    return;

  BasicBlock *block = driver.currentBlock();
  ShuffleInstruction *accumulator = nullptr;
  for (uint32_t k = 0; k < leafCount; ++k) {
    bool supplies = false;
    for (uint32_t j = 0; j < n; ++j)
      supplies |= sourceLeaf[j] == k;
    if (!supplies)
      continue;
    // The shuffle is created with an empty operand because convertElementType takes it as an
    // argument; the converted value is filled in afterwards.
    ShuffleInstruction *shuffle = IRBuilder::atEnd(block).shuffle(leafType, {nullptr}, location);
    Value *operand = values[k];
    operand = convertElementType(driver, operand, destination->element(), location, shuffle);
    shuffle->setOperandValue(0, operand);
    // Only the components this leaf supplies are selected. The others hold no useful value until a
    // later merge replaces them.
    for (uint32_t j = 0; j < n; ++j)
      if (sourceLeaf[j] == k)
        shuffle->setSelection(j, {0, sourceComponent[j]});
    if (!accumulator) {
      accumulator = shuffle;
      continue;
    }
    // Component j comes from the new shuffle if leaf k supplies it, otherwise from what has been
    // gathered so far. If leaf 0 supplies components 0 and 2 and leaf 1 supplies component 1, this
    // merge takes 0 and 2 from operand 0 and 1 from operand 1.
    ShuffleInstruction *merge =
        IRBuilder::atEnd(block).shuffle(leafType, {accumulator, shuffle}, location);
    for (uint32_t j = 0; j < n; ++j)
      merge->setSelection(j, {sourceLeaf[j] == k ? 1u : 0u, j});
    accumulator = merge;
  }

  Value *result = accumulator;
  // The old vector is loaded only when some component survives; a full overwrite needs no read.
  if (anyKept) {
    Value *old = cursor.load();
    ShuffleInstruction *merge =
        IRBuilder::atEnd(block).shuffle(leafType, {accumulator, old}, location);
    for (uint32_t j = 0; j < n; ++j)
      merge->setSelection(j, {sourceLeaf[j] == kKept ? 1u : 0u, j});
    result = merge;
  }
  cursor.store(result);
}

void swizzleVector(CompileDriver &driver, const SwizzleExpr &node, const AccessPathRef &source,
                   const AccessPathRef &destination) {
  LeafCursor from(source, driver);
  LeafCursor to(destination, driver);
  Value *vector = from.load();
  ShuffleInstruction *shuffle =
      IRBuilder::atEnd(driver.currentBlock()).shuffle(to.leafType(), {vector}, node.nameLocation());
  const uint8_t *components = node.components();
  // Sets all four selections; an unused one repeats component 0.
  for (uint32_t i = 0; i < 4; ++i)
    shuffle->setSelection(i, {0, components[i] == SwizzleExpr::kUnused ? 0u : components[i]});
  to.store(shuffle);
  from.advance();
  to.advance();
}

void selectMatrixElements(CompileDriver &driver, const SwizzleExpr &node,
                          const AccessPathRef &source, const AccessPathRef &destination) {
  // The mapping runs from result component to matrix element: components 5 and 0 give 5, 0 and
  // then -1 for the rest.
  int32_t mapping[kMappingSize];
  std::fill(mapping, mapping + kMappingSize, -1);
  const uint8_t *components = node.components();
  for (uint32_t i = 0; i < 4; ++i)
    if (components[i] != SwizzleExpr::kUnused)
      mapping[i] = components[i];
  writeComponents(driver, mapping, source, destination, node.nameLocation());
}

// Writes `value` through the swizzle into the value it selects from.
bool assignSwizzle(CompileDriver &driver, const SwizzleExpr &node, const AccessPathRef &destination,
                   const AccessPathRef &value) {
  // The mapping runs the other way here, from element of the destination to component of the
  // value. Writing through components 2 and 0 sets inverse[2] to 0 and inverse[0] to 1, and the
  // elements left at -1 keep their old value.
  int32_t inverse[kMappingSize];
  std::fill(inverse, inverse + kMappingSize, -1);
  const uint8_t *components = node.components();
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t c = components[i];
    if (c == SwizzleExpr::kUnused)
      continue;
    // Checked before the number is used to index the array.
    if (c >= kMappingSize)
      internalError(FatalInternal);
    // If a component is named twice, the later position wins.
    inverse[c] = int32_t(i);
  }
  writeComponents(driver, inverse, value, destination, node.nameLocation());
  return true;
}

// Writes `value` into the vector component or column-major matrix row the
// subscript selects.
bool assignSubscript(CompileDriver &driver, const SubscriptExpr &node,
                     const AccessPathRef &destination, const AccessPathRef &value) {
  bool sideEffects = false;
  AccessPathRef indexPath = driver.lowerIndex(node, sideEffects);
  if (!indexPath)
    return false;
  Value *index = loadSingleLeaf(driver, indexPath);
  // Fetched after the index is lowered and loaded, so the instructions below follow it in the
  // block that is current by then.
  BasicBlock *block = driver.currentBlock();
  const AstType *baseType = frontEndType(*node.base());

  // The index may be known only at run time, so a shuffle with fixed selections cannot serve. The
  // whole vector is loaded, one coefficient is replaced at the index, and the vector is stored
  // back.
  if (baseType && baseType->isVector()) {
    LeafCursor target(destination, driver);
    LeafCursor source(value, driver);
    Value *vector = target.load();
    Value *component = source.load();
    auto *insert = IRBuilder::atEnd(block).insertCoeff(vector->type(), vector, component, index,
                                                       node.openLocation());
    target.store(insert);
    target.advance();
    source.advance();
    // Both sides must be a single leaf: one vector and one component.
    if (!target.done() || !source.done())
      internalError(FatalInternal);
    return true;
  }

  if (isColumnMajorMatrix(baseType)) {
    // A row of a column-major matrix is spread over its columns, one component in each. For row 1
    // and a value of a, b, c, component 1 of columns 0, 1 and 2 becomes a, b and c in turn, and
    // each column is loaded, changed and stored whole.
    Value *row = loadSingleLeaf(driver, value);
    const Type *componentType = getVectorType(requireVector(row->type())->element(), 1);
    uint32_t k = 0;
    for (LeafCursor column(destination, driver); !column.done(); column.advance(), ++k) {
      ShuffleInstruction *component =
          IRBuilder::atEnd(block).shuffle(componentType, {row}, node.openLocation());
      component->setSelection(0, {0, k});
      Value *stored = column.load();
      auto *insert = IRBuilder::atEnd(block).insertCoeff(stored->type(), stored, component, index,
                                                         node.openLocation());
      column.store(insert);
    }
    return true;
  }

  // findAssignmentRoot steps through no other kind of subscript, so a different base type means
  // the chain and the root do not belong together.
  internalError(FatalInternal);
}

// A sampler held in a uniform: the uniform's own storage or a path into
// it that reaches samplers.
bool isUniformSampler(const AccessPath &path) {
  Value *base = path.base();
  if (base->isSampler())
    return true;
  return base->isConstantVariable() &&
         throughPointer(path.reachedType())->containsKind(TypeKind::Sampler);
}

} // namespace

// Gives the width of one stored vector and the number of them, so a lone vector counts as one. The
// width is the number of rows for a column-major matrix and the number of columns for a row-major
// one.
std::pair<uint32_t, uint32_t> matrixShape(const Type *type) {
  type = throughPointer(type);
  if (const VectorType *vector = Type::asVector(type))
    return {vector->count(), 1};
  if (const ArrayType *array = Type::asArray(type))
    return {requireVector(array->element())->count(), array->elementCount()};
  internalError(FatalInternal);
}

// The mapping needs an entry for each destination element, numbered row by row; it names a source
// element, or is negative to leave the destination element as it is. The destination is changed in
// place and handed back.
AccessPathRef writeComponents(CompileDriver &driver, const int32_t *mapping,
                              const AccessPathRef &source, const AccessPathRef &destination,
                              SourceLocation location) {
  Value *values[kMaxStoredVectors] = {};
  uint32_t leafCount = 0;
  // The source is loaded completely before the first store, so the stores cannot change the values
  // being taken, even if both paths share storage.
  for (LeafCursor cursor(source, driver); !cursor.done(); cursor.advance()) {
    if (leafCount == kMaxStoredVectors)
      internalError(FatalInternal);
    values[leafCount++] = cursor.load();
  }
  if (leafCount == 0)
    internalError(FatalInternal);
  bool sourceColumnMajor = isColumnMajor(*source);
  bool destinationColumnMajor = isColumnMajor(*destination);
  auto [width, count] = matrixShape(destination->reachedType());
  // Keeps the accesses to selection and mapping below within their four and sixteen entries.
  if (width > 4 || width * count > kMappingSize)
    internalError(FatalInternal);

  LeafCursor cursor(destination, driver);
  for (uint32_t r = 0; r < count; ++r) {
    if (cursor.done())
      internalError(FatalInternal);
    int32_t selection[4] = {-1, -1, -1, -1};
    // Picks the entries for stored vector r. In a column-major matrix of three columns and four
    // rows, component 2 of column 1 is entry 1 + 2 * 3 = 7; in a row-major one of width three,
    // component 1 of row 2 is entry 2 * 3 + 1 = 7.
    for (uint32_t j = 0; j < width; ++j)
      selection[j] = destinationColumnMajor ? mapping[r + j * count] : mapping[r * width + j];
    writeVectorComponents(driver, selection, sourceColumnMajor, leafCount, values, cursor,
                          location);
    cursor.advance();
  }
  return destination;
}

// Finds the innermost part of a target that can be stored to directly. For a swizzle of an element
// of an array of vectors, the root is the array subscript and not the array.
const ExprNode *findAssignmentRoot(const ExprNode *node) {
  for (;;) {
    switch (node->kind()) {
    case NodeParenExpr:
      node = nodeCast<ParenExpr>(node)->inner();
      continue;
    case NodeSwizzleExpr:
      node = nodeCast<SwizzleExpr>(node)->base();
      continue;
    case NodeSubscriptExpr: {
      const ExprNode *base = nodeCast<SubscriptExpr>(node)->base();
      const AstType *type = frontEndType(*base);
      // A vector component or a column-major row has no address of its own, so the search goes on
      // into the base. Other subscripts, such as those of arrays, stay whole and become the root.
      if (type && (type->isVector() || isColumnMajorMatrix(type))) {
        node = base;
        continue;
      }
      return node;
    }
    default:
      return node;
    }
  }
}

AccessPathRef CompileDriver::lowerSwizzle(const SwizzleExpr &node, AccessPathRef base) {
  // A caller that already holds the base value passes it in, which avoids lowering the base
  // expression again.
  if (!base) {
    bool ignored = false;
    base = lowerExpression(node.base(), nullptr, ignored);
    if (!base)
      return {};
  }
  // The result is a copy, so writing to it leaves the base unchanged; storeThroughSelections has
  // to carry changes back.
  AccessPathRef temporary = createTemporary(node.type(), node.nameLocation());
  if (!temporary)
    return {};
  if (const ArrayType *matrix = Type::asArray(throughPointer(base->reachedType()))) {
    // Only matrix layouts can be swizzled; a plain array here is an internal error.
    if (matrix->layoutTag() == ArrayLayoutPlain)
      internalError(FatalInternal);
    selectMatrixElements(*this, node, base, temporary);
  } else {
    swizzleVector(*this, node, base, temporary);
  }
  return temporary;
}

// The first entry is the outermost selection and the last is the root, with parentheses left out.
// A swizzle of a row of a column-major matrix m gives three entries: the swizzle, the subscript
// and m. A single entry means the target is the root itself.
std::vector<const ExprNode *> selectionChain(const ExprNode &target, const ExprNode &root) {
  std::vector<const ExprNode *> chain;
  for (const ExprNode *node = &target;;) {
    if (!node)
      internalError(FatalInternal);
    // Tested before the kind, because the root may itself be a subscript and must not be stepped
    // through.
    if (node == &root) {
      chain.push_back(node);
      return chain;
    }
    switch (node->kind()) {
    case NodeParenExpr:
      node = nodeCast<ParenExpr>(node)->inner();
      break;
    case NodeSwizzleExpr:
      chain.push_back(node);
      node = nodeCast<SwizzleExpr>(node)->base();
      break;
    case NodeSubscriptExpr:
      chain.push_back(node);
      node = nodeCast<SubscriptExpr>(node)->base();
      break;
    default:
      internalError(FatalInternal);
    }
  }
}

// The selection must be a swizzle or a subscript. It is applied to the given base value, so its
// base expression is not lowered here.
AccessPathRef CompileDriver::readSelection(const ExprNode &selection, AccessPathRef base) {
  if (selection.kind() == NodeSwizzleExpr)
    return lowerSwizzle(*nodeCast<SwizzleExpr>(&selection), std::move(base));
  bool sideEffects = false;
  return lowerSubscript(*nodeCast<SubscriptExpr>(&selection), sideEffects, std::move(base));
}

AccessPathRef CompileDriver::readThroughSelections(const AccessPath &rootLocation,
                                                   const ExprNode &target, const ExprNode &root) {
  std::vector<const ExprNode *> chain = selectionChain(target, root);
  AccessPathRef level = rootLocation.clone();
  // Starts just inside the root, which is level already, and works outwards to the target. A
  // failed read leaves level null, which ends the loop and is returned.
  for (size_t i = chain.size() - 1; i-- > 0 && level;)
    level = readSelection(*chain[i], level);
  return level;
}

bool CompileDriver::storeToLvalue(AccessPathRef rootPath, AccessPathRef value,
                                  const ExprNode &target, const ExprNode &root) {
  // Without selections the target has an address of its own, and the value is copied straight into
  // the given path.
  if (selectionChain(target, root).size() == 1) {
    copyAllLeaves(*this, value, rootPath);
    return true;
  }
  // The root is read again: its indices come from the cache, so none runs
  // twice.
  bool sideEffects = false;
  AccessPathRef rootLocation = lowerExpression(&root, nullptr, sideEffects);
  if (!rootLocation)
    return false;
  return storeThroughSelections(*rootLocation, std::move(value), target, root);
}

bool CompileDriver::storeThroughSelections(const AccessPath &rootLocation, AccessPathRef value,
                                           const ExprNode &target, const ExprNode &root) {
  std::vector<const ExprNode *> chain = selectionChain(target, root);
  size_t u = chain.size();
  if (u == 1) {
    copyAllLeaves(*this, value, rootLocation.clone());
    return true;
  }

  // Read the current value of every level but the outermost (which the
  // assigned value replaces).
  std::vector<AccessPathRef> levels(u);
  levels[u - 1] = rootLocation.clone();
  // Visits chain positions u - 2 down to 1. With four entries it reads levels 2 and 1; with two
  // entries it reads nothing, as the root is the only level to update.
  for (size_t i = u - 1; i-- > 1;) {
    levels[i] = readSelection(*chain[i], levels[i + 1]);
    if (!levels[i])
      return false;
  }
  levels[0] = value;

  // Write back from the outermost selection inwards.
  for (size_t j = 0; j + 1 < u; ++j) {
    const ExprNode *selection = chain[j];
    bool written =
        selection->kind() == NodeSwizzleExpr
            ? assignSwizzle(*this, *nodeCast<SwizzleExpr>(selection), levels[j + 1], levels[j])
            : assignSubscript(*this, *nodeCast<SubscriptExpr>(selection), levels[j + 1], levels[j]);
    if (!written)
      return false;
  }
  return true;
}

// Evaluates the index of each subscript in the chain and records it in the index cache, where
// later lowering of the same target finds it.
void CompileDriver::pinSelectionIndices(const ExprNode &target, const ExprNode &root) {
  std::vector<const ExprNode *> chain = selectionChain(target, root);
  // Innermost first: the order the source gives them.
  for (size_t i = chain.size() - 1; i-- > 0;) {
    const auto *subscript = nodeAs<SubscriptExpr>(chain[i]);
    if (!subscript)
      continue;
    bool sideEffects = false;
    AccessPathRef index = lowerIndex(*subscript, sideEffects);
    // An index that fails to lower gets no cache entry, and the remaining ones are still pinned.
    if (!index)
      continue;
    Value *value = loadSingleLeaf(*this, index);
    // The value gets a slot of its own, so later writes to a variable used in the index do not
    // change which element is meant.
    auto *slot = IRBuilder::atEnd(currentBlock())
                     .insta(localPointerTo(value->type()), subscript->location());
    AccessPathRef pinned = makeAccessPath(slot, subscript->location());
    storeSingleLeaf(*this, pinned, value);
    // The cache is keyed by the index expression's node and also keeps whether evaluating it had
    // side effects.
    indexCache_[subscript->index()] = {pinned, sideEffects};
  }
}

AccessPathRef CompileDriver::lowerAssignment(AccessPathRef value, const BinaryExpr &node) {
  const ExprNode *lhs = node.lhs();
  const ExprNode *root = findAssignmentRoot(lhs);
  bool sideEffects = false;
  AccessPathRef rootPath = lowerExpression(root, nullptr, sideEffects);
  if (!rootPath)
    return {};

  // This test comes before the general uniform one and ends the lowering, so a sampler gets only
  // its own message.
  if (isUniformSampler(*rootPath)) {
    engine_.reportAt(node.operatorLocation(), msg::fe::SamplerAsLValue)
        .addRange(lhs->extent(sourceManager_, engine_.rangeResolver()));
    return {};
  }
  // The error is reported, but lowering carries on.
  if (rootPath->base()->isConstantVariable())
    engine_.reportAt(node.operatorLocation(), msg::fe::UniformAsLValue)
        .addRange(lhs->extent(sourceManager_, engine_.rangeResolver()));

  // The value is converted to the type of the whole left side, not of the root, because the
  // selections are applied during the store.
  AccessPathRef converted =
      convert(node.operandType(), value, lhs->type(), node.operatorLocation());
  if (!converted)
    return {};
  if (!storeToLvalue(rootPath, converted, *lhs, *root))
    return {};

  // The assignment's own value is the target lowered again after the store, so it reflects what
  // was written.
  AccessPathRef result = lowerExpression(lhs, nullptr, sideEffects);
  // The write is recorded against the root, whose storage changed even if only one component was
  // assigned.
  if (result)
    markWrite(*rootPath, node, currentBlock());
  return result;
}

// The operand must be lowered already and must not be null, since its base is read at once.
AccessPathRef CompileDriver::lowerIncrement(AccessPathRef operand, const UnaryExpr &node) {
  const ExprNode *target = node.operand();
  if (operand->base()->isSampler())
    internalError(FatalInternal);
  if (operand->base()->isConstantVariable())
    engine_.reportAt(node.operatorLocation(), msg::fe::UniformAsLValue)
        .addRange(target->extent(sourceManager_, engine_.rangeResolver()));

  Opcode opcode;
  switch (node.opcode()) {
  case UnaryIncrement:
    opcode = OpAdd;
    break;
  case UnaryDecrement:
    opcode = OpSub;
    break;
  default:
    internalError(FatalInternal);
  }

  const ExprNode *root = findAssignmentRoot(target);
  // The new value is built in a temporary first, so the operand still holds its old value when a
  // postfix form copies it below.
  AccessPathRef updated = createTemporary(node.type(), node.operatorLocation());
  if (!updated)
    return {};
  {
    LeafCursor from(operand, *this);
    LeafCursor to(updated, *this);
    while (!from.done() && !to.done()) {
      Value *x = from.load();
      const Type *type = requireVector(x->type());
      auto *step = IRBuilder::atEnd(currentBlock())
                       .binary(opcode, type, x, nullptr, node.operatorLocation());
      // The constant has the leaf's own vector type, so each component changes by one: 1, 5
      // becomes 2, 6 for an increment.
      step->setOperandValue(1, getSpecialConstant(module(), type, SpecialOne));
      to.store(step);
      from.advance();
      to.advance();
    }
    if (!from.done() || !to.done())
      internalError(FatalInternal);
  }

  AccessPathRef old;
  // The old value must be copied before the store, which may overwrite the storage that operand
  // refers to.
  if (node.isPostfix()) {
    old = createTemporary(target->type(), node.operatorLocation());
    if (!old)
      return {};
    copyAllLeaves(*this, operand, old);
  }
  // The operand path is used as the destination only when the target has no selections; otherwise
  // storeToLvalue lowers the root and writes through the chain.
  if (!storeToLvalue(operand, updated, *target, *root))
    return {};

  AccessPathRef result = old;
  if (!node.isPostfix()) {
    // The innermost operand: re-lowering a nested increment would apply it
    // again.
    const ExprNode *inner = target;
    // For an increment of a parenthesised increment of x, this steps past the parentheses and the
    // inner increment and stops at x.
    for (;;) {
      if (inner->kind() == NodeParenExpr) {
        inner = nodeCast<ParenExpr>(inner)->inner();
        continue;
      }
      if (inner->kind() == NodeUnaryExpr) {
        const auto *unary = nodeCast<UnaryExpr>(inner);
        if (unary->opcode() == UnaryIncrement || unary->opcode() == UnaryDecrement) {
          inner = unary->operand();
          continue;
        }
      }
      break;
    }
    bool sideEffects = false;
    // Lowered after the store, so the prefix form yields the updated value.
    result = lowerExpression(inner, inner->type(), sideEffects);
    if (!result)
      return {};
  }
  markWrite(*operand, node, currentBlock());
  return result;
}

} // namespace shadelint

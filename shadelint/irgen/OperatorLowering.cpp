// Operators, conversions and constructors: each computes into a fresh
// temporary leaf by leaf, so one rule serves scalars, vectors, matrices and,
// where the language allows, structs and arrays.

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "ast/ExprNode.h"
#include "ast/TypeContext.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Function.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Type.h"
#include "irgen/CompileDriver.h"
#include "irgen/LoweringSupport.h"

#include <vector>

namespace shadelint {

namespace {

// Supplies the true and false operands of the conditional moves below; the count must be that of
// the move's result.
Value *boolSplat(CompileDriver &driver, bool value, uint32_t count) {
  return getIntConstantSplat(driver.module(), FixedInt::fromBool(value ? 1 : 0), count);
}

Value *convertElements(CompileDriver &driver, Value *value, ElementType element,
                       SourceLocation location) {
  return convertElementType(driver, value, element, location);
}

// Appends every leaf of `source` to the destination's next leaves.
void appendLeaves(CompileDriver &driver, const AccessPathRef &source, LeafCursor &destination) {
  // The caller's cursor is moved along, so repeated calls fill a struct or array field after
  // field. Too many leaves are caught here; too few show only in the caller's own done() check
  // after its last call.
  for (LeafCursor from(source, driver); !from.done(); from.advance()) {
    if (destination.done())
      brokenInvariant();
    destination.store(from.load());
    destination.advance();
  }
}

// ---------------------------------------------------------------------------
// Operator bodies

AccessPathRef lowerNegateOrComplement(CompileDriver &driver, const AccessPathRef &operand,
                                      const UnaryExpr &node) {
  Opcode opcode;
  switch (node.opcode()) {
  case UnaryMinus:
    opcode = OpNeg;
    break;
  case UnaryBitNot:
    opcode = OpNot;
    break;
  default:
    brokenInvariant();
  }
  SourceLocation location = node.operatorLocation();
  AccessPathRef result = driver.createTemporary(node.type(), location);
  if (!result)
    return {};
  // lowerUnary asked for the operand in the node's type, so both cursors step over the same
  // leaves. A matrix gets one instruction for each stored vector.
  LeafCursor from(operand, driver), to(result, driver);
  for (; !from.done() && !to.done(); from.advance(), to.advance()) {
    Value *value = from.load();
    auto *instruction =
        IRBuilder::atEnd(driver.currentBlock()).unary(opcode, to.leafType(), value, location);
    to.store(instruction);
  }
  return result;
}

AccessPathRef lowerLogicalNot(CompileDriver &driver, const AccessPathRef &operand,
                              const UnaryExpr &node) {
  // Computes value == 0 ? true : false per component, so (0, 2) becomes (true, false). The operand
  // keeps its own element type, and the zero is made in that type.
  SourceLocation location = node.operatorLocation();
  AccessPathRef result = driver.createTemporary(node.type(), location);
  if (!result)
    return {};
  LeafCursor from(operand, driver), to(result, driver);
  for (; !from.done() && !to.done(); from.advance(), to.advance()) {
    Value *value = from.load();
    Value *zero = getSpecialConstant(driver.module(), value->type(), SpecialZero);
    // The instruction's type is the result's leaf, not the operand's: a float operand still yields
    // one-bit booleans.
    const VectorType *leaf = requireVector(to.leafType());
    if (leaf->element() != ElementBool)
      brokenInvariant();
    auto *cmov = IRBuilder::atEnd(driver.currentBlock())
                     .condMove(leaf, CondEq, value, zero, nullptr, nullptr, location);
    // The two constants are made only once the CMOV exists, because value ids follow creation
    // order.
    cmov->setOperandValue(2, boolSplat(driver, true, leaf->count()));
    cmov->setOperandValue(3, boolSplat(driver, false, leaf->count()));
    to.store(cmov);
  }
  return result;
}

// Left and right leaf by leaf through `combine`, into a temporary of `type`.
template <typename Combine>
AccessPathRef combineLeaves(CompileDriver &driver, const AccessPathRef &left,
                            const AccessPathRef &right, const AstType *type,
                            SourceLocation location, Combine combine) {
  // The type decides where results go: arithmetic passes the operand type, comparisons their
  // boolean type. `combine` gets the destination's leaf type and both loaded values, and emits one
  // instruction per leaf.
  AccessPathRef result = driver.createTemporary(type, location);
  if (!result)
    return {};
  LeafCursor a(left, driver), b(right, driver), to(result, driver);
  for (; !a.done() && !b.done() && !to.done(); a.advance(), b.advance(), to.advance()) {
    // Left is loaded before right, in separate statements, so the order of instructions is fixed.
    Value *x = a.load();
    Value *y = b.load();
    to.store(combine(to.leafType(), x, y));
  }
  return result;
}

AccessPathRef binaryLeaves(CompileDriver &driver, const AccessPathRef &left,
                           const AccessPathRef &right, const BinaryExpr &node, Opcode opcode) {
  // The result has the type the operation is computed in. For a compound assignment that may not
  // be the target's type; lowerAssignment takes the value from there.
  SourceLocation location = node.operatorLocation();
  return combineLeaves(
      driver, left, right, node.operandType(), location,
      [&](const Type *leaf, Value *x, Value *y) -> Value * {
        auto *instruction =
            IRBuilder::atEnd(driver.currentBlock()).binary(opcode, leaf, x, y, location);
        return instruction;
      });
}

AccessPathRef lowerArithmetic(CompileDriver &driver, const AccessPathRef &left,
                              const AccessPathRef &right, const BinaryExpr &node) {
  static constexpr Opcode kOpcodes[] = {OpAdd, OpSub, OpMul, OpDiv, OpMod,
                                        OpShl, OpShr, OpAnd, OpXor, OpOr};
  // Maps a compound assignment to its operator, += to +, and leaves a plain operator as it is. The
  // table must list the opcodes in the order of the enumerators from BinaryAdd to BinaryBitOr,
  // since the distance from BinaryAdd is the index.
  BinaryOpcode arithmetic = assignmentArithmetic(node.opcode());
  if (arithmetic < BinaryAdd || arithmetic > BinaryBitOr)
    brokenInvariant();
  return binaryLeaves(driver, left, right, node, kOpcodes[arithmetic - BinaryAdd]);
}

// There is no short circuit: lowerBinary has lowered both operands without a branch, so the right
// side's code runs whatever the left side yields. What remains is a bitwise operation on each
// leaf.
AccessPathRef lowerLogicalAndOr(CompileDriver &driver, const AccessPathRef &left,
                                const AccessPathRef &right, const BinaryExpr &node) {
  switch (node.opcode()) {
  case BinaryLogicalAnd:
    return binaryLeaves(driver, left, right, node, OpAnd);
  case BinaryLogicalOr:
    return binaryLeaves(driver, left, right, node, OpOr);
  default:
    brokenInvariant();
  }
}

// Comparisons select one-bit true or false per component; CMP is kept for
// branch conditions.
AccessPathRef lowerComparison(CompileDriver &driver, const AccessPathRef &left,
                              const AccessPathRef &right, const BinaryExpr &node) {
  CompareCondition condition;
  switch (node.opcode()) {
  case BinaryLess:
    condition = CondLt;
    break;
  case BinaryGreater:
    condition = CondGt;
    break;
  case BinaryLessEqual:
    condition = CondLe;
    break;
  case BinaryGreaterEqual:
    condition = CondGe;
    break;
  case BinaryEqual:
    condition = CondEq;
    break;
  case BinaryNotEqual:
    condition = CondNe;
    break;
  default:
    brokenInvariant();
  }
  SourceLocation location = node.operatorLocation();
  // The temporary has the boolean result type, while x and y keep the operand type. (1, 5) < (3,
  // 3) gives (true, false).
  return combineLeaves(driver, left, right, node.type(), location,
                       [&](const Type *leaf, Value *x, Value *y) -> Value * {
                         uint32_t count = requireVector(leaf)->count();
                         auto *cmov =
                             IRBuilder::atEnd(driver.currentBlock())
                                 .condMove(leaf, condition, x, y, nullptr, nullptr, location);
                         // Set after the CMOV was created, for the same order of value ids as in
                         // lowerLogicalNot.
                         cmov->setOperandValue(2, boolSplat(driver, true, count));
                         cmov->setOperandValue(3, boolSplat(driver, false, count));
                         return cmov;
                       });
}

// ---------------------------------------------------------------------------
// Filling numeric leaves from a stream of components

// Stores into every leaf of `destination` the components the stream holds
// for it. The stream lists the value's elements in row-major order; for a
// column-major matrix the stored vectors are columns, so leaf r takes
// elements r, r + L, r + 2L, ...
void fillFromStream(CompileDriver &driver, const AccessPathRef &destination,
                    const std::vector<ComponentSource> &stream, SourceLocation location) {
  // A first pass only counts the leaves and takes the width of the first one, because the
  // column-major mapping needs the number of leaves before anything can be stored.
  uint32_t leaves = 0;
  uint32_t width = 0;
  for (LeafCursor counter(destination, driver); !counter.done(); counter.advance()) {
    if (leaves++ == 0)
      width = requireVector(counter.leafType())->count();
  }
  // A column-major 2x3 matrix has three leaves of two components, so they take stream elements 0
  // and 3, 1 and 4, 2 and 5. Stored by rows, the elements are simply taken in order.
  bool columnMajor = isColumnMajor(*destination);
  uint32_t total = leaves * width;
  std::vector<uint32_t> mapping(total);
  for (uint32_t r = 0; r < leaves; ++r)
    for (uint32_t j = 0; j < width; ++j)
      mapping[r * width + j] = columnMajor ? r + j * leaves : r * width + j;

  // The position counts destination components already covered, and is the index into the mapping
  // where the current leaf starts.
  uint32_t position = 0;
  for (LeafCursor to(destination, driver); !to.done(); to.advance(), position += width) {
    const VectorType *leaf = requireVector(to.leafType());
    uint32_t n = leaf->count();
    ComponentSource selections[4];
    if (n > 4 || position + n > total)
      brokenInvariant();
    bool direct = true;
    for (uint32_t j = 0; j < n; ++j) {
      // A stream that is too short is a broken invariant, while surplus components are simply not
      // used.
      uint32_t index = mapping[position + j];
      if (index >= stream.size())
        brokenInvariant();
      selections[j] = stream[index];
      // Holds only if all components come from the same value and start at its component 0. When a
      // float4 fills a 2x2 matrix by rows, the first row is direct, but the second takes
      // components 2 and 3 and needs a shuffle.
      direct = direct && selections[j].value == selections[0].value && selections[j].component == j;
    }
    // One value whose leading components fill the leaf in order is stored as
    // it is: a store of a wider vector keeps the leading components.
    if (direct) {
      to.store(selections[0].value);
      continue;
    }
    // Each component gets a source entry of its own, even when the same value repeats, so
    // selection j always names source j.
    std::vector<Value *> sources;
    for (uint32_t j = 0; j < n; ++j)
      sources.push_back(selections[j].value);
    auto *shuffle = IRBuilder::atEnd(driver.currentBlock()).shuffle(leaf, sources, location);
    for (uint32_t j = 0; j < n; ++j)
      shuffle->setSelection(j, {j, selections[j].component});
    to.store(shuffle);
  }
}

// Adds references to the value's components and emits no code; instructions appear only when
// fillFromStream finds that a leaf needs a shuffle.
void appendComponents(std::vector<ComponentSource> &stream, Value *value) {
  uint32_t count = requireVector(value->type())->count();
  for (uint32_t k = 0; k < count; ++k)
    stream.push_back({value, k});
}

// ---------------------------------------------------------------------------
// Conversions between front-end types

void convertVector(CompileDriver &driver, const AccessPathRef &source,
                   const AccessPathRef &destination, SourceLocation location) {
  // Handles scalars and vectors, which have one leaf. A scalar is repeated to the destination's
  // width first and converted afterwards: an int going to float4 becomes a splat of four ints and
  // then one conversion.
  Value *value = loadSingleLeaf(driver, source);
  const VectorType *from = requireVector(value->type());
  LeafCursor to(destination, driver);
  const VectorType *leaf = requireVector(to.leafType());
  if (from->count() == 1 && leaf->count() > 1)
    value = ShuffleInstruction::createSplat(
        driver.currentBlock(), getVectorType(from->element(), leaf->count()), {value, 0}, location);
  value = convertElementType(driver, value, leaf->element(), location);
  // A wider value is stored as it is: the store keeps its leading components.
  to.store(value);
}

void broadcastToMatrix(CompileDriver &driver, const AccessPathRef &source,
                       const AccessPathRef &destination, SourceLocation location) {
  Value *value = loadSingleLeaf(driver, source);
  LeafCursor to(destination, driver);
  const VectorType *leaf = requireVector(to.leafType());
  // The conversion comes before the splat, so it is done once on the single value and not for each
  // row or column.
  value = convertElements(driver, value, leaf->element(), location);
  if (requireVector(value->type())->count() == 1) {
    Value *splat =
        ShuffleInstruction::createSplat(driver.currentBlock(), leaf, {value, 0}, location);
    // The same splat goes into every leaf, so the scalar reaches all elements of the matrix and
    // not just its diagonal.
    for (; !to.done(); to.advance())
      to.store(splat);
    return;
  }
  // A wider value supplies the matrix's elements in row-major order, as a
  // constructor would.
  std::vector<ComponentSource> stream;
  // A vector (1, 2, 3, 4) going to a 2x2 matrix gives the rows (1, 2) and (3, 4), whichever way
  // the matrix is stored.
  appendComponents(stream, value);
  fillFromStream(driver, destination, stream, location);
}

void copySingleLeaf(CompileDriver &driver, const AccessPathRef &source,
                    const AccessPathRef &destination) {
  LeafCursor from(source, driver), to(destination, driver);
  // Checked before and after the copy: both sides must have exactly one leaf.
  if (from.done() || to.done())
    brokenInvariant();
  to.store(from.load());
  from.advance();
  to.advance();
  if (!from.done() || !to.done())
    brokenInvariant();
}

void copyLeaves(CompileDriver &driver, const AccessPathRef &source,
                const AccessPathRef &destination) {
  LeafCursor from(source, driver), to(destination, driver);
  // The destination sets the length. Leaves left over in the source are dropped, whereas a source
  // that runs out first is a broken invariant. Values are stored as loaded, without converting
  // their elements.
  for (; !to.done(); from.advance(), to.advance()) {
    if (from.done())
      brokenInvariant();
    to.store(from.load());
  }
}

const StructDecl *structDeclOf(const AstType *type) {
  return nodeCast<AstStructType>(type)->decl();
}

// Gives every field the whole source converted to the field's type; the source is not dealt out
// among the fields. A scalar 2 turns a struct of a float and a float3 into 2 and (2, 2, 2). Fields
// that are structs themselves come back here through convert.
bool convertToStruct(CompileDriver &driver, const AccessPathRef &source, const AstType *from,
                     const AccessPathRef &destination, const AstType *to, SourceLocation location) {
  LeafCursor cursor(destination, driver);
  for (DeclNode *member = structDeclOf(to)->context().firstDecl(true); member;
       member = member->nextDecl(true)) {
    // Members that are not fields hold no data and have no leaves, so counting them would shift
    // the fields that follow.
    if (!nodeIs<FieldDecl>(member))
      continue;
    // If the field has the source's own type, convert returns the source path unchanged, and
    // appendLeaves makes the copy.
    AccessPathRef field = driver.convert(from, source, member->type(), location);
    if (!field)
      return false;
    appendLeaves(driver, field, cursor);
  }
  if (!cursor.done())
    brokenInvariant();
  return true;
}

void convertMatrixToVector(CompileDriver &driver, const AccessPathRef &source,
                           const AccessPathRef &destination, SourceLocation location) {
  int32_t mapping[16];
  // Component i of the vector takes element i in row-major order, so a 2x2 matrix gives its first
  // row and then its second. All 16 entries are filled because that is the largest matrix; a
  // shorter vector needs only the first ones.
  for (int32_t i = 0; i < 16; ++i)
    mapping[i] = i;
  writeComponents(driver, mapping, source, destination, location);
}

// Rows and columns of a matrix path: a column-major matrix stores columns.
std::pair<uint32_t, uint32_t> rowsAndColumns(const AccessPath &path) {
  // The width is the length of a stored vector. A column-major 2x3 matrix is three vectors of two,
  // so the width 2 is its row count and the count 3 its columns.
  auto [width, count] = matrixShape(path.reachedType());
  if (isColumnMajor(path))
    return {width, count};
  return {count, width};
}

void truncateMatrix(CompileDriver &driver, const AccessPathRef &source,
                    const AccessPathRef &destination, SourceLocation location) {
  auto [sourceRows, sourceColumns] = rowsAndColumns(*source);
  auto [rows, columns] = rowsAndColumns(*destination);
  // Only shrinking or keeping each dimension is possible, as there is nothing to fill new elements
  // with. The limit of 16 is the size of the mapping.
  if (sourceRows < rows || sourceColumns < columns || rows * columns > 16)
    brokenInvariant();
  // Keeps the upper left part. From 4x4 to 3x3, the element in row 1, column 0 is number 3 in the
  // destination but number 4 in the source, because each source row is four long. Both indexes are
  // in row-major order, so differing storage needs no case of its own.
  int32_t mapping[16] = {};
  for (uint32_t j = 0; j < rows; ++j)
    for (uint32_t k = 0; k < columns; ++k)
      mapping[j * columns + k] = int32_t(j * sourceColumns + k);
  writeComponents(driver, mapping, source, destination, location);
}

// ---------------------------------------------------------------------------
// Constructors and initializer lists

AccessPathRef constructNumeric(CompileDriver &driver, const VariadicExpr &node,
                               SourceLocation location, bool &sideEffects) {
  // Flattens all arguments into one stream of components and then fills the result from it, so
  // float4(v, 0, 1) with a two-component v takes v.x, v.y, 0 and 1. How the components are divided
  // among the arguments does not matter.
  AccessPathRef result = driver.createTemporary(node.type(), location);
  if (!result)
    return {};
  LeafCursor first(result, driver);
  if (first.done())
    brokenInvariant();
  // All leaves of a numeric type share one element type, so the first leaf tells what every
  // component must be converted to.
  ElementType element = requireVector(first.leafType())->element();

  std::vector<ComponentSource> stream;
  for (unsigned i = 0; i < node.argumentCount(); ++i) {
    // Each argument gets a fresh flag that is merged afterwards. Some handlers, such as
    // lowerConstructor, overwrite the flag they are given and would erase what an earlier argument
    // had set.
    bool effects = false;
    AccessPathRef argument =
        driver.lowerExpression(node.argument(i), node.argumentType(i), effects);
    sideEffects = sideEffects || effects;
    if (!argument)
      return {};
    for (LeafCursor leaf(argument, driver); !leaf.done(); leaf.advance())
      appendComponents(stream, convertElements(driver, leaf.load(), element, location));
  }
  fillFromStream(driver, result, stream, location);
  return result;
}

AccessPathRef constructArray(CompileDriver &driver, const VariadicExpr &node,
                             SourceLocation location, bool &sideEffects) {
  const AstArrayType *array = node.type()->stripTypedefs()->asArray();
  if (!array)
    brokenInvariant();
  AccessPathRef result = driver.createTemporary(node.type(), location);
  if (!result)
    return {};
  LeafCursor cursor(result, driver);
  for (unsigned i = 0; i < node.argumentCount(); ++i) {
    bool effects = false;
    // Each argument is requested in the array's element type and may have several leaves, as when
    // the elements are matrices or structs.
    AccessPathRef element = driver.lowerExpression(node.argument(i), array->element(), effects);
    sideEffects = sideEffects || effects;
    if (!element)
      return {};
    appendLeaves(driver, element, cursor);
  }
  // The arguments must fill the array completely; one that needs fewer or more leaves breaks the
  // invariant.
  if (!cursor.done())
    brokenInvariant();
  return result;
}

AccessPathRef constructStruct(CompileDriver &driver, const VariadicExpr &node,
                              SourceLocation location, bool &sideEffects) {
  const StructDecl *decl = structDeclOf(node.type()->stripTypedefs());
  AccessPathRef result = driver.createTemporary(node.type(), location);
  if (!result)
    return {};
  LeafCursor cursor(result, driver);
  // Counts fields and not members, so a member that is not a field uses up no argument.
  unsigned i = 0;
  for (DeclNode *member = decl->context().firstDecl(true); member;
       member = member->nextDecl(true)) {
    if (!nodeIs<FieldDecl>(member))
      continue;
    // There must be an argument for each field; the language rules on this are taken as already
    // checked.
    if (i >= node.argumentCount())
      brokenInvariant();
    bool effects = false;
    AccessPathRef field = driver.lowerExpression(node.argument(i++), member->type(), effects);
    sideEffects = sideEffects || effects;
    if (!field)
      return {};
    appendLeaves(driver, field, cursor);
  }
  if (!cursor.done())
    brokenInvariant();
  return result;
}

// Numeric, array and struct values built from a list of arguments; null
// type for anything else.
AccessPathRef constructFromArguments(CompileDriver &driver, const VariadicExpr &node,
                                     SourceLocation location, bool &sideEffects, bool &handled) {
  const AstType *type = node.type()->stripTypedefs();
  // The flag tells the two kinds of empty path apart: with it set, lowering failed; without it,
  // the type is none of the three and the caller must handle it.
  handled = true;
  if (type->isNumeric())
    return constructNumeric(driver, node, location, sideEffects);
  if (type->isArray())
    return constructArray(driver, node, location, sideEffects);
  if (type->isStruct())
    return constructStruct(driver, node, location, sideEffects);
  handled = false;
  return {};
}

} // namespace

Value *convertElementType(CompileDriver &driver, Value *value, ElementType element,
                          SourceLocation location, Instruction *position) {
  const VectorType *type = requireVector(value->type());
  // Nothing is emitted if the elements already match, so callers can convert without testing
  // first.
  if (type->element() == element)
    return value;
  const Type *result = getVectorType(element, type->count());
  // Without a position the instruction goes to the end of the block that is current now, which may
  // differ from the one where the value was made.
  IRBuilder builder =
      position ? IRBuilder::before(position) : IRBuilder::atEnd(driver.currentBlock());
  if (element != ElementBool)
    return builder.convert(result, value, location);
  // The constants come after the CMOV, as value ids follow creation order.
  CondMoveInstruction *select =
      builder.condMove(result, CondNe, value, nullptr, nullptr, nullptr, location);
  // Together these give value != 0 ? true : false per component, so (0, 0.5) becomes (false,
  // true).
  select->setOperandValue(1, driver.zeroConstant(type));
  select->setOperandValue(2, boolSplat(driver, true, type->count()));
  select->setOperandValue(3, boolSplat(driver, false, type->count()));
  return select;
}

// ---------------------------------------------------------------------------
// Handlers

AccessPathRef CompileDriver::lowerUnary(const UnaryExpr &node, bool &sideEffects) {
  UnaryOpcode opcode = node.opcode();
  // Logical not leaves the operand in its own type, since it compares the original value with
  // zero. The other operators compute in the type of the result.
  const AstType *requested = opcode == UnaryLogicalNot ? nullptr : node.type();
  AccessPathRef operand = lowerExpression(node.operand(), requested, sideEffects);
  if (!operand)
    return {};
  switch (opcode) {
  case UnaryIncrement:
  case UnaryDecrement:
    // Set after the operand was lowered, so that the operand's own flag cannot replace it.
    sideEffects = true;
    return lowerIncrement(operand, node);
  case UnaryBitNot:
  case UnaryMinus:
    return lowerNegateOrComplement(*this, operand, node);
  case UnaryLogicalNot:
    return lowerLogicalNot(*this, operand, node);
  case UnaryPlus:
    // Plus emits nothing and makes no temporary: the caller gets the operand's own path.
    return operand;
  default:
    brokenInvariant();
  }
}

// Lowers the operands in the common operand type, left before right, and then branches on the
// operator. Any failure gives an empty path before the operator's own code is emitted.
AccessPathRef CompileDriver::lowerBinary(const BinaryExpr &node, bool &sideEffects) {
  BinaryOpcode opcode = node.opcode();
  bool leftEffects = false;
  bool rightEffects = false;
  AccessPathRef left;
  // A plain assignment does not read its target, so the left side is left to lowerAssignment. A
  // compound one needs the old value and is lowered here as well.
  if (opcode != BinaryAssign) {
    left = lowerExpression(node.lhs(), node.operandType(), leftEffects);
    if (!left)
      return {};
  }
  AccessPathRef right = lowerExpression(node.rhs(), node.operandType(), rightEffects);
  if (!right)
    return {};
  // The flag is assigned and not merged, so it describes this expression alone; callers that
  // combine several merge it themselves.
  sideEffects = leftEffects || rightEffects || isAssignmentOpcode(opcode);

  switch (opcode) {
  case BinaryAdd:
  case BinarySubtract:
  case BinaryMultiply:
  case BinaryDivide:
  case BinaryRemainder:
  case BinaryShiftLeft:
  case BinaryShiftRight:
  case BinaryBitAnd:
  case BinaryBitXor:
  case BinaryBitOr:
    return lowerArithmetic(*this, left, right, node);
  case BinaryLogicalAnd:
  case BinaryLogicalOr:
    return lowerLogicalAndOr(*this, left, right, node);
  case BinaryComma:
    // The left side has been lowered for its effects, and its value is dropped.
    return right;
  case BinaryLess:
  case BinaryGreater:
  case BinaryLessEqual:
  case BinaryGreaterEqual:
  case BinaryEqual:
  case BinaryNotEqual:
    return lowerComparison(*this, left, right, node);
  case BinaryAssign:
    return lowerAssignment(right, node);
  case BinaryAddAssign:
  case BinarySubtractAssign:
  case BinaryMultiplyAssign:
  case BinaryDivideAssign:
  case BinaryRemainderAssign:
  case BinaryShiftLeftAssign:
  case BinaryShiftRightAssign:
  case BinaryBitAndAssign:
  case BinaryBitXorAssign:
  case BinaryBitOrAssign: {
    // For a += b, the sum goes into a temporary in the operand type first. lowerAssignment then
    // finds the target through the node, so the left path used for reading is not passed on.
    AccessPathRef value = lowerArithmetic(*this, left, right, node);
    if (!value)
      return {};
    return lowerAssignment(value, node);
  }
  default:
    brokenInvariant();
  }
}

// Takes one of two forms. A condition of one component branches, so only the chosen side runs. A
// wider condition runs both sides and picks per component with a CMOV, because one branch cannot
// decide for several components.
AccessPathRef CompileDriver::lowerConditional(const ConditionalExpr &node, bool &sideEffects) {
  SourceLocation location = node.questionLocation();
  const AstType *conditionType = node.condition()->type()->stripTypedefs();
  // A scalar condition is converted to bool. A vector keeps its element kind and loses only its
  // qualifiers, as the CMOV compares it with zero anyway.
  const AstType *requested;
  if (conditionType->isScalar())
    requested = ast_.types().getScalar(ScalarBool, QualifierNone);
  else if (const auto *vector = nodeAs<AstVectorType>(conditionType))
    requested = ast_.types().getVector(vector->scalarKind(), vector->count(), QualifierNone);
  else
    brokenInvariant();

  bool effects = false;
  AccessPathRef conditionPath = lowerExpression(node.condition(), requested, effects);
  sideEffects = sideEffects || effects;
  if (!conditionPath)
    return {};
  Value *condition = loadSingleLeaf(*this, conditionPath);
  const VectorType *conditionVector = requireVector(condition->type());

  // Made before the branch, so both sides store into the same temporary and the join block needs
  // no merging of values.
  AccessPathRef result = createTemporary(node.type(), location);
  if (!result)
    return {};

  auto lowerSide = [&](const ExprNode *side) {
    bool sideFlag = false;
    AccessPathRef path = lowerExpression(side, node.type(), sideFlag);
    sideEffects = sideEffects || sideFlag;
    return path;
  };

  if (conditionVector->count() == 1) {
    BasicBlock *start = currentBlock();
    // The zero is added once the comparison exists, keeping value ids in creation order.
    auto *compare = IRBuilder::atEnd(start).compare(CondNe, condition, nullptr, location);
    compare->setOperandValue(1, zeroConstant(conditionVector));
    IRBuilder::atEnd(start).condBranch(compare, location);
    // The starting block ends with the branch, so it is taken off the stack and nothing more is
    // appended to it. The join block takes its place at the end.
    blocks_.pop_back();

    // Each side runs in its own block and may end in a later one of its own.
    auto lowerInBlock = [&](const ExprNode *side, BasicBlock *&first, BasicBlock *&last) {
      first = BasicBlock::create(currentFunction(), nullptr, {});
      blocks_.push_back(first);
      AccessPathRef path = lowerSide(side);
      if (path)
        copyLeaves(*this, path, result);
      // A conditional nested in this side replaces the top of the stack by its own join block. The
      // depth stays the same, so the last block is whatever is on top now, and one pop removes it.
      last = currentBlock();
      blocks_.pop_back();
      return bool(path);
    };
    BasicBlock *whenTrue, *trueEnd, *whenFalse, *falseEnd;
    // Both sides are lowered even if the first fails, so messages from both appear and the blocks
    // can still be connected below.
    bool trueOk = lowerInBlock(node.whenTrue(), whenTrue, trueEnd);
    bool falseOk = lowerInBlock(node.whenFalse(), whenFalse, falseEnd);

    BasicBlock *join = BasicBlock::create(currentFunction(), nullptr, {});
    // The conditional branch was created without targets; these edges provide them, the true side
    // first.
    for (BasicBlock *side : {whenTrue, whenFalse})
      addEdge(start, side);
    // The branches to the join leave from the last block of each side, which is not its first when
    // the side contains control flow itself.
    for (BasicBlock *end : {trueEnd, falseEnd}) {
      IRBuilder::atEnd(end).branch(location);
      addEdge(end, join);
    }
    // Code after the conditional continues here, and the stack is back at its former depth. This
    // happens after a failed side too, so the caller always finds a current block.
    blocks_.push_back(join);
    return trueOk && falseOk ? result : AccessPathRef();
  }

  // Both sides are emitted into the current flow, so the effects of both take place whatever the
  // condition is.
  AccessPathRef whenTrue = lowerSide(node.whenTrue());
  AccessPathRef whenFalse = lowerSide(node.whenFalse());
  if (!whenTrue || !whenFalse)
    return {};
  Value *trueValue = loadSingleLeaf(*this, whenTrue);
  Value *falseValue = loadSingleLeaf(*this, whenFalse);
  // The selection works component by component, so both values must be exactly as wide as the
  // condition.
  if (requireVector(trueValue->type())->count() != conditionVector->count() ||
      requireVector(falseValue->type())->count() != conditionVector->count())
    brokenInvariant();
  LeafCursor to(result, *this);
  // With the condition (1, 0), the result takes its first component from the true value and its
  // second from the false one.
  auto *cmov =
      IRBuilder::atEnd(currentBlock())
          .condMove(to.leafType(), CondNe, condition, nullptr, trueValue, falseValue, location);
  cmov->setOperandValue(1, zeroConstant(conditionVector));
  to.store(cmov);
  return result;
}

AccessPathRef CompileDriver::lowerNamedCast(const NamedCastExpr &node, bool &sideEffects) {
  bool effects = false;
  // An ordinary cast has no code of its own: requesting the operand in the cast's type makes
  // lowerExpression do the conversion.
  if (!node.isBitCast()) {
    AccessPathRef path = lowerExpression(node.operand(), node.type(), effects);
    sideEffects = sideEffects || effects;
    return path;
  }
  // No type is requested here, because a conversion would change the bits that the cast must keep.
  AccessPathRef operand = lowerExpression(node.operand(), nullptr, effects);
  sideEffects = sideEffects || effects;
  if (!operand)
    return {};
  // Between equal types there is nothing to reinterpret, and the operand's own path is returned
  // without a copy.
  if (node.type()->stripTypedefs()->typesEqual(node.operand()->type()->stripTypedefs()))
    return operand;
  // Only the first leaf is reinterpreted: the analyser admits single-leaf
  // operands only.
  LeafCursor from(operand, *this);
  if (from.done())
    brokenInvariant();
  Value *value = from.load();
  AccessPathRef result = createTemporary(node.type(), node.location());
  if (!result)
    return {};
  LeafCursor to(result, *this);
  auto *conv = IRBuilder::atEnd(currentBlock()).reinterpret(to.leafType(), value, node.location());
  to.store(conv);
  return result;
}

AccessPathRef CompileDriver::lowerConstructor(const ConstructorExpr &node, bool &sideEffects) {
  sideEffects = false;
  // A single argument is a conversion and not a list of one, so float4(1) fills all four
  // components instead of running short after the first.
  if (node.argumentCount() == 1) {
    AccessPathRef argument = lowerExpression(node.argument(0), node.argumentType(0), sideEffects);
    if (!argument)
      return {};
    return convert(node.argumentType(0), argument, node.type(), node.typeLocation());
  }
  bool handled = false;
  AccessPathRef result =
      constructFromArguments(*this, node, node.typeLocation(), sideEffects, handled);
  if (!handled)
    brokenInvariant();
  return result;
}

AccessPathRef CompileDriver::lowerInitList(const InitListExpr &node, bool &sideEffects) {
  // Unlike in a constructor, a list with one item is first tried as a list, so an array of one
  // element is filled as an array.
  bool handled = false;
  AccessPathRef result =
      constructFromArguments(*this, node, node.openLocation(), sideEffects, handled);
  // An empty result with the flag set is a failure and is returned as such; trying the conversion
  // below would lower the first item again.
  if (handled)
    return result;
  if (node.argumentCount() == 0)
    brokenInvariant();
  // What remains, such as a sampler, is no composite and takes its value from the first item.
  bool effects = false;
  AccessPathRef item = lowerExpression(node.argument(0), node.argumentType(0), effects);
  sideEffects = sideEffects || effects;
  if (!item)
    return {};
  return convert(node.argumentType(0), item, node.type(), node.openLocation());
}

// Turns a lowered value into another front-end type, choosing the rule from the two types.
// convertToStruct calls it again for each field, so nested structs are resolved by recursion.
AccessPathRef CompileDriver::convert(const AstType *from, AccessPathRef source, const AstType *to,
                                     SourceLocation location) {
  if (!from || !to || !source)
    brokenInvariant();
  from = from->stripTypedefs();
  to = to->stripTypedefs();
  // No copy is made here: the result is the source path itself, so a caller that needs separate
  // storage must copy the leaves. Two structs are taken to match without a comparison of their
  // fields.
  if (from->typesEqual(to) || (from->isStruct() && to->isStruct()))
    return source;

  AccessPathRef result = createTemporary(to, location);
  if (!result)
    return {};
  // The order of the tests matters. Samplers and structs come first because neither is numeric and
  // both would otherwise fail the numeric check. After that check only scalars, vectors and
  // matrices remain, so a matrix on one side alone means a vector or scalar on the other. A struct
  // source gives its leading leaves to the result.
  if (from->isSampler() || to->isSampler())
    copySingleLeaf(*this, source, result);
  else if (from->isStruct())
    copyLeaves(*this, source, result);
  else if (to->isStruct())
    return convertToStruct(*this, source, from, result, to, location) ? result : AccessPathRef();
  else if (from->isArray() || to->isArray() || !from->isNumeric() || !to->isNumeric())
    brokenInvariant();
  else if (from->isMatrix() && to->isMatrix())
    truncateMatrix(*this, source, result, location);
  else if (from->isMatrix())
    convertMatrixToVector(*this, source, result, location);
  else if (to->isMatrix())
    broadcastToMatrix(*this, source, result, location);
  else
    convertVector(*this, source, result, location);
  return result;
}

} // namespace shadelint

/*
 * Folds checked scalar expressions to integer or real constants at compile time. A recursive walk
 * dispatches on the node's kind, evaluates the operands, converts them to the scalar kind recorded
 * in the tree and applies the operator in integer or real arithmetic. Failure travels upward as an
 * ordinary value, the invalid EvaluatedConstant, so a result must be tested before its integer or
 * real form is read. Trees that break the front end's contract stop in internalError instead.
 * ConstantExpressionValue wraps the walk for callers and keeps the latest result in its members.
 */
#include "ast/ConstantEvaluator.h"

#include "ast/Casting.h"
#include "ast/DeclNode.h"
#include "ast/ExprNode.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

FixedInt signedInteger(unsigned width, uint32_t bits) {
  FixedInt value;
  value.setSigned(width, bits);
  return value;
}

FixedInt unsignedInteger(unsigned width, uint32_t bits) {
  FixedInt value;
  value.setUnsigned(width, bits);
  return value;
}

// Vectors and matrices are never evaluated: only a scalar type (typedefs
// seen through) gives its kind, anything else invalid.
ScalarKind scalarTypeKindOf(const AstType *type) {
  // A missing type is answered like a non-scalar one, so callers have only ScalarInvalid to test
  // for.
  if (!type)
    return ScalarInvalid;
  const auto *scalar = nodeAs<AstScalarType>(type->stripTypedefs());
  return scalar ? scalar->scalarKind() : ScalarInvalid;
}

} // namespace

// --- EvaluatedConstant -----------------------------------------------------

EvaluatedConstant::EvaluatedConstant()
    : integer_(signedInteger(32, 0)), real_(ConstantValue::fromDouble(FloatKindDouble, 0.0)) {}

EvaluatedConstant EvaluatedConstant::fromInteger(const FixedInt &value) {
  EvaluatedConstant result;
  // Only integer_ is filled in; isReal_ stays false, which is what lets integer() accept the
  // result.
  result.invalid_ = false;
  result.integer_ = value;
  return result;
}

EvaluatedConstant EvaluatedConstant::fromReal(const ConstantValue &value) {
  EvaluatedConstant result;
  result.invalid_ = false;
  // isReal_ decides which of the two members counts, so it has to change together with real_;
  // integer_ stays at its default 0.
  result.isReal_ = true;
  result.real_ = value;
  return result;
}

// The width does not depend on the operands: comparing two 8-bit values still gives a 32-bit 1.
EvaluatedConstant EvaluatedConstant::fromTruth(bool value) {
  return fromInteger(unsignedInteger(32, value ? 1 : 0));
}

const FixedInt &EvaluatedConstant::integer() const {
  // An invalid value also has isReal_ false and would read as the default 0, so isInvalid() has to
  // be asked first.
  if (isReal_)
    internalError(FatalInternal);
  return integer_;
}

const ConstantValue &EvaluatedConstant::real() const {
  if (!isReal_)
    internalError(FatalInternal);
  return real_;
}

EvaluatedConstant EvaluatedConstant::convertTo(ScalarKind kind) const {
  // Invalid stays invalid, so callers can chain evaluate(...).convertTo(kind) and test once at the
  // end.
  if (invalid_)
    return *this;
  // n: the value as 32 bits (a real truncated toward zero, NaN and infinities
  // giving 0; a signed char or short sign-extended, as the generated code
  // widens it); x: the value as a double.
  uint32_t n = isReal_               ? FixedInt::fromConstant(32, real_).value()
               : integer_.isSigned() ? uint32_t(integer_.signExtended())
                                     : integer_.value();
  // The signedness split is the same as for n: the 8-bit pattern 0xFF gives -1.0 when signed and
  // 255.0 when unsigned.
  double x = isReal_               ? real_.toDouble()
             : integer_.isSigned() ? double(integer_.signExtended())
                                   : double(integer_.value());
  switch (kind) {
  case ScalarVoid:
    return notConstant();
  // Testing x for reals keeps a fraction such as 0.5 true; n has already been truncated to 0 by
  // then.
  case ScalarBool:
    // A real is true when it differs from 0.0, as the generated code tests it.
    return fromInteger(unsignedInteger(1, isReal_ ? (x != 0.0) : (n != 0)));
  // A real reaches the narrow kinds through n as well: 3.9 becomes 3 first and is then stored at
  // width 8.
  case ScalarChar:
    return fromInteger(signedInteger(8, n));
  case ScalarShort:
    return fromInteger(signedInteger(16, n));
  case ScalarInt:
  case ScalarCint:
  case ScalarLong:
    return fromInteger(signedInteger(32, n));
  case ScalarUnsignedChar:
    return fromInteger(unsignedInteger(8, n));
  case ScalarUnsignedShort:
    return fromInteger(unsignedInteger(16, n));
  case ScalarUnsignedInt:
  case ScalarUnsignedCint:
  case ScalarUnsignedLong:
  case ScalarDword:
    return fromInteger(unsignedInteger(32, n));
  // The real kinds start from the double x, whatever form was held before, so the integer 3
  // becomes 3.0 in the target kind.
  case ScalarFixed:
    return fromReal(ConstantValue::fromDouble(FloatKindFixed, x));
  case ScalarHalf:
    return fromReal(ConstantValue::fromDouble(FloatKindHalf, x));
  case ScalarFloat:
  case ScalarCfloat:
    return fromReal(ConstantValue::fromDouble(FloatKindFloat, x));
  case ScalarDouble:
    return fromReal(ConstantValue::fromDouble(FloatKindDouble, x));
  // A valid value asked for ScalarInvalid ends here, which is why callers of scalarTypeKindOf test
  // its result before converting.
  default:
    internalError(FatalInternal);
  }
}

// --- The evaluator ---------------------------------------------------------

namespace {

// Declared ahead because the helpers below call back into it for their operands.
EvaluatedConstant evaluate(const ExprNode *expr);

// A const scalar, vector or matrix with an initializer, declared inside a
// function or static at file level; a global const without static is a
// uniform and can change.
EvaluatedConstant evaluateDeclRef(const DeclRefExpr &ref) {
  const auto *variable = nodeAs<VariableDecl>(ref.decl());
  if (!variable || !variable->type())
    return EvaluatedConstant::notConstant();
  const AstType *type = variable->type();
  const AstNumericType *numeric = type->stripTypedefs()->asNumeric();
  if (!type->isConst() || !numeric || !variable->initializer())
    return EvaluatedConstant::notConstant();
  if (!variable->isLocal() && variable->storageClass().code != StorageStatic)
    return EvaluatedConstant::notConstant();
  // The initializer is converted to the variable's own kind: for const int n = 2.7, a use of n
  // gives 2. An initializer that names another constant is followed in the same way.
  return evaluate(variable->initializer()).convertTo(numeric->scalarKind());
}

// Expects a valid value already converted to the result kind. The real and integer halves accept
// different sets of operators.
EvaluatedConstant applyUnary(UnaryOpcode opcode, const EvaluatedConstant &value) {
  if (value.isReal()) {
    const ConstantValue &real = value.real();
    switch (opcode) {
    case UnaryPlus:
      return value;
    case UnaryMinus:
      // Passing the kind back in keeps a negated half a half instead of turning it into a double.
      return EvaluatedConstant::fromReal(ConstantValue::fromDouble(real.kind(), -real.toDouble()));
    case UnaryLogicalNot:
      // The answer is an integer truth value, not a real: !0.0 gives 1 and !2.5 gives 0.
      return EvaluatedConstant::fromTruth(real.toDouble() == 0.0);
    // Other operators on a real merely make the expression not constant, whereas an unknown
    // operator on an integer is an internal error.
    default:
      return EvaluatedConstant::notConstant();
    }
  }
  const FixedInt &integer = value.integer();
  FixedInt one;
  // The 1 is built at the operand's width and then given its signedness, so both sides of add and
  // subtract have the same form: 8 bits and signed for a char.
  one.set(integer.width(), 1);
  one = FixedInt::copyWithSign(one, integer.isSigned());
  switch (opcode) {
  case UnaryIncrement:
    return EvaluatedConstant::fromInteger(integer.add(one));
  case UnaryDecrement:
    return EvaluatedConstant::fromInteger(integer.subtract(one));
  case UnaryBitNot:
    return EvaluatedConstant::fromInteger(integer.bitNot());
  case UnaryLogicalNot:
    return EvaluatedConstant::fromInteger(integer.logicalNot());
  case UnaryPlus:
    return value;
  case UnaryMinus:
    return EvaluatedConstant::fromInteger(integer.negate());
  default:
    internalError(FatalInternal);
  }
}

EvaluatedConstant evaluateUnary(const UnaryExpr &unary) {
  ScalarKind kind = scalarTypeKindOf(unary.type());
  if (kind == ScalarInvalid)
    return EvaluatedConstant::notConstant();
  // The operand takes the result type before the operator runs: with a char operand and an int
  // result, negation works on 32 bits.
  EvaluatedConstant operand = evaluate(unary.operand()).convertTo(kind);
  if (operand.isInvalid())
    return operand;
  return applyUnary(unary.opcode(), operand);
}

// evaluateBinary has converted both operands to one kind, so their widths and signs agree. The
// switch runs on assignmentArithmetic(opcode), where plain assignment comes out as 0, so
// assignments are folded here too and yield a value without storing it.
EvaluatedConstant integerBinary(BinaryOpcode opcode, const FixedInt &a, const FixedInt &b) {
  switch (assignmentArithmetic(opcode)) {
  case BinaryAdd:
    return EvaluatedConstant::fromInteger(a.add(b));
  case BinarySubtract:
    return EvaluatedConstant::fromInteger(a.subtract(b));
  case BinaryMultiply:
    return EvaluatedConstant::fromInteger(a.multiply(b));
  case BinaryDivide:
    // An integer division by zero has no compile-time value, so 1 / 0 becomes not constant and the
    // caller decides whether that is an error.
    if (b.value() == 0)
      return EvaluatedConstant::notConstant();
    return EvaluatedConstant::fromInteger(a.divide(b));
  case BinaryRemainder:
    // The remainder needs the same guard: 7 % 0 is not constant.
    if (b.value() == 0)
      return EvaluatedConstant::notConstant();
    return EvaluatedConstant::fromInteger(a.remainder(b));
  case BinaryShiftLeft:
    return EvaluatedConstant::fromInteger(a.shiftLeft(b));
  case BinaryShiftRight:
    return EvaluatedConstant::fromInteger(a.shiftRight(b));
  case BinaryBitAnd:
    return EvaluatedConstant::fromInteger(a.bitAnd(b));
  case BinaryBitXor:
    return EvaluatedConstant::fromInteger(a.bitXor(b));
  case BinaryBitOr:
    return EvaluatedConstant::fromInteger(a.bitOr(b));
  // Both sides have been evaluated by now, so nothing is short-circuited: 0 && x is constant only
  // when x is.
  case BinaryLogicalAnd:
  case BinaryLogicalOr: {
    if (a.width() != b.width())
      internalError(FatalInternal);
    bool truth = opcode == BinaryLogicalAnd ? (a.value() != 0 && b.value() != 0)
                                            : (a.value() != 0 || b.value() != 0);
    // The 0 or 1 takes a's width and sign instead of the form fromTruth gives: two int operands
    // yield a signed 32-bit result.
    FixedInt result = a;
    result.set(a.width(), truth ? 1 : 0);
    return EvaluatedConstant::fromInteger(FixedInt::copyWithSign(result, a.isSigned()));
  }
  // The left value is dropped, though evaluateBinary has already required it to be constant.
  case BinaryComma:
  case BinaryOpcode(0): // plain assignment
    return EvaluatedConstant::fromInteger(b);
  case BinaryLess:
    return EvaluatedConstant::fromTruth(a.lessThan(b));
  case BinaryGreater:
    return EvaluatedConstant::fromTruth(a.greaterThan(b));
  case BinaryLessEqual:
    return EvaluatedConstant::fromTruth(a.lessOrEqual(b));
  case BinaryGreaterEqual:
    return EvaluatedConstant::fromTruth(a.greaterOrEqual(b));
  // Comparing the raw bits is enough because both operands have the same width and signedness.
  case BinaryEqual:
    return EvaluatedConstant::fromTruth(a.value() == b.value());
  case BinaryNotEqual:
    return EvaluatedConstant::fromTruth(a.value() != b.value());
  default:
    internalError(FatalInternal);
  }
}

EvaluatedConstant realBinary(BinaryOpcode opcode, const ConstantValue &a, const ConstantValue &b) {
  switch (assignmentArithmetic(opcode)) {
  case BinaryAdd:
    return EvaluatedConstant::fromReal(a.add(b));
  case BinarySubtract:
    return EvaluatedConstant::fromReal(a.subtract(b));
  case BinaryMultiply:
    return EvaluatedConstant::fromReal(a.multiply(b));
  // There is no zero test as in integerBinary; a zero divisor is left to ConstantValue::divide and
  // the result still counts as constant.
  case BinaryDivide:
    return EvaluatedConstant::fromReal(a.divide(b));
  case BinaryRemainder:
    return EvaluatedConstant::fromReal(a.remainder(b));
  // Logical operators on reals leave the real domain: 0.5 && 2.0 gives the integer 1.
  case BinaryLogicalAnd:
    return EvaluatedConstant::fromTruth(a.toDouble() != 0.0 && b.toDouble() != 0.0);
  case BinaryLogicalOr:
    return EvaluatedConstant::fromTruth(a.toDouble() != 0.0 || b.toDouble() != 0.0);
  case BinaryComma:
  case BinaryOpcode(0): // plain assignment
    return EvaluatedConstant::fromReal(b);
  case BinaryLess:
    return EvaluatedConstant::fromTruth(a.lessThan(b));
  case BinaryGreater:
    return EvaluatedConstant::fromTruth(a.greaterThan(b));
  case BinaryLessEqual:
    return EvaluatedConstant::fromTruth(a.lessOrEqual(b));
  case BinaryGreaterEqual:
    return EvaluatedConstant::fromTruth(a.greaterOrEqual(b));
  case BinaryEqual:
    return EvaluatedConstant::fromTruth(a.equals(b));
  case BinaryNotEqual:
    return EvaluatedConstant::fromTruth(a.differs(b));
  default:
    // Shifts and bitwise operators on reals: the analyser never builds them.
    internalError(FatalInternal);
  }
}

EvaluatedConstant evaluateBinary(const BinaryExpr &binary) {
  // The operation is carried out in the operand type, which can differ from the result type: 1.5 <
  // 2 compares reals but yields a truth value. The result keeps the form the operator gave it and
  // is not converted to binary.type().
  ScalarKind operandKind = scalarTypeKindOf(binary.operandType());
  if (scalarTypeKindOf(binary.type()) == ScalarInvalid || operandKind == ScalarInvalid)
    return EvaluatedConstant::notConstant();
  EvaluatedConstant lhs = evaluate(binary.lhs());
  if (lhs.isInvalid())
    return lhs;
  EvaluatedConstant rhs = evaluate(binary.rhs());
  if (rhs.isInvalid())
    return rhs;
  lhs = lhs.convertTo(operandKind);
  rhs = rhs.convertTo(operandKind);
  // Conversion to void is the one way in which two valid values turn invalid here.
  if (lhs.isInvalid() || rhs.isInvalid())
    return EvaluatedConstant::notConstant();
  // Both sides share one kind from here on, so testing lhs alone selects the arithmetic. With
  // operand kind float, 1 + 2.5 is added as 1.0 + 2.5.
  if (lhs.isReal())
    return realBinary(binary.opcode(), lhs.real(), rhs.real());
  return integerBinary(binary.opcode(), lhs.integer(), rhs.integer());
}

EvaluatedConstant evaluateConditional(const ConditionalExpr &conditional) {
  EvaluatedConstant condition = evaluate(conditional.condition());
  // Only an integer condition is folded; a real one makes the whole expression not constant.
  if (condition.isInvalid() || condition.isReal())
    return EvaluatedConstant::notConstant();
  ScalarKind kind = scalarTypeKindOf(conditional.type());
  if (kind == ScalarInvalid)
    return EvaluatedConstant::notConstant();
  // Only the branch taken is evaluated: the other may be anything.
  const ExprNode *taken =
      condition.integer().value() != 0 ? conditional.whenTrue() : conditional.whenFalse();
  // The chosen branch takes the type of the whole expression: true ? 1 : 2.5, typed float, gives
  // 1.0 and not the integer 1.
  return evaluate(taken).convertTo(kind);
}

// Both cast node classes come through here, so the node is passed as a plain ExprNode and its
// operand separately.
EvaluatedConstant evaluateCast(const ExprNode &cast, const ExprNode *operand) {
  ScalarKind kind = scalarTypeKindOf(cast.type());
  if (kind == ScalarInvalid)
    return EvaluatedConstant::notConstant();
  return evaluate(operand).convertTo(kind);
}

EvaluatedConstant evaluateConstructor(const ConstructorExpr &constructor) {
  ScalarKind kind = scalarTypeKindOf(constructor.type());
  if (kind == ScalarInvalid)
    return EvaluatedConstant::notConstant();
  // This test has to follow the scalar test: a vector constructor with several arguments has
  // already left as not constant, while a scalar one must have exactly one.
  if (constructor.argumentCount() != 1)
    internalError(FatalInternal);
  return evaluate(constructor.argument(0)).convertTo(kind);
}

EvaluatedConstant evaluate(const ExprNode *expr) {
  if (!expr)
    internalError(FatalInternal);
  // The static_casts below rely on the kind tag naming the node's real class, so a kind and its
  // cast have to be changed together.
  switch (expr->kind()) {
  case NodeDeclRefExpr:
    return evaluateDeclRef(*static_cast<const DeclRefExpr *>(expr));
  case NodeCharLiteralExpr:
    return EvaluatedConstant::fromInteger(
        static_cast<const CharLiteralExpr *>(expr)->integerValue());
  case NodeBoolLiteralExpr:
    return EvaluatedConstant::fromInteger(
        static_cast<const BoolLiteralExpr *>(expr)->integerValue());
  case NodeIntLiteralExpr:
    return EvaluatedConstant::fromInteger(static_cast<const IntLiteralExpr *>(expr)->value());
  case NodeFloatLiteralExpr:
    return EvaluatedConstant::fromReal(static_cast<const FloatLiteralExpr *>(expr)->value());
  case NodeParenExpr:
    return evaluate(static_cast<const ParenExpr *>(expr)->inner());
  case NodeUnaryExpr:
    return evaluateUnary(*static_cast<const UnaryExpr *>(expr));
  case NodeBinaryExpr:
    return evaluateBinary(*static_cast<const BinaryExpr *>(expr));
  case NodeConditionalExpr:
    return evaluateConditional(*static_cast<const ConditionalExpr *>(expr));
  case NodeCastExpr:
    return evaluateCast(*expr, static_cast<const CastExpr *>(expr)->operand());
  case NodeNamedCastExpr: {
    const auto *cast = static_cast<const NamedCastExpr *>(expr);
    // A bit cast keeps the bits and not the value, which convertTo cannot express.
    if (cast->isBitCast())
      return EvaluatedConstant::notConstant();
    return evaluateCast(*expr, cast->operand());
  }
  case NodeConstructorExpr:
    return evaluateConstructor(*static_cast<const ConstructorExpr *>(expr));
  // These kinds may appear in a checked expression but are not folded. They are listed so that
  // default catches only unexpected kinds; a new expression kind needs a case in this switch.
  case NodeNameRefExpr:
  case NodeFunctionRefExpr:
  case NodeStringLiteralExpr:
  case NodeMemberExpr:
  case NodeSwizzleExpr:
  case NodeLengthExpr:
  case NodeSubscriptExpr:
  case NodeInitListExpr:
  case NodeCallExpr:
  case NodeSamplerStateExpr:
    return EvaluatedConstant::notConstant();
  default:
    internalError(FatalInternal);
  }
}

} // namespace

EvaluatedConstant evaluateConstantExpression(const ExprNode *expr) { return evaluate(expr); }

// --- ConstantExpressionValue -----------------------------------------------

ConstantExpressionValue::ConstantExpressionValue()
    : integer_(signedInteger(32, 0)), real_(ConstantValue::fromDouble(FloatKindFloat, 0.0)) {}

bool ConstantExpressionValue::evaluate(const ExprNode *expr) {
  // The call goes through the public function because, inside this member, the name evaluate finds
  // the member and not the file-local function.
  EvaluatedConstant value = evaluateConstantExpression(expr);
  notConstant_ = value.isInvalid();
  isReal_ = !notConstant_ && value.isReal();
  // On failure integer_ and real_ keep what they held before, so the returned flag has to be
  // checked before either is read.
  if (!notConstant_) {
    if (isReal_)
      real_ = value.real();
    else
      integer_ = value.integer();
  }
  return !notConstant_;
}

FixedInt ConstantExpressionValue::asFixedInt() const {
  // An integer keeps the width it was evaluated with, such as 8 bits after a cast to char; only a
  // real is brought to 32 bits.
  return isReal_ ? FixedInt::fromConstant(32, real_) : integer_;
}

ConstantValue ConstantExpressionValue::asConstantValue() const {
  // A real keeps its own kind here, while an integer comes back as a double.
  return isReal_ ? real_ : ConstantValue::fromFixedInt(FloatKindDouble, integer_);
}

} // namespace shadelint

/*
 * Turns the pieces of an expression, as they are parsed, into typed AST nodes, checking operand
 * types and reporting errors through the diagnostics engine. Handlers that take operands return
 * nullptr without a message when one of them is null, so one bad subexpression does not set off
 * reports from the expressions around it. Implicit conversions add no cast node: checkConversion
 * decides whether one is possible, and the operand is then marked with setNeedsConversion. In the
 * binary and conditional operators the warnings for converted operands come last, after the node
 * is built, so a rejected expression gives its error without them.
 */
#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ConstantEvaluator.h"
#include "ast/ExprNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParser.h"
#include "preprocessor/Swizzle.h"
#include "preprocessor/Token.h"
#include "preprocessor/TokenKinds.h"
#include "sema/DeclSpecifiers.h"
#include "sema/Scope.h"
#include "sema/SemaLiterals.h"
#include "support/EditDistance.h"
#include "support/FatalError.h"
#include "support/InlineVector.h"

#include <cstring>
#include <vector>

namespace shadelint {

namespace fe = msg::fe;

namespace {

// The token's source text, NUL-terminated, in `storage`.
// Literals are short: their spelling is copied to the stack.
using SpellingStorage = InlineVector<char, 64>;

// The returned pointer is into `storage`, so the storage must outlive every use of it. `length` is
// the count getSpelling gives, without the terminator, and may differ from token.length.
const char *spellingOf(const Token &token, SpellingStorage &storage,
                       const SourceManager &sourceManager, uint32_t &length) {
  // The token's raw length plus one leaves room for the terminator written below.
  storage.resize(token.length + 1);
  const char *spelling = nullptr;
  length = token.getSpelling(storage.data(), spelling, sourceManager);
  // getSpelling may point `spelling` at text outside the buffer instead of filling it. Copying it
  // in lets the terminator be written to our own memory and not to the source text.
  if (spelling != storage.data())
    std::memcpy(storage.data(), spelling, length);
  storage[length] = '\0';
  return storage.data();
}

// The commonest literals, which the parser would read without a message:
// decimal digits without a leading zero (or a lone zero) and without a
// suffix, short enough that their value fits 32 bits; or digits, a period
// and digits, without a leading zero before other digits and short enough
// that the value cannot overflow or vanish. Read in one pass: the digits as
// one number and how many of them follow the period.
struct PlainNumber {
  // The value is digits / 10^fractionDigits: "12.50" is held as 1250 with two fraction digits,
  // which gives 12.5.
  uint64_t digits = 0;
  uint32_t fractionDigits = 0;
  bool isReal = false;
};

// False means only that the text is not in plain form. It is no error: nothing is reported,
// `number` is left untouched, and the caller goes on to the full literal parser.
bool readPlainNumber(const char *spelling, uint32_t length, PlainNumber &number) {
  // Fifteen characters are at most fourteen digits and a period, so the running total stays far
  // below the limit of 64 bits and is exact as a double.
  if (length == 0 || length > 15)
    return false;
  uint64_t digits = 0;
  uint32_t i = 0;
  for (; i < length && spelling[i] >= '0' && spelling[i] <= '9'; ++i)
    digits = digits * 10 + uint64_t(spelling[i] - '0');
  if (i == length) {
    // Nine digits reach at most 999999999, which fits 32 bits even as a signed value; ten digits
    // might not. "0" passes, while "007" is left to the full parser, where a leading zero can have
    // a meaning.
    if (length > 9 || (spelling[0] == '0' && length > 1))
      return false;
    number.digits = digits;
    return true;
  }
  uint32_t period = i;
  // There must be a digit on both sides of the period: ".5" stops with period == 0 and "5." with
  // period + 1 == length. "1e5" fails because the first non-digit is not a period. "0.5" passes,
  // but "00.5" has its period at index 2 and is refused.
  if (period == 0 || period + 1 >= length || spelling[period] != '.' ||
      (spelling[0] == '0' && period > 1))
    return false;
  // Any other character after the period, such as the suffix in "1.5f" or an exponent, hands the
  // whole literal to the full parser.
  for (i = period + 1; i < length; ++i) {
    if (spelling[i] < '0' || spelling[i] > '9')
      return false;
    digits = digits * 10 + uint64_t(spelling[i] - '0');
  }
  number.digits = digits;
  number.fractionDigits = length - period - 1;
  number.isReal = true;
  return true;
}

// Relies on the order of the ScalarKind enumerators: the integer kinds lie together from
// ScalarChar to ScalarDword, with bool outside them. A new kind has to be placed with this range
// and the one below in mind.
bool isIntegralKind(ScalarKind kind) { return kind >= ScalarChar && kind <= ScalarDword; }
// Integral, floating or bool: every kind but void.
bool isValueKind(ScalarKind kind) { return kind >= ScalarBool && kind <= ScalarDouble; }

// Two operands of one unqualified number type meet at it unconverted: the
// commonest case, answered before the full search for a common type.
const AstType *sameUnqualifiedNumberType(const AstType *left, const AstType *right) {
  // Types are compared by address, which works when the type context hands out one object per
  // type. The two are equal once typedefs are gone, so testing the left qualifier covers both
  // sides. Two `const float` operands fail that test and take the general path.
  left = left->stripTypedefs();
  if (left != right->stripTypedefs() || left->qualifier() != QualifierNone)
    return nullptr;
  const AstNumericType *numeric = left->asNumeric();
  return numeric && numeric->scalarKind() != ScalarVoid ? left : nullptr;
}

// The type with `kind` in place of its scalar kind: bool2 for float2.
const AstType *withKind(TypeContext &types, const AstType *shape, ScalarKind kind) {
  // A matrix keeps its row and column counts and its layout. Whatever is neither vector nor matrix
  // comes out as a plain scalar, so callers pass numeric types.
  shape = shape->stripTypedefs();
  if (auto *vector = nodeAs<AstVectorType>(shape))
    return types.getVector(kind, vector->count());
  if (auto *matrix = nodeAs<AstMatrixType>(shape))
    return types.getMatrix(kind, matrix->rows(), matrix->columns(), matrix->layout());
  return types.getScalar(kind);
}

} // namespace

// --- L-values --------------------------------------------------------------

bool Sema::checkLValue(ExprNode *expr, LValueUse use, bool quiet) {
  // `quiet` silences the message but not the answer, so a caller can merely ask whether an
  // expression could be written to.
  auto fail = [&](ExprNode *at, MessageId id) {
    if (!quiet)
      reportAtExpr(at, id);
    return false;
  };
  // Walks from the written expression down to the variable that holds the storage. In `s.v.xy = e`
  // it visits the swizzle, then the members, then the reference to `s`. Constness is tested at
  // each step but parentheses, so a const anywhere on the path refuses the write.
  for (ExprNode *node = expr;;) {
    if (auto *paren = nodeAs<ParenExpr>(node)) {
      node = paren->inner();
      continue;
    }
    const AstType *type = node->type();
    if (type && type->isConst())
      return fail(node, fe::AssignToConst);
    // An array can be assigned as a whole but not stepped: `a++` on a float[4] stops here.
    if (type && type->stripTypedefs()->isArray() && use == LValueUse::IncrementOperand)
      return fail(node, fe::AssignToArray);
    switch (node->kind()) {
    case NodeDeclRefExpr: {
      // The walk ends at a named declaration. The declared type is tested as well as the type of
      // the node that refers to it.
      const AstType *declType = static_cast<DeclRefExpr *>(node)->decl()->type();
      if (declType && declType->isConst())
        return fail(node, fe::AssignToConst);
      return true;
    }
    case NodeSwizzleExpr: {
      // A write through a swizzle needs a different component in each place: `v.xy = e` is fine,
      // while `v.xx = e` would store two values in one component. The mark is set during the walk,
      // even when `quiet` is true or a later step refuses the base.
      auto *swizzle = static_cast<SwizzleExpr *>(node);
      if (!swizzle->hasDistinctComponents())
        return fail(node, fe::InvalidWriteMask);
      swizzle->setAssigned(true);
      node = swizzle->base();
      continue;
    }
    case NodeMemberExpr:
      node = static_cast<MemberExpr *>(node)->base();
      continue;
    case NodeSubscriptExpr:
      // The array itself is what an element write goes to.
      node = static_cast<SubscriptExpr *>(node)->base();
      // In `a[0]++` the element is stepped, not the array. Without this change of use the next
      // turn of the loop would see the array type of `a` and refuse it as an increment of an
      // array.
      if (use == LValueUse::IncrementOperand)
        use = LValueUse::AssignmentTarget;
      continue;
    case NodeUnaryExpr: {
      auto *unary = static_cast<UnaryExpr *>(node);
      // A prefix step can itself be stepped, so `++(++x)` goes on to `x`. It cannot be assigned
      // to, and a postfix step can be neither, so those fall to the error.
      bool prefixStep = !unary->isPostfix() &&
                        (unary->opcode() == UnaryIncrement || unary->opcode() == UnaryDecrement);
      if (prefixStep && use == LValueUse::IncrementOperand) {
        node = unary->operand();
        continue;
      }
      return fail(node, fe::AssignToNonLValue);
    }
    default:
      return fail(node, fe::AssignToNonLValue);
    }
  }
}

// --- Operators -------------------------------------------------------------

ExprNode *Sema::actOnBinaryOperator(Scope *, unsigned op, SourceRange range, ExprNode *lhs,
                                    ExprNode *rhs) {
  // The caller must pass a token that is a binary operator. Anything else is an internal error and
  // not a message to the user.
  BinaryOpcode opcode = binaryOpcodeOfToken(op);
  if (opcode == BinaryInvalid)
    internalError(FatalInternal);
  if (!lhs || !rhs || !lhs->type() || !rhs->type())
    return nullptr;
  SourceLocation location = range.start;
  TypeContext &types = context_.types();
  const AstType *leftType = lhs->type();

  // Arithmetic or a comparison on two operands of one number type, the
  // commonest case, converts nothing and so warns of nothing.
  if (!isAssignmentOpcode(opcode) && opcode != BinaryComma && opcode != BinaryLogicalAnd &&
      opcode != BinaryLogicalOr)
    if (const AstType *same = sameUnqualifiedNumberType(leftType, rhs->type())) {
      // The range from BinaryShiftLeft to BinaryBitOr covers the bitwise operators as well as the
      // shifts. With operands that are not integers the shortcut is skipped, so that the general
      // path below reports the error.
      bool shift = opcode >= BinaryShiftLeft && opcode <= BinaryBitOr;
      if (!shift || isIntegralKind(elementKindOf(same))) {
        // A comparison yields bool in the shape of its operands: `float3 < float3` has the result
        // type bool3, while float3 is still recorded as the type the operands are compared in.
        bool comparison = opcode >= BinaryLess && opcode <= BinaryNotEqual;
        const AstType *resultType = comparison ? withKind(types, same, ScalarBool) : same;
        return createBinaryExpr(context_, resultType, same, opcode, location, lhs, rhs);
      }
    }

  // The target is checked before any conversion, so a target that cannot be written to gives that
  // error alone.
  if (isAssignmentOpcode(opcode) && !checkLValue(lhs, LValueUse::AssignmentTarget))
    return nullptr;

  // Index 0 is the left operand and index 1 the right one in each array of this structure,
  // matching the `sides` arrays below.
  OperandConversions operands;
  const AstType *operandType = nullptr;
  const AstType *resultType = nullptr;
  // The implicit cast of a compound assignment's value back to the target.
  bool assignmentConverts = false;
  bool assignmentKeepsAll = true;
  BinaryOpcode arithmetic = assignmentArithmetic(opcode);

  if (opcode == BinaryAssign) {
    // In a plain assignment only the right side can convert, and it converts straight to the type
    // of the target; no common type is sought.
    bool needs = false;
    bool keepsAll = true;
    if (!checkConversion(rhs->type(), leftType, rhs, range, &needs, &keepsAll, false))
      return nullptr;
    operandType = leftType;
    resultType = leftType;
    operands.converts[1] = needs;
    operands.keepsAllComponents[1] = keepsAll;
  } else if (opcode == BinaryComma) {
    // The operands of a comma never meet at a common type. The result takes the type of the right
    // one without its typedefs and qualifiers, so `(a, b)` with a const `b` is not itself const.
    operandType = rhs->type();
    resultType = rhs->type()->stripTypedefs()->withQualifier(types, QualifierNone);
  } else {
    // Finds the type both operands meet at and fills in `operands` with what each side must do to
    // get there.
    operandType = arithmeticResultType(lhs, range, rhs, operands);
    if (!operandType)
      return nullptr;
    // Uses `arithmetic` rather than `opcode`, so that a compound assignment is judged by the
    // operation inside it. The test is on the common type: one floating operand that makes the
    // common type floating is enough to refuse the expression.
    if (arithmetic >= BinaryShiftLeft && arithmetic <= BinaryBitOr &&
        !isIntegralKind(elementKindOf(operandType))) {
      reportAtRangeAndOperands(range, lhs, rhs, fe::ShiftRequiresInteger)
          .addString(tokenKindName(op));
      return nullptr;
    }
    if (opcode == BinaryLogicalAnd || opcode == BinaryLogicalOr) {
      // Both sides become truth values of the common shape.
      operandType = withKind(types, operandType, ScalarBool);
      // The conversions found above led to the arithmetic type, but the operands really go to its
      // bool form. Each side is therefore checked again from its own type and all three entries
      // are overwritten; stale ones would mark or warn about the wrong conversion.
      ExprNode *sides[2] = {lhs, rhs};
      for (unsigned i = 0; i < 2; ++i) {
        bool needs = false;
        bool keepsAll = true;
        if (!checkConversion(sides[i]->type(), operandType, sides[i], range, &needs, &keepsAll,
                             false))
          return nullptr;
        operands.converts[i] = needs;
        operands.keepsAllComponents[i] = keepsAll;
        operands.adapted[i] = false;
      }
      resultType = operandType;
    } else if (opcode >= BinaryLess && opcode <= BinaryNotEqual) {
      resultType = withKind(types, operandType, ScalarBool);
    } else if (isAssignmentOpcode(opcode)) {
      // A compound assignment converts twice: the operands to the common type, then the result
      // back to the target. For `i *= 1.5` with an int `i`, if the common type is float, the
      // product is a float and this checks float to int. The expression keeps the type of the
      // target.
      if (!checkConversion(operandType, leftType, rhs, range, &assignmentConverts,
                           &assignmentKeepsAll, false))
        return nullptr;
      resultType = leftType;
    } else {
      resultType = operandType;
    }
  }

  // Marked only now, when no check can fail any more, so an operand of a rejected expression is
  // left unmarked.
  for (unsigned i = 0; i < 2; ++i)
    if (operands.converts[i])
      (i ? rhs : lhs)->setNeedsConversion();

  ExprNode *node = createBinaryExpr(context_, resultType, operandType, opcode, location, lhs, rhs);

  // Warnings: each operand brought to the common type, then for compound
  // assignments the result brought back to the target.
  const ExprNode *sides[2] = {lhs, rhs};
  // `adapted` suppresses the warning for an operand but not its conversion, which was already
  // marked above.
  for (unsigned i = 0; i < 2; ++i)
    if (operands.converts[i] && !operands.adapted[i])
      warnConversion(range, lhs, rhs, sides[i]->type(), operandType, operands.keepsAllComponents[i],
                     false);
  if (assignmentConverts)
    warnConversion(range, lhs, rhs, operandType, leftType, assignmentKeepsAll, true);
  return node;
}

// A step needs something that can be written to; the other operators need only a value of a
// suitable kind. Only `++` and `--` may be postfix, and any other combination is an internal error
// of the caller.
ExprNode *Sema::actOnUnaryOperator(Scope *, unsigned op, SourceRange range, ExprNode *operand,
                                   bool postfix) {
  UnaryOpcode opcode = unaryOpcodeOfToken(op);
  bool step = opcode == UnaryIncrement || opcode == UnaryDecrement;
  if (opcode == UnaryInvalid || (postfix && !step))
    internalError(FatalInternal);
  if (!operand || !operand->type())
    return nullptr;
  const AstType *type = operand->type();
  const AstType *stripped = type->stripTypedefs();
  ScalarKind kind = elementKindOf(stripped);
  const char *spelling = tokenKindName(op);
  // The result keeps the operand's type as written, typedef and qualifier included, unless the
  // operator is `!`.
  const AstType *resultType = type;

  if (step) {
    if (!checkLValue(operand, LValueUse::IncrementOperand))
      return nullptr;
  } else if (opcode == UnaryBitNot) {
    // Bool is accepted beside the integers and has to be named, since isIntegralKind leaves it
    // out.
    if (!stripped->isNumeric() || !(isIntegralKind(kind) || kind == ScalarBool)) {
      reportAtRangeAndExpr(range, operand, fe::BitwiseNotRequiresIntegral).addString(spelling);
      return nullptr;
    }
  } else {
    if (!stripped->isNumeric() || !isValueKind(kind)) {
      reportAtRangeAndExpr(range, operand, fe::InvalidUnaryOperand)
          .addString(spelling)
          .addString(typeText(type, 0));
      return nullptr;
    }
    // `!` works on each component and keeps the shape: on a float3 it gives a bool3.
    if (opcode == UnaryLogicalNot)
      resultType = withKind(context_.types(), stripped, ScalarBool);
  }
  return createUnaryExpr(context_, resultType, opcode, postfix, range.start, operand);
}

// The form of the condition picks the rule. A scalar condition chooses one branch whole, so the
// branches only need a common type. A vector condition chooses per component, so both branches are
// brought to a vector as long as the condition.
ExprNode *Sema::actOnConditionalOperator(Scope *, ExprNode *condition, SourceRange range,
                                         ExprNode *whenTrue, SourceLocation colon,
                                         ExprNode *whenFalse) {
  if (!condition || !whenTrue || !whenFalse || !condition->type() || !whenTrue->type() ||
      !whenFalse->type())
    return nullptr;
  SourceLocation question = range.start;
  TypeContext &types = context_.types();
  const AstType *conditionType = condition->type()->stripTypedefs();
  // Matrices, arrays and structs are refused as conditions.
  if (!conditionType->isScalar() && !conditionType->isVector()) {
    reportAtExpr(condition, fe::InvalidConditionType).addString(typeText(condition->type(), 0));
    return nullptr;
  }
  // The condition is read as bool in its own shape: an int3 condition becomes bool3.
  const AstType *truth = withKind(types, conditionType, ScalarBool);
  bool needs = false;
  bool keepsAll = true;
  if (!checkConversion(conditionType, truth, condition, range, &needs, &keepsAll, false))
    return nullptr;
  if (needs) {
    condition->setNeedsConversion();
    warnConversion({}, condition, nullptr, condition->type(), truth, keepsAll, false);
  }

  // The order of this array matches the indexes in `conversions`: 0 for the true branch, 1 for the
  // false one.
  ExprNode *branches[2] = {whenTrue, whenFalse};
  OperandConversions conversions;
  const AstType *resultType = nullptr;
  if (conditionType->isScalar()) {
    resultType = arithmeticResultType(whenTrue, range, whenFalse, conversions);
    if (!resultType)
      return nullptr;
  } else {
    // Only rules out branches that are not numeric. Whether the shape of a branch fits is left to
    // checkConversion, once the result type is known.
    for (ExprNode *branch : branches)
      if (!branch->type()->stripTypedefs()->isNumeric()) {
        reportAtExpr(branch, fe::InvalidVectorConditionalOperand)
            .addString(typeText(branch->type(), 0));
        return nullptr;
      }
    ScalarKind a = elementKindOf(whenTrue->type());
    ScalarKind b = elementKindOf(whenFalse->type());
    // The branch with the higher conversion rank sets the scalar kind; on a tie the false branch
    // does.
    ScalarKind kind = conversionRank(a) > conversionRank(b) ? a : b;
    // The length comes from the condition and not from the branches. With a bool3 condition and
    // two scalar float branches the result is a float3, and each branch has to convert to it.
    resultType = types.getVector(kind, conditionType->componentCount());
    for (unsigned i = 0; i < 2; ++i) {
      if (!checkConversion(branches[i]->type(), resultType, branches[i], range,
                           &conversions.converts[i], &conversions.keepsAllComponents[i], false))
        return nullptr;
    }
  }
  // Both branches have passed their checks by now, so neither is left marked when the other fails.
  for (unsigned i = 0; i < 2; ++i)
    if (conversions.converts[i])
      branches[i]->setNeedsConversion();
  ExprNode *node =
      createConditionalExpr(context_, resultType, question, colon, condition, whenTrue, whenFalse);
  for (unsigned i = 0; i < 2; ++i)
    if (conversions.converts[i] && !conversions.adapted[i])
      warnConversion(range, whenTrue, whenFalse, branches[i]->type(), resultType,
                     conversions.keepsAllComponents[i], false);
  return node;
}

// --- Names and literals ----------------------------------------------------

ExprNode *Sema::actOnIdentifier(Scope *scope, const IdentifierInfo *name, const Token &token) {
  // In ignore mode the name is kept as it stands, with no lookup, no use recorded and no error for
  // an unknown name.
  if (ignoreMode())
    return createNameRefExpr(context_, name, token.location);
  // Set by findAnyName to the scope that holds the declaration. The built-in below is declared
  // there and not in the current scope, so that it is found from other scopes too.
  Scope *where = nullptr;
  if (uintptr_t word = findAnyName(scope, name, false, where)) {
    DeclNode *decl = declarationOfWord(word);
    if (auto *placeholder = nodeAs<BuiltinPlaceholderDecl>(decl)) {
      // Built-in overloads are made on first use; later uses find the chain.
      decl = materializeBuiltin(placeholder, name);
      where->declare(name, decl, 1);
    }
    // Records the use on the variable itself. This happens before the node is made.
    if (auto *variable = nodeAs<VariableDecl>(decl))
      variable->setReferenced();
    // Functions get their own kind of node, which refers to the function and not yet to a chosen
    // overload, so this test comes before the one for values.
    if (auto *function = nodeAs<FunctionLikeDecl>(decl))
      return createFunctionRefExpr(context_, function, token.location);
    // A name that is found but is no typed value, such as that of a type, falls through to the
    // same error as an unknown name.
    if (decl->type() && nodeIs<ValueDecl>(decl))
      return createDeclRefExpr(context_, decl, token.location);
  }
  // The suggestion search runs only on this error path. The message without a suggestion is used
  // when no close name is found.
  if (const IdentifierInfo *closest = closestNames_.find(scope, name, LookupOptions{}))
    diagnostics_.reportAt(token.location, fe::UndeclaredIdentifierSuggestion)
        .addRange(token.range())
        .addString(name->name())
        .addString(closest->name());
  else
    diagnostics_.reportAt(token.location, fe::UndeclaredIdentifier)
        .addRange(token.range())
        .addString(name->name());
  return nullptr;
}

// `literal` is a local that goes away on return, so its text is copied into the arena of the
// context.
ExprNode *Sema::actOnStringLiteral(Scope *, const Token &token) {
  StringLiteral literal(&token, 1, diagnostics_);
  if (literal.hadError)
    return nullptr;
  // The text lives as long as the nodes.
  size_t length = literal.text ? std::strlen(literal.text) : 0;
  // The extra byte is for the terminator; a literal without text still gets this one byte and
  // becomes an empty string.
  char *text = static_cast<char *>(context_.arena().allocate(length + 1));
  if (length)
    std::memcpy(text, literal.text, length);
  text[length] = '\0';
  return createStringLiteralExpr(context_, token.location, text);
}

// Tries the plain form first and falls back to the full parser. Both routes must agree on type,
// sign and value for the same text, so a change to the rules for unsuffixed literals has to be
// made in both.
ExprNode *Sema::actOnNumericLiteral(Scope *, const Token &token) {
  if (token.kind != TokenNumericConstant)
    internalError(FatalInternal);
  TypeContext &types = context_.types();
  // The scalar type follows the kind of the value, so a suffix or language mode that changes the
  // kind also changes the type of the node. Any kind not listed becomes float.
  auto floatLiteral = [&](ConstantValue value, uint32_t flags) {
    ScalarKind kind = value.kind() == FloatKindDouble  ? ScalarDouble
                      : value.kind() == FloatKindHalf  ? ScalarHalf
                      : value.kind() == FloatKindFixed ? ScalarFixed
                                                       : ScalarFloat;
    return createFloatLiteralExpr(context_, types.getScalar(kind), token.location, flags, value);
  };
  // The commonest forms, read without the literal parser.
  auto plainLiteral = [&](const char *text, uint32_t length) -> ExprNode * {
    PlainNumber number;
    if (!readPlainNumber(text, length, number))
      return nullptr;
    if (!number.isReal) {
      auto digits = uint32_t(number.digits);
      // The language mode sets the width of an integer without a suffix: 8 bits give char, 16 give
      // short, and any other width gives int. The value is then made signed.
      unsigned width = unsigned(languageMode_.unsuffixedIntegerBits());
      ScalarKind kind = width == 8 ? ScalarChar : width == 16 ? ScalarShort : ScalarInt;
      FixedInt value;
      value.set(width, digits);
      value = FixedInt::copyWithSign(value, true);
      return createIntLiteralExpr(context_, types.getScalar(kind), token.location, 0u, value);
    }
    // At most 14 digits make an integer a double holds exactly, and the
    // power of ten below it is exact too: one division rounds correctly.
    static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3,  1e4,  1e5,  1e6,
                                              1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13};
    // For "12.50" this is 1250 / 100 = 12.5. The index stays inside the table: the longest
    // fraction is in "0." followed by thirteen digits, fifteen characters in all, which uses the
    // last entry, 1e13.
    double x = double(number.digits) / kPowersOfTen[number.fractionDigits];
    return floatLiteral(ConstantValue::fromDouble(uint32_t(languageMode_.unsuffixedFloatKind()), x),
                        0u);
  };
  // Without a line splice in it the spelling is the source text itself: no copy.
  if (token.length != 0 && !token.hasFlag(NeedsCleaning)) {
    // This points into the source buffer, where the text runs on after the token, so the plain
    // reader must stop at token.length and not look for a terminator.
    const char *text = diagnostics_.sourceManager().characterAt(token.location);
    if (!text)
      internalError(FatalInternal);
    if (ExprNode *plain = plainLiteral(text, token.length))
      return plain;
  }
  // The full parser is given a terminated copy that holds the literal alone.
  SpellingStorage storage;
  uint32_t length = 0;
  const char *spelling = spellingOf(token, storage, diagnostics_.sourceManager(), length);
  // Only a token that needed cleaning is tried again here. For the others the same characters have
  // already been refused above.
  if (token.hasFlag(NeedsCleaning))
    if (ExprNode *plain = plainLiteral(spelling, length))
      return plain;
  NumericLiteralParser literal(spelling, spelling + length, token.location, diagnostics_);
  if (literal.hadError)
    return nullptr;
  uint32_t flags = literal.hasSuffix ? uint32_t(LiteralHasSuffix) : 0u;
  // Floating literals leave here, so the suffix tests below concern integers only.
  if (literal.isFloatingLiteral())
    return floatLiteral(literal.getFloatValue(uint32_t(languageMode_.unsuffixedFloatKind()), true),
                        flags);
  if (literal.suffixL) {
    diagnostics_.reportAt(token.location, fe::LongLiteralUnsupported).addRange(token.range());
    return nullptr;
  }
  // A suffix fixes the width; without one the language mode decides, as in the plain route.
  unsigned width = literal.suffixT   ? 8
                   : literal.suffixS ? 16
                   : literal.suffixI ? 32
                                     : unsigned(languageMode_.unsuffixedIntegerBits());
  ScalarKind kind = width == 8 ? ScalarChar : width == 16 ? ScalarShort : ScalarInt;
  // Signedness is separate from width: the kind is first chosen by width alone and then replaced
  // by its unsigned partner, so a 16-bit unsigned literal goes from short to its unsigned form.
  bool isUnsigned = literal.isUnsigned();
  if (isUnsigned)
    kind = unsignedScalarKind(kind);
  FixedInt value;
  // The width is set before the digits are read into the value, and the sign is applied to the
  // finished value afterwards.
  value.set(width, 0);
  (void)literal.getIntegerValue(value);
  value = FixedInt::copyWithSign(value, !isUnsigned);
  return createIntLiteralExpr(context_, types.getScalar(kind), token.location, flags, value);
}

// Expects one of the two keyword tokens; with those ruled in, the comparison with KwTrue alone
// gives the value.
ExprNode *Sema::actOnBooleanLiteral(Scope *, const Token &token) {
  if (token.kind != KwTrue && token.kind != KwFalse)
    internalError(FatalInternal);
  return createBoolLiteralExpr(context_, token.location, token.kind == KwTrue);
}

// Unlike numbers, character literals have no short route: the spelling is always copied and parsed
// in full.
ExprNode *Sema::actOnCharLiteral(Scope *, const Token &token) {
  SpellingStorage storage;
  uint32_t length = 0;
  const char *spelling = spellingOf(token, storage, diagnostics_.sourceManager(), length);
  CharLiteral literal(spelling, spelling + std::strlen(spelling), token.location, diagnostics_);
  if (literal.hadError)
    return nullptr;
  return createCharLiteralExpr(context_, token.location, literal.value);
}

// Parentheses stay in the tree as a node of their own, which is why checkLValue has to step
// through them.
ExprNode *Sema::actOnParenExpression(Scope *, SourceLocation open, ExprNode *inner,
                                     SourceLocation close) {
  if (!inner)
    return nullptr;
  return createParenExpr(context_, open, close, inner);
}

ExprNode *Sema::actOnSamplerState(SourceLocation keyword, SourceLocation open,
                                  SourceLocation close) {
  return createSamplerStateExpr(context_, keyword, open, close);
}

// One item that is null or has no type drops the whole list, since the provisional type below is
// taken from the items.
ExprNode *Sema::actOnInitializerList(Scope *, SourceLocation open, ExpressionList &items,
                                     SourceLocation close) {
  for (unsigned i = 0; i < items.size(); ++i)
    if (!items.items()[i] || !items.items()[i]->type())
      return nullptr;
  // Provisional: an unsized array of the first item's type until the list
  // meets the type it initializes.
  const AstType *type = nullptr;
  // An empty list has no first item and so is created with a null type. Code that reads the type
  // of a list must allow for that.
  if (items.size())
    type = context_.types().getArray(items.items()[0]->type(), false, false, 0);
  return createInitListExpr(context_, type, open, items.items(), items.commas(), items.size(),
                            close);
}

// --- Casts -----------------------------------------------------------------

bool Sema::checkTypeUseSpecifiers(const DeclSpec &spec, TypeUse use) {
  struct Refused {
    bool present;
    SourceRange range;
    MessageId id;
    unsigned token;
  };
  // Casts and constructors share the checks but differ in the messages for storage classes and
  // layout specifiers, and in the order of the first two groups.
  bool constructor = use == TypeUse::Constructor;
  const Refused placement[] = {
      {spec.argumentQualifier != 0, spec.argumentQualifierRange,
       fe::ArgumentQualifierOutsideParameters, spec.argumentQualifier},
      {spec.storageClass != 0, spec.storageClassRange,
       constructor ? fe::StorageClassOnConstructor : fe::StorageClassNotAllowedHere,
       spec.storageClass}};
  const Refused functionOnly[] = {
      {spec.isInline, spec.inlineRange, fe::FunctionOnlySpecifier, KwInline},
      {spec.hasNativeColor, spec.nativeColorRange, fe::FunctionOnlySpecifier, KwNativecolor},
      {spec.msaaMode != 0, spec.msaaRange, fe::FunctionOnlySpecifier, spec.msaaMode}};
  MessageId notAllowed = constructor ? fe::NotAllowedInConstructor : fe::NotAllowedInCast;
  const Refused layout[] = {{spec.hasRegFormat, spec.regFormatRange, notAllowed, KwRegformat},
                            {spec.hasNoStrip, spec.noStripRange, notAllowed, KwNostrip}};
  // The first refused specifier is the one reported; the two uses look for
  // them in a different order.
  auto refuse = [&](const auto &group) {
    // Within a group the order of the entries decides which specifier is reported. True means that
    // one was refused and its message sent.
    for (const Refused &item : group) {
      if (item.present) {
        report(item.range, item.id).addString(tokenKindName(item.token));
        return true;
      }
    }
    return false;
  };
  // Short-circuiting keeps it to one message. With both `static` and `inline` present, a
  // constructor reports `inline` and a cast reports `static`.
  if (constructor ? refuse(functionOnly) || refuse(placement)
                  : refuse(placement) || refuse(functionOnly))
    return false;
  // Layout specifiers come last for both uses, so they are reported only when nothing in the other
  // groups was refused.
  return !refuse(layout);
}

// The specifiers are checked before the type is built from them. The conversion was asked for in
// the source, so it is checked for being possible but gives no conversion warning.
ExprNode *Sema::actOnCastExpression(Scope *, SourceLocation open, DeclSpec &spec,
                                    SourceLocation close, ExprNode *operand) {
  if (!operand || !operand->type() || !checkTypeUseSpecifiers(spec, TypeUse::Cast))
    return nullptr;
  const AstType *type = typeOfDeclSpec(spec);
  if (!type)
    return nullptr;
  bool needs = false;
  if (!checkConversion(operand->type(), type, operand, spec.typeRange, &needs, nullptr, false))
    return nullptr;
  // Marked whatever checkConversion found, so the operand of an explicit cast carries the mark
  // even when the types already agree.
  operand->setNeedsConversion();
  return createCastExpr(context_, type, open, close, spec.typeRange.start, operand);
}

// Handles both keyword casts. A static cast follows the conversion rules of an ordinary cast,
// while a bit cast leaves them aside and looks only at the form of the two types.
ExprNode *Sema::actOnNamedCast(Scope *, unsigned keyword, SourceLocation keywordLocation,
                               SourceLocation less, DeclSpec &spec, SourceLocation greater,
                               SourceLocation open, ExprNode *operand, SourceLocation close) {
  if (keyword != KwStaticCast && keyword != KwBitCast)
    internalError(FatalInternal);
  if (!operand || !operand->type() || !checkTypeUseSpecifiers(spec, TypeUse::Cast))
    return nullptr;
  const AstType *type = typeOfDeclSpec(spec);
  if (!type)
    return nullptr;
  bool bitCopy = keyword == KwBitCast;
  // Source and target must each be a scalar or a vector; a matrix, array or struct on either side
  // is refused. The operand is tested first, so it is the one reported when both are wrong.
  if (bitCopy) {
    const AstType *from = operand->type()->stripTypedefs();
    if (!from->isScalar() && !from->isVector()) {
      reportAtExpr(operand, fe::BitCastInvalidInput).addString(typeText(operand->type(), 0));
      return nullptr;
    }
    const AstType *to = type->stripTypedefs();
    if (!to->isScalar() && !to->isVector()) {
      report(spec.typeRange, fe::BitCastInvalidType);
      return nullptr;
    }
  } else if (!checkConversion(operand->type(), type, operand, spec.typeRange, nullptr, nullptr,
                              false)) {
    return nullptr;
  }
  operand->setNeedsConversion();
  NamedCastExpr::Locations locations{keywordLocation, less, spec.typeRange.start,
                                     greater,         open, close};
  return createNamedCastExpr(context_, type, bitCopy, locations, keywordLocation, operand);
}

// --- Member access and subscripts ------------------------------------------

ExprNode *Sema::memberAccessOnStruct(ExprNode *base, const AstType *type, SourceLocation period,
                                     const Token &name) {
  // `type` must be a struct type already stripped of typedefs, as actOnMemberAccess passes it,
  // because the cast is not checked.
  auto *structType = static_cast<const AstStructType *>(type);
  auto *owner = const_cast<StructDecl *>(structType->decl());
  DeclNode *member = memberNamed(owner, name);
  // Tests a range of declaration kinds and so depends on their order in the enumeration. A member
  // outside it, such as a nested type, exists but has no value and gets its own message.
  if (member && member->kind() >= DeclField && member->kind() <= DeclParm)
    return createMemberExpr(context_, member->type(), base, period, name.location, member);
  SourceRange nameRange = name.range();
  if (member) {
    report(nameRange, fe::NotAValueUseScope)
        .addString(name.identifier()->name())
        .addString(typeText(type, 0));
    return nullptr;
  }
  // The closest spelling among the members.
  const IdentifierInfo *closest = nullptr;
  // Only names at most three edits away are suggested: "colr" is one edit from "color" and
  // qualifies. The strict comparison below keeps the first declared of several equally close
  // members.
  unsigned best = 4;
  for (DeclNode *node = owner->context().firstDecl(true); node; node = node->nextDecl(true)) {
    // Declarations without a name have nothing to compare.
    if (!node->name())
      continue;
    const char *candidate = node->name()->name();
    const char *wanted = name.identifier()->name();
    unsigned distance =
        editDistance(candidate, std::strlen(candidate), wanted, std::strlen(wanted));
    if (distance < best) {
      best = distance;
      closest = node->name();
    }
  }
  if (closest)
    report(nameRange, fe::NoSuchMemberSuggestion)
        .addString(typeText(type, 0))
        .addString(name.identifier()->name())
        .addString(closest->name());
  else
    report(nameRange, fe::NoSuchMember)
        .addString(typeText(type, 0))
        .addString(name.identifier()->name());
  return nullptr;
}

// `type` must be numeric and free of typedefs, as the caller ensures. The Swizzle object does the
// parsing and is given the size of the operand, so it can tell which components exist.
ExprNode *Sema::swizzleAccess(ExprNode *base, const AstType *type, SourceLocation period,
                              const Token &name) {
  const char *text = name.identifier()->name();
  const char *end = text + std::strlen(text);
  auto *numeric = type->asNumeric();
  unsigned objectKind = type->isMatrix()   ? SwizzleOnMatrix
                        : type->isVector() ? SwizzleOnVector
                                           : SwizzleOnScalar;
  // A vector or scalar passes its component count and zero columns; a matrix replaces both with
  // its rows and columns.
  unsigned rowsOrCount = type->componentCount();
  unsigned columns = 0;
  if (auto *matrix = nodeAs<AstMatrixType>(type)) {
    rowsOrCount = matrix->rows();
    columns = matrix->columns();
  }
  Swizzle swizzle(text, end, objectKind, name.location, diagnostics_, rowsOrCount, columns);
  if (swizzle.invalid)
    return nullptr;
  // The array below has four places, so a count outside one to four would be an error in the
  // swizzle parser and not in the shader.
  if (swizzle.count == 0 || swizzle.count > 4)
    internalError(FatalInternal);
  uint8_t components[4] = {SwizzleExpr::kUnused, SwizzleExpr::kUnused, SwizzleExpr::kUnused,
                           SwizzleExpr::kUnused};
  for (unsigned i = 0; i < swizzle.count; ++i)
    components[i] = swizzle.components[i];
  // Records how a matrix swizzle was written: 2 when its indexes count from one, 1 when they count
  // from zero, and 0 when the operand is no matrix.
  uint8_t matrixForm = type->isMatrix() ? (swizzle.oneBased ? 2 : 1) : 0;
  SwizzleExpr *node =
      createSwizzleExpr(context_, base, components, name.location, period, matrixForm);
  // The result has as many components as were named: `.xy` on a float4 gives float2, and a single
  // component gives a plain float.
  node->setType(context_.types().getVectorOrScalar(numeric->scalarKind(), swizzle.count));
  return node;
}

ExprNode *Sema::actOnMemberAccess(Scope *, ExprNode *base, SourceLocation period,
                                  const Token &name) {
  if (!base || !base->type() || !name.hasIdentifier())
    return nullptr;
  const AstType *type = base->type()->stripTypedefs();
  // Structs go first, so that a field called `length` is found as a field and not taken for the
  // length property.
  if (type->isStruct())
    return memberAccessOnStruct(base, type, period, name);
  // Has to come before the swizzle, which would otherwise try to read "length" as component names.
  // Arrays have this property too, but no swizzles.
  if ((type->isNumeric() || type->isArray()) &&
      std::strcmp(name.identifier()->name(), "length") == 0)
    return createLengthExpr(context_, LengthExpr::kLengthProperty, base, name.location, period);
  if (type->isNumeric())
    return swizzleAccess(base, type, period, name);
  SourceRange periodRange = diagnostics_.resolveRange(period);
  report(periodRange, fe::NoMemberOperator)
      .addString(typeText(base->type(), 0))
      .addRange(name.range());
  return nullptr;
}

// Indexes arrays, vectors, matrices and scalars. The index is settled first, so a bad index is
// reported before a base that cannot be indexed.
ExprNode *Sema::actOnSubscript(Scope *, ExprNode *base, SourceLocation open, ExprNode *index,
                               SourceLocation close) {
  if (!base || !index || !base->type() || !index->type())
    return nullptr;
  TypeContext &types = context_.types();
  const AstType *indexType = index->type()->stripTypedefs();
  if (!indexType->isScalar()) {
    reportAtExpr(index, fe::InvalidIndexType).addString(typeText(index->type(), 0));
    return nullptr;
  }
  // Floating and bool indexes are converted to int and, unless that message is ignored, reported.
  // Integer kinds of any width are used as they are.
  if (!isIntegralKind(elementKindOf(indexType))) {
    const AstType *intType = types.getScalar(ScalarInt);
    if (!checkConversion(indexType, intType, index, extentOf(index), nullptr, nullptr, true)) {
      reportAtExpr(index, fe::InvalidIndexType).addString(typeText(index->type(), 0));
      return nullptr;
    }
    index->setNeedsConversion();
    if (!diagnostics_.isIgnored(fe::SubscriptImplicitCast))
      reportAtExpr(index, fe::SubscriptImplicitCast)
          .addString(typeText(index->type(), 0))
          .addString(typeText(intType, 1));
  }

  const AstType *type = base->type()->stripTypedefs();
  const AstType *element = nullptr;
  // Zero means that no limit is checked here; arrays leave it so.
  unsigned bound = 0;
  if (const AstArrayType *array = type->asArray()) {
    element = array->element();
  } else if (auto *vector = nodeAs<AstVectorType>(type)) {
    element = types.getScalar(vector->scalarKind());
    bound = vector->count();
  } else if (auto *matrix = nodeAs<AstMatrixType>(type)) {
    // Indexing a matrix selects a row, so the limit is the row count and the element is as long as
    // a row: with three rows and four columns of float, the element is a float4 and the limit is
    // 3.
    element = types.getVectorOrScalar(matrix->scalarKind(), matrix->columns());
    bound = matrix->rows();
  } else if (type->isScalar()) {
    // A scalar acts as a vector of one component: it keeps its own type, and only index 0 is in
    // range.
    element = base->type();
    bound = 1;
  } else {
    reportAtExpr(base, fe::IndexNonArray).addString(typeText(base->type(), 0));
    return nullptr;
  }
  if (bound) {
    ConstantExpressionValue value;
    // Only an index that can be evaluated now, and not to a real number, is compared with the
    // limit.
    if (value.evaluate(index) && !value.isReal()) {
      FixedInt number = value.asFixedInt();
      // Indexes count from zero, so on a float3 the index 3 is already reported (3 >= 3). The
      // message does not stop the analysis: the node below is still built.
      if (number.value() >= bound) {
        CharBuffer text;
        number.toString(text, 10, number.isSigned(), true);
        reportAtExpr(index, fe::InvalidSubscriptValue)
            .addString(text.data())
            .addString(typeText(base->type(), 0));
      }
    }
  }
  return createSubscriptExpr(context_, element, open, close, base, index);
}

} // namespace shadelint

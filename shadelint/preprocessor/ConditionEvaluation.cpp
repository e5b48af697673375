/*
 * Computes the value of a preprocessor condition while reading its tokens. evaluateCondition reads
 * the first operand with evaluateUnary; evaluateConditional goes on from there, and
 * evaluatePreprocessorExpression climbs the binary operators by precedence. Parentheses enter the
 * same steps again. token is passed along by reference and, after a success, holds the first token
 * not yet consumed. live is false for operands whose value does not count: they are still parsed,
 * but warnings such as overflow stay silent. A false result from a helper ends the evaluation.
 * Source ranges are recorded as nodes in ConditionRanges and worked out later.
 */
#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParser.h"
#include "preprocessor/MacroInfo.h"
#include "preprocessor/PPValue.h"
#include "preprocessor/Preprocessor.h"
#include "preprocessor/Token.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

// One above the highest precedence, so it has to be tested before precedences are compared;
// otherwise a stray token would look like the tightest operator.
constexpr unsigned kNotAnOperator = 12;

void setResult(PPValue &operand, uint32_t value, bool isSigned) {
  if (isSigned)
    operand.value.setSigned(PPValue::kWidth, value);
  else
    operand.value.setUnsigned(PPValue::kWidth, value);
}

bool signBit(const FixedInt &value) { return (value.value() >> (PPValue::kWidth - 1)) != 0; }

void reportUnexpectedToken(Preprocessor &preprocessor, const Token &token) {
  preprocessor.reportAtToken(token, msg::fe::UnexpectedTokenInPreprocessorExpression)
      .addString(tokenKindName(token.kind));
}

// Entered with token on "defined" itself. The name is read without expansion, since a defined
// macro would otherwise be replaced before it could be looked up. Normal expansion resumes after
// the name.
bool evaluateDefined(Token &token, PPValue &value, Preprocessor &preprocessor, bool live) {
  Token definedToken = token;
  preprocessor.lexSkippingBlanksNoExpand(token);
  Token openParen;
  bool parenthesised = token.kind == TokenLParen;
  if (parenthesised) {
    openParen = token;
    preprocessor.lexSkippingBlanksNoExpand(token);
  }
  if (!token.hasIdentifier()) {
    preprocessor.reportAtToken(token, msg::fe::DefinedRequiresIdentifier);
    return false;
  }
  IdentifierInfo *name = token.identifier();
  bool hasMacro = name->hasMacro != 0;
  // The result is unsigned, so in "defined(X) - 2" both operands become unsigned, and with X
  // defined 1 - 2 wraps.
  setResult(value, hasMacro ? 1 : 0, false);
  // A test in an operand that is not live does not count as a use of the macro.
  if (live && hasMacro && name->macro)
    name->macro->used = 1;
  value.setSpan(definedToken, token);

  preprocessor.lexSkippingBlanks(token);
  if (!parenthesised)
    return true;
  if (token.kind != TokenRParen) {
    preprocessor.reportAtToken(token, msg::fe::ExpectedParenAfterDefinedIdentifier)
        .addRange(openParen.range());
    return false;
  }
  value.joinRange(token.range());
  preprocessor.lexSkippingBlanks(token);
  return true;
}

bool evaluateNumber(Token &token, PPValue &value, Preprocessor &preprocessor, bool live) {
  CharBuffer storage;
  storage.resize(size_t(token.length) + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, preprocessor.sourceManager());
  NumericLiteralParser literal(spelling, spelling + length, token.location, preprocessor.engine());
  if (literal.hadError)
    return false;
  if (literal.isFloatingLiteral()) {
    preprocessor.reportAtToken(token, msg::fe::FloatInPreprocessorExpression);
    return false;
  }
  FixedInt number;
  number.set(PPValue::kWidth, 0);
  if (literal.getIntegerValue(number)) {
    setResult(value, number.value(), !literal.isUnsigned());
  } else {
    // A literal that does not fit does not end the evaluation: what number holds is used as
    // unsigned, with a message only when live.
    setResult(value, number.value(), false);
    if (live)
      preprocessor.reportAtToken(token, msg::fe::IntegerLiteralTooLarge);
  }
  value.setRange(token.range());
  preprocessor.lexSkippingBlanks(token);
  return true;
}

bool evaluateCharacter(Token &token, PPValue &value, Preprocessor &preprocessor) {
  CharBuffer storage;
  storage.resize(size_t(token.length) + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, preprocessor.sourceManager());
  CharLiteral literal(spelling, spelling + length, token.location, preprocessor.engine());
  if (literal.hadError)
    return false;
  // The value is cut down to one char and then sign-extended, so a character of value 0xFF counts
  // as -1.
  FixedInt character = FixedInt::fromChar(static_cast<char>(literal.value));
  value.value.setSigned(PPValue::kWidth, static_cast<uint32_t>(character.signExtended()));
  value.setRange(token.range());
  preprocessor.lexSkippingBlanks(token);
  return true;
}

bool evaluateParenthesised(Token &token, PPValue &value, Preprocessor &preprocessor, bool live) {
  // Parentheses recurse, so the level is counted here; nesting that is too deep ends with a
  // message instead of using up the stack.
  Preprocessor::NestingScope level(preprocessor);
  if (level.tooDeep()) {
    preprocessor.reportAtToken(token, msg::core::GenericError);
    return false;
  }
  SourceRange openRange = token.range();
  preprocessor.lexSkippingBlanks(token);
  // An operand followed directly by ')' is already complete; otherwise evaluateConditional goes on
  // with that operand in value. "(1)" needs just this step, "(1 + 2)" needs both.
  if (!evaluateUnary(value, token, preprocessor, live))
    return false;
  if (token.kind != TokenRParen && !evaluateConditional(value, token, preprocessor, live))
    return false;
  if (token.kind != TokenRParen) {
    preprocessor.reportAtToken(token, msg::fe::ExpectedClosingParenToken)
        .addRange(value.range())
        .addRange(openRange);
    return false;
  }
  ConditionRanges &ranges = *value.ranges;
  value.node =
      ranges.join(ranges.join(ranges.leaf(openRange), value.node), ranges.leaf(token.range()));
  preprocessor.lexSkippingBlanks(token);
  return true;
}

// The usual conversions: the operands share a signedness, signed only when
// both are. A negative operand that turns unsigned is worth a warning.
void convertOperands(PPValue &left, PPValue &right, const Token &op, Preprocessor &preprocessor,
                     bool live) {
  bool isSigned = left.value.isSigned() && right.value.isSigned();
  if (!isSigned && live) {
    const PPValue *converted = nullptr;
    MessageId id = 0;
    // At most one message is given for an operator, with the left operand tested first. For "-1 <
    // 1u" it shows -1 and the large unsigned value it turns into, and the comparison is then
    // false.
    if (left.value.isNegative()) {
      converted = &left;
      id = msg::fe::ImplicitLeftOperandConversion;
    } else if (right.value.isNegative()) {
      converted = &right;
      id = msg::fe::ImplicitRightOperandConversion;
    }
    if (converted) {
      CharBuffer asSigned;
      CharBuffer asUnsigned;
      converted->value.toString(asSigned, 10, true, true);
      converted->value.toString(asUnsigned, 10, false, true);
      preprocessor.reportAt(op.location, id)
          .addString(asSigned.data())
          .addString(asUnsigned.data())
          .addRange(left.range())
          .addRange(right.range())
          .addRange(op.range());
    }
  }
  // From here on both have the same signedness, so applyOperator can take it from the left operand
  // alone.
  left.value = FixedInt::copyWithSign(left.value, isSigned);
  right.value = FixedInt::copyWithSign(right.value, isSigned);
}

// Applies one binary operator. False after a message that ends the
// evaluation; `overflowed` reports a result that wrapped.
bool applyOperator(unsigned op, PPValue &left, const PPValue &right, const Token &opToken,
                   Preprocessor &preprocessor, bool &overflowed) {
  const FixedInt &l = left.value;
  const FixedInt &r = right.value;
  bool isSigned = l.isSigned();
  FixedInt result;
  switch (op) {
  case TokenPlus:
    result = l.add(r);
    // A signed sum has wrapped when operands of equal sign give a result of the other sign. An
    // unsigned sum has wrapped when it is smaller than the left operand, as when the largest value
    // plus 1 gives 0.
    overflowed = isSigned ? signBit(l) == signBit(r) && signBit(result) != signBit(l)
                          : result.value() < l.value();
    break;
  case TokenMinus:
    result = l.subtract(r);
    // A signed difference can wrap only when the operands differ in sign. An unsigned one has
    // wrapped when it exceeds the left operand, as in 1 - 2.
    overflowed = isSigned ? signBit(l) != signBit(r) && signBit(result) != signBit(l)
                          : l.value() < result.value();
    break;
  case TokenStar:
    result = l.multiply(r);
    // Divides the product back by both factors; a quotient that is not the other factor shows that
    // the product wrapped. Zero factors cannot overflow and would make this a division by zero.
    if (l.value() != 0 && r.value() != 0)
      overflowed = result.divide(l).value() != r.value() || result.divide(r).value() != l.value();
    break;
  case TokenSlash:
  case TokenPercent:
    // Refused even where the value is never used.
    if (r.value() == 0) {
      preprocessor
          .reportAt(opToken.location, op == TokenSlash ? msg::fe::PreprocessorDivisionByZero
                                                       : msg::fe::PreprocessorModuloByZero)
          .addRange(left.range())
          .addRange(right.range());
      return false;
    }
    result = op == TokenSlash ? l.divide(r) : l.remainder(r);
    break;
  case TokenLessLess: {
    // Taken as raw bits, so a negative count reads as a huge one and is treated as overflow.
    uint32_t count = r.value();
    // A signed shift must leave the sign bit as it is: 1 has kWidth - 1 leading zeros, so kWidth -
    // 2 is the largest count without overflow. An unsigned value may use the top bit, so for 1 a
    // count of kWidth - 1 still passes.
    if (count >= PPValue::kWidth)
      overflowed = true;
    else if (isSigned)
      overflowed = count >= (l.isNegative() ? l.leadingOnes() : l.leadingZeros());
    else
      overflowed = count > l.leadingZeros();
    result = l.shiftLeft(r);
    break;
  }
  case TokenGreaterGreater:
    overflowed = r.value() >= PPValue::kWidth;
    result = l.shiftRight(r);
    break;
  case TokenAmp:
    result = l.bitAnd(r);
    break;
  case TokenCaret:
    result = l.bitXor(r);
    break;
  case TokenPipe:
    result = l.bitOr(r);
    break;
  case TokenAmpAmp:
    // The logical operators give a signed 0 or 1 and the comparisons below an unsigned one, so "(1
    // < 2) - 2" is unsigned arithmetic and wraps.
    result.setSigned(PPValue::kWidth, l.value() != 0 && r.value() != 0);
    break;
  case TokenPipePipe:
    result.setSigned(PPValue::kWidth, l.value() != 0 || r.value() != 0);
    break;
  case TokenLess:
    result.setUnsigned(PPValue::kWidth, l.lessThan(r));
    break;
  case TokenGreater:
    result.setUnsigned(PPValue::kWidth, l.greaterThan(r));
    break;
  case TokenLessEqual:
    result.setUnsigned(PPValue::kWidth, l.lessOrEqual(r));
    break;
  case TokenGreaterEqual:
    result.setUnsigned(PPValue::kWidth, l.greaterOrEqual(r));
    break;
  case TokenEqualEqual:
    // Raw bits can be compared directly because convertOperands has given both operands the same
    // signedness.
    result.setUnsigned(PPValue::kWidth, l.value() == r.value());
    break;
  case TokenExclaimEqual:
    result.setUnsigned(PPValue::kWidth, l.value() != r.value());
    break;
  case TokenColon:
    // Reached when the climb runs with a minimum of 1, as for "1 : 2". Between '?' and ':' the
    // minimum is 2, so there the ':' ends the climb and does not get here.
    preprocessor.reportAt(opToken.location, msg::fe::ColonWithoutQuestion)
        .addRange(left.range())
        .addRange(right.range());
    return false;
  default:
    internalError(FatalInternal);
  }
  left.value = result;
  return true;
}

} // namespace

ConditionRanges::ConditionRanges(const SourceManager &sources) : sources_(sources) {
  // Node 0 exists from the start and counts as resolved, so resolve begins its work at node 1.
  nodes_.emplaceBack(NodeKind::Resolved);
  resolvedCount_ = 1;
}

uint32_t ConditionRanges::add(const Node &node) {
  nodes_.emplaceBack(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t ConditionRanges::leaf(SourceRange range) {
  Node node(NodeKind::Resolved);
  node.range = range;
  return add(node);
}

uint32_t ConditionRanges::span(const Token &first, const Token &last) {
  SourceLocation end = last.location.offsetBy(static_cast<int32_t>(last.length));
  // Two positions with the same location id make a plain range at once; other pairs need the
  // source manager and wait for resolve.
  if (first.location.isValid() && first.location.id == end.id)
    return leaf(SourceRange::spanning(first.location, end));
  // Tokens of different macro uses or files join as far as they share a line.
  Node node(NodeKind::Span);
  node.range = first.range();
  node.lastToken = last.range();
  return add(node);
}

// Records just the two indices. The union is computed when resolve is called for this node or a
// later one, which keeps joining cheap while the condition is being read.
uint32_t ConditionRanges::join(uint32_t first, uint32_t second) {
  Node node(NodeKind::Join);
  node.first = first;
  node.second = second;
  return add(node);
}

SourceRange ConditionRanges::resolve(uint32_t index) {
  // Joins refer only to earlier nodes, so working forward settles each once.
  for (; resolvedCount_ <= index; ++resolvedCount_) {
    // The result overwrites the node's own range, and resolvedCount_ remembers how far the work
    // has come, so a later call goes on from there. The loop also avoids recursion, however deeply
    // the joins are nested.
    Node &node = nodes_[resolvedCount_];
    if (node.kind == NodeKind::Span)
      node.range = sources_.unionRange(node.range, node.lastToken);
    else if (node.kind == NodeKind::Join)
      node.range = sources_.unionRange(nodes_[node.first].range, nodes_[node.second].range);
    node.kind = NodeKind::Resolved;
  }
  return nodes_[index].range;
}

// A higher number binds tighter. 0 marks the tokens that end a chain of operators; the callers
// here pass a minimum of 1 or more, so the climb stops at them without consuming them.
unsigned operatorPrecedence(unsigned kind) {
  switch (kind) {
  case TokenEndOfMacro:
  case TokenQuestion:
  case TokenRParen:
    return 0;
  case TokenColon:
    return 1;
  case TokenPipePipe:
    return 2;
  case TokenAmpAmp:
    return 3;
  case TokenPipe:
    return 4;
  case TokenCaret:
    return 5;
  case TokenAmp:
    return 6;
  case TokenEqualEqual:
  case TokenExclaimEqual:
    return 7;
  case TokenLess:
  case TokenGreater:
  case TokenLessEqual:
  case TokenGreaterEqual:
    return 8;
  case TokenLessLess:
  case TokenGreaterGreater:
    return 9;
  case TokenPlus:
  case TokenMinus:
    return 10;
  case TokenStar:
  case TokenSlash:
  case TokenPercent:
    return 11;
  default:
    return kNotAnOperator;
  }
}

// Reads at most one of '~', '!', '+' and '-', then the value, and widens the range to take in the
// operator. A '+' leaves the value unchanged.
bool evaluateUnary(PPValue &value, Token &token, Preprocessor &preprocessor, bool live) {
  unsigned op = token.kind;
  if (op != TokenTilde && op != TokenExclaim && op != TokenPlus && op != TokenMinus)
    return evaluateValue(token, value, preprocessor, live);

  SourceRange opRange = token.range();
  preprocessor.lexSkippingBlanks(token);
  // The operand is a primary value: "- -1" and "!!x" are not accepted.
  if (!evaluateValue(token, value, preprocessor, live))
    return false;
  switch (op) {
  case TokenTilde:
    value.value = value.value.bitNot();
    break;
  case TokenExclaim:
    value.value.setSigned(PPValue::kWidth, value.isZero() ? 1 : 0);
    break;
  case TokenMinus:
    value.value = value.value.negate();
    break;
  default:
    break;
  }
  value.node = value.ranges->join(value.ranges->leaf(opRange), value.node);
  return true;
}

bool evaluateValue(Token &token, PPValue &value, Preprocessor &preprocessor, bool live) {
  if (token.hasIdentifier()) {
    if (token.isDirective(DirectiveDefined))
      return evaluateDefined(token, value, preprocessor, live);
    // Macros have been expanded by now, so a remaining identifier counts as 0, and "true" as 1
    // with a message; both are unsigned. "#if FOO" with FOO undefined is therefore false and not
    // an error.
    bool isTrue = token.identifier()->kind == KwTrue;
    if (isTrue)
      preprocessor.reportAtToken(token, msg::fe::TrueInPreprocessorExtension);
    setResult(value, isTrue ? 1 : 0, false);
    value.setRange(token.range());
    preprocessor.lexSkippingBlanks(token);
    return true;
  }
  switch (token.kind) {
  case TokenNumericConstant:
    return evaluateNumber(token, value, preprocessor, live);
  case TokenCharConstant:
    return evaluateCharacter(token, value, preprocessor);
  case TokenLParen:
    return evaluateParenthesised(token, value, preprocessor, live);
  case TokenEndOfMacro:
    preprocessor.reportAtToken(token, msg::fe::UnexpectedEndOfPreprocessorExpression);
    return false;
  default:
    reportUnexpectedToken(preprocessor, token);
    return false;
  }
}

// left comes in holding the first operand, with token on the operator after it. In 1 + 2 * 3, '*'
// (11) binds tighter than '+' (10), so the recursion with minimum 11 makes right 6 before the
// addition gives 7. In 8 - 2 - 1 the second '-' is equal, not higher, so 8 - 2 is applied first
// and the next turn of the loop gives 5.
bool evaluatePreprocessorExpression(PPValue &left, unsigned minimumPrecedence, Token &token,
                                    Preprocessor &preprocessor, bool live) {
  SourceManager &sources = preprocessor.sourceManager();
  ConditionRanges &ranges = *left.ranges;
  for (;;) {
    unsigned op = token.kind;
    unsigned precedence = operatorPrecedence(op);
    if (precedence == kNotAnOperator) {
      reportUnexpectedToken(preprocessor, token);
      return false;
    }
    if (precedence < minimumPrecedence)
      return true;

    // In "0 && x" and "1 || x" the value of x cannot change the result. Its tokens must still be
    // consumed, so it is evaluated as not live.
    bool rightLive =
        live && !(op == TokenAmpAmp && left.isZero()) && !(op == TokenPipePipe && !left.isZero());
    Token opToken = token;
    preprocessor.lexSkippingBlanks(token);
    PPValue right(ranges);
    if (!evaluateUnary(right, token, preprocessor, rightLive))
      return false;
    unsigned next = operatorPrecedence(token.kind);
    if (next == kNotAnOperator) {
      reportUnexpectedToken(preprocessor, token);
      return false;
    }
    if (precedence < next &&
        !evaluatePreprocessorExpression(right, precedence + 1, token, preprocessor, rightLive))
      return false;

    // Shifts take their signedness from the left operand, and the logical operators just test for
    // zero, so none of these operands are converted.
    if (op != TokenLessLess && op != TokenGreaterGreater && op != TokenAmpAmp &&
        op != TokenPipePipe)
      convertOperands(left, right, opToken, preprocessor, live);

    uint32_t leftRange = left.node;
    bool overflowed = false;
    if (!applyOperator(op, left, right, opToken, preprocessor, overflowed))
      return false;
    if (overflowed && live) {
      preprocessor.reportAt(opToken.location, msg::fe::PreprocessorIntegerOverflow)
          .addRange(sources.liftRangeTo(opToken.location, ranges.resolve(leftRange)))
          .addRange(sources.liftRangeTo(opToken.location, right.range()))
          .addRange(opToken.range());
    }
    left.node = ranges.join(ranges.join(ranges.leaf(opToken.range()), leftRange), right.node);
  }
}

bool evaluateConditional(PPValue &value, Token &token, Preprocessor &preprocessor, bool live) {
  Preprocessor::NestingScope level(preprocessor);
  if (level.tooDeep()) {
    preprocessor.reportAtToken(token, msg::core::GenericError);
    return false;
  }
  // When token is already on '?', value is the whole condition and there is nothing left to climb.
  if (token.kind != TokenQuestion) {
    if (!evaluatePreprocessorExpression(value, 1, token, preprocessor, live))
      return false;
    if (token.kind != TokenQuestion)
      return true;
  }

  SourceRange questionRange = token.range();
  preprocessor.lexSkippingBlanks(token);
  PPValue middle(*value.ranges);
  bool middleLive = live && !value.isZero();
  if (!evaluateUnary(middle, token, preprocessor, middleLive))
    return false;
  // The minimum of 2 leaves ':' (1) to this conditional. A '?' at this point starts one nested in
  // the middle, as in "a ? b ? c : d : e".
  if (token.kind != TokenColon && token.kind != TokenQuestion &&
      !evaluatePreprocessorExpression(middle, 2, token, preprocessor, middleLive))
    return false;
  if (token.kind == TokenQuestion && !evaluateConditional(middle, token, preprocessor, middleLive))
    return false;
  if (token.kind != TokenColon) {
    preprocessor.reportAtToken(token, msg::fe::ExpectedColonForQuestion).addRange(questionRange);
    return false;
  }

  preprocessor.lexSkippingBlanks(token);
  PPValue right(*value.ranges);
  // Both branches are parsed, but at most the chosen one is live, so an overflow in the other
  // gives no message.
  bool rightLive = live && value.isZero();
  if (!evaluateUnary(right, token, preprocessor, rightLive))
    return false;
  // A '?' here stops the climb: "a ? b : c ? d : e" is not grouped, and the
  // second '?' is left over for the end-of-line check.
  if (token.kind != TokenEndOfMacro && token.kind != TokenColon &&
      !evaluatePreprocessorExpression(right, 1, token, preprocessor, rightLive))
    return false;

  const PPValue &chosen = value.isZero() ? right : middle;
  // The range covers the condition and the chosen branch, not the other one.
  value.joinRange(chosen);
  value.value = chosen.value;
  return true;
}

bool Preprocessor::evaluateCondition() {
  Token token;
  lexSkippingBlanks(token);
  ConditionRanges ranges(sourceManager());
  PPValue value(ranges);
  if (!evaluateUnary(value, token, *this, true)) {
    // A failed evaluation counts as a false condition, and the rest of the line is dropped.
    discardLine(token);
    return false;
  }
  if (token.kind == TokenEndOfMacro)
    return !value.isZero();
  if (!evaluateConditional(value, token, *this, true)) {
    discardLine(token);
    return false;
  }
  // Leftover tokens are reported but do not change the result: the value read so far decides.
  if (token.kind != TokenEndOfMacro) {
    reportAtToken(token, msg::fe::ExpectedEndOfLine).addString(tokenKindName(token.kind));
    discardLine(token);
  }
  return !value.isZero();
}

} // namespace shadelint

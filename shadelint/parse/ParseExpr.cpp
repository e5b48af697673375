// Expressions: precedence climbing, casts, unary and postfix operators,
// calls, constructors and primary expressions.
#include "parse/Parser.h"

#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "preprocessor/IdentifierTable.h"
#include "sema/SemanticActions.h"
#include "support/FatalError.h"

namespace shadelint {

namespace fe = msg::fe;

namespace {

// Turns tokens into expression nodes by precedence climbing over a recursive descent for operands.
// A binary expression reads a cast expression as its operand, which leads through unary and
// postfix forms to a primary expression, and parentheses, subscripts and arguments lead back to
// the top. Nodes are made by the semantic actions, and null means failure and is passed straight
// up. Methods consume their construct and leave the next token current, but parseArgumentList
// stops on the closing parenthesis. Recursive paths take a NestingGuard, so deeply nested input is
// refused before recursion runs on.
unsigned binaryPrecedence(unsigned kind) {
  switch (kind) {
  case TokenEqual:
  case TokenPlusEqual:
  case TokenMinusEqual:
  case TokenStarEqual:
  case TokenSlashEqual:
  case TokenPercentEqual:
  case TokenLessLessEqual:
  case TokenGreaterGreaterEqual:
  case TokenAmpEqual:
  case TokenCaretEqual:
  case TokenPipeEqual:
    // Levels start at 1 and a higher level binds tighter: `*` at 12 is grouped before `+` at 11.
    return 1;
  case TokenQuestion:
    return 2;
  case TokenPipePipe:
    return 3;
  case TokenAmpAmp:
    return 4;
  case TokenPipe:
    return 5;
  case TokenCaret:
    return 6;
  case TokenAmp:
    return 7;
  case TokenEqualEqual:
  case TokenExclaimEqual:
    return 8;
  case TokenLess:
  case TokenGreater:
  case TokenLessEqual:
  case TokenGreaterEqual:
    return 9;
  case TokenLessLess:
  case TokenGreaterGreater:
    return 10;
  case TokenPlus:
  case TokenMinus:
    return 11;
  case TokenStar:
  case TokenSlash:
  case TokenPercent:
    return 12;
  default:
    // Zero means no binary operator. It lies below each real level, so a token such as `;` or `)`
    // ends the expression. The comma also lands here, which lets it separate arguments;
    // parseExpression handles it as an operator.
    return 0;
  }
}

// Assignments and the conditional group from the right: `a = b = c` becomes `a = (b = c)`.
bool isRightAssociative(unsigned level) { return level == 1 || level == 2; }

} // namespace

// Tells a type from an expression for casts, constructors and template calls. The range test
// relies on the keywords from KwVoid to KwString being consecutive in the token enumeration.
bool isDeclarationStart(unsigned kind) {
  if (kind >= KwVoid && kind <= KwString)
    return true;
  switch (kind) {
  case TokenTypeName:
  case KwConst:
  case KwIn:
  case KwOut:
  case KwInout:
  case KwTypedef:
  case KwExtern:
  case KwAuto:
  case KwStatic:
  case KwUniform:
  case KwSigned:
  case KwUnsigned:
  case KwStruct:
  case KwColumnMajor:
  case KwRowMajor:
  case KwInline:
  case KwPacked:
  case KwRegformat:
  case KwMsaa2x:
  case KwMsaa4x:
  case KwMsaa:
  case KwNativecolor:
    return true;
  default:
    return false;
  }
}

// Handles the comma operator, grouping from the left: `a, b, c` becomes `(a, b), c`. Where commas
// separate items, parseAssignmentExpression must be called instead.
ExprNode *Parser::parseExpression() {
  ExprNode *left = parseAssignmentExpression();
  while (left && kind() == TokenComma) {
    SourceRange comma = operatorRange(peek());
    consume();
    ExprNode *right = parseAssignmentExpression();
    if (!right)
      return nullptr;
    left = actions_.actOnBinaryOperator(currentScope(), TokenComma, comma, left, right);
  }
  return left;
}

// A null left asks for the first operand to be parsed here; parseOperatorChain passes the operand
// it has already read. minimumLevel must be at least 1, or a token that is no operator, at level
// 0, would enter the chain.
ExprNode *Parser::parseBinaryExpression(unsigned minimumLevel, ExprNode *left) {
  if (!left)
    left = parseCastExpression();
  if (!left)
    return nullptr;
  unsigned level = binaryPrecedence(kind());
  if (level < minimumLevel)
    return left;
  return parseOperatorChain(minimumLevel, level, left);
}

// Most expressions are one operand: the loop over operators is apart, so
// that they do not pay for its frame.
ExprNode *Parser::parseOperatorChain(unsigned minimumLevel, unsigned level, ExprNode *left) {
  for (unsigned chained = 1;; ++chained) {
    // Each operator makes the tree one level deeper for everything that
    // walks it later; a chain too long to walk safely is refused.
    if (chained > kMaxOperatorChain) {
      reportAtToken(peek(), msg::core::GenericError);
      return nullptr;
    }
    Token op = peek();
    consume();
    ExprNode *middle = nullptr;
    SourceLocation colon;
    if (op.kind == TokenQuestion) {
      // The middle part is delimited by `?` and `:`, so a full expression, commas included, is
      // allowed there.
      middle = parseExpression();
      if (!middle)
        return nullptr;
      if (kind() != TokenColon) {
        reportAtToken(peek(), fe::ExpectedColonInConditional).addString(tokenKindName(peek().kind));
        return nullptr;
      }
      colon = peek().location;
      consume();
    }
    ExprNode *right = parseCastExpression();
    if (!right)
      return nullptr;
    unsigned next = binaryPrecedence(kind());
    // Decides who gets the operand just read. In `a + b * c`, level is 11 and next is 12, so `b *
    // c` is built first and becomes the right side. In `a - b - c` both are 11 and group from the
    // left, so `a - b` is built now and the loop takes the second minus.
    if (level < next || (level == next && isRightAssociative(level))) {
      NestingGuard nesting(*this);
      if (!nesting.ok())
        return nullptr;
      // A left-associative operator passes level + 1, so an equal operator stays for this loop. A
      // right-associative one passes its own level and lets the recursion take the equal operator
      // too.
      right = parseBinaryExpression(isRightAssociative(level) ? level : level + 1, right);
      if (!right)
        return nullptr;
      next = binaryPrecedence(kind());
      // The recursion returns only at an operator below its minimum, so next cannot exceed level
      // here; anything else is a parser error, not a user error.
      if (next > level)
        internalError(FatalInternal);
    }
    if (op.kind == TokenQuestion)
      left = actions_.actOnConditionalOperator(currentScope(), left, operatorRange(op), middle,
                                               colon, right);
    else
      left = actions_.actOnBinaryOperator(currentScope(), op.kind, operatorRange(op), left, right);
    if (!left)
      return nullptr;
    if (next < minimumLevel)
      return left;
    // The finished node becomes the left operand of the next operator. For `a * b + c` the level
    // drops from 12 to 11 and `a * b` is the left side of the sum.
    level = next;
  }
}

// k is the kind of the current token. Lookahead decides between cast and expression before
// anything is consumed, so there is no need to back up.
ExprNode *Parser::parseParenthesisedOrPrefixed(unsigned k) {
  if (k != TokenLParen)
    return parseUnaryExpression();
  // A cast when the parenthesis holds only declaration specifiers.
  unsigned position = 1;
  // For `(float)x` the scan stops at position 2 on `)`, which makes it a cast. For `(float(x))` it
  // stops at 2 on `(`, and the whole is a parenthesised constructor call.
  while (position < TokenRing::kSize - 1 && isDeclarationStart(kind(position)))
    ++position;
  // The scan used up the lookahead ring with nothing but specifiers, so the token that would
  // decide is out of reach and the input is refused.
  if (position == TokenRing::kSize - 1) {
    SourceRange first = peek(1).range();
    SourceRange last = peek(position - 1).range();
    reportAtToken(peek(1), fe::TooManyDeclarationSpecifiers)
        .addRange(SourceRange::merge(first, last));
    return nullptr;
  }
  if (kind(position) != TokenRParen)
    return parsePostfixExpression();
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  SourceLocation open = peek().location;
  consume();
  DeclSpec spec;
  parseDeclarationSpecifiers(spec);
  if (spec.invalid)
    return nullptr;
  if (kind() != TokenRParen) {
    reportAtToken(peek(), fe::ExpectedParenAfterSubexpression);
    reportAtLocation(open, fe::OpeningParenHere);
  }
  SourceLocation close = peek().location;
  consume();
  // Parsing a cast expression lets casts chain, as in `(float)(int)x`, and keeps the cast tighter
  // than binary operators: `(float)a + b` converts just `a`.
  ExprNode *operand = parseCastExpression();
  if (!operand)
    return nullptr;
  return actions_.actOnCastExpression(currentScope(), open, spec, close, operand);
}

ExprNode *Parser::parseUnaryExpression() {
  unsigned k = kind();
  // The prefix operators are tested as one range, so their order in the token enumeration matters.
  if (k < TokenPlusPlus || k > TokenMinus)
    return parsePostfixExpression();
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  SourceRange range = operatorRange(peek());
  consume();
  // Increment and decrement take a unary operand, so a cast cannot follow them directly, while
  // `-(float)x` is accepted.
  ExprNode *operand =
      (k == TokenPlusPlus || k == TokenMinusMinus) ? parseUnaryExpression() : parseCastExpression();
  if (!operand)
    return nullptr;
  return actions_.actOnUnaryOperator(currentScope(), k, range, operand, false);
}

// Reads one operand and then applies suffixes from left to right: in `a.b[i]` the member access is
// the base of the subscript. A null from any step ends the loop and is returned.
ExprNode *Parser::parsePostfixExpression() {
  // Names and numbers, the commonest operands, are taken here.
  ExprNode *expr;
  const Token &token = peek();
  if (token.kind == TokenIdentifier) {
    expr = actions_.actOnIdentifier(currentScope(), token.identifier(), token);
    consume();
  } else if (token.kind == TokenNumericConstant) {
    expr = actions_.actOnNumericLiteral(currentScope(), token);
    consume();
  } else {
    expr = parsePrimaryExpression();
  }
  while (expr) {
    unsigned k = kind();
    if (k == TokenLSquare) {
      expr = parseSubscript(expr);
    } else if (k == TokenPeriod) {
      expr = parseMemberAccess(expr);
    } else if (k == TokenPlusPlus || k == TokenMinusMinus) {
      SourceRange range = operatorRange(peek());
      consume();
      // The final true marks the postfix form; parseUnaryExpression passes false for the prefix
      // form.
      expr = actions_.actOnUnaryOperator(currentScope(), k, range, expr, true);
    } else if (k == TokenLParen ||
               (k == TokenLess && actions_.calleeOf(expr) && isDeclarationStart(kind(1)))) {
      // A `<` gets here only when the expression names a callee and a type follows, as in
      // `f<float>(x)`. Otherwise, as in `a < b`, it is left to the binary operators.
      expr = parseCall(expr);
    } else {
      return expr;
    }
  }
  return nullptr;
}

ExprNode *Parser::parseCall(ExprNode *callee) {
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  DeclSpec templateSpec;
  bool hasTemplate = false;
  // Dialect 0 gets a diagnostic for this syntax, but the template type is still parsed so that the
  // rest of the call can be checked.
  if (kind() == TokenLess) {
    if (languageMode_.dialect == 0)
      reportAtToken(peek(), fe::TemplateSyntaxCall);
    consume();
    parseDeclarationSpecifiers(templateSpec);
    if (templateSpec.invalid)
      return nullptr;
    if (!consumeToken(TokenGreater))
      return nullptr;
    hasTemplate = true;
  }
  SourceLocation open;
  if (!consumeToken(TokenLParen, &open))
    return nullptr;
  ExpressionList arguments;
  if (kind() != TokenRParen && !parseArgumentList(arguments))
    return nullptr;
  // The current token is known to be the closing parenthesis: either the list was empty or
  // parseArgumentList stopped on it.
  SourceLocation close = peek().location;
  consume();
  // A null pointer says that no template type was written. Otherwise it points to a local that
  // ends with this method, so it must not be kept.
  return actions_.actOnCall(currentScope(), callee, open, arguments, close,
                            hasTemplate ? &templateSpec : nullptr);
}

// Needs at least one item, so callers test for an empty list first. The closing parenthesis is
// left for the caller, which needs its location. A trailing comma, as in `f(a,)`, fails because
// another item must follow.
bool Parser::parseArgumentList(ExpressionList &list) {
  for (;;) {
    ExprNode *item = parseAssignmentExpression();
    if (!item)
      return false;
    if (kind() == TokenRParen) {
      list.add(item);
      return true;
    }
    if (kind() != TokenComma) {
      reportAtToken(peek(), fe::ExpectedCommaInArguments).addString(tokenName(peek()));
      return false;
    }
    // The comma's location is stored with the item before it; the last item has none.
    list.add(item, peek().location);
    consume();
  }
}

// Cases that break are a single token, consumed at the end. Cases that return call methods that
// consume their own tokens.
ExprNode *Parser::parsePrimaryExpression() {
  const Token &token = peek();
  Scope *scope = currentScope();
  ExprNode *result = nullptr;
  switch (token.kind) {
  case TokenLParen:
    return parseParenExpression();
  case TokenIdentifier:
    result = actions_.actOnIdentifier(scope, token.identifier(), token);
    break;
  case TokenNumericConstant:
    result = actions_.actOnNumericLiteral(scope, token);
    break;
  case TokenCharConstant:
    result = actions_.actOnCharLiteral(scope, token);
    break;
  case KwTrue:
  case KwFalse:
    result = actions_.actOnBooleanLiteral(scope, token);
    break;
  case KwBitCast:
    return parseNamedCast();
  case TokenStringLiteral:
    // Strings are accepted only in ignore mode, as for effect annotations. Elsewhere they fall
    // through and are reported as unexpected.
    if (ignoringSemantics_) {
      result = actions_.actOnStringLiteral(scope, token);
      break;
    }
    [[fallthrough]];
  default:
    // A type in operand position can only begin a constructor, since casts were recognised earlier
    // at their parenthesis.
    if (isDeclarationStart(token.kind))
      return parseConstructor();
    reportAtToken(token, fe::FoundUnexpectedD4438).addString(tokenKindName(token.kind));
    return nullptr;
  }
  consume();
  return result;
}

ExprNode *Parser::parseParenExpression() {
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  // Kept so that a missing closing parenthesis can be reported together with the place where it
  // was opened.
  SourceLocation open = peek().location;
  consume();
  ExprNode *inner = parseExpression();
  if (!inner)
    return nullptr;
  if (kind() != TokenRParen) {
    reportAtToken(peek(), fe::ExpectedParenAfterSubexpression);
    reportAtLocation(open, fe::OpeningParenHere);
    return nullptr;
  }
  SourceLocation close = peek().location;
  consume();
  return actions_.actOnParenExpression(currentScope(), open, inner, close);
}

ExprNode *Parser::parseMemberAccess(ExprNode *base) {
  SourceLocation period = peek().location;
  consume();
  const Token &name = peek();
  if (name.kind != TokenIdentifier) {
    reportAtToken(name, fe::ExpectedSwizzleOrField).addString(tokenKindName(name.kind));
    return nullptr;
  }
  // The parser checks only that an identifier follows the period; what it means for this base is
  // decided by the actions.
  ExprNode *result = actions_.actOnMemberAccess(currentScope(), base, period, name);
  consume();
  return result;
}

ExprNode *Parser::parseSubscript(ExprNode *base) {
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  SourceLocation open = peek().location;
  consume();
  // The index is a full expression, so `a[i, j]` is one subscript holding a comma operator, and
  // `a[]` is an error.
  ExprNode *index = parseExpression();
  if (!index)
    return nullptr;
  if (kind() != TokenRSquare) {
    reportAtToken(peek(), fe::ExpectedBracketAfterSubscript);
    reportAtLocation(open, fe::OpeningBracketHere);
    return nullptr;
  }
  SourceLocation close = peek().location;
  consume();
  return actions_.actOnSubscript(currentScope(), base, open, index, close);
}

// Reads the specifiers and any array dimensions, as in `float[2][3]`, adding the dimensions from
// left to right. With no return value, failure is signalled through the declarator, which the
// caller must test.
void Parser::parseConstructorType(Declarator &declarator) {
  parseDeclarationSpecifiers(declarator.declSpec());
  if (declarator.declSpec().invalid) {
    declarator.setInvalid();
    return;
  }
  while (kind() == TokenLSquare) {
    ArrayDimension dimension;
    dimension.open = peek().location;
    consume();
    // Empty brackets are allowed and add a dimension with no size expression.
    if (kind() != TokenRSquare) {
      dimension.size = parseExpression();
      if (!dimension.size) {
        declarator.setInvalid();
        return;
      }
      if (kind() != TokenRSquare) {
        reportAtToken(peek(), fe::ExpectedBracketAfterSubscript);
        declarator.setInvalid();
        return;
      }
    }
    dimension.close = peek().location;
    consume();
    declarator.addDimension(dimension);
  }
}

ExprNode *Parser::parseConstructor() {
  DeclSpec spec;
  Declarator declarator(spec, true);
  SourceLocation typeLocation = peek().location;
  parseConstructorType(declarator);
  if (declarator.invalid())
    return nullptr;
  if (kind() != TokenLParen) {
    reportAtToken(peek(), fe::ExpectedConstructorArguments);
    return nullptr;
  }
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  SourceLocation open = peek().location;
  consume();
  if (kind() == TokenRParen) {
    // An empty argument list is an error here, unlike in a call. The message stands at the type,
    // and its range runs from the opening parenthesis to one position past the start of the
    // closing one, so that it is included.
    diagnostics_.reportAt(typeLocation, fe::DefaultConstructorUnsupported)
        .addRange(SourceRange::spanning(open, peek().location.offsetBy(1)));
    return nullptr;
  }
  ExpressionList arguments;
  if (!parseArgumentList(arguments))
    return nullptr;
  SourceLocation close = peek().location;
  consume();
  return actions_.actOnConstructor(declarator, open, arguments, close);
}

ExprNode *Parser::parseNamedCast() {
  unsigned keyword = kind();
  SourceLocation keywordLocation = peek().location;
  consume();
  // The locations are collected for the actions as the punctuation is consumed. foundByName is set
  // alike for all four tokens.
  auto expect = [&](unsigned wanted, SourceLocation &location) {
    return consumeToken({.wanted = wanted, .foundByName = true}, &location);
  };
  SourceLocation less, greater, open, close;
  if (!expect(TokenLess, less))
    return nullptr;
  DeclSpec spec;
  parseDeclarationSpecifiers(spec);
  // The order of the tests is the order of the tokens: evaluation stops at the first failure, so
  // `(` is not tried when `>` is missing.
  if (spec.invalid || !expect(TokenGreater, greater) || !expect(TokenLParen, open))
    return nullptr;
  NestingGuard nesting(*this);
  if (!nesting.ok())
    return nullptr;
  ExprNode *operand = parseExpression();
  if (!operand || !expect(TokenRParen, close))
    return nullptr;
  return actions_.actOnNamedCast(currentScope(), keyword, keywordLocation, less, spec, greater,
                                 open, operand, close);
}

} // namespace shadelint

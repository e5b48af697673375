// Statements of function bodies.
#include "parse/Parser.h"

#include "diagnostics/FrontEndMessages.h"
#include "sema/SemanticActions.h"
#include "support/FatalError.h"

namespace shadelint {

namespace fe = msg::fe;

// Null means the statement failed. The guard counts one level for the whole call, so each open
// block holds a level while its contents are parsed. A statement that would go too deep is stepped
// over by skipConstruct; without that, the loop in parseCompoundStatement would meet the same
// token again and again.
StmtNode *Parser::parseStatement() {
  NestingGuard nesting(*this);
  if (!nesting.ok()) {
    skipConstruct();
    return nullptr;
  }
  switch (kind()) {
  case TokenLBrace: {
    // parseCompoundStatement opens no scope itself, so a nested block gets one here; any other
    // caller has to supply the scope.
    ParseScopeGuard block(*this, ScopeBlock);
    return parseCompoundStatement();
  }
  case KwBreak:
    return parseBreakOrContinue(true);
  case KwContinue:
    return parseBreakOrContinue(false);
  case KwDiscard:
    return parseDiscardStatement();
  case KwDo:
    return parseDoStatement();
  case KwFor:
    return parseForStatement();
  case KwIf:
    return parseIfStatement();
  case KwReturn:
    return parseReturnStatement();
  case KwWhile:
    return parseWhileStatement();
  default:
    return parseDeclarationOrExpressionStatement();
  }
}

// A branch or loop body: a statement in a scope of its own.
StmtNode *Parser::parseNestedStatement() {
  // Even an unbraced declaration, as in `if (a) int b = 1;`, goes out of scope with the branch. A
  // braced body gets a second scope inside this one from parseStatement.
  ParseScopeGuard scope(*this, ScopeBlock);
  return parseStatement();
}

StmtNode *Parser::parseCompoundStatement() {
  if (kind() != TokenLBrace)
    internalError(FatalInternal);
  SourceLocation open = peek().location;
  consume();
  InlineVector<StmtNode *, 16> statements;
  bool hadErrors = false;
  // A failed statement does not end the block: the rest is still parsed, so its errors are
  // reported too, and hadErrors tells the semantic action that the list has gaps.
  while (kind() != TokenRBrace && kind() != TokenEndOfFile) {
    if (StmtNode *statement = parseStatement())
      statements.pushBack(statement);
    else
      hadErrors = true;
  }
  if (kind() == TokenEndOfFile) {
    reportAtLocation(open, fe::UnmatchedOpenBrace);
    return nullptr;
  }
  SourceLocation close = peek().location;
  consume();
  return actions_.actOnCompoundStatement(open, unsigned(statements.size()), statements.data(),
                                         close, hadErrors);
}

StmtNode *Parser::parseBreakOrContinue(bool isBreak) {
  SourceLocation keyword = peek().location;
  consume();
  // When ';' is missing, the skip runs past the next ';' but stops in front of a '}', which is
  // left for the enclosing block to close on.
  if (!consumeToken({.wanted = TokenSemi, .skip = SkipTo{true, true, TokenRBrace}}))
    return nullptr;
  return isBreak ? actions_.actOnBreakStatement(keyword) : actions_.actOnContinueStatement(keyword);
}

StmtNode *Parser::parseDiscardStatement() {
  SourceLocation keyword = peek().location;
  consume();
  ExprNode *condition = nullptr;
  if (kind() != TokenSemi) {
    condition = parseExpression();
    if (!condition)
      return nullptr;
    if (kind() != TokenSemi) {
      // A copy, because peek returns a reference into the ring and the skip may overwrite slots
      // there; the kind is still needed for the message afterwards.
      Token found = peek();
      reportAndSkip(found, fe::ExpectedSemicolonAfterDiscard, true, true, TokenEndOfFile,
                    TokenEndOfFile, TokenEndOfFile)
          .addString(tokenKindName(found.kind));
      return nullptr;
    }
  }
  SourceLocation semicolon = peek().location;
  consume();
  return actions_.actOnDiscardStatement(keyword, condition, semicolon);
}

StmtNode *Parser::parseReturnStatement() {
  actions_.actOnReturnKeyword(currentScope());
  SourceLocation keyword = peek().location;
  consume();
  ExprNode *value = nullptr;
  if (kind() != TokenSemi) {
    value = parseExpression();
    if (!value) {
      // skipUnexpected adds a message only if none was reported since the last recovery, then
      // moves past the ';' or up to the '}'.
      skipUnexpected(true, true, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
      return nullptr;
    }
    if (kind() != TokenSemi) {
      Token found = peek();
      reportAndSkip(found, fe::ExpectedSemicolonAfterExpression, true, true, TokenRBrace,
                    TokenEndOfFile, TokenEndOfFile)
          .addString(tokenKindName(found.kind));
      return nullptr;
    }
  }
  SourceLocation semicolon = peek().location;
  consume();
  return actions_.actOnReturnStatement(keyword, value, semicolon);
}

StmtNode *Parser::parseWhileStatement() {
  SourceLocation keyword = peek().location;
  consume();
  // Opened before the condition and held through the body, so both share it. The body therefore
  // goes through parseStatement; a braced one still gets an inner scope.
  ParseScopeGuard scope(*this, ScopeBlock);
  if (kind() != TokenLParen) {
    Token found = peek();
    reportAndSkip(found, fe::ExpectedParenAfterWhile, true, true, TokenRParen, TokenEndOfFile,
                  TokenEndOfFile)
        .addString(tokenKindName(found.kind));
    // For `while a) b;` the skip stops at ')' and this takes it, so the caller goes on with `b;`
    // as a statement of its own.
    if (kind() == TokenRParen)
      consume();
    return nullptr;
  }
  ExprNode *condition = parseParenExpression();
  if (!condition)
    return nullptr;
  // The loop node is made before its body is parsed. When the condition is rejected the body is
  // parsed all the same, which keeps the token position right and reports the errors inside it.
  StmtNode *loop = actions_.actOnWhileCondition(keyword, condition);
  StmtNode *body = parseStatement();
  if (!body || !loop)
    return nullptr;
  return actions_.actOnWhileStatement(loop, body) ? loop : nullptr;
}

StmtNode *Parser::parseDoStatement() {
  SourceLocation keyword = peek().location;
  consume();
  StmtNode *loop = actions_.actOnDoBegin(keyword);
  if (!loop)
    return nullptr;
  StmtNode *body = parseNestedStatement();
  if (!body)
    return nullptr;
  // No message of the catalogue is meant for a missing while; say what was
  // expected.
  SourceLocation whileLocation;
  if (!consumeToken(
          {.wanted = KwWhile, .foundByName = true, .skip = SkipTo{true, true, TokenRBrace}},
          &whileLocation))
    return nullptr;
  if (kind() != TokenLParen) {
    Token found = peek();
    reportAndSkip(found, fe::ExpectedParenAfterWhile, true, true, TokenRParen, TokenEndOfFile,
                  TokenEndOfFile)
        .addString(tokenKindName(found.kind));
    if (kind() == TokenRParen)
      consume();
    return nullptr;
  }
  ExprNode *condition = parseParenExpression();
  if (!condition)
    return nullptr;
  // Reported without skipping: in `do { } while (a) b;` the message is placed at b, which stays
  // current, so `b;` is parsed as the next statement.
  if (kind() != TokenSemi) {
    reportAtToken(peek(), fe::ExpectedSemicolonAfterParen).addString(tokenKindName(kind()));
    return nullptr;
  }
  SourceLocation semicolon = peek().location;
  consume();
  return actions_.actOnDoStatement(loop, body, whileLocation, condition, semicolon) ? loop
                                                                                    : nullptr;
}

StmtNode *Parser::parseForStatement() {
  SourceLocation keyword = peek().location;
  consume();
  ParseScopeGuard scope(*this, ScopeBlock);
  if (kind() != TokenLParen) {
    reportAtToken(peek(), fe::ExpectedOpenParen);
    return nullptr;
  }
  SourceLocation open = peek().location;
  consume();
  // Both clause parsers take their own ';', so none is consumed here. An empty clause yields an
  // empty statement rather than null: `for (;;)` passes two of them, and null means failure.
  StmtNode *init = parseDeclarationOrExpressionStatement();
  if (!init)
    return nullptr;
  StmtNode *condition = parseEmptyOrExpressionStatement();
  if (!condition)
    return nullptr;
  ExprNode *increment = nullptr;
  if (kind() != TokenRParen) {
    increment = parseExpression();
    if (!increment)
      return nullptr;
  }
  if (kind() != TokenRParen) {
    reportAtToken(peek(), fe::ExpectedCloseParen);
    return nullptr;
  }
  SourceLocation close = peek().location;
  consume();
  StmtNode *loop = actions_.actOnForHeader(keyword, open, init, condition, increment, close);
  StmtNode *body = parseStatement();
  if (!body || !loop)
    return nullptr;
  return actions_.actOnForStatement(loop, body) ? loop : nullptr;
}

StmtNode *Parser::parseIfStatement() {
  SourceLocation keyword = peek().location;
  consume();
  if (kind() != TokenLParen) {
    Token found = peek();
    reportAndSkip(found, fe::ExpectedParenAfterIf, true, true, TokenRParen, TokenEndOfFile,
                  TokenEndOfFile)
        .addString(tokenKindName(found.kind));
    if (kind() == TokenRParen)
      consume();
    return nullptr;
  }
  ExprNode *condition = parseParenExpression();
  if (!condition)
    return nullptr;
  // A rejected condition was reported; the branches are still parsed, and
  // the statement yields nothing.
  StmtNode *ifStmt = actions_.actOnIfCondition(keyword, condition);
  StmtNode *thenStmt = parseNestedStatement();
  if (!thenStmt)
    return nullptr;
  SourceLocation elseLocation;
  StmtNode *elseStmt = nullptr;
  // Looked for right after the branch, which ties an else to the nearest if: in `if (a) if (b) c;
  // else d;` the inner call takes it before the outer one can look.
  if (kind() == KwElse) {
    elseLocation = peek().location;
    consume();
    elseStmt = parseNestedStatement();
    if (!elseStmt)
      return nullptr;
  }
  if (!ifStmt)
    return nullptr;
  return actions_.actOnIfStatement(ifStmt, thenStmt, elseLocation, elseStmt) ? ifStmt : nullptr;
}

StmtNode *Parser::parseDeclarationOrExpressionStatement() {
  // An identifier naming a type has already been turned into a type-name token by the stream,
  // which is how `T a;` is told from an expression such as `t = a;`.
  if (!isDeclarationStart(kind()))
    return parseEmptyOrExpressionStatement();
  DeclNode *decl = parseLocalDeclaration();
  if (!decl)
    return nullptr;
  return actions_.actOnDeclarationStatement(decl);
}

StmtNode *Parser::parseEmptyOrExpressionStatement() {
  if (kind() == TokenSemi) {
    StmtNode *statement = actions_.actOnEmptyStatement(peek());
    consume();
    return statement;
  }
  ExprNode *expr = parseExpression();
  if (expr && kind() == TokenSemi) {
    SourceLocation semicolon = peek().location;
    consume();
    return actions_.actOnExpressionStatement(expr, semicolon);
  }
  if (expr)
    reportAtToken(peek(), fe::ExpectedSemicolonAfterExpression).addString(tokenKindName(kind()));
  // This skip leaves a ';' in place for the check below to take, so the next statement starts
  // after it. If an error was already reported since the last recovery, skipUnexpected adds none.
  skipUnexpected(true, false, TokenRBrace, TokenEndOfFile, TokenEndOfFile);
  if (kind() == TokenRBrace || kind() == TokenSemi)
    consume();
  return nullptr;
}

} // namespace shadelint

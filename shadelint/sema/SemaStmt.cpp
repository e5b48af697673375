#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ConstantEvaluator.h"
#include "ast/ExprNode.h"
#include "ast/StmtNode.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParser.h"
#include "preprocessor/Token.h"
#include "sema/DeclSpecifiers.h"
#include "sema/Scope.h"
#include "support/Allocator.h"
#include "support/FatalError.h"

#include <cstring>
#include <vector>

namespace shadelint {

namespace fe = msg::fe;

// --- Statements ------------------------------------------------------------

StmtNode *Sema::actOnEmptyStatement(const Token &semicolon) {
  return createNullStmt(context_, semicolon.location);
}

StmtNode *Sema::actOnCompoundStatement(SourceLocation open, unsigned count,
                                       StmtNode *const *statements, SourceLocation close,
                                       bool hadErrors) {
  return createCompoundStmt(context_, open, statements, count, close, hadErrors);
}

StmtNode *Sema::actOnDeclarationStatement(DeclNode *first) {
  return createDeclStmt(context_, first);
}

StmtNode *Sema::actOnExpressionStatement(ExprNode *expr, SourceLocation semicolon) {
  return createExprStmt(context_, semicolon, expr);
}

StmtNode *Sema::actOnIfCondition(SourceLocation ifLocation, ExprNode *condition) {
  IfStmt *statement =
      createIfStmt(context_, ifLocation, nodeCast<ParenExpr>(condition), branchHint());
  setBranchHint(2);
  return statement;
}

bool Sema::actOnIfStatement(StmtNode *ifStmt, StmtNode *thenStmt, SourceLocation elseLocation,
                            StmtNode *elseStmt) {
  nodeCast<IfStmt>(ifStmt)->complete(thenStmt, elseLocation, elseStmt);
  return true;
}

StmtNode *Sema::actOnWhileCondition(SourceLocation whileLocation, ExprNode *condition) {
  WhileStmt *loop =
      createWhileStmt(context_, unrollHint(), whileLocation, nodeCast<ParenExpr>(condition));
  setUnrollHint(2);
  return loop;
}

bool Sema::actOnWhileStatement(StmtNode *loop, StmtNode *body) {
  nodeCast<WhileStmt>(loop)->setBody(body);
  return true;
}

StmtNode *Sema::actOnDoBegin(SourceLocation doLocation) {
  DoStmt *loop = createDoStmt(context_, unrollHint(), doLocation);
  setUnrollHint(2);
  return loop;
}

bool Sema::actOnDoStatement(StmtNode *loop, StmtNode *body, SourceLocation whileLocation,
                            ExprNode *condition, SourceLocation) {
  nodeCast<DoStmt>(loop)->complete(body, whileLocation, nodeCast<ParenExpr>(condition));
  return true;
}

StmtNode *Sema::actOnForHeader(SourceLocation forLocation, SourceLocation open, StmtNode *init,
                               StmtNode *condition, ExprNode *increment, SourceLocation close) {
  if (!nodeIs<SimpleStmt>(init) && !nodeIs<DeclStmt>(init) && !nodeIs<ExprStmt>(init))
    internalError(FatalInternal);
  ExprNode *test = nullptr;
  if (auto *statement = nodeAs<ExprStmt>(condition))
    test = statement->expression();
  ForStmt *loop =
      createForStmt(context_, unrollHint(), forLocation, open, init, test, increment, close);
  setUnrollHint(2);
  return loop;
}

bool Sema::actOnForStatement(StmtNode *loop, StmtNode *body) {
  nodeCast<ForStmt>(loop)->setBody(body);
  return true;
}

void Sema::actOnReturnKeyword(Scope *) {
  if (!contexts_.empty() && currentContext().kind() == DeclContext::Function)
    static_cast<FunctionDecl *>(currentContext().owner())->setHasReturn();
}

StmtNode *Sema::actOnReturnStatement(SourceLocation returnLocation, ExprNode *value,
                                     SourceLocation semicolon) {
  if (currentContext().kind() != DeclContext::Function)
    internalError(FatalInternal);
  auto *function = static_cast<FunctionDecl *>(currentContext().owner());
  function->setHasReturn();
  return createReturnStmt(context_, function, returnLocation, value, semicolon);
}

StmtNode *Sema::actOnDiscardStatement(SourceLocation discardLocation, ExprNode *condition,
                                      SourceLocation semicolon) {
  const AstType *boolType = context_.types().getScalar(ScalarBool);
  return createDiscardStmt(context_, discardLocation, condition, condition ? boolType : nullptr,
                           semicolon);
}

StmtNode *Sema::actOnBreakStatement(SourceLocation location) {
  return createBreakStmt(context_, location);
}

StmtNode *Sema::actOnContinueStatement(SourceLocation location) {
  return createContinueStmt(context_, location);
}

} // namespace shadelint

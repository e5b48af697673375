/*
 * Turns parsed statements into nodes, checking them first where there is something to check; a
 * rejected one gives null or false. Conditions go through checkCondition, while return and discard
 * values go through convertsImplicitly directly, and both mark the expression when it needs a
 * conversion. Branches and loops take two calls: the first makes the node, and the second fills in
 * what the parser reaches later, such as the body. The branch and unroll hints are shared state
 * that the first call moves into the node.
 */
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

// --- Conversions the statement and declaration checks ask for ----------------

bool Sema::convertsImplicitly(ExprNode *value, const AstType *to, SourceRange range,
                              bool &needsConversion, bool &keepsAllComponents) {
  // Both results are set before the early return, so a caller may read them whenever this returns
  // true.
  needsConversion = false;
  keepsAllComponents = true;
  // With no type on either side there is nothing to compare: the value passes and is left
  // unmarked.
  if (!value->type() || !to)
    return true;
  return checkConversion(value->type(), to, value, range, &needsConversion, &keepsAllComponents,
                         false);
}

// Chooses between two messages by whether components are lost, and builds the type texts only if
// the chosen one is not ignored.
void Sema::warnImplicitCast(const ExprNode *value, const AstType *from, const AstType *to,
                            bool keepsAllComponents) {
  MessageId id = keepsAllComponents ? fe::ImplicitCastD5201 : fe::ImplicitCastD5202;
  if (diagnostics_.isIgnored(id))
    return;
  reportAtExpr(value, id).addString(typeText(from, 0)).addString(typeText(to, 1));
}

// The mark goes on the node passed in, so for an if, while or do it lands on the parentheses and
// not on the expression inside them. A false result means that the caller must not build its
// statement.
bool Sema::checkCondition(ExprNode *condition) {
  const AstType *boolType = context_.types().getScalar(ScalarBool);
  bool needsConversion = false;
  bool keepsAll = true;
  SourceRange range{condition->location(), 0};
  if (!convertsImplicitly(condition, boolType, range, needsConversion, keepsAll))
    return false;
  if (needsConversion) {
    condition->setNeedsConversion();
    // int or float to bool loses nothing worth a warning; a vector does.
    if (!keepsAll && !diagnostics_.isIgnored(fe::ImplicitCastD5202))
      reportAtExpr(condition, fe::ImplicitCastD5202)
          .addString(typeText(condition->type(), 0))
          .addString("bool");
  }
  return true;
}

// --- Statements ------------------------------------------------------------

namespace {

// The conditions of if, while and do must arrive as a ParenExpr; any other node is an internal
// error, not a user's mistake.
ParenExpr *parenthesised(ExprNode *condition) {
  auto *paren = nodeAs<ParenExpr>(condition);
  if (!paren)
    internalError(FatalInternal);
  return paren;
}

// Covers just the name, so `count` gives length 5; an unnamed declaration gives length 0.
SourceRange declarationRange(const DeclNode *decl) {
  SourceRange range{decl->location(), 0};
  if (decl->name())
    range.length = int32_t(decl->name()->nameLength());
  return range;
}

} // namespace

StmtNode *Sema::actOnEmptyStatement(const Token &semicolon) {
  return createNullStmt(context_, semicolon.location);
}

StmtNode *Sema::actOnCompoundStatement(SourceLocation open, unsigned count,
                                       StmtNode *const *statements, SourceLocation close,
                                       bool hadErrors) {
  CompoundStmt *block = createCompoundStmt(context_, open, statements, count, close, hadErrors);
  // A block with errors gets no unreferenced warnings, since the statement that used a variable
  // may be one that was rejected.
  if (hadErrors)
    return block;
  for (unsigned i = 0; i < count; ++i) {
    auto *declaration = nodeAs<DeclStmt>(statements[i]);
    if (!declaration)
      continue;
    DeclNode *decl = declaration->firstDecl();
    // The group count bounds the walk, because the chain of declarations can go on past this
    // statement. For `int a, b, c;` the first has 2 remaining, so left starts at 3 and each of the
    // three is visited once.
    for (unsigned left = decl ? decl->groupRemaining() + 1 : 0; decl && left > 0;
         --left, decl = decl->nextDecl(true)) {
      auto *variable = nodeAs<VariableDecl>(decl);
      if (variable && !variable->isReferenced() && variable->name())
        report(declarationRange(variable), fe::UnreferencedLocalVariable)
            .addString(variable->nameText());
    }
  }
  return block;
}

StmtNode *Sema::actOnDeclarationStatement(DeclNode *first) {
  if (!first)
    internalError(FatalInternal);
  if (auto *record = nodeAs<StructDecl>(first); record && record->hasDeclarators()) {
    // The struct and the declarators written with it are one group.
    DeclNode *next = record->nextDecl(true);
    // In `struct S { ... } a, b;` the declaration of a has 1 remaining, so the group is 1 + 2 = 3:
    // the struct, a and b. Without a following declaration the struct is a group of one.
    numberDeclarationGroup(record, next ? next->groupRemaining() + 2 : 1);
  }
  return createDeclStmt(context_, first);
}

StmtNode *Sema::actOnExpressionStatement(ExprNode *expr, SourceLocation semicolon) {
  return createExprStmt(context_, semicolon, expr);
}

StmtNode *Sema::actOnIfCondition(SourceLocation ifLocation, ExprNode *condition) {
  ParenExpr *paren = parenthesised(condition);
  if (!checkCondition(paren))
    return nullptr;
  IfStmt *statement = createIfStmt(context_, ifLocation, paren, branchHint());
  // A hint serves one statement: without this reset the next if would take it too.
  setBranchHint(BranchDefault);
  return statement;
}

bool Sema::actOnIfStatement(StmtNode *ifStmt, StmtNode *thenStmt, SourceLocation elseLocation,
                            StmtNode *elseStmt) {
  nodeCast<IfStmt>(ifStmt)->complete(thenStmt, elseLocation, elseStmt);
  return true;
}

StmtNode *Sema::actOnWhileCondition(SourceLocation whileLocation, ExprNode *condition) {
  ParenExpr *paren = parenthesised(condition);
  if (!checkCondition(paren))
    return nullptr;
  WhileStmt *loop = createWhileStmt(context_, unrollHint(), whileLocation, paren);
  setUnrollHint(UnrollDefault);
  return loop;
}

bool Sema::actOnWhileStatement(StmtNode *loop, StmtNode *body) {
  nodeCast<WhileStmt>(loop)->setBody(body);
  return true;
}

// The hint is taken at the keyword, before the body is parsed; otherwise a loop inside the body
// would take it first.
StmtNode *Sema::actOnDoBegin(SourceLocation doLocation) {
  DoStmt *loop = createDoStmt(context_, unrollHint(), doLocation);
  setUnrollHint(UnrollDefault);
  return loop;
}

bool Sema::actOnDoStatement(StmtNode *loop, StmtNode *body, SourceLocation whileLocation,
                            ExprNode *condition, SourceLocation) {
  auto *statement = nodeCast<DoStmt>(loop);
  // A missing or rejected condition returns before complete, so the node from actOnDoBegin then
  // stays without its body.
  if (!condition)
    return false;
  ParenExpr *paren = parenthesised(condition);
  if (!checkCondition(paren))
    return false;
  statement->complete(body, whileLocation, paren);
  return true;
}

StmtNode *Sema::actOnForHeader(SourceLocation forLocation, SourceLocation open, StmtNode *init,
                               StmtNode *condition, ExprNode *increment, SourceLocation close) {
  // The init is a statement even when nothing is written there; other kinds are an internal error.
  if (!nodeIs<SimpleStmt>(init) && !nodeIs<DeclStmt>(init) && !nodeIs<ExprStmt>(init))
    internalError(FatalInternal);
  // Only an expression statement supplies a test. For `for (;;)` test stays null, the check is
  // skipped and the loop is made without one.
  ExprNode *test = nullptr;
  if (auto *statement = nodeAs<ExprStmt>(condition))
    test = statement->expression();
  // The test is passed as it stands, since the parentheses of a for belong to the statement and
  // not to the expression.
  if (test && !checkCondition(test))
    return nullptr;
  ForStmt *loop =
      createForStmt(context_, unrollHint(), forLocation, open, init, test, increment, close);
  setUnrollHint(UnrollDefault);
  return loop;
}

bool Sema::actOnForStatement(StmtNode *loop, StmtNode *body) {
  nodeCast<ForStmt>(loop)->setBody(body);
  return true;
}

// Tolerates a return outside a function, unlike actOnReturnStatement, which makes that an internal
// error.
void Sema::actOnReturnKeyword(Scope *) {
  // A return whose value is rejected later still counts as a return.
  if (!contexts_.empty() && currentContext().kind() == DeclContext::Function)
    static_cast<FunctionDecl *>(currentContext().owner())->setHasReturn();
}

StmtNode *Sema::actOnReturnStatement(SourceLocation returnLocation, ExprNode *value,
                                     SourceLocation semicolon) {
  if (currentContext().kind() != DeclContext::Function)
    internalError(FatalInternal);
  auto *function = static_cast<FunctionDecl *>(currentContext().owner());
  function->setHasReturn();
  const AstType *result = function->type();
  SourceRange range{returnLocation, 0};
  // A value is required exactly when the function does not return void. A bare return in a void
  // function passes both branches and reaches the creation below.
  if (!function->returnsVoid()) {
    if (!value) {
      report(range, fe::MissingReturnValue).addString(typeText(result, 0));
      return nullptr;
    }
    bool needsConversion = false;
    bool keepsAll = true;
    if (!convertsImplicitly(value, result, range, needsConversion, keepsAll))
      return nullptr;
    if (needsConversion) {
      value->setNeedsConversion();
      // Literals are converted without a warning, so `return 1;` in a float function stays quiet
      // while an int variable there may warn.
      if (!value->isLiteral())
        warnImplicitCast(value, value->type(), result, keepsAll);
    }
  } else if (value) {
    reportAtExpr(value, fe::VoidFunctionReturnsValue);
    return nullptr;
  }
  return createReturnStmt(context_, function, returnLocation, value, semicolon);
}

StmtNode *Sema::actOnDiscardStatement(SourceLocation discardLocation, ExprNode *condition,
                                      SourceLocation semicolon) {
  TypeContext &types = context_.types();
  const AstType *boolType = nullptr;
  if (condition) {
    // Typedefs are stripped so that a named vector type is still seen as a vector.
    const AstType *type = condition->type() ? condition->type()->stripTypedefs() : nullptr;
    auto *vector = nodeAs<AstVectorType>(type);
    // The target keeps the shape of the condition: a vector of 3 floats is converted to a vector
    // of 3 bools, so no component is dropped. Anything else becomes a scalar bool.
    boolType = vector ? static_cast<const AstType *>(types.getVector(ScalarBool, vector->count()))
                      : types.getScalar(ScalarBool);
    bool needsConversion = false;
    bool keepsAll = true;
    if (!convertsImplicitly(condition, boolType, {discardLocation, 0}, needsConversion, keepsAll))
      return nullptr;
    if (needsConversion) {
      condition->setNeedsConversion();
      if (!condition->isLiteral())
        warnImplicitCast(condition, condition->type(), boolType, keepsAll);
    }
  }
  // Without a condition boolType is still null here, and the discard is unconditional.
  return createDiscardStmt(context_, discardLocation, condition, boolType, semicolon);
}

StmtNode *Sema::actOnBreakStatement(SourceLocation location) {
  return createBreakStmt(context_, location);
}

StmtNode *Sema::actOnContinueStatement(SourceLocation location) {
  return createContinueStmt(context_, location);
}

} // namespace shadelint

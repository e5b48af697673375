#pragma once

#include "diagnostics/SourceLocation.h"
#include "preprocessor/PragmaSettingsSink.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

class DeclNode;
class DeclSpec;
class Declarator;
class ExprNode;
class ExpressionList;
class FunctionLikeDecl;
class IncludeMarkerDecl;
class ParmDecl;
class ReplayTokenSource;
class Scope;
class StmtNode;
class StructDecl;
class TranslationUnitDecl;
struct IdentifierInfo;
struct IdentifierTables;
struct Token;

// Everything the parser reports: one call per construct. Results are the
// nodes the actions made, or null when the construct was rejected; the
// parser hands them back unchanged to later actions.
class SemanticActions {
public:
  virtual ~SemanticActions() = default;

  // --- Names and declarations
  // The struct a type-name symbol names, or null.
  virtual StructDecl *structOfTypeSymbol(DeclNode *symbol) = 0;
  // "<unnamed declaration>" for kinds that carry no name.
  virtual const char *declarationName(const DeclNode *decl) = 0;
  virtual DeclNode *lookupTypeName(Scope *scope, const IdentifierInfo *name) = 0;
  virtual FunctionLikeDecl *calleeOf(ExprNode *expr) = 0;
  virtual void setIgnoreMode(bool flag) { ignoreMode_ = flag; }
  virtual bool ignoreMode() const { return ignoreMode_; }
  virtual DeclNode *lookupQualifiedMember(DeclNode *scopeDecl, SourceLocation location,
                                          const Token &name, bool quiet) = 0;
  virtual DeclNode *actOnQualifiedTypeName(DeclNode *scopeDecl, SourceLocation location,
                                           const Token &name, bool quiet) = 0;
  virtual FunctionLikeDecl *actOnQualifiedMemberName(DeclNode *scopeDecl, SourceLocation location,
                                                     const Token &name) = 0;
  virtual void actOnTranslationUnitBegin(Scope *global, IdentifierTables &tables) = 0;
  virtual IncludeMarkerDecl *actOnIncludeDirectiveToken(SourceLocation location) = 0;
  virtual TranslationUnitDecl *actOnTopLevelBegin(Scope *global) = 0;
  virtual void actOnTopLevelEnd() = 0;
  virtual DeclNode *actOnDeclarator(Scope *scope, Declarator &declarator) = 0;
  virtual StructDecl *actOnEmptyDeclaration(Scope *scope, DeclSpec &spec) = 0;
  virtual void actOnUninitializedDeclaration(DeclNode *) {}
  virtual bool actOnInitializer(DeclNode *decl, SourceLocation equal, ExprNode *init) = 0;
  virtual DeclNode *actOnDeclarationGroup(DeclNode *first, DeclNode *, bool) { return first; }
  virtual StructDecl *actOnStructDeclaration(Scope *scope, DeclSpec &spec, SourceLocation keyword,
                                             const IdentifierInfo *name,
                                             SourceLocation nameLocation) = 0;
  virtual void actOnStructBodyBegin(Scope *memberScope, StructDecl *decl, SourceLocation open) = 0;
  virtual DeclNode *actOnStructMember(Scope *memberScope, Declarator &declarator,
                                      DeclNode *previous) = 0;
  virtual DeclNode *actOnStructMethod(Scope *memberScope, Declarator &declarator,
                                      DeclNode *previous) = 0;
  virtual void actOnStructBodyEnd(Scope *memberScope, StructDecl *decl, SourceLocation next) = 0;
  virtual ParmDecl *actOnParameter(Scope *scope, Declarator &declarator, ParmDecl *previous) = 0;
  virtual DeclNode *actOnFunctionBodyBegin(Scope *functionScope, DeclNode *function) = 0;
  virtual DeclNode *actOnFunctionBodyEnd(DeclNode *function, StmtNode *body) = 0;
  virtual void actOnFunctionBodyAbandoned(DeclNode *) {}
  // A built-in library function's body kept as tokens: checked at the end of
  // the translation unit only if something uses the function, and then as
  // it would have been checked where it stands. The names are the ones the
  // body uses as plain identifiers, first use first (those an earlier body
  // passed may be left out).
  virtual void actOnFunctionBodyDeferred(DeclNode *, const IdentifierInfo *const *, size_t) {}
  virtual bool isDeferredBodyNeeded(DeclNode *) { return false; }
  // A built-in library function definition held back unparsed until its name
  // is looked up; `index` numbers them in the order they stand, and the
  // names are its body's, as for actOnFunctionBodyDeferred.
  virtual void actOnDeclarationHeldBack(uint32_t, const IdentifierInfo *const *, size_t) {}
  // Definition `index` is parsed now, at global scope, as where it stood.
  virtual void actOnHeldBackDeclarationBegin(uint32_t) {}
  virtual void actOnHeldBackDeclarationEnd(uint32_t) {}
  // The input has ended; the deferred bodies are checked next.
  virtual void actOnInputEnd(Scope *) {}
  virtual void actOnDeferredBodyBegin(DeclNode *) {}
  virtual void actOnDeferredBodyEnd(DeclNode *) {}

  // --- Statements
  virtual StmtNode *actOnEmptyStatement(const Token &semicolon) = 0;
  virtual StmtNode *actOnCompoundStatement(SourceLocation open, unsigned count,
                                           StmtNode *const *statements, SourceLocation close,
                                           bool hadErrors) = 0;
  virtual StmtNode *actOnDeclarationStatement(DeclNode *first) = 0;
  virtual StmtNode *actOnExpressionStatement(ExprNode *expr, SourceLocation semicolon) = 0;
  virtual StmtNode *actOnIfCondition(SourceLocation ifLocation, ExprNode *condition) = 0;
  virtual bool actOnIfStatement(StmtNode *ifStmt, StmtNode *thenStmt, SourceLocation elseLocation,
                                StmtNode *elseStmt) = 0;
  virtual StmtNode *actOnWhileCondition(SourceLocation whileLocation, ExprNode *condition) = 0;
  virtual bool actOnWhileStatement(StmtNode *loop, StmtNode *body) = 0;
  virtual StmtNode *actOnDoBegin(SourceLocation doLocation) = 0;
  virtual bool actOnDoStatement(StmtNode *loop, StmtNode *body, SourceLocation whileLocation,
                                ExprNode *condition, SourceLocation semicolon) = 0;
  virtual StmtNode *actOnForHeader(SourceLocation forLocation, SourceLocation open, StmtNode *init,
                                   StmtNode *condition, ExprNode *increment,
                                   SourceLocation close) = 0;
  virtual bool actOnForStatement(StmtNode *loop, StmtNode *body) = 0;
  virtual void actOnReturnKeyword(Scope *) {}
  virtual StmtNode *actOnReturnStatement(SourceLocation returnLocation, ExprNode *value,
                                         SourceLocation semicolon) = 0;
  virtual StmtNode *actOnDiscardStatement(SourceLocation discardLocation, ExprNode *condition,
                                          SourceLocation semicolon) = 0;
  virtual StmtNode *actOnBreakStatement(SourceLocation location) = 0;
  virtual StmtNode *actOnContinueStatement(SourceLocation location) = 0;

  // --- Expressions
  // `opRange` is the operator token's range as reports show it.
  virtual ExprNode *actOnBinaryOperator(Scope *scope, unsigned op, SourceRange opRange,
                                        ExprNode *lhs, ExprNode *rhs) = 0;
  virtual ExprNode *actOnUnaryOperator(Scope *scope, unsigned op, SourceRange opRange,
                                       ExprNode *operand, bool postfix) = 0;
  virtual ExprNode *actOnIdentifier(Scope *scope, const IdentifierInfo *name,
                                    const Token &token) = 0;
  virtual ExprNode *actOnStringLiteral(Scope *scope, const Token &token) = 0;
  virtual ExprNode *actOnNumericLiteral(Scope *scope, const Token &token) = 0;
  virtual ExprNode *actOnBooleanLiteral(Scope *scope, const Token &token) = 0;
  virtual ExprNode *actOnCharLiteral(Scope *scope, const Token &token) = 0;
  virtual ExprNode *actOnConditionalOperator(Scope *scope, ExprNode *condition,
                                             SourceRange question, ExprNode *whenTrue,
                                             SourceLocation colon, ExprNode *whenFalse) = 0;
  virtual ExprNode *actOnParenExpression(Scope *scope, SourceLocation open, ExprNode *inner,
                                         SourceLocation close) = 0;
  virtual ExprNode *actOnCastExpression(Scope *scope, SourceLocation open, DeclSpec &spec,
                                        SourceLocation close, ExprNode *operand) = 0;
  virtual ExprNode *actOnNamedCast(Scope *scope, unsigned keyword, SourceLocation keywordLocation,
                                   SourceLocation less, DeclSpec &spec, SourceLocation greater,
                                   SourceLocation open, ExprNode *operand,
                                   SourceLocation close) = 0;
  virtual ExprNode *actOnMemberAccess(Scope *scope, ExprNode *base, SourceLocation period,
                                      const Token &name) = 0;
  virtual ExprNode *actOnConstructor(Declarator &declarator, SourceLocation open,
                                     ExpressionList &arguments, SourceLocation close) = 0;
  virtual ExprNode *actOnSubscript(Scope *scope, ExprNode *base, SourceLocation open,
                                   ExprNode *index, SourceLocation close) = 0;
  virtual ExprNode *actOnInitializerList(Scope *scope, SourceLocation open, ExpressionList &items,
                                         SourceLocation close) = 0;
  virtual ExprNode *actOnCall(Scope *scope, ExprNode *callee, SourceLocation open,
                              ExpressionList &arguments, SourceLocation close,
                              DeclSpec *resultFormat) = 0;
  virtual ExprNode *actOnSamplerState(SourceLocation keyword, SourceLocation open,
                                      SourceLocation close) = 0;

private:
  bool ignoreMode_ = false;
};

} // namespace shadelint

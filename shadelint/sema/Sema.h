#pragma once

#include "sema/BuiltinFunctions.h"
#include "sema/SemanticActions.h"
#include "support/CharBuffer.h"
#include "support/InlineVector.h"

#include <memory>

namespace shadelint {

class ASTContext;
class AstType;
class DeclContext;
class DiagnosticEngine;
class FunctionDecl;
class LanguageMode;
class MessageBuilder;
class TargetDescription;
class TypedefDecl;
class VarDecl;

// The member of a struct (or of a typedef of one) with the token's name, or null.
DeclNode *memberNamed(DeclNode *scopeDecl, const Token &name);

// The semantic analyser: builds the AST in the ASTContext from the parser's
// actions. The checks of declarations, expressions and statements grow here;
// until they do, the actions make the nodes the later stages read and report
// what the parser's contract needs (undeclared names, array sizes).
class Sema : public SemanticActions, public PragmaSettingsSink {
public:
  static std::unique_ptr<Sema> create(DiagnosticEngine &diagnostics, ASTContext &context,
                                      const LanguageMode &languageMode,
                                      const TargetDescription *target, bool nostdlib);
  Sema(DiagnosticEngine &diagnostics, ASTContext &context, const LanguageMode &languageMode,
       const TargetDescription *target, bool nostdlib);
  ~Sema() override;

  ASTContext &context() const { return context_; }
  TranslationUnitDecl *translationUnit() const { return translationUnit_; }
  // The context new declarations go into (internal error 1 when none).
  DeclContext &currentContext() const;

  // --- Names and declarations
  StructDecl *structOfTypeSymbol(DeclNode *symbol) override;
  const char *declarationName(const DeclNode *decl) override;
  DeclNode *lookupTypeName(Scope *scope, const IdentifierInfo *name) override;
  FunctionLikeDecl *calleeOf(ExprNode *expr) override;
  DeclNode *lookupQualifiedMember(DeclNode *scopeDecl, SourceLocation location, const Token &name,
                                  bool quiet) override;
  DeclNode *actOnQualifiedTypeName(DeclNode *scopeDecl, SourceLocation location, const Token &name,
                                   bool quiet) override;
  FunctionLikeDecl *actOnQualifiedMemberName(DeclNode *scopeDecl, SourceLocation location,
                                             const Token &name) override;
  void actOnTranslationUnitBegin(Scope *global, IdentifierTables &tables) override;
  IncludeMarkerDecl *actOnIncludeDirectiveToken(SourceLocation location) override;
  TranslationUnitDecl *actOnTopLevelBegin(Scope *global) override;
  void actOnTopLevelEnd() override;
  DeclNode *actOnDeclarator(Scope *scope, Declarator &declarator) override;
  StructDecl *actOnEmptyDeclaration(Scope *scope, DeclSpec &spec) override;
  bool actOnInitializer(DeclNode *decl, SourceLocation equal, ExprNode *init) override;
  DeclNode *actOnDeclarationGroup(DeclNode *first, DeclNode *last, bool definesStruct) override;
  StructDecl *actOnStructDeclaration(Scope *scope, DeclSpec &spec, SourceLocation keyword,
                                     const IdentifierInfo *name,
                                     SourceLocation nameLocation) override;
  void actOnStructBodyBegin(Scope *memberScope, StructDecl *decl, SourceLocation open) override;
  DeclNode *actOnStructMember(Scope *memberScope, Declarator &declarator,
                              DeclNode *previous) override;
  DeclNode *actOnStructMethod(Scope *memberScope, Declarator &declarator,
                              DeclNode *previous) override;
  void actOnStructBodyEnd(Scope *memberScope, StructDecl *decl, SourceLocation next) override;
  ParmDecl *actOnParameter(Scope *scope, Declarator &declarator, ParmDecl *previous) override;
  DeclNode *actOnFunctionBodyBegin(Scope *functionScope, DeclNode *function) override;
  DeclNode *actOnFunctionBodyEnd(DeclNode *function, StmtNode *body) override;
  void actOnFunctionBodyAbandoned(DeclNode *function) override;

  // --- Statements
  StmtNode *actOnEmptyStatement(const Token &semicolon) override;
  StmtNode *actOnCompoundStatement(SourceLocation open, unsigned count, StmtNode *const *statements,
                                   SourceLocation close, bool hadErrors) override;
  StmtNode *actOnDeclarationStatement(DeclNode *first) override;
  StmtNode *actOnExpressionStatement(ExprNode *expr, SourceLocation semicolon) override;
  StmtNode *actOnIfCondition(SourceLocation ifLocation, ExprNode *condition) override;
  bool actOnIfStatement(StmtNode *ifStmt, StmtNode *thenStmt, SourceLocation elseLocation,
                        StmtNode *elseStmt) override;
  StmtNode *actOnWhileCondition(SourceLocation whileLocation, ExprNode *condition) override;
  bool actOnWhileStatement(StmtNode *loop, StmtNode *body) override;
  StmtNode *actOnDoBegin(SourceLocation doLocation) override;
  bool actOnDoStatement(StmtNode *loop, StmtNode *body, SourceLocation whileLocation,
                        ExprNode *condition, SourceLocation semicolon) override;
  StmtNode *actOnForHeader(SourceLocation forLocation, SourceLocation open, StmtNode *init,
                           StmtNode *condition, ExprNode *increment, SourceLocation close) override;
  bool actOnForStatement(StmtNode *loop, StmtNode *body) override;
  void actOnReturnKeyword(Scope *scope) override;
  StmtNode *actOnReturnStatement(SourceLocation returnLocation, ExprNode *value,
                                 SourceLocation semicolon) override;
  StmtNode *actOnDiscardStatement(SourceLocation discardLocation, ExprNode *condition,
                                  SourceLocation semicolon) override;
  StmtNode *actOnBreakStatement(SourceLocation location) override;
  StmtNode *actOnContinueStatement(SourceLocation location) override;

  // --- Expressions
  ExprNode *actOnBinaryOperator(Scope *scope, unsigned op, SourceLocation location, ExprNode *lhs,
                                ExprNode *rhs) override;
  ExprNode *actOnUnaryOperator(Scope *scope, unsigned op, SourceLocation location,
                               ExprNode *operand, bool postfix) override;
  ExprNode *actOnIdentifier(Scope *scope, const IdentifierInfo *name, const Token &token) override;
  ExprNode *actOnStringLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnNumericLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnBooleanLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnCharLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnConditionalOperator(Scope *scope, ExprNode *condition, SourceLocation question,
                                     ExprNode *whenTrue, SourceLocation colon,
                                     ExprNode *whenFalse) override;
  ExprNode *actOnParenExpression(Scope *scope, SourceLocation open, ExprNode *inner,
                                 SourceLocation close) override;
  ExprNode *actOnCastExpression(Scope *scope, SourceLocation open, DeclSpec &spec,
                                SourceLocation close, ExprNode *operand) override;
  ExprNode *actOnNamedCast(Scope *scope, unsigned keyword, SourceLocation keywordLocation,
                           SourceLocation less, DeclSpec &spec, SourceLocation greater,
                           SourceLocation open, ExprNode *operand, SourceLocation close) override;
  ExprNode *actOnMemberAccess(Scope *scope, ExprNode *base, SourceLocation period,
                              const Token &name) override;
  ExprNode *actOnConstructor(Declarator &declarator, SourceLocation open, ExpressionList &arguments,
                             SourceLocation close) override;
  ExprNode *actOnSubscript(Scope *scope, ExprNode *base, SourceLocation open, ExprNode *index,
                           SourceLocation close) override;
  ExprNode *actOnInitializerList(Scope *scope, SourceLocation open, ExpressionList &items,
                                 SourceLocation close) override;
  ExprNode *actOnCall(Scope *scope, ExprNode *callee, SourceLocation open,
                      ExpressionList &arguments, SourceLocation close,
                      DeclSpec *resultFormat) override;
  ExprNode *actOnSamplerState(SourceLocation keyword, SourceLocation open,
                              SourceLocation close) override;

  // --- Internal steps
  VarDecl *declareVariable(Declarator &declarator, const AstType *type, bool hadError);
  TypedefDecl *declareTypedef(Declarator &declarator, const AstType *type);
  FunctionDecl *declareFunction(Scope *scope, Declarator &declarator, const AstType *returnType,
                                bool hadError, bool insert);

  // The type the specifiers name, or null (reported) when they name none.
  const AstType *typeOfDeclSpec(const DeclSpec &spec);
  // The specifiers' type with the declarator's array dimensions.
  const AstType *typeOfDeclarator(Declarator &declarator);

  // --- Built-in functions (BuiltinFunctions.cpp)
  SemaBuiltins &builtins() { return *builtins_; }
  // Enters the built-in names in the global scope.
  void declareBuiltins(Scope *global, IdentifierTables &tables);
  // The overload chain a built-in placeholder stands for under the name.
  FunctionLikeDecl *materializeBuiltin(BuiltinPlaceholderDecl *placeholder,
                                       const IdentifierInfo *name);

private:
  void pushContext(DeclContext &context) { contexts_.pushBack(&context); }
  void popContext();

  DiagnosticEngine &diagnostics_;
  ASTContext &context_;
  const LanguageMode &languageMode_;
  const TargetDescription *target_;
  bool nostdlib_;
  InlineVector<DeclContext *, 16> contexts_;
  CharBuffer typeText_[2];
  TranslationUnitDecl *translationUnit_ = nullptr;
  IdentifierTables *identifiers_ = nullptr;
  // Built-in functions: made with the analyser, after the members it reads.
  std::unique_ptr<SemaBuiltins> builtins_ = std::make_unique<SemaBuiltins>(context_, target_);
};

} // namespace shadelint

#pragma once

#include "ast/AstType.h"
#include "diagnostics/DiagnosticEngine.h"
#include "diagnostics/SourceLocation.h"
#include "sema/BuiltinFunctions.h"
#include "sema/Scope.h"
#include "sema/SemanticActions.h"
#include "support/CharBuffer.h"
#include "support/InlineVector.h"

#include <memory>
#include <unordered_map>

namespace shadelint {

class ASTContext;
class AstType;
class BuiltinPlaceholderDecl;
class ConstructorExpr;
class InitListExpr;
class VariadicExpr;
class BindingNode;
class ValueDecl;
struct ArrayDimension;
class DeclContext;
class DiagnosticEngine;
class FunctionDecl;
class FunctionLikeDecl;
class LanguageMode;
class MessageBuilder;
class StructDecl;
class TargetDescription;
class TypedefDecl;
class VarDecl;

// --- Conversions and expression checks --------------------------------------

// What an implicit conversion of a value to a type does.
struct ConversionResult {
  bool needsConversion = false;
  bool keepsAllComponents = true; // cleared when components are dropped or rearranged
  bool widens = false;            // the scalar kind's rank grows
  bool truncates = false;         // a vector or matrix becomes a scalar
};

// The conversion rank of a scalar kind; -1 for invalid and void.
int conversionRank(ScalarKind kind);

// How the operands of a binary operator meet their common type. An adapted
// constant converts without counting as an implicit cast.
struct OperandConversions {
  bool converts[2] = {false, false};
  bool keepsAllComponents[2] = {true, true};
  bool adapted[2] = {false, false};
};

// Where an l-value is needed: the operand of '++'/'--' refuses whole arrays,
// assignment targets and out arguments accept them.
enum class LValueUse : uint8_t { IncrementOperand, AssignmentTarget, OutArgument };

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
  void actOnFunctionBodyDeferred(DeclNode *function, const IdentifierInfo *const *names,
                                 size_t nameCount) override;
  bool isDeferredBodyNeeded(DeclNode *function) override;
  void actOnDeferredBodyBegin(DeclNode *function) override;
  void actOnDeferredBodyEnd(DeclNode *function) override;
  void actOnDeclarationHeldBack(uint32_t index, const IdentifierInfo *const *names,
                                size_t nameCount) override;
  void actOnHeldBackDeclarationBegin(uint32_t index) override;
  void actOnHeldBackDeclarationEnd(uint32_t index) override;
  void actOnInputEnd(Scope *global) override;
  // Library functions of this name keep no deferred body unchecked: the
  // entry may be one of them.
  void setEntryName(const char *name) { entryName_ = name; }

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
  ExprNode *actOnBinaryOperator(Scope *scope, unsigned op, SourceRange opRange, ExprNode *lhs,
                                ExprNode *rhs) override;
  ExprNode *actOnUnaryOperator(Scope *scope, unsigned op, SourceRange opRange, ExprNode *operand,
                               bool postfix) override;
  ExprNode *actOnIdentifier(Scope *scope, const IdentifierInfo *name, const Token &token) override;
  ExprNode *actOnStringLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnNumericLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnBooleanLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnCharLiteral(Scope *scope, const Token &token) override;
  ExprNode *actOnConditionalOperator(Scope *scope, ExprNode *condition, SourceRange question,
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

  // --- Declaration types, declaration and statement checks -----------------
  // The internal steps of the declaration actions. A reported problem sets
  // `hadError`, which marks the declaration invalid.
  VarDecl *declareVariable(Declarator &declarator, const AstType *type, bool &hadError);
  TypedefDecl *declareTypedef(Declarator &declarator, const AstType *type);
  // Clears `insert` when the declaration merged into an earlier one, whose
  // node is then the result.
  FunctionDecl *declareFunction(Scope *scope, Declarator &declarator, const AstType *returnType,
                                bool &hadError, bool &insert);
  // The steps of declareFunction: the specifiers a function cannot take, the
  // new node, its parameters, and the earlier overloads of its name (`head`
  // first) that it may define or clash with.
  void checkFunctionSpecifiers(const Declarator &declarator, bool &hadError);
  FunctionDecl *createFunction(const Declarator &declarator, const AstType *returnType);
  void attachParameters(FunctionDecl *function, const Declarator &declarator, bool &hadError);
  FunctionDecl *mergeWithOverloads(FunctionLikeDecl *head, FunctionDecl *function,
                                   StructDecl *owner, const Declarator &declarator, bool &hadError,
                                   bool &insert);

  // The type the specifiers name, or null. `name` (may be null) is the
  // declared name that D5405 mentions.
  const AstType *typeFromSpecifiers(const DeclSpec &spec, const IdentifierInfo *name,
                                    SourceRange nameRange, bool &hadError);
  // The specifiers' type with the declarator's array dimensions or packing.
  const AstType *typeOfDeclarator(Declarator &declarator, bool &hadError);
  // A packed scalar or vector array of at most 4 by 4 becomes a vector or
  // matrix; larger ones stay arrays.
  const AstType *packedArrayType(const AstType *element, Declarator &declarator);
  // False (reported) when the size is not an integer constant.
  bool evaluateArraySize(const ExprNode *size, int64_t &value);
  const AstType *applyArrayDimension(const AstType *element, const ArrayDimension &dimension,
                                     bool packed);
  // Null when the declarator has no semantic or it was rejected (reported).
  const BindingNode *bindingOfDeclarator(const Declarator &declarator);

  // Callers that only want a type and treat a problem as failure.
  const AstType *typeOfDeclSpec(const DeclSpec &spec);
  const AstType *typeOfDeclarator(Declarator &declarator);

  // D4200 with a note at every visible earlier declaration of the name.
  void reportShadowing(Scope *scope, const IdentifierInfo *name, SourceLocation location);
  // `message` with a note per earlier declaration when the scope itself
  // already holds the name; true when it did.
  bool reportClash(Scope *scope, const IdentifierInfo *name, SourceLocation location,
                   MessageId message);
  // The member of the struct's own scope, or null.
  DeclNode *lookupStructMember(StructDecl *owner, const IdentifierInfo *name);

  // --- Conversions, calls, initializers and expression checks
  // Whether a value of `from` converts to `to` implicitly; errors go to
  // `range` with the expression's extent unless `quiet`.
  bool checkImplicitConversion(const AstType *from, const AstType *to, const ExprNode *expr,
                               SourceRange range, ConversionResult &result, bool quiet);
  bool checkConversion(const AstType *from, const AstType *to, const ExprNode *expr,
                       SourceRange range, bool *needsConversion, bool *keepsAllComponents,
                       bool quiet);
  // The type both operands of an arithmetic, comparison or bitwise operator
  // are brought to, or null (reported).
  const AstType *arithmeticResultType(const ExprNode *left, SourceRange range,
                                      const ExprNode *right, OperandConversions &conversions);
  // Whether the expression takes the target's type without counting as a
  // conversion (literals without a suffix and expressions made of them).
  bool isAdaptableConstant(const ExprNode *expr, const AstType *target) const;
  // The overload of the callee that fits the arguments, or null.
  FunctionLikeDecl *resolveOverload(Scope *scope, ExprNode *callee, unsigned count,
                                    ExprNode *const *arguments, bool &usedConversion, bool quiet);
  // Checks the value against an l-value use, marking swizzles as written.
  bool checkLValue(ExprNode *expr, LValueUse use, bool quiet = false);
  // Types a braced initializer against the declaration and attaches it.
  bool applyInitializerList(DeclNode *decl, SourceLocation location, InitListExpr *list);
  // The type a list initializes, a sized array for an unsized one; null
  // (reported) when the list does not fit.
  const AstType *initializeFromList(const AstType *type, InitListExpr *list);

  MessageBuilder report(SourceRange range, MessageId id);
  MessageBuilder reportAtExpr(const ExprNode *expr, MessageId id);
  MessageBuilder reportAtRangeAndExpr(SourceRange range, const ExprNode *expr, MessageId id);
  MessageBuilder reportAtRangeAndOperands(SourceRange range, const ExprNode *left,
                                          const ExprNode *right, MessageId id);
  // The type's printed form in one of the two type-text buffers.
  const char *typeText(const AstType *type, unsigned slot);
  SourceRange extentOf(const ExprNode *expr);

  // --- Conversions the declaration and statement checks ask for
  // Whether `value` converts implicitly to `to` (reported when not).
  bool convertsImplicitly(ExprNode *value, const AstType *to, SourceRange range,
                          bool &needsConversion, bool &keepsAllComponents);
  // D5201, or D5202 when components are dropped, unless the message is off.
  void warnImplicitCast(const ExprNode *value, const AstType *from, const AstType *to,
                        bool keepsAllComponents);
  // A condition of if, while, do and for converted to bool; false when it
  // cannot be.
  bool checkCondition(ExprNode *condition);

  // --- Built-in functions (BuiltinFunctions.cpp)
  SemaBuiltins &builtins() { return *builtins_; }
  // Enters the built-in names in the global scope.
  void declareBuiltins(Scope *global, IdentifierTables &tables);
  // The overload chain a built-in placeholder stands for under the name.
  FunctionLikeDecl *materializeBuiltin(BuiltinPlaceholderDecl *placeholder,
                                       const IdentifierInfo *name);

private:
  // Helpers of the expression checks.
  const AstType *initializeArrayFromList(const AstType *type, InitListExpr *list);
  // Reports a list with more or fewer items than `expected`.
  bool checkItemCount(InitListExpr *list, unsigned expected);
  // Brings argument `index` of a constructor or list to `to`, marking it
  // where that takes a conversion; false once the conversion is refused.
  bool convertArgument(VariadicExpr *node, unsigned index, const AstType *to, SourceRange range);
  const AstType *initializeStructFromList(const AstType *type, InitListExpr *list);
  const AstType *initializeNumericFromList(const AstType *type, InitListExpr *list);
  // Reports `id` with both types unless quiet; false.
  bool cannotCast(MessageId id, const AstType *from, const AstType *to, const ExprNode *expr,
                  SourceRange range, bool quiet);
  bool convertSampler(const AstType *from, const AstType *to, const ExprNode *expr,
                      SourceRange range, ConversionResult &result, bool quiet);
  bool convertNumeric(const AstType *from, const AstType *to, const ExprNode *expr,
                      SourceRange range, ConversionResult &result, bool quiet);
  bool convertStructToStruct(const AstType *from, const AstType *to, const ExprNode *expr,
                             SourceRange range, ConversionResult &result, bool quiet);
  bool convertStructToValue(const AstType *from, const AstType *to, const ExprNode *expr,
                            SourceRange range, ConversionResult &result, bool quiet);
  bool convertValueToStruct(const AstType *from, const AstType *to, const ExprNode *expr,
                            SourceRange range, ConversionResult &result, bool quiet);
  // D5201/D5202 (D5204/D5205 for an assignment's value) unless ignored: at
  // the range with both expressions, or without a range at the first one.
  // Whether it was reported.
  bool warnConversion(SourceRange range, const ExprNode *first, const ExprNode *second,
                      const AstType *from, const AstType *to, bool keepsAllComponents,
                      bool assignment);
  bool unifyLiteralArguments(unsigned count, ExprNode *const *arguments,
                             InlineVector<ExprNode *, 8> &unified);
  bool checkCallArguments(FunctionLikeDecl *function, unsigned count, ExprNode *const *arguments);
  const AstType *validateResultFormat(FunctionLikeDecl *function, DeclSpec &format);
  void reportNoViableCandidate(ExprNode *callee, SourceRange range, unsigned count,
                               ExprNode *const *arguments, FunctionLikeDecl *const *candidates,
                               unsigned candidateCount);
  void reportAmbiguousCall(ExprNode *callee, SourceRange range, unsigned count,
                           ExprNode *const *arguments, FunctionLikeDecl *const *candidates,
                           unsigned candidateCount);
  void listCandidates(SourceRange range, unsigned count, ExprNode *const *arguments,
                      FunctionLikeDecl *const *candidates, unsigned candidateCount,
                      bool mergeTextureRuns);
  ExprNode *memberAccessOnStruct(ExprNode *base, const AstType *type, SourceLocation period,
                                 const Token &name);
  ExprNode *swizzleAccess(ExprNode *base, const AstType *type, SourceLocation period,
                          const Token &name);
  // Reports the first specifier that a cast or a type constructor refuses.
  enum class TypeUse { Cast, Constructor };
  bool checkTypeUseSpecifiers(const DeclSpec &spec, TypeUse use);
  ExprNode *vectorConstructor(const AstType *type, ConstructorExpr *node);
  ExprNode *structConstructor(const AstType *type, ConstructorExpr *node, SourceRange typeRange,
                              SourceRange argumentRange);
  ExprNode *arrayConstructor(Declarator &declarator, const AstType *type, ConstructorExpr *node);

  void pushContext(DeclContext &context) { contexts_.pushBack(&context); }
  void popContext();

  // Declaration types and checks.
  const AstType *specifierType(const DeclSpec &spec, const IdentifierInfo *name,
                               SourceRange nameRange, bool &hadError, bool checkLayout);
  const AstType *applyArrayDimensions(const AstType *element, Declarator &declarator, bool packed);
  MatrixLayout matrixLayoutOf(const DeclSpec &spec) const;
  void checkLayoutKeyword(const DeclSpec &spec, bool isMatrix);
  void checkFunctionOnlySpecifiers(const DeclSpec &spec);
  void recordRegFormat(ValueDecl *decl, const DeclSpec &spec);

  DiagnosticEngine &diagnostics_;
  ASTContext &context_;
  const LanguageMode &languageMode_;
  const TargetDescription *target_;
  bool nostdlib_;
  InlineVector<DeclContext *, 16> contexts_;
  CharBuffer typeText_[2];
  TranslationUnitDecl *translationUnit_ = nullptr;
  IdentifierTables *identifiers_ = nullptr;
  // What a deferred body is checked under: the global scope's horizon and
  // the pragma settings in force where the body stood.
  struct DeferredBody {
    uint32_t horizon = 0;
    UnrollHint unrollHint = UnrollDefault;
    BranchHint branchHint = BranchDefault;
    uint8_t packMatrix = 0;
    bool needed = false;
  };
  std::unordered_map<const DeclNode *, DeferredBody> deferredBodies_;
  // Built-in overloads a body names, made in the order it names them.
  void materializeNamedBuiltins(Scope *global, const IdentifierInfo *const *names,
                                size_t nameCount);
  // What a held-back definition is entered under when its name is first
  // looked up: what was in force where it stood, its number among the
  // global declarations, and where it goes in the translation unit.
  struct HeldBackDeclaration {
    uint32_t serial = 0;
    DeclNode *anchor = nullptr; // the unit's last declaration when held back
    DeclNode *node = nullptr;   // once entered
    UnrollHint unrollHint = UnrollDefault;
    BranchHint branchHint = BranchDefault;
    uint8_t packMatrix = 0;
    DiagnosticOverridesRef overrides;
  };
  std::vector<HeldBackDeclaration> heldBack_;
  // An undeclared name is searched for once per state of its scopes.
  ClosestNameCache closestNames_;
  // What entering one interrupted, restored after it.
  struct HeldBackFrame {
    uint32_t index = 0;
    UnrollHint unrollHint = UnrollDefault;
    BranchHint branchHint = BranchDefault;
    uint8_t packMatrix = 0;
    DiagnosticOverridesRef overrides;
    bool ignoreMode = false;
    uint32_t horizon = 0;
  };
  std::vector<HeldBackFrame> heldBackFrames_;
  // The held-back definition a global declaration is now entering, or null.
  HeldBackDeclaration *enteringHeldBack();
  void insertHeldBack(HeldBackDeclaration &held, DeclNode *decl);
  DeferredBody outsideDeferredBody_;
  const char *entryName_ = nullptr;
  // Built-in functions: made with the analyser, after the members it reads.
  std::unique_ptr<SemaBuiltins> builtins_ = std::make_unique<SemaBuiltins>(context_, target_);
};

} // namespace shadelint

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

namespace {

// The token's source text, NUL-terminated, in `storage`.
const char *spellingOf(const Token &token, std::vector<char> &storage,
                       const SourceManager &sourceManager) {
  storage.resize(token.length + 1);
  const char *spelling = nullptr;
  uint32_t length = token.getSpelling(storage.data(), spelling, sourceManager);
  if (spelling != storage.data()) {
    std::memcpy(storage.data(), spelling, length);
    storage[length] = '\0';
  }
  return storage.data();
}

ScalarKind scalarOfLiteralWidth(bool isUnsigned) {
  return isUnsigned ? ScalarUnsignedInt : ScalarInt;
}

} // namespace

std::unique_ptr<Sema> Sema::create(DiagnosticEngine &diagnostics, ASTContext &context,
                                   const LanguageMode &languageMode,
                                   const TargetDescription *target, bool nostdlib) {
  return std::make_unique<Sema>(diagnostics, context, languageMode, target, nostdlib);
}

Sema::Sema(DiagnosticEngine &diagnostics, ASTContext &context, const LanguageMode &languageMode,
           const TargetDescription *target, bool nostdlib)
    : diagnostics_(diagnostics), context_(context), languageMode_(languageMode), target_(target),
      nostdlib_(nostdlib) {}

Sema::~Sema() = default;

DeclContext &Sema::currentContext() const {
  if (contexts_.empty())
    internalError(FatalInternal);
  return *contexts_.back();
}

void Sema::popContext() {
  if (contexts_.empty())
    internalError(FatalInternal);
  contexts_.popBack();
}

// --- Names -----------------------------------------------------------------

StructDecl *Sema::structOfTypeSymbol(DeclNode *symbol) {
  if (auto *decl = nodeAs<StructDecl>(symbol))
    return decl;
  if (auto *alias = nodeAs<TypedefDecl>(symbol))
    if (auto *type = nodeAs<AstStructType>(alias->aliasedType()->stripTypedefs()))
      return const_cast<StructDecl *>(type->decl());
  return nullptr;
}

const char *Sema::declarationName(const DeclNode *decl) {
  if (!decl || decl->kind() < DeclBuiltinPlaceholder || decl->kind() > DeclStruct || !decl->name())
    return "<unnamed declaration>";
  return decl->nameText();
}

DeclNode *Sema::lookupTypeName(Scope *scope, const IdentifierInfo *name) {
  LookupOptions options;
  options.mode = LookupTypesOnly;
  return ScopeLookup(scope, name, options).result();
}

FunctionLikeDecl *Sema::calleeOf(ExprNode *expr) {
  if (auto *ref = nodeAs<FunctionRefExpr>(expr))
    return ref->decl();
  return nullptr;
}

namespace {

// A member of a struct by name.
DeclNode *memberNamed(DeclNode *scopeDecl, const Token &name) {
  StructDecl *owner = nodeAs<StructDecl>(scopeDecl);
  if (!owner) {
    if (auto *alias = nodeAs<TypedefDecl>(scopeDecl))
      if (auto *type = nodeAs<AstStructType>(alias->aliasedType()->stripTypedefs()))
        owner = const_cast<StructDecl *>(type->decl());
  }
  if (!owner || !name.hasIdentifier())
    return nullptr;
  for (DeclNode *member = owner->context().firstDecl(true); member; member = member->nextDecl(true))
    if (member->name() == name.identifier())
      return member;
  return nullptr;
}

} // namespace

DeclNode *Sema::lookupQualifiedMember(DeclNode *scopeDecl, SourceLocation, const Token &name,
                                      bool) {
  return memberNamed(scopeDecl, name);
}

DeclNode *Sema::actOnQualifiedTypeName(DeclNode *scopeDecl, SourceLocation, const Token &name,
                                       bool) {
  DeclNode *member = memberNamed(scopeDecl, name);
  return nodeIs<TypedefDecl>(member) || nodeIs<StructDecl>(member) ? member : nullptr;
}

FunctionLikeDecl *Sema::actOnQualifiedMemberName(DeclNode *scopeDecl, SourceLocation,
                                                 const Token &name) {
  return nodeAs<FunctionLikeDecl>(memberNamed(scopeDecl, name));
}

void Sema::actOnTranslationUnitBegin(Scope *, IdentifierTables &tables) { identifiers_ = &tables; }

IncludeMarkerDecl *Sema::actOnIncludeDirectiveToken(SourceLocation location) {
  IncludeMarkerDecl *marker = createIncludeMarkerDecl(context_, location, &currentContext());
  currentContext().append(marker);
  return marker;
}

TranslationUnitDecl *Sema::actOnTopLevelBegin(Scope *global) {
  translationUnit_ = createTranslationUnitDecl(context_);
  context_.setTranslationUnit(translationUnit_);
  translationUnit_->context().setScope(global);
  pushContext(translationUnit_->context());
  return translationUnit_;
}

void Sema::actOnTopLevelEnd() {
  translationUnit_->context().clearScopes();
  popContext();
}

// --- Types -----------------------------------------------------------------

const AstType *Sema::typeOfDeclSpec(const DeclSpec &spec) {
  TypeContext &types = context_.types();
  TypeQualifier qualifier = spec.typeQualifier ? QualifierConst : QualifierNone;
  unsigned kind = spec.typeKind;
  if (kind == DeclSpec::kStructType || kind == DeclSpec::kNamedType) {
    DeclNode *decl = spec.typeDeclaration;
    if (!decl || !decl->type())
      return nullptr;
    const AstType *type = decl->type();
    return qualifier == QualifierConst ? type->withQualifier(types, qualifier) : type;
  }
  if (ScalarKind scalar = scalarKindOfToken(kind, spec.signedness == KwUnsigned)) {
    if (spec.rows != 0) {
      MatrixLayout layout = spec.matrixOrder == KwColumnMajor ? MatrixColumnMajor
                            : spec.matrixOrder == KwRowMajor  ? MatrixRowMajor
                                                              : MatrixLayout(packMatrix() != 0);
      return types.getMatrix(scalar, spec.rows, spec.columns ? spec.columns : 1, layout, qualifier);
    }
    if (spec.columns > 1)
      return types.getVector(scalar, spec.columns, qualifier);
    return types.getScalar(scalar, qualifier);
  }
  if (SamplerKind sampler = samplerKindOfToken(kind))
    return types.getSampler(sampler, nullptr, qualifier);
  if (TextureKind texture = textureKindOfToken(kind))
    return types.getTexture(texture, qualifier);
  if (kind == KwString)
    return types.getString(qualifier);
  return nullptr;
}

const AstType *Sema::typeOfDeclarator(Declarator &declarator) {
  const AstType *type = typeOfDeclSpec(declarator.declSpec());
  if (!type)
    return nullptr;
  bool packed = declarator.declSpec().isPacked;
  const auto &dimensions = declarator.dimensions();
  // The innermost dimension is written last.
  for (size_t i = dimensions.size(); i-- > 0;) {
    const ArrayDimension &dimension = dimensions[i];
    bool outermost = i == 0;
    if (!dimension.size) {
      type = context_.types().getArray(type, packed && outermost, false, 0);
      continue;
    }
    ConstantExpressionValue size;
    if (!size.evaluate(dimension.size)) {
      diagnostics_.reportAt(dimension.size->location(), fe::ArraySizeNotConstant);
      return nullptr;
    }
    if (size.isReal()) {
      diagnostics_.reportAt(dimension.size->location(), fe::ArraySizeIsFloat);
      return nullptr;
    }
    uint32_t count = size.asFixedInt().value();
    if (count == 0)
      count = 1;
    type = context_.types().getDeclaredArray(type, packed && outermost, dimension.size, count);
  }
  return type;
}

// --- Declarations ----------------------------------------------------------

VarDecl *Sema::declareVariable(Declarator &declarator, const AstType *type, bool hadError) {
  const DeclSpec &spec = declarator.declSpec();
  VarDecl *decl = createVarDecl(
      context_, declarator.name(), declarator.nameLocation(), type,
      makeStorageClass(storageClassOfToken(spec.storageClass), spec.storageClassRange.start),
      makeDirection(directionOfToken(spec.argumentQualifier), spec.argumentQualifierRange.start),
      nullptr, &currentContext());
  decl->setInvalid(hadError);
  currentContext().append(decl);
  return decl;
}

TypedefDecl *Sema::declareTypedef(Declarator &declarator, const AstType *type) {
  if (declarator.hasArrayDimensions()) {
    diagnostics_.reportAt(declarator.nameLocation(), fe::TypedefArray)
        .addString(declarator.name()->name());
    return nullptr;
  }
  TypedefDecl *decl =
      createTypedefDecl(context_, type, declarator.name(), declarator.nameLocation(), QualifierNone,
                        &currentContext());
  currentContext().append(decl);
  return decl;
}

FunctionDecl *Sema::declareFunction(Scope *scope, Declarator &declarator, const AstType *returnType,
                                    bool hadError, bool insert) {
  const DeclSpec &spec = declarator.declSpec();
  StorageClass storage = storageClassOfToken(spec.storageClass);
  if (storage == StorageInvalid)
    storage = StorageNone;
  FunctionDecl *function = createFunctionDecl(
      context_, declarator.name(), declarator.nameLocation(), returnType,
      makeStorageClass(storage, spec.storageClassRange.start), nullptr, spec.isInline,
      spec.hasNativeColor, spec.inlineRange.start, spec.nativeColorRange.start, {},
      &currentContext(), diagnostics_.overrides());
  function->setInvalid(hadError);
  ParmDecl *first = nullptr;
  for (const ParamInfo &parameter : declarator.parameters()) {
    function->context().append(parameter.declaration);
    if (!first)
      first = parameter.declaration;
  }
  function->setParameters(declarator.paramsBegin(), first, declarator.paramsEnd());
  if (!insert)
    return function;
  // Overloads chain behind the first declaration of the name.
  LookupOptions options;
  options.currentOnly = true;
  ScopeLookup earlier(scope, declarator.name(), options);
  if (auto *chain = nodeAs<FunctionLikeDecl>(earlier.result())) {
    while (chain->nextOverload())
      chain = chain->nextOverload();
    chain->setNextOverload(function);
  } else {
    scope->declare(declarator.name(), function, 1);
  }
  currentContext().append(function);
  return function;
}

DeclNode *Sema::actOnDeclarator(Scope *scope, Declarator &declarator) {
  if (!declarator.name())
    return nullptr;
  const AstType *type = typeOfDeclarator(declarator);
  if (!type)
    return nullptr;
  if (declarator.isFunction())
    return declareFunction(scope, declarator, type, false, true);
  if (declarator.declSpec().storageClass == KwTypedef) {
    TypedefDecl *decl = declareTypedef(declarator, type);
    if (decl)
      scope->declare(declarator.name(), decl, Scope::kTypeNameFlag);
    return decl;
  }
  VarDecl *decl = declareVariable(declarator, type, false);
  scope->declare(declarator.name(), decl, 1);
  return decl;
}

StructDecl *Sema::actOnEmptyDeclaration(Scope *, DeclSpec &spec) {
  return spec.definesStruct ? nodeAs<StructDecl>(spec.typeDeclaration) : nullptr;
}

bool Sema::actOnInitializer(DeclNode *decl, SourceLocation equal, ExprNode *init) {
  auto *variable = nodeAs<VariableDecl>(decl);
  if (!variable)
    return false;
  variable->setInitializer(init, equal);
  return true;
}

DeclNode *Sema::actOnDeclarationGroup(DeclNode *first, DeclNode *last, bool) {
  unsigned count = 1;
  for (DeclNode *node = first; node && node != last; node = node->nextDecl(true))
    ++count;
  numberDeclarationGroup(first, count);
  return first;
}

StructDecl *Sema::actOnStructDeclaration(Scope *scope, DeclSpec &, SourceLocation keyword,
                                         const IdentifierInfo *name, SourceLocation nameLocation) {
  StructDecl *decl =
      createStructDecl(context_, keyword, name, name ? nameLocation : keyword, &currentContext());
  currentContext().append(decl);
  if (name)
    scope->declare(name, decl, Scope::kTypeNameFlag);
  return decl;
}

void Sema::actOnStructBodyBegin(Scope *memberScope, StructDecl *decl, SourceLocation) {
  decl->context().setScope(memberScope);
  pushContext(decl->context());
}

DeclNode *Sema::actOnStructMember(Scope *memberScope, Declarator &declarator, DeclNode *) {
  const AstType *type = typeOfDeclarator(declarator);
  if (!type)
    return nullptr;
  if (declarator.declSpec().storageClass == KwTypedef) {
    TypedefDecl *decl = declareTypedef(declarator, type);
    if (decl)
      memberScope->declare(declarator.name(), decl, Scope::kTypeNameFlag);
    return decl;
  }
  FieldDecl *field = createFieldDecl(context_, declarator.name(), declarator.nameLocation(), type,
                                     nullptr, &currentContext());
  currentContext().append(field);
  memberScope->declare(declarator.name(), field, 1);
  return field;
}

DeclNode *Sema::actOnStructMethod(Scope *memberScope, Declarator &declarator, DeclNode *) {
  const AstType *type = typeOfDeclarator(declarator);
  if (!type)
    return nullptr;
  return declareFunction(memberScope, declarator, type, false, true);
}

void Sema::actOnStructBodyEnd(Scope *, StructDecl *decl, SourceLocation) {
  decl->context().clearScopes();
  popContext();
}

ParmDecl *Sema::actOnParameter(Scope *scope, Declarator &declarator, ParmDecl *) {
  const AstType *type = typeOfDeclarator(declarator);
  if (!type)
    return nullptr;
  const DeclSpec &spec = declarator.declSpec();
  StorageClass storage = storageClassOfToken(spec.storageClass);
  ParmDecl *parameter = createParmDecl(
      context_, declarator.name(), declarator.nameLocation(), type,
      makeStorageClass(storage == StorageInvalid ? StorageNone : storage,
                       spec.storageClassRange.start),
      makeDirection(directionOfToken(spec.argumentQualifier), spec.argumentQualifierRange.start),
      nullptr, nullptr, spec.typeRange.start);
  if (declarator.name())
    scope->declare(declarator.name(), parameter, 1);
  return parameter;
}

DeclNode *Sema::actOnFunctionBodyBegin(Scope *functionScope, DeclNode *function) {
  auto *decl = nodeCast<FunctionDecl>(function);
  decl->context().setScope(functionScope);
  for (unsigned i = 0; ParmDecl *parameter = decl->parameterAt(i); ++i)
    if (parameter->name())
      functionScope->declare(parameter->name(), parameter, 1);
  pushContext(decl->context());
  return decl;
}

DeclNode *Sema::actOnFunctionBodyEnd(DeclNode *function, StmtNode *body) {
  auto *decl = nodeCast<FunctionDecl>(function);
  decl->setBody(nodeCast<CompoundStmt>(body));
  decl->context().clearScopes();
  popContext();
  return decl;
}

void Sema::actOnFunctionBodyAbandoned(DeclNode *) { popContext(); }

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

// --- Expressions -----------------------------------------------------------

ExprNode *Sema::actOnBinaryOperator(Scope *, unsigned op, SourceLocation location, ExprNode *lhs,
                                    ExprNode *rhs) {
  BinaryOpcode opcode = op == TokenComma ? BinaryComma : binaryOpcodeOfToken(op);
  const AstType *operandType = lhs->type() ? lhs->type() : rhs->type();
  if (!operandType)
    return nullptr;
  const AstType *type = operandType;
  if (opcode >= BinaryLess && opcode <= BinaryNotEqual)
    type = context_.types().getScalar(ScalarBool);
  else if (opcode == BinaryComma)
    type = rhs->type() ? rhs->type() : operandType;
  return createBinaryExpr(context_, type, operandType, opcode, location, lhs, rhs);
}

ExprNode *Sema::actOnUnaryOperator(Scope *, unsigned op, SourceLocation location, ExprNode *operand,
                                   bool postfix) {
  return createUnaryExpr(context_, operand->type(), unaryOpcodeOfToken(op), postfix, location,
                         operand);
}

ExprNode *Sema::actOnIdentifier(Scope *scope, const IdentifierInfo *name, const Token &token) {
  if (ignoreMode())
    return createNameRefExpr(context_, name, token.location);
  LookupOptions options;
  ScopeLookup lookup(scope, name, options);
  if (DeclNode *decl = lookup.result()) {
    if (auto *function = nodeAs<FunctionLikeDecl>(decl))
      return createFunctionRefExpr(context_, function, token.location);
    if (auto *variable = nodeAs<VariableDecl>(decl))
      variable->setReferenced();
    if (decl->type() && nodeIs<ValueDecl>(decl))
      return createDeclRefExpr(context_, decl, token.location);
  }
  options.closest = true;
  ScopeLookup closest(scope, name, options);
  if (closest.matchedName())
    diagnostics_.reportAt(token.location, fe::UndeclaredIdentifierSuggestion)
        .addRange(token.range())
        .addString(name->name())
        .addString(closest.matchedName()->name());
  else
    diagnostics_.reportAt(token.location, fe::UndeclaredIdentifier)
        .addRange(token.range())
        .addString(name->name());
  return nullptr;
}

ExprNode *Sema::actOnStringLiteral(Scope *, const Token &token) {
  StringLiteral literal(&token, 1, diagnostics_);
  // The text lives as long as the nodes.
  size_t length = literal.text ? std::strlen(literal.text) : 0;
  char *text = static_cast<char *>(context_.arena().allocate(length + 1));
  if (length)
    std::memcpy(text, literal.text, length);
  text[length] = '\0';
  return createStringLiteralExpr(context_, token.location, text);
}

ExprNode *Sema::actOnNumericLiteral(Scope *, const Token &token) {
  std::vector<char> storage;
  const char *spelling = spellingOf(token, storage, diagnostics_.sourceManager());
  NumericLiteralParser literal(spelling, spelling + std::strlen(spelling), token.location,
                               diagnostics_);
  if (literal.hadError)
    return nullptr;
  if (literal.isFloatingLiteral()) {
    ConstantValue value =
        literal.getFloatValue(uint32_t(languageMode_.unsuffixedFloatKind()), true);
    ScalarKind kind = value.kind() == FloatKindDouble  ? ScalarDouble
                      : value.kind() == FloatKindHalf  ? ScalarHalf
                      : value.kind() == FloatKindFixed ? ScalarFixed
                                                       : ScalarFloat;
    return createFloatLiteralExpr(context_, context_.types().getScalar(kind), token.location, 0,
                                  value);
  }
  FixedInt value;
  value.set(unsigned(languageMode_.unsuffixedIntegerBits()), 0);
  (void)literal.getIntegerValue(value);
  bool isUnsigned = literal.isUnsigned();
  value = FixedInt::copyWithSign(value, !isUnsigned);
  return createIntLiteralExpr(context_,
                              context_.types().getScalar(scalarOfLiteralWidth(isUnsigned)),
                              token.location, 0, value);
}

ExprNode *Sema::actOnBooleanLiteral(Scope *, const Token &token) {
  return createBoolLiteralExpr(context_, token.location, token.kind == KwTrue);
}

ExprNode *Sema::actOnCharLiteral(Scope *, const Token &token) {
  std::vector<char> storage;
  const char *spelling = spellingOf(token, storage, diagnostics_.sourceManager());
  CharLiteral literal(spelling, spelling + std::strlen(spelling), token.location, diagnostics_);
  if (literal.hadError)
    return nullptr;
  return createCharLiteralExpr(context_, token.location, literal.value);
}

ExprNode *Sema::actOnConditionalOperator(Scope *, ExprNode *condition, SourceLocation question,
                                         ExprNode *whenTrue, SourceLocation colon,
                                         ExprNode *whenFalse) {
  return createConditionalExpr(context_, whenTrue->type(), question, colon, condition, whenTrue,
                               whenFalse);
}

ExprNode *Sema::actOnParenExpression(Scope *, SourceLocation open, ExprNode *inner,
                                     SourceLocation close) {
  return createParenExpr(context_, open, close, inner);
}

ExprNode *Sema::actOnCastExpression(Scope *, SourceLocation open, DeclSpec &spec,
                                    SourceLocation close, ExprNode *operand) {
  const AstType *type = typeOfDeclSpec(spec);
  if (!type)
    return nullptr;
  return createCastExpr(context_, type, open, close, spec.typeRange.start, operand);
}

ExprNode *Sema::actOnNamedCast(Scope *, unsigned keyword, SourceLocation keywordLocation,
                               SourceLocation less, DeclSpec &spec, SourceLocation greater,
                               SourceLocation open, ExprNode *operand, SourceLocation close) {
  const AstType *type = typeOfDeclSpec(spec);
  if (!type)
    return nullptr;
  operand->setNeedsConversion();
  NamedCastExpr::Locations locations{keywordLocation, less, spec.typeRange.start,
                                     greater,         open, close};
  return createNamedCastExpr(context_, type, keyword == KwBitCast, locations, keywordLocation,
                             operand);
}

ExprNode *Sema::actOnMemberAccess(Scope *, ExprNode *base, SourceLocation period,
                                  const Token &name) {
  const AstType *type = base->type() ? base->type()->stripTypedefs() : nullptr;
  if (auto *structType = nodeAs<AstStructType>(type)) {
    auto *field =
        nodeAs<FieldDecl>(memberNamed(const_cast<StructDecl *>(structType->decl()), name));
    if (!field)
      return nullptr;
    return createMemberExpr(context_, field->type(), base, period, name.location, field);
  }
  return nullptr;
}

ExprNode *Sema::actOnConstructor(Declarator &declarator, SourceLocation open,
                                 ExpressionList &arguments, SourceLocation close) {
  const AstType *type = typeOfDeclarator(declarator);
  if (!type)
    return nullptr;
  return createConstructorExpr(context_, type, declarator.declSpec().typeRange.start, open,
                               arguments.items(), arguments.commas(), arguments.size(), close);
}

ExprNode *Sema::actOnSubscript(Scope *, ExprNode *base, SourceLocation open, ExprNode *index,
                               SourceLocation close) {
  const AstType *type = base->type() ? base->type()->stripTypedefs() : nullptr;
  const AstType *element = nullptr;
  if (const AstArrayType *array = type ? type->asArray() : nullptr)
    element = array->element();
  else if (auto *vector = nodeAs<AstVectorType>(type))
    element = context_.types().getScalar(vector->scalarKind());
  else if (auto *matrix = nodeAs<AstMatrixType>(type))
    element = context_.types().getVectorOrScalar(matrix->scalarKind(), matrix->columns());
  if (!element)
    return nullptr;
  return createSubscriptExpr(context_, element, open, close, base, index);
}

ExprNode *Sema::actOnInitializerList(Scope *, SourceLocation open, ExpressionList &items,
                                     SourceLocation close) {
  const AstType *type = items.size() ? items.items()[0]->type() : nullptr;
  return createInitListExpr(context_, type, open, items.items(), items.commas(), items.size(),
                            close);
}

ExprNode *Sema::actOnCall(Scope *, ExprNode *callee, SourceLocation open, ExpressionList &arguments,
                          SourceLocation close, DeclSpec *) {
  FunctionLikeDecl *function = calleeOf(callee);
  if (!function)
    return nullptr;
  return createCallExpr(context_, function->type(), function, callee->location(), open,
                        arguments.items(), arguments.commas(), arguments.size(), close, nullptr,
                        nullptr);
}

ExprNode *Sema::actOnSamplerState(SourceLocation keyword, SourceLocation open,
                                  SourceLocation close) {
  return createSamplerStateExpr(context_, keyword, open, close);
}

} // namespace shadelint

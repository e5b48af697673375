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

void Sema::actOnTranslationUnitBegin(Scope *global, IdentifierTables &tables) {
  identifiers_ = &tables;
  declareBuiltins(global, tables);
}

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
  if (auto *list = nodeAs<InitListExpr>(init))
    return applyInitializerList(decl, equal, list);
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

} // namespace shadelint

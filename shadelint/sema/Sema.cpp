/*
 * Turns the parser's callbacks into declaration nodes, enters their names in a Scope and appends
 * the nodes to the innermost DeclContext. That context is the top of a stack: the begin callbacks
 * for the top level, a struct body and a function body push, and their end callbacks pop, so the
 * pairs must match. An error in a declaration is mostly reported through a hadError flag while the
 * node is still built and marked invalid, so later uses of the name find something. Function
 * bodies and library declarations can also be handled late; for those, the hints and a scope
 * horizon are saved and put back around the work.
 */
#include "sema/Sema.h"

#include "ast/ASTContext.h"
#include "ast/BindingNode.h"
#include "ast/Casting.h"
#include "ast/ConstantEvaluator.h"
#include "ast/ExprNode.h"
#include "ast/StmtNode.h"
#include "diagnostics/CoreMessages.h"
#include "diagnostics/FrontEndMessages.h"
#include "diagnostics/LanguageMode.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/LiteralParser.h"
#include "preprocessor/ReplayTokenSource.h"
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

// The innermost open context. An empty stack is an internal error, so callbacks that create or
// append declarations have to run between actOnTopLevelBegin and actOnTopLevelEnd.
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
  // A named struct is entered in its scope as an implicit typedef (see actOnStructDeclaration), so
  // a looked-up struct name normally arrives here as an alias. Stripping the typedefs also
  // resolves an alias of an alias; an alias of a type that is not a struct falls through to null.
  if (auto *alias = nodeAs<TypedefDecl>(symbol))
    if (auto *type = nodeAs<AstStructType>(alias->aliasedType()->stripTypedefs()))
      return const_cast<StructDecl *>(type->decl());
  return nullptr;
}

const char *Sema::declarationName(const DeclNode *decl) {
  // Accepts null, nodes whose kind lies outside the declaration range and nodes without a name, so
  // messages can call it on whatever they hold.
  if (!decl || decl->kind() < DeclBuiltinPlaceholder || decl->kind() > DeclStruct || !decl->name())
    return "<unnamed declaration>";
  return decl->nameText();
}

// currentOnly keeps its default of false, so the enclosing scopes are searched as well when the
// given one has no type of that name.
DeclNode *Sema::lookupTypeName(Scope *scope, const IdentifierInfo *name) {
  LookupOptions options;
  options.mode = LookupTypesOnly;
  return ScopeLookup(scope, name, options).result();
}

// Null means the expression names no function: it is neither a function reference nor a member
// expression, or the member it selects is a field.
FunctionLikeDecl *Sema::calleeOf(ExprNode *expr) {
  if (auto *ref = nodeAs<FunctionRefExpr>(expr))
    return ref->decl();
  if (auto *member = nodeAs<MemberExpr>(expr))
    return nodeAs<FunctionLikeDecl>(member->member());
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
  // Walks the member list instead of the scope, so it works without a linked member scope. Names
  // are interned, which makes comparing the pointers enough.
  for (DeclNode *member = owner->context().firstDecl(true); member; member = member->nextDecl(true))
    if (member->name() == name.identifier())
      return member;
  return nullptr;
}

DeclNode *Sema::lookupStructMember(StructDecl *owner, const IdentifierInfo *name) {
  DeclNode *found = nullptr;
  if (Scope *members = owner->context().scope()) {
    LookupOptions options;
    // Without this the search would go on into the scopes around the struct, and S::x could be
    // answered by a global x.
    options.currentOnly = true;
    found = ScopeLookup(members, name, options).result();
  } else {
    // After parsing the scopes are gone; the member list says the same.
    for (DeclNode *member = owner->context().firstDecl(true); member && !found;
         member = member->nextDecl(true))
      if (member->name() == name)
        found = member;
  }
  // A node whose kind lies outside the named declaration kinds counts as not found, whichever
  // branch produced it.
  if (found && (found->kind() < DeclBuiltinPlaceholder || found->kind() > DeclStruct))
    return nullptr;
  return found;
}

DeclNode *Sema::lookupQualifiedMember(DeclNode *scopeDecl, SourceLocation location,
                                      const Token &name, bool quiet) {
  // Null stands for three cases: the left side is no struct, the token is no identifier, or the
  // struct has no such member. The first and the last are reported unless quiet is set; the middle
  // one is silent either way.
  StructDecl *owner = structOfTypeSymbol(scopeDecl);
  if (!owner) {
    if (!quiet)
      diagnostics_.reportAt(location, fe::NotANamespace)
          .addString(scopeDecl && scopeDecl->name() ? scopeDecl->nameText() : "<anonymous>");
    return nullptr;
  }
  if (!name.hasIdentifier())
    return nullptr;
  DeclNode *member = lookupStructMember(owner, name.identifier());
  if (!member && !quiet)
    diagnostics_.reportAt(name.location, fe::NoSuchMember)
        .addString(owner->name() ? owner->nameText() : "<anonymous>")
        .addString(name.identifier()->name());
  return member;
}

DeclNode *Sema::actOnQualifiedTypeName(DeclNode *scopeDecl, SourceLocation location,
                                       const Token &name, bool quiet) {
  DeclNode *member = lookupQualifiedMember(scopeDecl, location, name, quiet);
  // Nothing to report here: lookupQualifiedMember has already given its message if quiet allowed
  // one. The message below is for a member that exists but is not a type.
  if (!member)
    return nullptr;
  if (nodeIs<TypedefDecl>(member) || nodeIs<StructDecl>(member))
    return member;
  if (!quiet)
    diagnostics_.reportAt(name.location, fe::NotATypeUseDot).addString(member->nameText());
  return nullptr;
}

FunctionLikeDecl *Sema::actOnQualifiedMemberName(DeclNode *scopeDecl, SourceLocation location,
                                                 const Token &name) {
  // Not quiet, so a missing member is reported inside the call; what remains to report here is a
  // member that exists but is not a function.
  DeclNode *member = lookupQualifiedMember(scopeDecl, location, name, false);
  if (!member)
    return nullptr;
  if (auto *function = nodeAs<FunctionLikeDecl>(member))
    return function;
  diagnostics_.reportAt(name.location, fe::NotATypeUseDot).addString(member->nameText());
  return nullptr;
}

void Sema::actOnTranslationUnitBegin(Scope *global, IdentifierTables &tables) {
  // The address is kept, so the tables must live as long as this object goes on using them.
  identifiers_ = &tables;
  declareBuiltins(global, tables);
}

// The marker goes into the declaration list alone. It is declared in no scope, so name lookup does
// not meet it.
IncludeMarkerDecl *Sema::actOnIncludeDirectiveToken(SourceLocation location) {
  IncludeMarkerDecl *marker = createIncludeMarkerDecl(context_, location, &currentContext());
  currentContext().append(marker);
  return marker;
}

TranslationUnitDecl *Sema::actOnTopLevelBegin(Scope *global) {
  // The global scope is linked to the translation unit here, and the callbacks for deferred bodies
  // and held-back declarations fetch it from there. They treat a missing translation unit or scope
  // as an internal error where they check for it.
  translationUnit_ = createTranslationUnitDecl(context_);
  context_.setTranslationUnit(translationUnit_);
  translationUnit_->context().setScope(global);
  pushContext(translationUnit_->context());
  return translationUnit_;
}

namespace {

// Scopes die with the parser; no context may point at one afterwards.
void clearScopesOfTree(DeclContext &context) {
  // Recurses into each declaration that has a context of its own, so the scopes of structs and
  // functions are unlinked along with the global one. From then on lookupStructMember takes its
  // member list branch.
  context.clearScopes();
  for (DeclNode *decl = context.firstDecl(true); decl; decl = decl->nextDecl(true))
    if (DeclContext *inner = decl->declContext())
      clearScopesOfTree(*inner);
}

// A declarator's name as a range, for messages that highlight it.
SourceRange nameRangeOf(const Declarator &declarator) {
  // The length starts at 0 and stays so for an unnamed declarator, which leaves a bare position to
  // report at.
  SourceRange range{declarator.nameLocation(), 0};
  if (declarator.name())
    range.length = int32_t(declarator.name()->nameLength());
  return range;
}

SourceRange nameRangeOf(const DeclNode *decl) {
  SourceRange range{decl->location(), 0};
  if (decl->name())
    range.length = int32_t(decl->name()->nameLength());
  return range;
}

LocatedCode<StorageClass> storageOf(const DeclSpec &spec) {
  return makeStorageClass(storageClassOfToken(spec.storageClass), spec.storageClassRange.start);
}

LocatedCode<ParamDirection> directionOf(const DeclSpec &spec) {
  return makeDirection(directionOfToken(spec.argumentQualifier), spec.argumentQualifierRange.start);
}

// The plain keyword without a count means 4 samples, the same as the 4x one. 0 says that no sample
// count was given.
uint8_t sampleCountOf(unsigned msaaToken) {
  switch (msaaToken) {
  case KwMsaa2x:
    return 2;
  case KwMsaa4x:
  case KwMsaa:
    return 4;
  default:
    return 0;
  }
}

// Looks at the scalar kind alone and not at the shape; attachParameters adds isScalar where it
// needs a plain void. Null is accepted and gives false.
bool isVoidShaped(const AstType *type) {
  auto *numeric = nodeAs<AstNumericType>(type ? type->stripTypedefs() : nullptr);
  return numeric && numeric->scalarKind() == ScalarVoid;
}

} // namespace

void Sema::actOnTopLevelEnd() {
  // The scopes are cleared while the tree is still the open context, then the translation unit is
  // popped. The stack must be empty after that; an entry left over means some begin callback never
  // got its end.
  clearScopesOfTree(translationUnit_->context());
  popContext();
  if (!contexts_.empty())
    internalError(FatalInternal);
}

// --- Declarations ------------------------------------------------------------

void Sema::reportShadowing(Scope *scope, const IdentifierInfo *name, SourceLocation location) {
  // The cheap walk comes first because most new names shadow nothing, and a ScopeLookup is built
  // only on a hit. The walk also has an effect: on reaching the global scope it enters the
  // held-back declarations of this name, so they count as earlier ones.
  Scope *where = nullptr;
  if (!findAnyName(scope, name, false, where))
    return;
  LookupOptions options;
  ScopeLookup lookup(scope, name, options);
  if (!lookup.result())
    return;
  diagnostics_.reportAt(location, fe::ShadowsPreviousDeclaration).addString(name->name());
  // next() continues outside the scope of the last match, so a name declared in two enclosing
  // scopes gets two notes. Declarations without a valid location are passed over, since there is
  // no place to show.
  for (DeclNode *earlier = lookup.result(); earlier; earlier = lookup.next())
    if (earlier->location().isValid())
      diagnostics_.reportAt(earlier->location(), msg::core::PreviousDeclarationIsHere);
}

bool Sema::reportClash(Scope *scope, const IdentifierInfo *name, SourceLocation location,
                       MessageId message) {
  // The search stops at the given scope: the same name further out is shadowing and no clash.
  // Returns true after reporting, and leaves it to the caller whether the new declaration becomes
  // invalid.
  Scope *where = nullptr;
  if (!findAnyName(scope, name, true, where))
    return false;
  LookupOptions options;
  options.currentOnly = true;
  ScopeLookup lookup(scope, name, options);
  DeclNode *earlier = lookup.result();
  if (!earlier)
    return false;
  diagnostics_.reportAt(location, message).addString(name->name());
  if (earlier->location().isValid())
    diagnostics_.reportAt(earlier->location(), msg::core::PreviousDeclarationIsHere);
  return true;
}

// Gives one message for each specifier present and sets no flag, so callers record the error
// themselves.
void Sema::checkFunctionOnlySpecifiers(const DeclSpec &spec) {
  if (spec.isInline)
    report(spec.inlineRange, fe::FunctionOnlySpecifier).addString(tokenKindName(KwInline));
  if (spec.hasNativeColor)
    report(spec.nativeColorRange, fe::FunctionOnlySpecifier)
        .addString(tokenKindName(KwNativecolor));
  if (spec.msaaMode)
    report(spec.msaaRange, fe::FunctionOnlySpecifier).addString(tokenKindName(spec.msaaMode));
}

void Sema::recordRegFormat(ValueDecl *decl, const DeclSpec &spec) {
  if (spec.hasRegFormat)
    decl->setRegFormat(spec.regFormatRange.start);
}

VarDecl *Sema::declareVariable(Declarator &declarator, const AstType *type, bool &hadError) {
  const DeclSpec &spec = declarator.declSpec();
  // The kind of context decides what is allowed. The checks below are independent and none returns
  // early: a static local that also has an argument qualifier gets three messages, for the
  // qualifier outside parameters, for the combination, and for the storage class in a function
  // body. The variable is created all the same.
  DeclContext::Kind where = currentContext().kind();
  if (spec.argumentQualifier && where != DeclContext::TranslationUnit) {
    report(spec.argumentQualifierRange, fe::ArgumentQualifierOutsideParameters)
        .addString(tokenKindName(spec.argumentQualifier));
    hadError = true;
  }
  if (spec.isInline || spec.hasNativeColor || spec.msaaMode) {
    checkFunctionOnlySpecifiers(spec);
    hadError = true;
  }
  if (spec.storageClass && spec.argumentQualifier) {
    report(spec.storageClassRange, fe::StorageClassCombination)
        .addString(tokenKindName(spec.storageClass))
        .addString(tokenKindName(spec.argumentQualifier));
    hadError = true;
  }
  if (spec.storageClass) {
    // 0 means accepted. Inside a function auto alone passes, at global scope auto alone is
    // refused, and in other contexts no storage class passes. Typedef does not get this far,
    // because actOnDeclarator sends it to declareTypedef first.
    MessageId rejected = 0;
    if (where == DeclContext::Function) {
      if (spec.storageClass != KwAuto)
        rejected = fe::StorageClassInFunctionBody;
    } else if (where == DeclContext::TranslationUnit) {
      if (spec.storageClass == KwAuto)
        rejected = fe::StorageClassOnGlobal;
    } else {
      rejected = fe::StorageClassNotAllowedHere;
    }
    if (rejected) {
      report(spec.storageClassRange, rejected).addString(tokenKindName(spec.storageClass));
      hadError = true;
    }
  }
  if (spec.typeKind == KwVoid || spec.typeKind == KwCint) {
    report(spec.typeRange, fe::AbstractTypeSpecifier)
        .addString(tokenKindName(spec.typeKind))
        .addString(declarator.name()->name());
    hadError = true;
  }

  const BindingNode *binding = bindingOfDeclarator(declarator);
  VarDecl *decl = createVarDecl(context_, declarator.name(), declarator.nameLocation(), type,
                                storageOf(spec), directionOf(spec), binding, &currentContext());
  recordRegFormat(decl, spec);
  if (spec.hasNoStrip) {
    // On a local or a static global the specifier is reported and not stored. Elsewhere its
    // location is recorded on the node.
    bool noEffect = where == DeclContext::Function ||
                    (where == DeclContext::TranslationUnit && spec.storageClass == KwStatic);
    if (noEffect) {
      report(spec.noStripRange, fe::NoStripIgnored);
      hadError = true;
    } else {
      decl->setNoStrip(spec.noStripRange.start);
    }
  }
  return decl;
}

TypedefDecl *Sema::declareTypedef(Declarator &declarator, const AstType *type) {
  // An array typedef yields no node at all, so the callers return null and the name stays
  // undeclared. Other problems in this code usually leave an invalid node behind.
  if (declarator.hasArrayDimensions()) {
    report(nameRangeOf(declarator), fe::TypedefArray).addString(declarator.name()->name());
    return nullptr;
  }
  const DeclSpec &spec = declarator.declSpec();
  return createTypedefDecl(context_, type, declarator.name(), declarator.nameLocation(),
                           spec.typeQualifier ? QualifierConst : QualifierNone, &currentContext());
}

void Sema::checkFunctionSpecifiers(const Declarator &declarator, bool &hadError) {
  const DeclSpec &spec = declarator.declSpec();
  // Static is the one storage class a function may have here. Typedef is handled before functions
  // in actOnDeclarator.
  if (spec.storageClass && spec.storageClass != KwStatic) {
    report(spec.storageClassRange, fe::StorageClassOnFunction)
        .addString(tokenKindName(spec.storageClass));
    hadError = true;
  }
  if (spec.argumentQualifier) {
    report(spec.argumentQualifierRange, fe::ArgumentQualifierOutsideParameters)
        .addString(tokenKindName(spec.argumentQualifier));
    hadError = true;
  }
  // Reports each unsized dimension of the return type separately, so dimensions [][3][] give two
  // messages.
  for (const ArrayDimension &dimension : declarator.dimensions())
    if (!dimension.size) {
      diagnostics_.reportAt(dimension.open, fe::ReturnsUnsizedArray);
      hadError = true;
    }
  if (spec.typeKind == KwCint || spec.typeKind == KwCfloat) {
    report(spec.typeRange, fe::InvalidReturnType)
        .addString(tokenKindName(spec.typeKind))
        .addString(declarator.name()->name());
    hadError = true;
  }
}

FunctionDecl *Sema::createFunction(const Declarator &declarator, const AstType *returnType) {
  const DeclSpec &spec = declarator.declSpec();
  // The warning state in force here travels with the function.
  DiagnosticOverridesRef overrides = diagnostics_.overrides();
  if (overrides)
    overrides->freeze();
  // Storage, sample count and the rest are passed with their source locations, so later checks can
  // point at the specifier. The function has no parameters yet; attachParameters must run before
  // its parameter types are compared.
  StorageClass storage = storageClassOfToken(spec.storageClass);
  FunctionDecl *function = createFunctionDecl(
      context_, declarator.name(), declarator.nameLocation(), returnType,
      makeStorageClass(storage, spec.storageClassRange.start), bindingOfDeclarator(declarator),
      spec.isInline, spec.hasNativeColor, spec.inlineRange.start, spec.nativeColorRange.start,
      LocatedSampleCount{sampleCountOf(spec.msaaMode), spec.msaaRange.start}, &currentContext(),
      overrides);
  recordRegFormat(function, spec);
  if (spec.hasNoStrip)
    function->setNoStrip(spec.noStripRange.start);
  return function;
}

void Sema::attachParameters(FunctionDecl *function, const Declarator &declarator, bool &hadError) {
  const auto &parameters = declarator.parameters();
  // The form f(void) is a list of exactly one plain void scalar. It is stored as an empty list
  // with a flag, and the void parameter itself is not appended to the function.
  bool voidList = parameters.size() == 1 && parameters[0].declaration &&
                  parameters[0].declaration->type()->stripTypedefs()->isScalar() &&
                  isVoidShaped(parameters[0].declaration->type());
  if (voidList) {
    function->setParameterListLocations(declarator.paramsBegin(), true, declarator.paramsEnd());
    return;
  }
  ParmDecl *first = nullptr;
  for (const ParamInfo &parameter : parameters) {
    ParmDecl *decl = parameter.declaration;
    if (!decl)
      continue;
    // A void parameter that is not that special form is reported but still appended. In f(int a,
    // void b) the list has two entries, so b is reported, and the function keeps both parameters,
    // in their places.
    if (isVoidShaped(decl->type())) {
      diagnostics_
          .reportAt(decl->location().isValid() ? decl->location() : parameter.nameLocation,
                    fe::VoidParameter)
          .addString(decl->name() ? decl->nameText() : "");
      hadError = true;
    }
    function->context().append(decl);
    // The parameters are chained by being appended to the function's context, so the function
    // needs to be given just the first. It stays null for an empty list.
    if (!first)
      first = decl;
  }
  function->setParameters(declarator.paramsBegin(), first, declarator.paramsEnd());
}

FunctionDecl *Sema::mergeWithOverloads(FunctionLikeDecl *head, FunctionDecl *function,
                                       StructDecl *owner, const Declarator &declarator,
                                       bool &hadError, bool &insert) {
  // Overloads match on parameter types alone, which is why a difference in parameter names still
  // merges. The result may be an older node than the one passed in; callers must go on with the
  // returned node and must look at insert before declaring it.
  const IdentifierInfo *name = declarator.name();
  SourceRange nameRange = nameRangeOf(declarator);
  bool isDefinition = declarator.hasBody();
  bool clashed = false;
  for (FunctionLikeDecl *overload = head; overload; overload = overload->nextOverload()) {
    if (!overload->sameParameterTypes(*function))
      continue;
    auto *prototype = nodeAs<FunctionDecl>(overload);
    if (prototype && prototype->hasFlag(FunctionDecl::FlagNoBody)) {
      // The prototype takes the definition's parameter names, defaults and
      // places; the merged node is the one the scope already names.
      if (isDefinition) {
        // For float f(float x); followed by float f(float y) { ... } the first node is kept and
        // its parameter becomes y. A repeated prototype skips this step and leaves the first one
        // as it was.
        if (function->hasFlag(FunctionDecl::FlagVoidParameterList))
          prototype->setParameterListLocations(declarator.paramsBegin(), true,
                                               declarator.paramsEnd());
        else
          prototype->setParameters(declarator.paramsBegin(), function->firstParameter(),
                                   declarator.paramsEnd());
      }
      insert = false;
      return prototype;
    }
    // A declaration without a body that follows a complete function adds nothing: the existing
    // function is returned. If the match is not a FunctionDecl the new node is returned instead,
    // but still not entered in the scope.
    if (!isDefinition) {
      insert = false;
      return prototype ? prototype : function;
    }
    // Two bodies for the same parameter types. The loop goes on, and the new function is
    // afterwards chained like any other overload and marked invalid by the caller.
    report(nameRange, fe::OverloadClashes).addString(name->name());
    if (overload->location().isValid())
      diagnostics_.reportAt(overload->location(), msg::core::PreviousDeclarationIsHere);
    hadError = true;
    clashed = true;
  }
  // A definition written as S::f must match a method declared in the struct; it cannot add a new
  // overload. After a clash the types did match, so this second message would be misleading.
  if (owner && !clashed) {
    report(nameRange, fe::NoMatchingMethod).addString(owner->nameText()).addString(name->name());
    hadError = true;
    insert = false;
    return function;
  }
  // The scope names the newest overload first.
  function->setNextOverload(head);
  return function;
}

FunctionDecl *Sema::declareFunction(Scope *scope, Declarator &declarator, const AstType *returnType,
                                    bool &hadError, bool &insert) {
  const IdentifierInfo *name = declarator.name();
  SourceRange nameRange = nameRangeOf(declarator);

  // A method defined outside its struct is looked up among the members.
  StructDecl *owner = nullptr;
  // From here on the member scope replaces the caller's scope. It must still be linked, which is
  // why actOnStructBodyEnd leaves it in place.
  if (DeclNode *qualifier = declarator.qualifyingScope()) {
    owner = structOfTypeSymbol(qualifier);
    if (!owner || !owner->context().scope())
      internalError(FatalInternal);
    scope = owner->context().scope();
  }

  checkFunctionSpecifiers(declarator, hadError);
  // The node is built in full before the lookup because overloads are compared with its
  // parameters. When a prototype matches, this node is dropped in favour of the older one, which
  // takes over its parameters if this is the definition.
  FunctionDecl *function = createFunction(declarator, returnType);
  attachParameters(function, declarator, hadError);

  Scope *where = nullptr;
  // Confined to this scope, so a function further out is hidden and not overloaded. At global
  // scope the call first enters the held-back functions of the name, and so a shader's function
  // joins the library's overloads of that name.
  uintptr_t earlierWord = findAnyName(scope, name, true, where);
  DeclNode *earlier = earlierWord ? declarationOfWord(earlierWord) : nullptr;
  if (!earlier) {
    if (owner) {
      report(nameRange, fe::NoMatchingMethod).addString(owner->nameText()).addString(name->name());
      hadError = true;
      insert = false;
    }
    return function;
  }
  auto *head = nodeAs<FunctionLikeDecl>(earlier);
  // The name belongs to something that is not a function. insert stays true, so the new function
  // is still entered and takes over the name, marked invalid.
  if (!head) {
    report(nameRange, fe::FunctionShadowsDeclaration).addString(name->name());
    if (earlier->location().isValid())
      diagnostics_.reportAt(earlier->location(), msg::core::PreviousDeclarationIsHere);
    hadError = true;
    return function;
  }
  return mergeWithOverloads(head, function, owner, declarator, hadError, insert);
}

DeclNode *Sema::actOnDeclarator(Scope *scope, Declarator &declarator) {
  const DeclSpec &spec = declarator.declSpec();
  // The parser marked these as broken, so they are dropped without another message.
  if (declarator.invalid() || spec.invalid)
    return nullptr;
  if (!declarator.name())
    internalError(FatalInternal);
  if (declarator.qualifyingScope() && !declarator.isFunction()) {
    report(nameRangeOf(declarator), fe::DeclaratorNamesMethod);
    return nullptr;
  }
  // Functions are left out because an earlier function of the same name is usually an overload or
  // a prototype; declareFunction sorts that out.
  if (!declarator.qualifyingScope() && !declarator.isFunction())
    reportShadowing(scope, declarator.name(), declarator.nameLocation());

  bool hadError = false;
  // Two levels of failure: a null type ends the declaration, while hadError with a usable type
  // lets it continue and become an invalid node.
  const AstType *type = typeOfDeclarator(declarator, hadError);
  if (!type)
    return nullptr;

  // declareFunction clears this when the returned node is already in the scope or must not be
  // entered. Declaring it again would put it in the list twice.
  bool insert = true;
  DeclNode *decl = nullptr;
  // Only flag 3 sets the type-name bit in the stored word. The 1 for functions and the 0 for
  // variables both store the declaration alone.
  unsigned entryKind = 0;
  if (spec.storageClass == KwTypedef) {
    decl = declareTypedef(declarator, type);
    entryKind = Scope::kTypeNameFlag;
  } else if (declarator.isFunction()) {
    decl = declareFunction(scope, declarator, type, hadError, insert);
    entryKind = 1;
  } else {
    decl = declareVariable(declarator, type, hadError);
  }
  if (!decl)
    return nullptr;
  if (hadError)
    decl->setInvalid();
  if (insert) {
    if (HeldBackDeclaration *held = enteringHeldBack()) {
      // The serial reserved when the declaration was held back is set before declare, so that
      // horizons treat it as standing at its original place. Its position in the declaration list
      // is likewise restored by insertHeldBack, where a plain append would put it last.
      decl->setGlobalSerial(held->serial);
      scope->declare(declarator.name(), decl, entryKind);
      insertHeldBack(*held, decl);
    } else {
      scope->declare(declarator.name(), decl, entryKind);
      currentContext().append(decl);
    }
  }
  return decl;
}

StructDecl *Sema::actOnEmptyDeclaration(Scope *, DeclSpec &spec) {
  // A struct definition without a variable is complete in itself. Something like "float;" declares
  // nothing and is reported, unless the specifiers were already found invalid.
  if (spec.definesStruct)
    return nodeAs<StructDecl>(spec.typeDeclaration);
  if (!spec.invalid)
    report(spec.typeRange, fe::MissingVariableName);
  return nullptr;
}

bool Sema::actOnInitializer(DeclNode *decl, SourceLocation equal, ExprNode *init) {
  if (!decl || !init)
    internalError(FatalInternal);
  // A typedef or a function has no value for an initializer to give.
  if (decl->isFunctionLike() || decl->kind() == DeclTypedef) {
    reportAtRangeAndExpr({equal, 1}, init, fe::InvalidInitializer);
    return false;
  }
  auto *variable = nodeAs<VariableDecl>(decl);
  if (!variable)
    internalError(FatalInternal);
  // The default of an out or inout parameter is reported and dropped, yet the result is true.
  // Callers must not take true to mean that an initializer was stored.
  if (auto *parameter = nodeAs<ParmDecl>(decl)) {
    ParamDirection direction = parameter->direction().code;
    if (direction == DirectionOut || direction == DirectionInout) {
      reportAtRangeAndExpr({equal, 1}, init, fe::OutParameterDefault);
      return true;
    }
  }
  if (auto *list = nodeAs<InitListExpr>(init))
    return applyInitializerList(decl, equal, list);
  // A sampler state is not kept as an initializer. It becomes part of the variable's type, which
  // is replaced by a sampler type of the same kind and qualifier that carries the state.
  if (auto *state = nodeAs<SamplerStateExpr>(init)) {
    auto *sampler = nodeAs<AstSamplerType>(variable->type());
    if (!sampler) {
      reportAtExpr(init, fe::SamplerStateOnNonSampler);
      return false;
    }
    variable->setType(
        context_.types().getSampler(sampler->samplerKind(), state, sampler->qualifier()));
    return true;
  }
  bool needsConversion = false;
  bool keepsAll = true;
  if (!convertsImplicitly(init, variable->type(), {equal, 1}, needsConversion, keepsAll))
    return false;
  // The conversion is only marked on the expression here. Literals are converted without a
  // warning; for other expressions the warning is told whether the conversion keeps the whole
  // value.
  if (needsConversion) {
    init->setNeedsConversion();
    if (!init->isLiteral())
      warnImplicitCast(init, init->type(), variable->type(), keepsAll);
  }
  variable->setInitializer(init, equal);
  return true;
}

DeclNode *Sema::actOnDeclarationGroup(DeclNode *first, DeclNode *last, bool definesStruct) {
  if (!first)
    return nullptr;
  // Looks through typedefs and array layers to the struct itself: for struct S { ... } a[2][3];
  // the loop strips two arrays and then finds S.
  if (definesStruct && first->type()) {
    const AstType *type = first->type()->stripTypedefs();
    while (auto *array = nodeAs<AstArrayType>(type))
      type = array->element()->stripTypedefs();
    if (auto *record = nodeAs<AstStructType>(type))
      const_cast<StructDecl *>(record->decl())->setHasDeclarators();
  }
  // Counts from first to last inclusive by following the list. For a, b, c the loop steps over a
  // and b and stops at c, giving 3; a single declaration gives 1.
  unsigned count = 1;
  for (DeclNode *node = first; node && node != last; node = node->nextDecl(true))
    ++count;
  numberDeclarationGroup(first, count);
  return first;
}

StructDecl *Sema::actOnStructDeclaration(Scope *scope, DeclSpec &spec, SourceLocation keyword,
                                         const IdentifierInfo *name, SourceLocation nameLocation) {
  if (name)
    reportShadowing(scope, name, nameLocation);
  // An unnamed struct takes the location of its keyword, so that it still has a place to report
  // at.
  StructDecl *decl =
      createStructDecl(context_, keyword, name, name ? nameLocation : keyword, &currentContext());
  if (spec.storageClass == KwTypedef) {
    decl->setViaTypedef();
    decl->setHasDeclarators();
  }
  if (name) {
    // A named struct is also a type name of its own.
    TypedefDecl *alias = createTypedefDecl(context_, decl->type(), name, nameLocation,
                                           QualifierNone, &currentContext());
    alias->setImplicit(true);
    // The scope holds the alias and not the struct node, hence the detour in structOfTypeSymbol.
    // It is entered before the body begins, so the struct's name is already known among its
    // members.
    scope->declare(name, alias, Scope::kTypeNameFlag);
    currentContext().append(alias);
  }
  currentContext().append(decl);
  return decl;
}

void Sema::actOnStructBodyBegin(Scope *memberScope, StructDecl *decl, SourceLocation) {
  // The link lets lookupStructMember search the scope, and a method defined outside the struct
  // depends on it. The context pushed here is popped by actOnStructBodyEnd.
  decl->context().setScope(memberScope);
  pushContext(decl->context());
}

DeclNode *Sema::actOnStructMember(Scope *memberScope, Declarator &declarator, DeclNode *) {
  const DeclSpec &spec = declarator.declSpec();
  bool hadError = false;
  // A member declared twice is reported but still entered, as an invalid node that takes over the
  // name in the member scope.
  if (reportClash(memberScope, declarator.name(), declarator.nameLocation(), fe::MemberRedeclared))
    hadError = true;
  if (spec.argumentQualifier) {
    report(spec.argumentQualifierRange, fe::ArgumentQualifierOutsideParameters)
        .addString(tokenKindName(spec.argumentQualifier));
    hadError = true;
  }
  const AstType *type = typeOfDeclarator(declarator, hadError);
  if (!type)
    return nullptr;
  // Typedef arrives as a storage class, so it must be handled before the check below, which
  // refuses storage classes on fields.
  if (spec.storageClass == KwTypedef) {
    TypedefDecl *alias = declareTypedef(declarator, type);
    if (!alias)
      return nullptr;
    alias->setInvalid(hadError);
    memberScope->declare(declarator.name(), alias, Scope::kTypeNameFlag);
    currentContext().append(alias);
    return alias;
  }
  if (spec.storageClass) {
    report(spec.storageClassRange, fe::StorageClassOnMember)
        .addString(tokenKindName(spec.storageClass));
    hadError = true;
  }
  FieldDecl *field = createFieldDecl(context_, declarator.name(), declarator.nameLocation(), type,
                                     bindingOfDeclarator(declarator), &currentContext());
  recordRegFormat(field, spec);
  if (spec.hasNoStrip) {
    report(spec.noStripRange, fe::NoStripOnField);
    hadError = true;
  }
  field->setInvalid(hadError);
  memberScope->declare(declarator.name(), field, 0);
  currentContext().append(field);
  return field;
}

DeclNode *Sema::actOnStructMethod(Scope *memberScope, Declarator &declarator, DeclNode *) {
  if (!declarator.isFunction() || !declarator.name())
    internalError(FatalInternal);
  bool hadError = false;
  const AstType *type = typeOfDeclarator(declarator, hadError);
  if (!type)
    return nullptr;
  bool insert = true;
  // insert is false when a matching declaration already exists among the members; the node
  // returned is then usually that earlier one and must not be appended again.
  FunctionDecl *function = declareFunction(memberScope, declarator, type, hadError, insert);
  if (hadError)
    function->setInvalid();
  if (insert) {
    memberScope->declare(declarator.name(), function, 1);
    currentContext().append(function);
  }
  return function;
}

void Sema::actOnStructBodyEnd(Scope *, StructDecl *, SourceLocation) {
  // The member scope stays linked: S::f defined later looks its prototype up
  // there.
  popContext();
}

ParmDecl *Sema::actOnParameter(Scope *scope, Declarator &declarator, ParmDecl *) {
  const DeclSpec &spec = declarator.declSpec();
  bool hadError = false;
  // Uniform is the one storage class accepted on a parameter.
  if (spec.storageClass && spec.storageClass != KwUniform) {
    report(spec.storageClassRange, fe::StorageClassOnParameter)
        .addString(tokenKindName(spec.storageClass));
    hadError = true;
  }
  if (spec.isInline || spec.hasNativeColor || spec.msaaMode) {
    checkFunctionOnlySpecifiers(spec);
    hadError = true;
  }
  if (declarator.name())
    reportClash(scope, declarator.name(), declarator.nameLocation(), fe::ParameterRedeclared);
  bool typeError = false;
  const AstType *type = typeOfDeclarator(declarator, typeError);
  if (!type)
    return nullptr;
  // The function does not exist yet while its parameters are parsed. attachParameters appends
  // these nodes to it later.
  ParmDecl *parameter = createParmDecl(
      context_, declarator.name(), declarator.nameLocation(), type, storageOf(spec),
      directionOf(spec), bindingOfDeclarator(declarator), nullptr, spec.typeRange.start);
  recordRegFormat(parameter, spec);
  if (spec.hasNoStrip)
    parameter->setNoStrip(spec.noStripRange.start);
  parameter->setInvalid(hadError || typeError);
  if (declarator.name())
    scope->declare(declarator.name(), parameter, 0);
  return parameter;
}

DeclNode *Sema::actOnFunctionBodyBegin(Scope *functionScope, DeclNode *function) {
  auto *decl = nodeAs<FunctionDecl>(function);
  if (!decl)
    internalError(FatalInternal);
  // For a method defined outside its struct, decl is the merged prototype, whose parent is the
  // struct. Hanging the body's scope under the member scope lets the body name other members
  // directly.
  DeclContext *owner = decl->parent();
  if (owner && owner->kind() == DeclContext::Struct && owner->scope())
    functionScope->reparent(owner->scope());
  decl->context().setScope(functionScope);
  pushContext(decl->context());
  // The names are entered again from the function node, because the scope in which the parameter
  // list was parsed is a separate argument to actOnParameter and a merged prototype may have taken
  // new parameters. Flag 2 stores plain declarations.
  for (ParmDecl *parameter = decl->parameterAt(0); parameter;
       parameter = FunctionLikeDecl::parameterAfter(parameter))
    if (parameter->name())
      functionScope->declare(parameter->name(), parameter, 2);
  return decl;
}

DeclNode *Sema::actOnFunctionBodyEnd(DeclNode *function, StmtNode *body) {
  auto *decl = nodeAs<FunctionDecl>(function);
  auto *block = nodeAs<CompoundStmt>(body);
  if (!decl || !block)
    internalError(FatalInternal);
  decl->setBody(block);
  bool missingReturn = false;
  // Both checks are skipped for a body with errors, as a broken return statement could otherwise
  // cause a second, misleading message. The return check asks for one return anywhere and does not
  // follow the paths through the body.
  if (!block->hadErrors()) {
    if (!decl->returnsVoid() && !decl->hasFlag(FunctionDecl::FlagHasReturn)) {
      report(nameRangeOf(decl), fe::NoReturnStatement).addString(typeText(decl->type(), 0));
      missingReturn = true;
    }
    for (ParmDecl *parameter = decl->parameterAt(0); parameter;
         parameter = FunctionLikeDecl::parameterAfter(parameter))
      if (parameter->name() && !parameter->isReferenced() && !parameter->hasNoStrip())
        report(nameRangeOf(parameter), fe::UnreferencedParameter).addString(parameter->nameText());
  }
  popContext();
  // Null signals a failed body, although the block has been attached and the context popped.
  // Unreferenced parameters do not count as failure.
  return block->hadErrors() || missingReturn ? nullptr : decl;
}

// Undoes the push of actOnFunctionBodyBegin without attaching a body.
void Sema::actOnFunctionBodyAbandoned(DeclNode *) { popContext(); }

void Sema::actOnFunctionBodyDeferred(DeclNode *function, const IdentifierInfo *const *names,
                                     size_t nameCount) {
  auto *decl = nodeAs<FunctionDecl>(function);
  Scope *global = translationUnit_ ? translationUnit_->context().scope() : nullptr;
  if (!decl || !global)
    internalError(FatalInternal);
  decl->setBodyDeferred();
  // The hints in force at this point are saved because the body is checked later, when they may
  // have changed. actOnDeferredBodyBegin brings them back.
  DeferredBody &state = deferredBodies_[decl];
  state.unrollHint = unrollHint();
  state.branchHint = branchHint();
  state.packMatrix = packMatrix();
  // A held-back definition's body names were seen to when it was held back.
  if (const HeldBackDeclaration *held = enteringHeldBack()) {
    // A horizon shows what was entered before it, so adding one includes the function itself: with
    // serial 7 the horizon is 8, and 1 to 7 are visible. Serials start at 1, which leaves 0 free
    // to mean no horizon.
    state.horizon = held->serial + 1;
    return;
  }
  state.horizon = global->serialCount() + 1;
  materializeNamedBuiltins(global, names, nameCount);
}

// Built-in overloads are made when a body first names them, and a later
// declaration of the same name meets them: make them where the body stands,
// in the order it names them.
void Sema::materializeNamedBuiltins(Scope *global, const IdentifierInfo *const *names,
                                    size_t nameCount) {
  for (size_t i = 0; i < nameCount; ++i) {
    const IdentifierInfo *name = names[i];
    // Reads the global table directly, so this neither enters held-back declarations nor applies a
    // horizon. The pointer leads into the table's buckets and is fetched afresh for each name, as
    // declare may change the table.
    uintptr_t *word = global->table().find(name);
    if (!word)
      continue;
    if (auto *placeholder = nodeAs<BuiltinPlaceholderDecl>(declarationOfWord(*word)))
      global->declare(name, materializeBuiltin(placeholder, name), 1);
  }
}

Sema::HeldBackDeclaration *Sema::enteringHeldBack() {
  // Answers only while the translation unit itself is the current context. Inside a struct or
  // function body of a held-back declaration the context is different, so local declarations take
  // the ordinary path. The pointer leads into a vector and holds until the next declaration is
  // held back.
  if (heldBackFrames_.empty() || &currentContext() != &translationUnit_->context())
    return nullptr;
  return &heldBack_[heldBackFrames_.back().index];
}

void Sema::insertHeldBack(HeldBackDeclaration &held, DeclNode *decl) {
  // After the nearest earlier one entered from the same place, else where
  // the place was.
  DeclNode *after = held.anchor;
  // The index comes from the address, so held must be the element itself and not a copy. Say 0, 1
  // and 2 share anchor A and are entered as 2, 0, 1: 2 goes after A, 0 goes after A and before 2,
  // and 1 finds 0 and goes after it, which restores the order 0, 1, 2.
  for (size_t i = size_t(&held - heldBack_.data()); i-- > 0 && heldBack_[i].anchor == held.anchor;)
    if (heldBack_[i].node) {
      after = heldBack_[i].node;
      break;
    }
  translationUnit_->context().insertAfter(after, decl);
  held.node = decl;
}

void Sema::actOnDeclarationHeldBack(uint32_t index, const IdentifierInfo *const *names,
                                    size_t nameCount) {
  // Indexes must arrive as 0, 1, 2 and so on without a gap, because they serve directly as
  // subscripts into heldBack_.
  Scope *global = translationUnit_ ? translationUnit_->context().scope() : nullptr;
  if (!global || index != heldBack_.size())
    internalError(FatalInternal);
  HeldBackDeclaration &held = heldBack_.emplace_back();
  // Serial and anchor record the place of the declaration in the two orders that matter: the one
  // horizons compare and the one of the declaration list.
  held.serial = global->reserveSerial();
  held.anchor = translationUnit_->context().lastDecl();
  held.unrollHint = unrollHint();
  held.branchHint = branchHint();
  held.packMatrix = packMatrix();
  // Frozen as the definition would have frozen it here.
  held.overrides = diagnostics_.overrides();
  if (held.overrides)
    held.overrides->freeze();
  materializeNamedBuiltins(global, names, nameCount);
}

void Sema::actOnHeldBackDeclarationBegin(uint32_t index) {
  if (index >= heldBack_.size())
    internalError(FatalInternal);
  const HeldBackDeclaration &held = heldBack_[index];
  Scope *global = translationUnit_->context().scope();
  // A lookup can trigger this in the middle of other work, even inside a function body, so the
  // whole current state is saved. The frames form a stack because entering one declaration may
  // look up another held-back name.
  HeldBackFrame &frame = heldBackFrames_.emplace_back();
  frame.index = index;
  frame.unrollHint = unrollHint_;
  frame.branchHint = branchHint_;
  frame.packMatrix = packMatrix_;
  frame.overrides = diagnostics_.overrides();
  frame.ignoreMode = ignoreMode();
  frame.horizon = global->horizon();
  unrollHint_ = held.unrollHint;
  branchHint_ = held.branchHint;
  packMatrix_ = held.packMatrix;
  diagnostics_.setOverrides(held.overrides);
  // The name may be looked up while ignore mode is on; the declaration itself must be processed in
  // full. The earlier mode is restored at the end.
  setIgnoreMode(false);
  // Its names are looked up as they stood: the shader's later declarations
  // (a typedef named like a parameter) are not seen.
  global->setHorizon(held.serial);
  // Makes the translation unit current even if a function body is open. enteringHeldBack relies on
  // this to recognise the declaration, and its node gets the right parent.
  pushContext(translationUnit_->context());
}

void Sema::actOnHeldBackDeclarationEnd(uint32_t index) {
  // Frames close in the reverse order of opening; an end for a frame that is not the innermost is
  // an internal error.
  if (heldBackFrames_.empty() || heldBackFrames_.back().index != index)
    internalError(FatalInternal);
  popContext();
  HeldBackFrame &frame = heldBackFrames_.back();
  unrollHint_ = frame.unrollHint;
  branchHint_ = frame.branchHint;
  packMatrix_ = frame.packMatrix;
  diagnostics_.setOverrides(frame.overrides);
  setIgnoreMode(frame.ignoreMode);
  // Goes back to the saved horizon and not to 0, since the lookup may have come from a deferred
  // body that has a horizon of its own.
  translationUnit_->context().scope()->setHorizon(frame.horizon);
  heldBackFrames_.pop_back();
}

void Sema::actOnInputEnd(Scope *global) {
  // The entry's body is checked even when nothing calls it.
  if (entryName_)
    global->enterPendingNamed(entryName_);
}

bool Sema::isDeferredBodyNeeded(DeclNode *function) {
  auto found = deferredBodies_.find(function);
  if (found == deferredBodies_.end())
    internalError(FatalInternal);
  // The entry function is matched by spelling alone, so each deferred overload with that name
  // counts as needed.
  return found->second.needed || (entryName_ && std::strcmp(function->nameText(), entryName_) == 0);
}

void Sema::actOnDeferredBodyBegin(DeclNode *function) {
  auto found = deferredBodies_.find(function);
  if (found == deferredBodies_.end())
    internalError(FatalInternal);
  const DeferredBody &state = found->second;
  // There is a single slot for the outer hints, so a deferred body must end before the next one
  // begins. Held-back declarations entered in between use their own frames.
  outsideDeferredBody_.unrollHint = unrollHint();
  outsideDeferredBody_.branchHint = branchHint();
  outsideDeferredBody_.packMatrix = packMatrix();
  unrollHint_ = state.unrollHint;
  branchHint_ = state.branchHint;
  packMatrix_ = state.packMatrix;
  translationUnit_->context().scope()->setHorizon(state.horizon);
}

void Sema::actOnDeferredBodyEnd(DeclNode *) {
  // Removes the horizon altogether, so lookups see the global scope in its latest state again.
  translationUnit_->context().scope()->setHorizon(0);
  unrollHint_ = outsideDeferredBody_.unrollHint;
  branchHint_ = outsideDeferredBody_.branchHint;
  packMatrix_ = outsideDeferredBody_.packMatrix;
}

// --- Declaration types: the callers that want the type alone -------------------

const AstType *Sema::typeOfDeclSpec(const DeclSpec &spec) {
  // The flag is dropped: a caller of these two overloads sees just the type, which can be usable
  // even when an error was found.
  bool hadError = false;
  return typeFromSpecifiers(spec, nullptr, {}, hadError);
}

const AstType *Sema::typeOfDeclarator(Declarator &declarator) {
  bool hadError = false;
  return typeOfDeclarator(declarator, hadError);
}

} // namespace shadelint

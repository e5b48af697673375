/*
 * Builds the declaration nodes of the syntax tree and keeps them linked inside their contexts. A
 * declaration carries a parent_ and a next_ link, and a DeclContext holds the first and last node
 * of its chain; walks over members, parameters and declaration groups follow that link and can
 * pass over include markers. Functions written in source and built-in ones share FunctionLikeDecl,
 * which finds parameters by walking from the first. The create functions place nodes in the
 * ASTContext but leave linking to the caller. Struct and typedef declarations receive their type
 * only after they exist.
 */
#include "ast/DeclNode.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "diagnostics/SourceManager.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/TokenKinds.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <cstring>

namespace shadelint {

namespace {

// Math intrinsics first, then texture functions: lowering indexes one table.
constexpr const char *kBuiltinFunctionNames[kMathIntrinsicCount + kTextureFunctionCount] = {
    "abs", "cos", "ddx", "ddy", "exp2", "floor", "frac", "log2", "normalize", "sin", "rsqrt", "min",
    "max", "frexp", "dot", "floatToIntBits", "floatToRawIntBits", "intBitsToFloat",
    // texture functions
    "tex1D", "tex1DARRAY", "tex2D", "tex2DARRAY", "tex3D", "texRECT", "texCUBE", "texCUBEARRAY",
    "texBUF", "tex1Dproj", "tex1DARRAYproj", "tex2Dproj", "tex2DARRAYproj", "tex3Dproj",
    "texRECTproj", "texCUBEproj", "tex1Dbias", "tex1DARRAYbias", "tex2Dbias", "tex2DARRAYbias",
    "tex3Dbias", "texRECTbias", "texCUBEbias", "tex1Dlod", "tex1DARRAYlod", "tex2Dlod",
    "tex2DARRAYlod", "tex3Dlod", "texRECTlod", "texCUBElod", "tex1Dsize", "tex1DARRAYsize",
    "tex2Dsize", "tex2DARRAYsize", "tex3Dsize", "texRECTsize", "texCUBEsize", "texCUBEARRAYsize",
    "texBUFsize", "tex1Dfetch", "tex1DARRAYfetch", "tex2Dfetch", "tex2DARRAYfetch", "tex3Dfetch",
    "texRECTfetch", "tex1Dcmpbias", "tex1DARRAYcmpbias", "tex2Dcmpbias", "tex1Dcmplod",
    "tex1DARRAYcmplod", "tex2Dcmplod"};

// Stops at once on a null type, so the error shows where the declaration is made and not at a
// later use of type().
void requireType(const AstType *type) {
  if (!type)
    internalError(FatalInternal);
}

} // namespace

// Token kind 0 means that no keyword was written, which is valid. StorageInvalid marks a token
// that is no storage class; it has to be caught before a declaration is built, because
// makeStorageClass refuses it.
StorageClass storageClassOfToken(unsigned tokenKind) {
  switch (tokenKind) {
  case 0:
    return StorageNone;
  case KwTypedef:
    return StorageTypedef;
  case KwExtern:
    return StorageExtern;
  case KwAuto:
    return StorageAuto;
  case KwStatic:
    return StorageStatic;
  case KwUniform:
    return StorageUniform;
  case KwAttribute:
    return StorageAttribute;
  default:
    return StorageInvalid;
  }
}

// An explicit KwIn gets its own code, so it can be told apart from 0, where no direction was
// written.
ParamDirection directionOfToken(unsigned tokenKind) {
  switch (tokenKind) {
  case 0:
    return DirectionNone;
  case KwIn:
    return DirectionIn;
  case KwOut:
    return DirectionOut;
  case KwInout:
    return DirectionInout;
  default:
    return DirectionInvalid;
  }
}

// Reverses directionOfToken for in, out and inout. DirectionNone and DirectionInvalid both give 0,
// so that difference is lost on the way back.
unsigned tokenOfDirection(ParamDirection direction) {
  switch (direction) {
  case DirectionIn:
    return KwIn;
  case DirectionOut:
    return KwOut;
  case DirectionInout:
    return KwInout;
  default:
    return 0;
  }
}

const char *directionKeyword(ParamDirection direction) {
  unsigned token = tokenOfDirection(direction);
  // Without a token there is no name to look up; the empty string lets callers append the result
  // without a null test.
  return token ? tokenKindNameIn(token, LanguageEnglish) : "";
}

LocatedCode<StorageClass> makeStorageClass(StorageClass code, SourceLocation location) {
  // The upper bound relies on StorageAttribute being the highest valid code; a storage class added
  // after it would be refused until the bound moves.
  if (code == StorageInvalid || code > StorageAttribute)
    internalError(FatalInternal);
  return {code, location};
}

LocatedCode<ParamDirection> makeDirection(ParamDirection code, SourceLocation location) {
  // DirectionInout has to remain the highest valid code for this bound to hold.
  if (code == DirectionInvalid || code > DirectionInout)
    internalError(FatalInternal);
  return {code, location};
}

// --- DeclContext -----------------------------------------------------------

DeclNode *DeclContext::owner() const {
  // A free-standing context has no declaration behind it, so asking for its owner is a contract
  // error and does not give null.
  if (kind_ == FreeStanding || kind_ > Struct || !owner_)
    internalError(FatalInternal);
  return owner_;
}

// first_ may itself be an include marker, so skipping starts at the head. An empty chain, or one
// holding only markers when they are skipped, gives null.
DeclNode *DeclContext::firstDecl(bool skipMarkers) const {
  DeclNode *node = first_;
  while (skipMarkers && node && node->kind() == DeclIncludeMarker)
    node = node->next_;
  return node;
}

// Adds at the tail through last_, without a walk. The node's own next_ is left as it is, so a node
// that still links to others brings them in behind last_.
void DeclContext::append(DeclNode *decl) {
  if (!decl)
    internalError(FatalInternal);
  // The parent given at construction is overwritten here, so parent() names the context that holds
  // the node.
  decl->parent_ = this;
  if (last_)
    last_->next_ = decl;
  else
    first_ = decl;
  last_ = decl;
}

// Puts decl behind after, or at the front when after is null. after must belong to this context;
// otherwise the link would be written into another context's chain.
void DeclContext::insertAfter(DeclNode *after, DeclNode *decl) {
  if (!decl || (after && after->parent_ != this))
    internalError(FatalInternal);
  decl->parent_ = this;
  // Binding the link by reference lets the front and the middle share the same two assignments. In
  // the chain A, C with after = A, link is A's next_: decl takes C from it, then A takes decl.
  DeclNode *&link = after ? after->next_ : first_;
  decl->next_ = link;
  link = decl;
  // This also covers the empty context, where last_ and after are both null. Inserting at the
  // front of a filled chain leaves last_ alone.
  if (last_ == after)
    last_ = decl;
}

// --- DeclNode --------------------------------------------------------------

DeclNode::DeclNode(DeclKind kind, const IdentifierInfo *name, SourceLocation location,
                   const AstType *type, DeclContext *parent)
    : parent_(parent), kind_(kind), name_(name), location_(location), type_(type) {
  // Struct and typedef declarations pass a null type, because their type object is made from the
  // finished declaration, so they have to stay outside this range.
  if (kind >= DeclField && kind <= DeclParm)
    requireType(type);
}

// An unnamed declaration gives an empty string, so the result can be appended without a null test.
const char *DeclNode::nameText() const { return name_ ? name_->name() : ""; }

void DeclNode::setType(const AstType *type) {
  // The range reaches further than the constructor's: once a struct is being given its type, null
  // is no longer accepted.
  if (kind_ >= DeclField && kind_ <= DeclStruct)
    requireType(type);
  type_ = type;
}

// With skipMarkers false, the direct neighbour is returned even if it is an include marker.
DeclNode *DeclNode::nextDecl(bool skipMarkers) const {
  DeclNode *node = next_;
  while (skipMarkers && node && node->kind() == DeclIncludeMarker)
    node = node->next_;
  return node;
}

// Gives the context embedded in the node for the three kinds that hold other declarations. The
// rest give null, so callers have to test the result.
DeclContext *DeclNode::declContext() {
  switch (kind_) {
  case DeclTranslationUnit:
    return &static_cast<TranslationUnitDecl *>(this)->context();
  case DeclFunction:
    return &static_cast<FunctionDecl *>(this)->context();
  case DeclStruct:
    return &static_cast<StructDecl *>(this)->context();
  default:
    return nullptr;
  }
}

bool DeclNode::isStructMemberContext() const {
  return parent_ && parent_->kind() == DeclContext::Struct;
}

bool DeclNode::isBuiltin(const SourceManager &sourceManager) const {
  switch (kind_) {
  // The intrinsic kinds are built without a source location, so their kind alone decides.
  case DeclBuiltinPlaceholder:
  case DeclMathIntrinsic:
  case DeclTextureFunction:
  case DeclTargetIntrinsic:
    return true;
  case DeclFunction:
    // An ordinary function counts as built in only when its location lies where the source manager
    // has warnings turned off; without a valid location the answer is false.
    return location_.isValid() && sourceManager.isNoWarningsLocation(location_);
  default:
    return false;
  }
}

// Tells each of the count declarations how many of its group are still to come, and returns the
// first declaration behind the group. With a count of 3 the nodes get 2, 1 and 0, so 0 marks the
// last one. Include markers between them are neither numbered nor counted.
DeclNode *numberDeclarationGroup(DeclNode *first, unsigned count) {
  DeclNode *node = first;
  for (unsigned remaining = count; remaining > 0; --remaining) {
    while (node && node->kind() == DeclIncludeMarker)
      node = node->next_;
    if (!node) {
      // A group of one may have left no node at all, and null says so. With any other count, a
      // chain that ends early contradicts the caller's number.
      if (count == 1)
        return nullptr;
      internalError(FatalInternal);
    }
    node->groupRemaining_ = uint8_t(remaining - 1);
    node = node->next_;
  }
  // Trailing markers are passed over too, so the result is a declaration or null and can start the
  // next group.
  while (node && node->kind() == DeclIncludeMarker)
    node = node->next_;
  return node;
}

TranslationUnitDecl::TranslationUnitDecl()
    : DeclNode(DeclTranslationUnit, nullptr, {}, nullptr, nullptr),
      context_(DeclContext::TranslationUnit, this) {}

IncludeMarkerDecl::IncludeMarkerDecl(SourceLocation directive, DeclContext *parent)
    : DeclNode(DeclIncludeMarker, nullptr, directive, nullptr, parent) {}

// --- Variables and functions -----------------------------------------------

VariableDecl::VariableDecl(DeclKind kind, const IdentifierInfo *name, SourceLocation location,
                           const AstType *type, LocatedCode<StorageClass> storageClass,
                           LocatedCode<ParamDirection> direction, const BindingNode *semantic,
                           DeclContext *parent)
    : ValueDecl(kind, name, location, type, parent),
      storageClass_(makeStorageClass(storageClass.code, storageClass.location)),
      direction_(makeDirection(direction.code, direction.location)), bindingSemantic_(semantic) {}

// Everything with a parent other than the translation unit counts as local, struct members
// included. Without a parent the answer is false. The constant evaluator relies on this to decide
// whether a const variable also needs static.
bool VariableDecl::isLocal() const {
  return parent() && parent()->kind() != DeclContext::TranslationUnit;
}

// The result type is handed down as the declaration's type and the return semantic as its binding
// semantic, so type() on a function means its result type.
FunctionLikeDecl::FunctionLikeDecl(DeclKind kind, const IdentifierInfo *name,
                                   SourceLocation location, const AstType *resultType,
                                   LocatedCode<StorageClass> storageClass,
                                   const BindingNode *returnSemantic, ParmDecl *firstParameter,
                                   DeclContext *parent)
    : VariableDecl(kind, name, location, resultType, storageClass, makeDirection(DirectionNone),
                   returnSemantic, parent),
      firstParameter_(firstParameter) {}

void FunctionLikeDecl::setNextOverload(FunctionLikeDecl *next) {
  // The link can be filled only once, since replacing it would cut off the overloads already
  // chained behind it.
  if (nextOverload_)
    internalError(FatalInternal);
  nextOverload_ = next;
}

// Takes a zero-based index and walks from the first parameter on each call. An index past the end
// gives null, which printSignature uses to end its loop.
ParmDecl *FunctionLikeDecl::parameterAt(unsigned index) const {
  DeclNode *node = firstParameter_;
  // The chain may go on to other declarations, so the first node that is no parameter ends the
  // list.
  for (; node && node->kind() == DeclParm; node = node->nextDecl(true))
    if (index-- == 0)
      return static_cast<ParmDecl *>(node);
  return nullptr;
}

// Gives null behind the last parameter; the argument itself must not be null.
ParmDecl *FunctionLikeDecl::parameterAfter(const ParmDecl *parameter) {
  DeclNode *node = parameter->nextDecl(true);
  return node && node->kind() == DeclParm ? static_cast<ParmDecl *>(node) : nullptr;
}

// withoutDefault counts the parameters a call has to supply: of three parameters where one has an
// initializer, total is 3 and withoutDefault is 2.
FunctionLikeDecl::ParameterCount FunctionLikeDecl::countParameters() const {
  ParameterCount count;
  for (DeclNode *node = firstParameter_; node && node->kind() == DeclParm;
       node = node->nextDecl(true)) {
    ++count.total;
    if (!static_cast<ParmDecl *>(node)->initializer())
      ++count.withoutDefault;
  }
  return count;
}

// Walks both lists in step and compares only the types; names, directions and default values play
// no part.
bool FunctionLikeDecl::sameParameterTypes(const FunctionLikeDecl &other) const {
  auto nextParameter = [](DeclNode *node) -> DeclNode * {
    node = node->nextDecl(true);
    return node && node->kind() == DeclParm ? node : nullptr;
  };
  // A null head and a head of another kind both mean an empty parameter list.
  auto first = [](DeclNode *node) -> DeclNode * {
    return node && node->kind() == DeclParm ? node : nullptr;
  };
  DeclNode *mine = first(firstParameter_);
  DeclNode *theirs = first(other.firstParameter_);
  for (; mine && theirs; mine = nextParameter(mine), theirs = nextParameter(theirs))
    if (!static_cast<ParmDecl *>(mine)->type()->parameterTypesMatch(
            static_cast<ParmDecl *>(theirs)->type()))
      return false;
  // Both lists must end together: two parameters against one leave mine set after the loop, so the
  // functions differ.
  return !mine && !theirs;
}

bool FunctionLikeDecl::returnsVoid() const {
  const auto *scalar = nodeAs<AstScalarType>(type());
  return scalar && scalar->scalarKind() == ScalarVoid;
}

// A texture function can carry a second result type meant for printing. It is preferred when set,
// while type() goes on giving the plain one.
const AstType *FunctionLikeDecl::printedResultType() const {
  if (const auto *texture = nodeAs<TextureFunctionDecl>(this))
    if (texture->prefixedResultType())
      return texture->prefixedResultType();
  return type();
}

// Replaces the buffer's contents with the signature and closes it with a NUL. With names on, a
// parameter x of type T and direction out reads "out T x".
void FunctionLikeDecl::printSignature(CharBuffer &buffer, bool withReturnType,
                                      bool withNames) const {
  buffer.clear();
  if (withReturnType) {
    // print returns the length to which the buffer is then cut, so the space that follows lands
    // right behind the type's text.
    buffer.resize(printedResultType()->print(buffer, false, true));
    buffer.appendChar(' ');
  }
  buffer.appendString(nameText());
  buffer.appendChar('(');
  for (unsigned i = 0; ParmDecl *parameter = parameterAt(i); ++i) {
    if (i > 0)
      buffer.appendString(", ");
    ParamDirection direction = parameter->direction().code;
    // Only a parameter without a written direction skips the keyword; an explicit in is printed.
    if (direction != DirectionNone) {
      buffer.appendString(directionKeyword(direction));
      buffer.appendChar(' ');
    }
    buffer.resize(parameter->type()->print(buffer, false, true));
    // Parameters made by createUnnamedParmDecl have no name, so they print as a type alone even
    // when names are asked for.
    if (withNames && parameter->name()) {
      buffer.appendChar(' ');
      buffer.appendString(parameter->nameText());
    }
  }
  buffer.appendChar(')');
  buffer.appendChar('\0');
}

// A function starts without parameters or body: the first parameter is null until setParameters is
// called, and FlagNoBody stays set until setBody. Its context names this node as owner.
FunctionDecl::FunctionDecl(const IdentifierInfo *name, SourceLocation location,
                           const AstType *returnType, LocatedCode<StorageClass> storageClass,
                           const BindingNode *returnSemantic, bool isInline, bool nativeColor,
                           SourceLocation inlineLocation, SourceLocation nativeColorLocation,
                           LocatedSampleCount msaa, DeclContext *parent,
                           DiagnosticOverrides *overrides)
    : FunctionLikeDecl(DeclFunction, name, location, returnType, storageClass, returnSemantic,
                       nullptr, parent),
      context_(DeclContext::Function, this),
      flags_(
          uint8_t(FlagNoBody | (isInline ? FlagInline : 0) | (nativeColor ? FlagNativeColor : 0))),
      msaa_(msaa), inlineLocation_(inlineLocation), nativeColorLocation_(nativeColorLocation),
      overrides_(overrides) {}

// Only the head of the list is stored, so the remaining parameters have to be reachable through
// their next_ links.
void FunctionDecl::setParameters(SourceLocation start, ParmDecl *first, SourceLocation end) {
  parameterListStart_ = start;
  setFirstParameter(first);
  parameterListEnd_ = end;
}

void FunctionDecl::setParameterListLocations(SourceLocation start, bool writtenVoid,
                                             SourceLocation end) {
  parameterListStart_ = start;
  parameterListEnd_ = end;
  // The flag is cleared as well as set, so a later call fully replaces what an earlier one
  // recorded.
  if (writtenVoid)
    flags_ |= FlagVoidParameterList;
  else
    flags_ &= uint8_t(~FlagVoidParameterList);
}

void FunctionDecl::setBody(CompoundStmt *body) {
  body_ = body;
  // The constructor sets this flag, so it has to change together with body_ for the two to agree.
  flags_ &= uint8_t(~FlagNoBody);
}

DiagnosticOverridesRef FunctionDecl::diagnosticOverrides() const {
  return DiagnosticOverridesRef(overrides_);
}

MathIntrinsicDecl::MathIntrinsicDecl(const IdentifierInfo *name, const AstType *resultType,
                                     uint8_t index, ParmDecl *firstParameter, DeclContext *parent)
    : FunctionLikeDecl(DeclMathIntrinsic, name, {}, resultType, makeStorageClass(StorageNone),
                       nullptr, firstParameter, parent),
      index_(index) {
  // This is the same bound that mathIntrinsicName checks, so a stored index has a name in the
  // table.
  if (index >= kMathIntrinsicCount)
    internalError(FatalInternal);
}

TextureFunctionDecl::TextureFunctionDecl(const IdentifierInfo *name, const AstType *resultType,
                                         const AstType *prefixedResultType, uint8_t index,
                                         uint8_t signatureFlags, ParmDecl *firstParameter,
                                         DeclContext *parent)
    : FunctionLikeDecl(DeclTextureFunction, name, {}, resultType, makeStorageClass(StorageNone),
                       nullptr, firstParameter, parent),
      index_(index), signatureFlags_(signatureFlags), prefixedResultType_(prefixedResultType) {
  // Texture functions count from 0 on their own; the offset past the math names is added only in
  // textureFunctionName.
  if (index >= kTextureFunctionCount)
    internalError(FatalInternal);
}

TargetIntrinsicDecl::TargetIntrinsicDecl(const IdentifierInfo *name, const IntrinsicRecord &record,
                                         const AstType *resultType, ParmDecl *firstParameter,
                                         DeclContext *parent)
    : FunctionLikeDecl(DeclTargetIntrinsic, name, {}, resultType, makeStorageClass(StorageNone),
                       nullptr, firstParameter, parent),
      record_(record) {}

TypedefDecl::TypedefDecl(const IdentifierInfo *name, SourceLocation location,
                         const AstType *aliased, DeclContext *parent)
    : DeclNode(DeclTypedef, name, location, nullptr, parent), aliased_(aliased) {
  // The base class receives a null type, so the aliased type needs a check of its own.
  requireType(aliased);
}

StructDecl::StructDecl(SourceLocation bodyLocation, const IdentifierInfo *name,
                       SourceLocation location, DeclContext *parent)
    : DeclNode(DeclStruct, name, location, nullptr, parent), context_(DeclContext::Struct, this),
      bodyLocation_(bodyLocation) {}

// --- Factories -------------------------------------------------------------

TranslationUnitDecl *createTranslationUnitDecl(ASTContext &context) {
  return context.make<TranslationUnitDecl>();
}

IncludeMarkerDecl *createIncludeMarkerDecl(ASTContext &context, SourceLocation directive,
                                           DeclContext *parent) {
  return context.make<IncludeMarkerDecl>(directive, parent);
}

BuiltinPlaceholderDecl *createBuiltinPlaceholderDecl(BuiltinGroup group, ASTContext &context,
                                                     DeclContext *parent) {
  // The comparison relies on BuiltinTargetIntrinsics being the last group.
  if (group > BuiltinTargetIntrinsics)
    internalError(FatalInternal);
  return context.make<BuiltinPlaceholderDecl>(group, context.types().getScalar(ScalarVoid), parent);
}

// As in the other create functions, parent is only recorded in the node. The declaration joins the
// parent's chain when append or insertAfter is called.
VarDecl *createVarDecl(ASTContext &context, const IdentifierInfo *name, SourceLocation location,
                       const AstType *type, LocatedCode<StorageClass> storageClass,
                       LocatedCode<ParamDirection> direction, const BindingNode *semantic,
                       DeclContext *parent) {
  return context.make<VarDecl>(name, location, type, storageClass, direction, semantic, parent);
}

ParmDecl *createParmDecl(ASTContext &context, const IdentifierInfo *name, SourceLocation location,
                         const AstType *type, LocatedCode<StorageClass> storageClass,
                         LocatedCode<ParamDirection> direction, const BindingNode *semantic,
                         DeclContext *parent, SourceLocation typeLocation) {
  return context.make<ParmDecl>(name, location, type, storageClass, direction, semantic,
                                typeLocation, parent);
}

// The parameter has no name, semantic or storage class, and its locations are empty. With isOut
// false the direction is DirectionNone and not DirectionIn.
ParmDecl *createUnnamedParmDecl(ASTContext &context, const AstType *type, DeclContext *parent,
                                bool isOut) {
  return context.make<ParmDecl>(nullptr, SourceLocation{}, type, makeStorageClass(StorageNone),
                                makeDirection(isOut ? DirectionOut : DirectionNone), nullptr,
                                SourceLocation{}, parent);
}

// Lets a list be built from back to front: for (A, B), B is made first with a null following, then
// A with B as following, and the last result is the head to pass on.
ParmDecl *prependUnnamedParmDecl(ASTContext &context, const AstType *type, ParmDecl *following,
                                 DeclContext *parent) {
  ParmDecl *parameter = createUnnamedParmDecl(context, type, parent, false);
  // The link is set directly, so the context's first_ and last_ do not change.
  parameter->next_ = following;
  return parameter;
}

FieldDecl *createFieldDecl(ASTContext &context, const IdentifierInfo *name, SourceLocation location,
                           const AstType *type, const BindingNode *semantic, DeclContext *parent) {
  return context.make<FieldDecl>(name, location, type, semantic, parent);
}

FunctionDecl *createFunctionDecl(ASTContext &context, const IdentifierInfo *name,
                                 SourceLocation location, const AstType *returnType,
                                 LocatedCode<StorageClass> storageClass,
                                 const BindingNode *returnSemantic, bool isInline, bool nativeColor,
                                 SourceLocation inlineLocation, SourceLocation nativeColorLocation,
                                 LocatedSampleCount msaa, DeclContext *parent,
                                 const DiagnosticOverridesRef &overrides) {
  // Both are required before anything is allocated: a function without a name or a valid location
  // is a contract error.
  if (!name || !location.isValid())
    internalError(FatalInternal);
  requireType(returnType);
  // The node stores only the bare pointer from overrides.get(), so the reference itself is handed
  // to the context first.
  context.keepOverrides(overrides);
  return context.make<FunctionDecl>(name, location, returnType, storageClass, returnSemantic,
                                    isInline, nativeColor, inlineLocation, nativeColorLocation,
                                    msaa, parent, overrides.get());
}

MathIntrinsicDecl *createMathIntrinsicDecl(ASTContext &context, const IdentifierInfo *name,
                                           const AstType *resultType, uint8_t index,
                                           ParmDecl *firstParameter, DeclContext *parent) {
  return context.make<MathIntrinsicDecl>(name, resultType, index, firstParameter, parent);
}

// prefixedResultType may be null, in which case printedResultType falls back to resultType.
TextureFunctionDecl *createTextureFunctionDecl(ASTContext &context, const IdentifierInfo *name,
                                               const AstType *resultType,
                                               const AstType *prefixedResultType, uint8_t index,
                                               uint8_t signatureFlags, ParmDecl *firstParameter,
                                               DeclContext *parent) {
  return context.make<TextureFunctionDecl>(name, resultType, prefixedResultType, index,
                                           signatureFlags, firstParameter, parent);
}

TargetIntrinsicDecl *createTargetIntrinsicDecl(ASTContext &context, const IdentifierInfo *name,
                                               const IntrinsicRecord &record,
                                               const AstType *resultType, ParmDecl *firstParameter,
                                               DeclContext *parent) {
  return context.make<TargetIntrinsicDecl>(name, record, resultType, firstParameter, parent);
}

StructDecl *createStructDecl(ASTContext &context, SourceLocation bodyLocation,
                             const IdentifierInfo *name, SourceLocation location,
                             DeclContext *parent) {
  // Two steps are needed because getStruct takes the declaration itself; between them the node's
  // type is null.
  StructDecl *decl = context.make<StructDecl>(bodyLocation, name, location, parent);
  decl->setType(context.types().getStruct(decl));
  return decl;
}

TypedefDecl *createTypedefDecl(ASTContext &context, const AstType *aliased,
                               const IdentifierInfo *name, SourceLocation location,
                               TypeQualifier qualifier, DeclContext *parent) {
  TypedefDecl *decl = context.make<TypedefDecl>(name, location, aliased, parent);
  // The qualifier goes into the typedef's own type and leaves the aliased type as it was. As with
  // structs, the node has to exist first.
  decl->setType(context.types().getTypedef(decl, qualifier));
  return decl;
}

// --- Built-in function names -----------------------------------------------

const char *mathIntrinsicName(unsigned index) {
  if (index >= kMathIntrinsicCount)
    internalError(FatalInternal);
  return kBuiltinFunctionNames[index];
}

// The index counts texture functions only and is shifted past the math names: 0 gives tex1D.
const char *textureFunctionName(unsigned index) {
  if (index >= kTextureFunctionCount)
    internalError(FatalInternal);
  return kBuiltinFunctionNames[kMathIntrinsicCount + index];
}

// The name has to match a table entry exactly. Null or an unknown name is an internal error, so
// callers get no "not found" value to test.
unsigned mathIntrinsicIndex(const char *name) {
  if (name)
    for (unsigned i = 0; i < kMathIntrinsicCount; ++i)
      if (std::strcmp(name, kBuiltinFunctionNames[i]) == 0)
        return i;
  internalError(FatalInternal);
}

// Takes the name with or without its result prefix: f4tex2D and tex2D both give 2.
unsigned textureFunctionIndex(const char *name) {
  // The length is tested before the prefix is cut, so at least one character is left after name +=
  // 2.
  if (!name || std::strlen(name) <= 2)
    internalError(FatalInternal);
  // A prefix is one of three letters and a digit from 1 to 4. The texture names themselves start
  // with t, so an unprefixed name loses nothing here.
  if ((name[0] == 'f' || name[0] == 'h' || name[0] == 'x') && name[1] >= '1' && name[1] <= '4')
    name += 2;
  // Whole names are compared, so tex2Dproj does not stop at the earlier entry tex2D.
  for (unsigned i = 0; i < kTextureFunctionCount; ++i)
    if (std::strcmp(name, kBuiltinFunctionNames[kMathIntrinsicCount + i]) == 0)
      return i;
  internalError(FatalInternal);
}

} // namespace shadelint

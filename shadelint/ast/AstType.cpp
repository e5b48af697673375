/*
 * Answers questions about front-end types: mapping keyword tokens to kinds, seeing through
 * typedefs, comparing, requalifying and printing. The token functions rely on keyword tokens and
 * kind enums running in the same order, so both must change together. Queries differ in whether
 * they strip typedefs: compare, containsKind and needsCallSiteBinding do, while componentCount,
 * scalarName and isFloatSampler look at the type as it stands. Types are never altered here;
 * withQualifier asks the TypeContext for the matching record instead. Kinds that a function cannot
 * handle end in an internal error.
 */
#include "ast/AstType.h"

#include "ast/Casting.h"

#include "ast/DeclNode.h"
#include "ast/TypeContext.h"
#include "preprocessor/IdentifierTable.h"
#include "preprocessor/TokenKinds.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"

#include <cstdio>

namespace shadelint {

namespace {

// Indexed by ScalarKind, so the order must follow the enum. Entry 0 also serves kinds past the end
// of the table.
constexpr const char *kScalarNames[kScalarKindCount] = {
    "<invalid>",    "void",          "bool",          "char",          "short",
    "int",          "cint",          "long",          "unsigned char", "unsigned short",
    "unsigned int", "unsigned cint", "unsigned long", "dword",         "fixed",
    "half",         "float",         "cfloat",        "double",
};

// One less than the first keyword, so that the generic kind becomes 1 and 0 stays free for
// invalid. printForm adds the base back to find the keyword's spelling.
constexpr unsigned kSamplerTokenBase = KwSampler - 1; // 76
constexpr unsigned kTextureTokenBase = KwTexture - 1; // 106
constexpr unsigned kSamplersPerFamily = 10;

// Keeps the dimension and swaps the result family: 0 float, 1 integer, 2 unsigned. Sampler2DArray
// (5) in family 2 gives 5 + 20 = 25. A family of 3 or more would pass SamplerLast and is an
// internal error.
SamplerKind samplerOfFamily(SamplerKind kind, unsigned family) {
  unsigned dimension = samplerDimension(kind);
  unsigned result = dimension + family * kSamplersPerFamily;
  if (result < SamplerGeneric || result > SamplerLast ||
      samplerDimension(SamplerKind(result)) != dimension)
    internalError(FatalInternal);
  return SamplerKind(result);
}

} // namespace

ScalarKind scalarKindOfToken(unsigned tokenKind, bool isUnsigned) {
  switch (tokenKind) {
  case KwVoid:
    return ScalarVoid;
  case KwBool:
    return ScalarBool;
  case KwChar:
  case KwShort:
  case KwInt:
  case KwCint:
  case KwLong: {
    // Needs the five keywords to be consecutive and in the enum's order. For KwInt the offset is
    // 2, giving 3 + 2 = ScalarInt; with the unsigned flag it moves on to ScalarUnsignedInt (10).
    auto kind = ScalarKind(ScalarChar + (tokenKind - KwChar));
    return isUnsigned ? unsignedScalarKind(kind) : kind;
  }
  case KwDword:
    return ScalarDword;
  case KwFixed:
    return ScalarFixed;
  case KwHalf:
    return ScalarHalf;
  case KwFloat:
    return ScalarFloat;
  case KwCfloat:
    return ScalarCfloat;
  case KwDouble:
    return ScalarDouble;
  default:
    return ScalarInvalid;
  }
}

ScalarKind unsignedScalarKind(ScalarKind kind) {
  // The signed and unsigned runs are parallel and five apart, so one offset serves all five kinds.
  // Bool, dword and the floating kinds lie outside the range and pass through.
  if (kind >= ScalarChar && kind <= ScalarLong)
    return ScalarKind(kind + (ScalarUnsignedChar - ScalarChar));
  return kind;
}

SamplerKind samplerKindOfToken(unsigned tokenKind) {
  if (tokenKind < KwSampler || tokenKind > KwUsamplerBUF)
    return SamplerInvalid;
  return SamplerKind(tokenKind - kSamplerTokenBase);
}

TextureKind textureKindOfToken(unsigned tokenKind) {
  if (tokenKind < KwTexture || tokenKind > KwTextureRECT)
    return TextureInvalid;
  return TextureKind(tokenKind - kTextureTokenBase);
}

TypeQualifier qualifierOfToken(unsigned tokenKind) {
  if (tokenKind == 0)
    return QualifierNone;
  return tokenKind == KwConst ? QualifierConst : QualifierInvalid;
}

const char *scalarKindName(ScalarKind kind) {
  return kind < kScalarKindCount ? kScalarNames[kind] : kScalarNames[0];
}

unsigned samplerDimension(SamplerKind kind) {
  if (kind < SamplerGeneric || kind > SamplerLast)
    internalError(FatalInternal);
  // Kinds start at 1, so they are shifted to zero before the modulo. Kind 10 gives 9 % 10 + 1 = 10
  // and kind 25 gives 24 % 10 + 1 = 5; without the shift, 10 would wrap to the first dimension.
  return (kind - 1) % kSamplersPerFamily + 1;
}

SamplerKind floatSamplerKind(SamplerKind kind) { return samplerOfFamily(kind, 0); }
SamplerKind integerSamplerKind(SamplerKind kind) { return samplerOfFamily(kind, 1); }
SamplerKind unsignedSamplerKind(SamplerKind kind) { return samplerOfFamily(kind, 2); }

bool AstType::isFloatSampler() const {
  const auto *sampler = nodeAs<AstSamplerType>(this);
  return sampler && sampler->samplerKind() <= SamplerLastFloat;
}

const AstArrayType *AstType::asArray() const { return nodeAs<AstArrayType>(this); }

// Follows aliases of aliases to the first type that is no typedef. Qualifiers on the links passed
// are dropped, so a const set on an alias cannot be read from the result; use isConst on the
// unstripped type for that.
const AstType *AstType::typedefTarget() const {
  const AstType *type = this;
  while (const auto *alias = nodeAs<AstTypedefType>(type))
    type = alias->decl()->aliasedType();
  return type;
}

// A typedef is an internal error here, so callers strip it first.
unsigned AstType::componentCount() const {
  switch (kind()) {
  case TypeScalar:
    return 1;
  case TypeVector:
    return static_cast<const AstVectorType *>(this)->count();
  case TypeMatrix: {
    const auto *matrix = static_cast<const AstMatrixType *>(this);
    return matrix->rows() * matrix->columns();
  }
  default:
    internalError(FatalInternal);
  }
}

// Tests each link as well as the final type, because const may sit on any of them: an unqualified
// alias of a const float is const.
bool AstType::typedefChainIsConst() const {
  for (const AstType *type = this;;) {
    if (type->qualifier() == QualifierConst)
      return true;
    const auto *alias = nodeAs<AstTypedefType>(type);
    if (!alias)
      return false;
    type = alias->decl()->aliasedType();
  }
}

namespace {

// Applies `test` to each member type of a struct; true when any passes.
template <typename Test> bool anyMember(const AstStructType &type, Test test) {
  // The cast only gives access to the declaration list, which is read and not changed.
  // Declarations other than fields are skipped, and a struct without fields gives false.
  auto &context = const_cast<DeclContext &>(type.decl()->context());
  for (DeclNode *member = context.firstDecl(true); member; member = member->nextDecl(true))
    if (member->kind() == DeclField && test(member->type()))
      return true;
  return false;
}

} // namespace

// Searches depth first through array elements and struct fields, so a struct holding an array of
// vectors contains TypeVector. The two array kinds count as different here, and asking for
// TypeTypedef gives false because typedefs are stripped at each level.
bool AstType::containsKind(AstTypeKind wanted) const {
  const AstType *type = stripTypedefs();
  if (type->kind() == wanted)
    return true;
  switch (type->kind()) {
  case TypeDeclaredArray:
  case TypeArray:
    return static_cast<const AstArrayType *>(type)->element()->containsKind(wanted);
  case TypeStruct:
    return anyMember(*static_cast<const AstStructType *>(type),
                     [wanted](const AstType *member) { return member->containsKind(wanted); });
  case TypeTypedef:
    internalError(FatalInternal);
  default:
    if (type->kind() > TypeString)
      internalError(FatalInternal);
    return false;
  }
}

bool AstType::needsCallSiteBinding() const {
  const AstType *type = stripTypedefs();
  switch (type->kind()) {
  // The kind decides, not hasSize(): a TypeArray answers true without a look at its element, while
  // a declared array depends on its element.
  case TypeArray:
  case TypeSampler:
    return true;
  case TypeDeclaredArray:
    return static_cast<const AstArrayType *>(type)->element()->needsCallSiteBinding();
  case TypeStruct:
    return anyMember(*static_cast<const AstStructType *>(type),
                     [](const AstType *member) { return member->needsCallSiteBinding(); });
  case TypeTypedef:
    internalError(FatalInternal);
  default:
    if (type->kind() > TypeString)
      internalError(FatalInternal);
    return false;
  }
}

const char *AstType::scalarName() const {
  const AstNumericType *numeric = asNumeric();
  if (!numeric)
    internalError(FatalInternal);
  return scalarKindName(numeric->scalarKind());
}

uint32_t AstArrayType::size() const {
  if (!hasSize_)
    internalError(FatalInternal);
  return size_;
}

// Compares shape and ignores qualifiers, so const float matches float. The mode matters only for
// array sizes and is passed down to the elements, which gives inner dimensions the same leniency.
bool AstType::compare(const AstType *otherType, TypeCompareMode mode) const {
  const AstType *a = stripTypedefs();
  const AstType *b = otherType->stripTypedefs();
  // Types are made once per shape, so one type always matches itself.
  if (a == b && a->kind() != TypeSamplerState && a->kind() != TypeFunctionReference)
    return true;
  // Comes before the kind check because a declared array and a TypeArray may match each other.
  if (a->isArray() && b->isArray()) {
    const auto *x = static_cast<const AstArrayType *>(a);
    const auto *y = static_cast<const AstArrayType *>(b);
    if (!x->element()->compare(y->element(), mode) || x->isPacked() != y->isPacked())
      return false;
    if (!x->hasSize() && !y->hasSize())
      return true;
    if (mode == CompareParameters && (!x->hasSize() || !y->hasSize()))
      return true;
    // One-sided on purpose of the mode: float[4] against float[] passes, float[] against float[4]
    // fails. CompareParameters accepts both and CompareExact neither.
    if (mode == CompareAssignable && !y->hasSize())
      return true;
    return x->hasSize() && y->hasSize() && x->size() == y->size();
  }
  if (a->kind() != b->kind())
    return false;
  switch (a->kind()) {
  case TypeScalar:
    return nodeCast<AstScalarType>(a)->scalarKind() == nodeCast<AstScalarType>(b)->scalarKind();
  case TypeVector: {
    const auto *x = static_cast<const AstVectorType *>(a);
    const auto *y = static_cast<const AstVectorType *>(b);
    return x->scalarKind() == y->scalarKind() && x->count() == y->count();
  }
  // Layout takes part, although printForm leaves it out, so two matrices with the same printed
  // form can still differ.
  case TypeMatrix: {
    const auto *x = static_cast<const AstMatrixType *>(a);
    const auto *y = static_cast<const AstMatrixType *>(b);
    return x->scalarKind() == y->scalarKind() && x->rows() == y->rows() &&
           x->columns() == y->columns() && x->layout() == y->layout();
  }
  // The sampler_state block is not compared.
  case TypeSampler:
    return static_cast<const AstSamplerType *>(a)->samplerKind() ==
           static_cast<const AstSamplerType *>(b)->samplerKind();
  case TypeTexture:
    return static_cast<const AstTextureType *>(a)->textureKind() ==
           static_cast<const AstTextureType *>(b)->textureKind();
  // Structs match by declaration, not by their fields.
  case TypeStruct:
    return static_cast<const AstStructType *>(a)->decl() ==
           static_cast<const AstStructType *>(b)->decl();
  case TypeString:
    return true;
  // Of the valid kinds, two sampler states or two function references arrive here, even when both
  // are the same type.
  default:
    internalError(FatalInternal);
  }
}

const AstType *AstType::withQualifier(TypeContext &types, TypeQualifier wanted) const {
  if (wanted == qualifier())
    return this;
  switch (kind()) {
  case TypeScalar:
    return types.getScalar(static_cast<const AstScalarType *>(this)->scalarKind(), wanted);
  case TypeVector: {
    const auto *vector = static_cast<const AstVectorType *>(this);
    return types.getVector(vector->scalarKind(), vector->count(), wanted);
  }
  case TypeMatrix: {
    const auto *matrix = static_cast<const AstMatrixType *>(this);
    return types.getMatrix(matrix->scalarKind(), matrix->rows(), matrix->columns(),
                           matrix->layout(), wanted);
  }
  case TypeSampler: {
    const auto *sampler = static_cast<const AstSamplerType *>(this);
    // Passes the state expression on, so the requalified sampler keeps its sampler_state block.
    return types.getSampler(sampler->samplerKind(), sampler->stateExpr(), wanted);
  }
  case TypeStruct:
    return types.getStruct(static_cast<const AstStructType *>(this)->decl(), wanted);
  case TypeTypedef:
    return types.getTypedef(static_cast<const AstTypedefType *>(this)->decl(), wanted);
  case TypeString:
    return types.getString(wanted);
  // These come back unchanged, so the result need not carry the wanted qualifier. For an array,
  // const belongs to the element.
  case TypeSamplerState:
  case TypeTexture:
  case TypeFunctionReference:
  case TypeDeclaredArray:
  case TypeArray:
    return this;
  default:
    internalError(FatalInternal);
  }
}

void AstType::printForm(CharBuffer &buffer) const {
  char digits[16];
  switch (kind()) {
  case TypeScalar:
    buffer.appendString(scalarName());
    return;
  case TypeVector:
    buffer.appendString(scalarName());
    // Writes a single digit, so counts, rows and columns must stay below 10.
    buffer.appendChar(char('0' + static_cast<const AstVectorType *>(this)->count()));
    return;
  case TypeMatrix: {
    const auto *matrix = static_cast<const AstMatrixType *>(this);
    buffer.appendString(scalarName());
    buffer.appendChar(char('0' + matrix->rows()));
    buffer.appendChar('x');
    buffer.appendChar(char('0' + matrix->columns()));
    return;
  }
  case TypeDeclaredArray:
  case TypeArray: {
    // The innermost element's name goes before the brackets. An element that is a typedef of an
    // array ends the walk and prints under its alias.
    const AstType *element = this;
    while (const AstArrayType *array = element->asArray())
      element = array->element();
    if (static_cast<const AstArrayType *>(this)->isPacked())
      buffer.appendString("packed ");
    // Asks for the qualifier regardless of the caller's choice, since an array has none of its
    // own. print also leaves a NUL, which the resize removes so that the brackets follow directly.
    size_t end = element->print(buffer, false, true);
    buffer.resize(end);
    // Runs from the outer array inwards, giving source order: two arrays of three floats print as
    // float[2][3], and an unsized dimension as [].
    for (const AstArrayType *array = asArray(); array; array = array->element()->asArray()) {
      buffer.appendChar('[');
      if (array->hasSize()) {
        std::snprintf(digits, sizeof digits, "%u", unsigned(array->size()));
        buffer.appendString(digits);
      }
      buffer.appendChar(']');
    }
    return;
  }
  case TypeSampler:
    buffer.appendString(tokenKindNameIn(static_cast<const AstSamplerType *>(this)->samplerKind() +
                                            kSamplerTokenBase,
                                        LanguageEnglish));
    return;
  case TypeSamplerState:
    buffer.appendString("sampler_state");
    return;
  case TypeTexture:
    buffer.appendString(tokenKindNameIn(static_cast<const AstTextureType *>(this)->textureKind() +
                                            kTextureTokenBase,
                                        LanguageEnglish));
    return;
  case TypeFunctionReference:
    buffer.appendString("function reference");
    return;
  case TypeTypedef:
    buffer.appendString(static_cast<const AstTypedefType *>(this)->decl()->nameText());
    return;
  case TypeStruct: {
    const StructDecl *decl = static_cast<const AstStructType *>(this)->decl();
    buffer.appendString(decl->name() ? decl->nameText() : "unnamed-struct");
    return;
  }
  case TypeString:
    buffer.appendString("string");
    return;
  default:
    internalError(FatalInternal);
  }
}

// With reset false the text is added after what the buffer holds. For a const float vector of 4 in
// an empty buffer, "const float4" fills 12 characters, so 12 is returned and the length is 13.
// Only the type's own qualifier is shown: an unqualified alias of a const type prints without
// const.
size_t AstType::print(CharBuffer &buffer, bool reset, bool withQualifier) const {
  if (reset)
    buffer.clear();
  if (withQualifier && qualifier() == QualifierConst)
    buffer.appendString("const ");
  printForm(buffer);
  size_t terminator = buffer.length();
  buffer.appendChar('\0');
  return terminator;
}

} // namespace shadelint

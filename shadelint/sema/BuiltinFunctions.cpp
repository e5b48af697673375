/*
 * Declares the built-in functions under their names and makes their overloads. The constructor
 * builds shared types and parameter chains, then declareBuiltins binds the names in the global
 * scope. In lazy mode a name gets its group's placeholder, and materialize makes the overloads
 * when asked; otherwise they are made at once and added to the context. Both ways meet in
 * makeOverloads, which works from the group and the name alone. Parameter chains are shared
 * between overloads, so a chain must not be altered once it has been handed out.
 */
#include "sema/BuiltinFunctions.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "preprocessor/IdentifierTable.h"
#include "sema/Scope.h"
#include "sema/Sema.h"
#include "support/FatalError.h"
#include "target/TargetDescription.h"

#include <cstring>
#include <iterator>
#include <string>

namespace shadelint {

namespace {

// A prefix's position is also the index of its type in types_, so the order must follow
// kBuiltinScalarKinds with widths 1 to 4. "x3" stands at 6, and types_[6] has scalar kind 6 / 4 =
// 1 and width 6 % 4 + 1 = 3.
constexpr const char *kPrecisionPrefixes[kPrecisionPrefixCount] = {
    "f1", "f2", "f3", "f4", "x1", "x2", "x3", "x4", "h1", "h2", "h3", "h4",
};

// The coordinate letters of the variant table.
constexpr TextureCoordinate F = CoordF, F2 = CoordF2, F3 = CoordF3, F4 = CoordF4, I = CoordI,
                            I2 = CoordI2, I4 = CoordI4;
// Takes the flags first and puts the remaining arguments into the inner braces; coordinates a row
// leaves out are zero-initialized.
#define V(flags, ...)                                                                              \
  TextureVariant {                                                                                 \
    flags, { __VA_ARGS__ }                                                                         \
  }
#define TEXTURE_VARIANTS(List, ...) constexpr TextureVariant kVariants##List[] = {__VA_ARGS__};
#include "sema/BuiltinFunctions.def"
#undef V

// Each row refers to its variant list by name, so the lists have to be defined first. Lookups go
// by position, which is why the row order is asserted below.
constexpr TextureFunctionInfo kTextureFunctions[] = {
#define TEXTURE_FUNCTION(Index, Name, Dimension, List)                                             \
  {#Name, Dimension, kVariants##List, std::size(kVariants##List)},
#include "sema/BuiltinFunctions.def"
};
static_assert(std::size(kTextureFunctions) == kTextureFunctionCount);

constexpr MathOverloadShape kMathShapes[] = {
#define MATH_INTRINSIC(Index, Name, Shape) Shape,
#include "sema/BuiltinFunctions.def"
};
static_assert(std::size(kMathShapes) == kMathIntrinsicCount);

// Rows stand in index order.
constexpr bool rowsInIndexOrder() {
  // The tables drop the explicit Index and rely on position, so the two must agree: the first row
  // has to say 0, the next 1, and so on. The count starts again for the texture functions, which
  // have an index range of their own.
  unsigned expected = 0;
  bool ordered = true;
#define MATH_INTRINSIC(Index, Name, Shape) ordered = ordered && Index == expected++;
#include "sema/BuiltinFunctions.def"
  expected = 0;
#define TEXTURE_FUNCTION(Index, Name, Dimension, List) ordered = ordered && Index == expected++;
#include "sema/BuiltinFunctions.def"
  return ordered;
}
static_assert(rowsInIndexOrder());

// Every variant names its coordinates without gaps, at least one of them.
constexpr bool variantsWellFormed() {
  for (const TextureFunctionInfo &function : kTextureFunctions)
    for (unsigned v = 0; v < function.variantCount; ++v) {
      const TextureVariant &variant = function.variants[v];
      if (variant.coordinates[0] == CoordNone || variant.flags == 0)
        return false;
      // TextureVariant::count stops at the first CoordNone, so a coordinate after a gap, as in
      // {F2, none, I}, would be lost from the parameter list without notice.
      for (unsigned i = 1; i < 4; ++i)
        if (variant.coordinates[i - 1] == CoordNone && variant.coordinates[i] != CoordNone)
          return false;
    }
  return true;
}
static_assert(variantsWellFormed());

// The size queries have no precision-prefixed spellings and return int3.
constexpr unsigned kFirstSizeQuery = 30;
// The range includes both ends. bindTextureFunctions and makeTextureOverloads both test it, and
// the assertions above do not tie these literal indexes to particular functions, so renumbering
// the rows means updating them by hand.
constexpr unsigned kLastSizeQuery = 38;
// Depth comparison on these two also takes the integer samplers.
constexpr unsigned kTex1DBias = 16;
constexpr unsigned kTex1DCompareLod = 48;

const IdentifierInfo *intern(IdentifierTables &tables, const char *name) {
  return getIdentifier(tables.main, name, name + std::strlen(name));
}

} // namespace

const char *precisionPrefix(unsigned index) {
  if (index >= kPrecisionPrefixCount)
    internalError(FatalInternal);
  return kPrecisionPrefixes[index];
}

// Compares two characters and returns the position in the prefix table, 11 for a name starting
// with "h4". A name without a prefix must therefore not begin with one of these pairs, or it would
// be given a prefixed result type.
int precisionPrefixOf(const char *name) {
  for (unsigned i = 0; i < kPrecisionPrefixCount; ++i)
    if (std::strncmp(name, kPrecisionPrefixes[i], 2) == 0)
      return int(i);
  return -1;
}

// Counts up to the first CoordNone: {F2, I} with two unused places gives 2, and a full array gives
// its size.
unsigned TextureVariant::count() const {
  unsigned n = 0;
  while (n < coordinates.size() && coordinates[n] != CoordNone)
    ++n;
  return n;
}

const TextureFunctionInfo &textureFunctionInfo(unsigned index) {
  if (index >= kTextureFunctionCount)
    internalError(FatalInternal);
  return kTextureFunctions[index];
}

MathOverloadShape mathOverloadShape(unsigned index) {
  if (index >= kMathIntrinsicCount)
    internalError(FatalInternal);
  return kMathShapes[index];
}

// Maps a target's type descriptor to an AST type. Integers and floats go through a scalar kind and
// a component count, samplers return early because they have no such count, and kinds not listed
// become void.
const AstType *astTypeOfIntrinsicType(TypeContext &types, const IntrinsicType &type) {
  ScalarKind scalar = ScalarVoid;
  switch (type.kind()) {
  case IntrinsicInteger: {
    // The width is rounded up to the next scalar kind, so 24 bits become ScalarInt; more than 64
    // bits is an internal error. The signed kind is chosen first and converted afterwards if the
    // descriptor is unsigned.
    int32_t bits = type.integerBits();
    if (bits <= 8)
      scalar = ScalarChar;
    else if (bits <= 16)
      scalar = ScalarShort;
    else if (bits <= 32)
      scalar = ScalarInt;
    else if (bits <= 64)
      scalar = ScalarLong;
    else
      internalError(FatalInternal);
    if (!type.integerIsSigned())
      scalar = unsignedScalarKind(scalar);
    break;
  }
  case IntrinsicFloat:
    switch (type.floatPrecision()) {
    case PrecisionDouble:
      scalar = ScalarDouble;
      break;
    case PrecisionFloat:
      scalar = ScalarFloat;
      break;
    case PrecisionHalf:
      scalar = ScalarHalf;
      break;
    case PrecisionFixed:
      scalar = ScalarFixed;
      break;
    default:
      return types.getScalar(ScalarVoid);
    }
    break;
  case IntrinsicSampler2D:
  case IntrinsicISampler2D:
  case IntrinsicUSampler2D:
  case IntrinsicSampler3D:
  case IntrinsicISampler3D:
  case IntrinsicUSampler3D:
  case IntrinsicSamplerCube:
  case IntrinsicISamplerCube:
  case IntrinsicUSamplerCube: {
    // Indexed by the value of samplerDimension(), so the order here has to match that enumeration.
    // The float kind is the starting point and stays when the result is neither signed nor
    // unsigned.
    constexpr SamplerKind kDimensions[] = {Sampler2D, Sampler3D, SamplerCube};
    SamplerKind kind = kDimensions[int(type.samplerDimension())];
    if (type.samplerResult() == IntrinsicSamplerResult::Signed)
      kind = integerSamplerKind(kind);
    else if (type.samplerResult() == IntrinsicSamplerResult::Unsigned)
      kind = unsignedSamplerKind(kind);
    return types.getSampler(kind, nullptr);
  }
  default:
    return types.getScalar(ScalarVoid);
  }
  int32_t count = type.componentCount();
  // A count of 1 or less gives the plain scalar.
  return count > 1 ? types.getVectorOrScalar(scalar, unsigned(count)) : types.getScalar(scalar);
}

// Appends in chain order, so the context lists the overloads as lookup through nextOverload meets
// them.
void appendOverloadsToContext(FunctionLikeDecl *head, DeclContext &context) {
  for (FunctionLikeDecl *overload = head; overload; overload = overload->nextOverload())
    context.append(overload);
}

// --- Tables ----------------------------------------------------------------

SemaBuiltins::SemaBuiltins(ASTContext &context, const TargetDescription *target)
    : context_(context), target_(target) {
  buildTypeTables();
}

// Fills the tables that the overload makers index. Four neighbouring entries share a scalar kind
// and differ in width: j = 5 takes kBuiltinScalarKinds[1] with width 2. It runs once, from the
// constructor; a second run would replace chains already in use and is an internal error.
void SemaBuiltins::buildTypeTables() {
  if (builtinsReady_)
    internalError(FatalInternal);
  TypeContext &types = context_.types();
  DeclContext *parent = &context_.builtinContext();
  for (unsigned j = 0; j < kBuiltinTypeCount; ++j) {
    ScalarKind scalar = kBuiltinScalarKinds[j / 4];
    types_[j] = types.getVectorOrScalar(scalar, j % 4 + 1);
    elements_[j] = types.getScalar(scalar);
    singleParams_[j] = createUnnamedParmDecl(context_, types_[j], parent, false);
    // The pair is one new parameter in front of the single one, so both chains share their last
    // node.
    pairParams_[j] = prependUnnamedParmDecl(context_, types_[j], singleParams_[j], parent);
    // The second parameter is created with its last argument true, unlike the others, so it needs
    // a node of its own and cannot reuse singleParams_[j].
    valueOutParams_[j] = prependUnnamedParmDecl(
        context_, types_[j], createUnnamedParmDecl(context_, types_[j], parent, true), parent);
  }
  intParams_ = createUnnamedParmDecl(context_, types_[BuiltinInt], parent, false);
  // These chains end in the shared intParams_, which must exist first. The index k is the same as
  // in types_.
  for (unsigned k = 0; k < floatIntParams_.size(); ++k)
    floatIntParams_[k] = prependUnnamedParmDecl(context_, types_[k], intParams_, parent);
  builtinsReady_ = true;
}

void SemaBuiltins::requireReady() const {
  if (!builtinsReady_)
    internalError(FatalInternal);
}

// Returns the index it checked, so the accessors below can use it directly inside a subscript.
static unsigned checkedIndex(unsigned index, size_t size) {
  if (index >= size)
    internalError(FatalInternal);
  return index;
}

const AstType *SemaBuiltins::builtinType(unsigned index) const {
  return types_[checkedIndex(index, types_.size())];
}
const AstType *SemaBuiltins::builtinElement(unsigned index) const {
  return elements_[checkedIndex(index, elements_.size())];
}
ParmDecl *SemaBuiltins::singleParams(unsigned index) const {
  return singleParams_[checkedIndex(index, singleParams_.size())];
}
ParmDecl *SemaBuiltins::pairParams(unsigned index) const {
  return pairParams_[checkedIndex(index, pairParams_.size())];
}
ParmDecl *SemaBuiltins::valueOutParams(unsigned index) const {
  return valueOutParams_[checkedIndex(index, valueOutParams_.size())];
}
ParmDecl *SemaBuiltins::floatIntParams(unsigned index) const {
  return floatIntParams_[checkedIndex(index, floatIntParams_.size())];
}

// Returns the float, signed and unsigned sampler types in that order; addTextureVariants pairs
// them by position with its result types.
std::array<const AstType *, 3> SemaBuiltins::samplerSet(SamplerKind dimension) {
  SamplerKind kinds[3] = {floatSamplerKind(dimension), integerSamplerKind(dimension),
                          unsignedSamplerKind(dimension)};
  // Packs the three kinds into one number, ten bits for each of the lower two: kinds 1, 2 and 3
  // give 1050627. Kinds have to stay below 1024 for the keys to be distinct.
  uint32_t key = (uint32_t(kinds[0]) << 10 | kinds[1]) << 10 | kinds[2];
  auto found = samplerSets_.find(key);
  if (found != samplerSets_.end())
    return found->second;
  std::array<const AstType *, 3> set{};
  for (unsigned i = 0; i < 3; ++i)
    set[i] = context_.types().getSampler(kinds[i], nullptr);
  samplerSets_.emplace(key, set);
  return set;
}

// --- Declaring the names ---------------------------------------------------

void SemaBuiltins::declareBuiltins(Scope *global, IdentifierTables &tables, DeclContext &builtins,
                                   bool lazy, bool nostdlib) {
  Binding binding{global, &tables, &builtins, lazy};
  // nostdlib leaves out the texture and math functions, while the target's own intrinsics are
  // declared either way.
  if (!nostdlib) {
    bindTextureFunctions(binding);
    bindMathIntrinsics(binding);
  }
  bindTargetIntrinsics(binding);
}

// Binds one name. In lazy mode the first call creates the placeholder and stores it through the
// reference, so later names of the group share it. The placeholder thus knows its group but not
// the name, which is why materialize has to be given both.
void SemaBuiltins::bindName(const Binding &binding, const char *name, BuiltinGroup group,
                            BuiltinPlaceholderDecl *&placeholder) {
  requireReady();
  const IdentifierInfo *identifier = intern(*binding.tables, name);
  if (binding.lazy) {
    if (!placeholder)
      placeholder = createBuiltinPlaceholderDecl(group, context_, binding.builtins);
    binding.global->declare(identifier, placeholder, 1);
    return;
  }
  // Without lazy mode the overloads exist from here on, and they go into the context as well as
  // the scope.
  FunctionLikeDecl *head = makeOverloads(group, identifier);
  binding.global->declare(identifier, head, 1);
  appendOverloadsToContext(head, *binding.builtins);
}

void SemaBuiltins::bindTextureFunctions(const Binding &binding) {
  BuiltinPlaceholderDecl *placeholder = nullptr;
  for (unsigned index = 0; index < kTextureFunctionCount; ++index) {
    const char *name = kTextureFunctions[index].name;
    bindName(binding, name, BuiltinTextureFunctions, placeholder);
    // A size query is bound under its plain name alone; another function gets 13 names, the plain
    // one and one for each of the 12 prefixes.
    if (index >= kFirstSizeQuery && index <= kLastSizeQuery)
      continue;
    for (unsigned p = 0; p < kPrecisionPrefixCount; ++p) {
      std::string prefixed = std::string(kPrecisionPrefixes[p]) + name;
      bindName(binding, prefixed.c_str(), BuiltinTextureFunctions, placeholder);
    }
  }
}

void SemaBuiltins::bindMathIntrinsics(const Binding &binding) {
  BuiltinPlaceholderDecl *placeholder = nullptr;
  for (unsigned index = 0; index < kMathIntrinsicCount; ++index)
    bindName(binding, mathIntrinsicName(index), BuiltinMathIntrinsics, placeholder);
}

void SemaBuiltins::bindTargetIntrinsics(const Binding &binding) {
  if (!target_)
    return;
  BuiltinPlaceholderDecl *placeholder = nullptr;
  const char *previous = nullptr;
  for (const IntrinsicRecord &record : target_->intrinsics()) {
    if (!record.isSourceVisible())
      continue;
    // Compares with the previous visible record only, so the overloads of a name have to stand
    // together in the target's list: a, a, b binds a and b once each, but a, b, a would bind a
    // twice.
    if (!previous || std::strcmp(previous, record.name()) != 0)
      bindName(binding, record.name(), BuiltinTargetIntrinsics, placeholder);
    previous = record.name();
  }
}

// Makes the overloads behind a lazily bound name and returns the head of their chain. Nothing is
// cached or declared here, so a second call makes a second set; replacing the placeholder is up to
// the caller.
FunctionLikeDecl *SemaBuiltins::materialize(const BuiltinPlaceholderDecl *placeholder,
                                            const IdentifierInfo *name) {
  if (!placeholder)
    internalError(FatalInternal);
  return makeOverloads(placeholder->group(), name);
}

FunctionLikeDecl *SemaBuiltins::makeOverloads(BuiltinGroup group, const IdentifierInfo *name) {
  if (!name)
    internalError(FatalInternal);
  switch (group) {
  case BuiltinMathIntrinsics:
    return makeMathOverloads(name);
  case BuiltinTextureFunctions:
    return makeTextureOverloads(name);
  case BuiltinTargetIntrinsics:
    return makeTargetIntrinsicOverloads(name);
  }
  internalError(FatalInternal);
}

// --- Overloads -------------------------------------------------------------

FunctionLikeDecl *SemaBuiltins::makeMathOverloads(const IdentifierInfo *name) {
  requireReady();
  unsigned index = mathIntrinsicIndex(name->name());
  // Indexes 0 to 11 cover three scalar kinds in widths 1 to 4. The two conversion shapes narrow
  // this to one kind: 0 to 3 for float arguments, or int to int4.
  unsigned first = 0, last = 11;
  MathOverloadShape shape = kMathShapes[index];
  if (shape == MathFloatToInt)
    last = 3;
  else if (shape == MathIntToFloat)
    first = BuiltinInt, last = BuiltinInt4;
  DeclContext *parent = &context_.builtinContext();
  FunctionLikeDecl *head = nullptr;
  // Made last first, so the chain runs in table order.
  for (unsigned j = last + 1; j-- > first;) {
    // Unless the shape says otherwise, an overload takes one parameter of type j and returns that
    // same type.
    const AstType *result = types_[j];
    ParmDecl *parameters = singleParams_[j];
    switch (shape) {
    case MathUnary:
      break;
    case MathBinary:
      parameters = pairParams_[j];
      break;
    case MathValueOut:
      parameters = valueOutParams_[j];
      break;
    case MathDot:
      parameters = pairParams_[j];
      // The operands are vectors of type j, but the result is their element type: for j = 2, two
      // three-component vectors give one scalar.
      result = elements_[j];
      break;
    case MathFloatToInt:
      // The result is a single int whatever the width of the argument; the opposite conversion
      // likewise returns a single float.
      result = types_[BuiltinInt];
      break;
    case MathIntToFloat:
      result = types_[BuiltinFloat];
      break;
    }
    MathIntrinsicDecl *overload =
        createMathIntrinsicDecl(context_, name, result, uint8_t(index), parameters, parent);
    if (head)
      overload->setNextOverload(head);
    head = overload;
  }
  return head;
}

FunctionLikeDecl *SemaBuiltins::makeTextureOverloads(const IdentifierInfo *name) {
  requireReady();
  unsigned index = textureFunctionIndex(name->name());
  FunctionLikeDecl *head = nullptr;
  bool isSizeQuery = index >= kFirstSizeQuery && index <= kLastSizeQuery;
  // Size queries return int3 for each sampler kind; a null override leaves the choice to the
  // sampler.
  addTextureVariants(head, name, index, isSizeQuery ? types_[BuiltinInt3] : nullptr);
  return head;
}

// Adds one overload per variant and admitted sampler kind, each put in front of `head`. The chain
// therefore runs backwards: last variant first and, within a variant, unsigned before signed
// before float.
void SemaBuiltins::addTextureVariants(FunctionLikeDecl *&head, const IdentifierInfo *name,
                                      unsigned index, const AstType *resultOverride) {
  const TextureFunctionInfo &function = kTextureFunctions[index];
  std::array<const AstType *, 3> samplers = samplerSet(function.dimension);
  int prefix = precisionPrefixOf(name->name());
  // The prefix index is used directly as a type index. This type is passed beside the ordinary
  // result, not in its place.
  const AstType *prefixedResult = prefix >= 0 ? types_[unsigned(prefix)] : nullptr;
  // Without a target, float samplers give half4, as they do for a target that asks for half
  // results.
  bool halfResults = !target_ || target_->halfTextureResults();
  const AstType *results[3] = {types_[halfResults ? BuiltinHalf4 : BuiltinFloat4],
                               types_[BuiltinInt4], types_[BuiltinUnsignedInt4]};
  for (unsigned v = 0; v < function.variantCount; ++v) {
    const TextureVariant &variant = function.variants[v];
    // A prefixed name takes float samplers only, and so does a comparison variant outside the two
    // exceptions. Two variants without comparison make six overloads under the plain name and two
    // under a prefixed one.
    bool floatOnly = prefix >= 0 || ((variant.flags & TextureCompare) && index != kTex1DBias &&
                                     index != kTex1DCompareLod);
    for (unsigned s = 0; s < (floatOnly ? 1u : 3u); ++s) {
      TextureFunctionDecl *overload =
          createTextureFunctionDecl(context_, name, resultOverride ? resultOverride : results[s],
                                    prefixedResult, uint8_t(index), variant.flags,
                                    samplerChain(samplers[s], variant), &context_.builtinContext());
      if (head)
        overload->setNextOverload(head);
      head = overload;
    }
  }
}

static unsigned builtinIndexOf(TextureCoordinate coordinate) {
  switch (coordinate) {
  case CoordF:
  case CoordF2:
  case CoordF3:
  case CoordF4:
    // Relies on CoordF to CoordF4 being consecutive and on the type tables starting with the four
    // float widths: CoordF3 gives 2, the index of float3.
    return unsigned(coordinate - CoordF);
  case CoordI:
    return BuiltinInt;
  case CoordI2:
    return BuiltinInt2;
  case CoordI4:
    return BuiltinInt4;
  case CoordNone:
    break;
  }
  internalError(FatalInternal);
}

// The coordinates from `from` on, reusing the tables' chains and every tail
// made before.
ParmDecl *SemaBuiltins::coordinateChain(const TextureVariant &variant, unsigned from) {
  // Works from the back by recursion. {F2, I} is found ready-made in floatIntParams_[1]; {F2, F2,
  // F2} puts a float2 before the chain for {F2, F2}, which in turn puts one before
  // singleParams_[1]. The cache key is the list of remaining coordinates, so different variants
  // with the same tail share its nodes.
  unsigned count = variant.count();
  // Ends the list and also guarantees that key[0] below exists.
  if (from >= count)
    return nullptr;
  std::vector<TextureCoordinate> key(variant.coordinates.begin() + from,
                                     variant.coordinates.begin() + count);
  auto found = coordinateChains_.find(key);
  if (found != coordinateChains_.end())
    return found->second;
  unsigned first = builtinIndexOf(key[0]);
  ParmDecl *chain;
  // A lone int uses intParams_, the same node that ends the float-and-int chains, rather than the
  // equal but separate entry in singleParams_.
  if (key.size() == 1)
    chain = key[0] == CoordI ? intParams_ : singleParams_[first];
  else if (key.size() == 2 && key[1] == CoordI && first < floatIntParams_.size())
    chain = floatIntParams_[first];
  else
    chain = prependUnnamedParmDecl(context_, types_[first], coordinateChain(variant, from + 1),
                                   &context_.builtinContext());
  // Stored last, because the key is moved away and was still needed to choose the chain.
  coordinateChains_.emplace(std::move(key), chain);
  return chain;
}

// Puts the sampler before the coordinates. The flags are not part of the key, so variants that
// differ only in their flags share one chain.
ParmDecl *SemaBuiltins::samplerChain(const AstType *sampler, const TextureVariant &variant) {
  std::pair<const AstType *, std::vector<TextureCoordinate>> key(
      sampler, std::vector<TextureCoordinate>(variant.coordinates.begin(),
                                              variant.coordinates.begin() + variant.count()));
  auto found = samplerChains_.find(key);
  if (found != samplerChains_.end())
    return found->second;
  ParmDecl *chain = prependUnnamedParmDecl(context_, sampler, coordinateChain(variant, 0),
                                           &context_.builtinContext());
  samplerChains_.emplace(std::move(key), chain);
  return chain;
}

// Collects the visible records of one name from the target's list. The filter matches the one in
// bindTargetIntrinsics, so a name bound there finds at least one record here; a name without one
// is an internal error. Each overload goes in front, so the last record heads the chain.
FunctionLikeDecl *SemaBuiltins::makeTargetIntrinsicOverloads(const IdentifierInfo *name) {
  requireReady();
  if (!target_)
    internalError(FatalInternal);
  TypeContext &types = context_.types();
  DeclContext *parent = &context_.builtinContext();
  FunctionLikeDecl *head = nullptr;
  for (const IntrinsicRecord &record : target_->intrinsics()) {
    if (!record.isSourceVisible() || std::strcmp(record.name(), name->name()) != 0)
      continue;
    ParmDecl *parameters = nullptr;
    const std::vector<IntrinsicType> &descriptors = record.parameters();
    // The list grows at the front, so the descriptors are taken last to first to end up in
    // declared order: for (a, b), b is created alone and a is put before it. An intrinsic without
    // parameters keeps a null list.
    for (size_t i = descriptors.size(); i-- > 0;) {
      const AstType *type = astTypeOfIntrinsicType(types, descriptors[i]);
      parameters = parameters ? prependUnnamedParmDecl(context_, type, parameters, parent)
                              : createUnnamedParmDecl(context_, type, parent, false);
    }
    TargetIntrinsicDecl *overload = createTargetIntrinsicDecl(
        context_, name, record, astTypeOfIntrinsicType(types, record.resultType()), parameters,
        parent);
    if (head)
      overload->setNextOverload(head);
    head = overload;
  }
  if (!head)
    internalError(FatalInternal);
  return head;
}

// --- The analyser's side ---------------------------------------------------

void Sema::declareBuiltins(Scope *global, IdentifierTables &tables) {
  // Whether names are bound lazily comes from the context, whether the standard functions are left
  // out from the analyser itself.
  builtins_->declareBuiltins(global, tables, context_.builtinContext(), context_.lazyBuiltins(),
                             nostdlib_);
}

FunctionLikeDecl *Sema::materializeBuiltin(BuiltinPlaceholderDecl *placeholder,
                                           const IdentifierInfo *name) {
  return builtins_->materialize(placeholder, name);
}

} // namespace shadelint

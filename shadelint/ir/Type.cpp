/*
 * Builds the IR's types, keeps one object for each distinct type, and answers questions about
 * elements, sampler dimensions and conditions. The get functions go to the context installed last
 * on the thread, which looks a type up in its tables and makes it in its arena only when none
 * matches. Within one context, equal types are therefore the same pointer, and code may compare
 * addresses. Types live as long as their context, so a context must be installed before a type is
 * asked for and must outlive its uses.
 */
#include "ir/Type.h"

#include "ir/BrokenInvariant.h"

#include "ir/Constant.h"
#include "support/Allocator.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/Fletcher32.h"
#include "support/OutputStream.h"

#include <cstdio>

namespace shadelint {

namespace {

thread_local IRTypeContext *gTypeContext = nullptr;

// One array of names: the element names, the four shape names no printer uses,
// the sampler dimensions and the conditions.
const char *const kNames[] = {
    "bool",     "fp64",   "fp32",    "fp16",  "fx10",    "int64",  "int32", "int16",     "int8",
    "uint64",   "uint32", "uint16",  "uint8", "invalid", "scalar", "vec2",  "vec3",      "vec4",
    "abstract", "1D",     "1Darray", "2D",    "2Darray", "rect",   "cube",  "cubearray", "3D",
    "buf",      "eq",     "ne",      "lt",    "gt",      "le",     "ge",
};
// Where each group starts in kNames: 18 is "abstract" and 28 is "eq". Adding or removing a name
// ahead of a group means moving its offset as well.
constexpr int kSamplerNames = 18;
constexpr int kConditionNames = 28;

// Both tables are indexed by dimension. An array layer counts as a coordinate but has no gradient:
// 2Darray, number 4, has 3 coordinates and 2 gradients.
constexpr uint32_t kSamplerCoordinates[] = {0, 1, 2, 2, 3, 2, 3, 4, 3, 0};
constexpr uint32_t kSamplerGradients[] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 0};

void requireCondition(int32_t condition) {
  if (condition < 0 || condition > CondGe)
    internalError(FatalInternal);
}

// Hashes the bytes of the address, not what it points to; that is enough because the matching also
// goes by address. The seed carries the hash of the fields before it.
uint32_t hashPointer(const void *object, uint32_t seed) {
  return fletcher32(&object, sizeof object, seed);
}

// Component 0 of an index constant; not a constant, or -1, is internal error 1.
int64_t requireIndex(const Value *index) {
  int64_t value = 0;
  if (!constantIndexValue(index, &value) || value == -1)
    internalError(FatalInternal);
  return value;
}

} // namespace

// These casts turn null into null, so callers can test the result once for a missing type and for
// one of another kind.
const VectorType *Type::asVector(const Type *type) {
  return type && type->isVector() ? static_cast<const VectorType *>(type) : nullptr;
}
const SamplerType *Type::asSampler(const Type *type) {
  return type && type->isSampler() ? static_cast<const SamplerType *>(type) : nullptr;
}
const StructType *Type::asStruct(const Type *type) {
  return type && type->isStruct() ? static_cast<const StructType *>(type) : nullptr;
}
const PointerType *Type::asPointer(const Type *type) {
  return type && type->isPointer() ? static_cast<const PointerType *>(type) : nullptr;
}
const ArrayType *Type::asArray(const Type *type) {
  return type && type->isArray() ? static_cast<const ArrayType *>(type) : nullptr;
}
const PredType *Type::asPred(const Type *type) {
  return type && type->isPred() ? static_cast<const PredType *>(type) : nullptr;
}
const CompositeType *Type::asComposite(const Type *type) {
  return type && type->isComposite() ? static_cast<const CompositeType *>(type) : nullptr;
}

namespace {

// The type itself or, recursively, an element, member or pointee passes.
template <typename Test> bool anyPart(const Type *type, Test test) {
  if (test(type))
    return true;
  // Structs go first because they are composites too, and the branch below looks at element 0
  // alone, which is enough for arrays and pointers with their single element type.
  if (const StructType *s = Type::asStruct(type)) {
    for (uint32_t i = 0; i < s->elementCount(); ++i)
      if (anyPart(s->elementType(i), test))
        return true;
    return false;
  }
  if (const CompositeType *c = Type::asComposite(type))
    return anyPart(c->elementType(0), test);
  return false;
}

} // namespace

bool Type::containsKind(TypeKind kind) const {
  return anyPart(this, [kind](const Type *part) { return part->kind() == kind; });
}

bool Type::containsElement(ElementType element) const {
  return anyPart(this, [element](const Type *part) {
    const VectorType *vector = asVector(part);
    return vector && vector->element() == element;
  });
}

OutputStream &VoidType::print(OutputStream &stream) const { return stream.writeString("void"); }
OutputStream &PredType::print(OutputStream &stream) const { return stream.writeString("pred"); }

OutputStream &VectorType::print(OutputStream &stream) const {
  stream.writeUnsigned(count_);
  stream.putChar('/');
  return stream.writeString(elementTypeName(element_));
}

OutputStream &SamplerType::print(OutputStream &stream) const {
  stream.writeString("sampler");
  return stream.writeString(samplerDimensionName(dimension_));
}

// Neither the address space nor the attribute is printed, so two distinct pointer types can read
// the same in a dump.
OutputStream &PointerType::print(OutputStream &stream) const {
  stream.putChar('*');
  return pointee_->print(stream);
}

// The pointee is converted first, so pointers nested inside it move to the new space too; the
// attribute is kept.
const Type *PointerType::withAddressSpace(AddressSpace space) const {
  return getPointerType(pointee_->withAddressSpace(space), space, attribute_);
}

const Type *PointerType::indexedElementType(const Value *index) const {
  requireIndex(index);
  return pointee_;
}

void PointerType::appendAccessorText(uint32_t, CharBuffer &text, bool reset) const {
  if (reset)
    text.clear();
  text.appendChar('\0');
  text.resize(text.length() - 1);
}

// The element comes first, so the outer count is last: 2 arrays of 3 vectors of 4 fp32 print as
// 4/fp32[3][2].
OutputStream &ArrayType::print(OutputStream &stream) const {
  element_->print(stream);
  stream.putChar('[');
  stream.writeUnsigned(count_);
  return stream.putChar(']');
}

const Type *ArrayType::withAddressSpace(AddressSpace space) const {
  return getArrayType(count_, element_->withAddressSpace(space), layoutTag_);
}

namespace {
// The NUL is written and then taken off the length, so a following piece overwrites it: .a and
// then [2] make .a[2], length 5.
void appendTerminated(CharBuffer &text, const char *piece) {
  text.appendString(piece);
  text.appendChar('\0');
  text.resize(text.length() - 1);
}
} // namespace

void ArrayType::appendAccessorText(uint32_t i, CharBuffer &text, bool reset) const {
  if (reset)
    text.clear();
  // The longest text, [4294967295] with its NUL, takes 13 bytes and fits.
  char digits[16];
  std::snprintf(digits, sizeof digits, "[%u]", i);
  appendTerminated(text, digits);
}

OutputStream &StructType::print(OutputStream &stream) const {
  stream.writeString("struct {");
  for (uint32_t i = 0; i < count_; ++i) {
    if (i)
      stream.writeString(", ");
    members_[i]->print(stream);
  }
  return stream.putChar('}');
}

const Type *StructType::withAddressSpace(AddressSpace space) const {
  // Small structs are the rule; the rebuilt members live only for the lookup.
  const Type *inlineMembers[16];
  const Type **members = inlineMembers;
  if (count_ > 16)
    members = static_cast<const Type **>(allocate(count_ * sizeof(const Type *)));
  for (uint32_t i = 0; i < count_; ++i)
    members[i] = members_[i]->withAddressSpace(space);
  // The lookup copies the member array into the arena if it has to make a type, so the scratch
  // array can be released right after.
  const Type *result = getStructType(count_, members, names_);
  if (members != inlineMembers)
    release(members);
  return result;
}

const Type *StructType::indexedElementType(const Value *index) const {
  // A negative index such as -2 turns into 4294967294 here, which elementType refuses as past the
  // end.
  return elementType(uint32_t(requireIndex(index)));
}

const Type *StructType::elementType(uint32_t i) const {
  if (i >= count_)
    internalError(FatalInternal);
  return members_[i];
}

const char *StructType::memberName(uint32_t i) const {
  if (i >= count_)
    internalError(FatalInternal);
  return names_[i];
}

void StructType::appendAccessorText(uint32_t i, CharBuffer &text, bool reset) const {
  // Looking the name up first means that a bad index stops before the text is touched. A member
  // without a name adds a lone dot.
  const char *name = memberName(i);
  if (reset)
    text.clear();
  text.appendChar('.');
  appendTerminated(text, name ? name : "");
}

IRTypeContext::IRTypeContext() : arena_(4096) {}

IRTypeContext::~IRTypeContext() {
  // Every type lives in the arena, which frees them all at once.
}

// Pushes the context on the thread's stack without taking ownership. One that is still on the
// stack must not be installed again, as that would overwrite its previous_ link.
void IRTypeContext::install(IRTypeContext *context) {
  if (!context)
    internalError(FatalInternal);
  context->previous_ = gTypeContext;
  gTypeContext = context;
}

// Takes off the context installed last and frees nothing; with none installed it does nothing.
// Nested contexts must come off in reverse order.
void IRTypeContext::uninstall() {
  if (!gTypeContext)
    return;
  IRTypeContext *current = gTypeContext;
  gTypeContext = current->previous_;
  current->previous_ = nullptr;
}

IRTypeContext &IRTypeContext::current() {
  if (!gTypeContext)
    internalError(FatalInternal);
  return *gTypeContext;
}

bool IRTypeContext::isInstalled() { return gTypeContext != nullptr; }

const VectorType *IRTypeContext::vectorType(ElementType element, uint32_t count) {
  // Keys beyond the IR's own codes still make types of their own.
  uint32_t key = uint32_t(element);
  // The limit keeps the combined key below unique: a count of 256 would run into the next
  // element's count 0. A negative element becomes a huge unsigned number and fails too.
  if (key >= 256 || count >= 256)
    internalError(FatalInternal);
  bool common = key <= ElementInvalid && count <= 4;
  if (common && commonVectors_[key][count])
    return commonVectors_[key][count];
  // For fp32, element 2, with 4 components the key is 516. A key not seen before yields a null
  // slot, which is filled through the reference.
  const VectorType *&slot = vectors_[key * 256 + count];
  if (!slot)
    slot = arena_.create<VectorType>(element, count);
  else if (slot->element() != element || slot->count() != count)
    internalError(FatalInternal);
  if (common)
    commonVectors_[key][count] = slot;
  return slot;
}

// Numbers up to 255 get a type, but samplerDimensionName stops at SamplerDimBuf, so printing a
// type beyond it is an internal error.
const SamplerType *IRTypeContext::samplerType(SamplerDimension dimension) {
  uint32_t key = uint32_t(dimension);
  if (key >= 256)
    internalError(FatalInternal);
  const SamplerType *&slot = samplers_[key];
  if (!slot)
    slot = arena_.create<SamplerType>(dimension);
  else if (slot->dimension() != dimension)
    internalError(FatalInternal);
  return slot;
}

// Buckets chain the types of one hash; a new type goes to the chain's end.
template <typename T, typename Matches, typename Make>
const T *IRTypeContext::findOrAppend(std::unordered_map<uint32_t, const T *> &map, uint32_t hash,
                                     Matches matches, Make make) {
  // Two different types can share a 32-bit hash, so the hash picks only the chain and `matches`
  // must compare every field of the key. The reference is to the map's own slot, null for a new
  // hash, so that setting it starts the chain.
  const T *&first = map[hash];
  const T *last = nullptr;
  for (const T *type = first; type; type = type->nextInBucket_) {
    if (matches(type))
      return type;
    last = type;
  }
  // Reached only when the whole chain failed to match, which keeps each type unique.
  T *created = make();
  if (last)
    const_cast<T *>(last)->nextInBucket_ = created;
  else
    first = created;
  return created;
}

const PointerType *IRTypeContext::pointerType(const Type *pointee, AddressSpace space,
                                              uint8_t attribute) {
  uint32_t hash = hashPointer(pointee, 0xFFFFFFFF);
  hash = hashWord(uint32_t(space), hash);
  hash = hashWord(attribute, hash);
  return findOrAppend(
      pointers_, hash,
      [&](const PointerType *t) {
        return t->pointee_ == pointee && t->space_ == space && t->attribute_ == attribute;
      },
      [&] { return arena_.create<PointerType>(pointee, space, attribute); });
}

const ArrayType *IRTypeContext::arrayType(uint32_t count, const Type *element,
                                          ArrayLayout layoutTag) {
  uint32_t hash = hashWord(count, 0xFFFFFFFF);
  hash = hashPointer(element, hash);
  // The layout tag is part of the key: arrays alike in count and element but not in tag are
  // different types.
  hash = hashWord(layoutTag, hash);
  return findOrAppend(
      arrays_, hash,
      [&](const ArrayType *t) {
        return t->count_ == count && t->element_ == element && t->layoutTag_ == layoutTag;
      },
      [&] { return arena_.create<ArrayType>(element, count, layoutTag); });
}

// Names are compared and kept as pointers, not texts: the same spelling at two addresses gives two
// types, and the strings must outlive the uses of the type's names.
const StructType *IRTypeContext::structType(uint32_t count, const Type *const *members,
                                            const char *const *names) {
  if ((!members || !names) && count)
    internalError(FatalInternal);
  uint32_t hash = hashWord(count, 0xFFFFFFFF);
  for (uint32_t i = 0; i < count; ++i) {
    hash = hashPointer(members[i], hash);
    hash = hashPointer(names[i], hash);
  }
  return findOrAppend(
      structs_, hash,
      [&](const StructType *t) {
        if (t->count_ != count)
          return false;
        for (uint32_t i = 0; i < count; ++i)
          if (t->members_[i] != members[i] || t->names_[i] != names[i])
            return false;
        return true;
      },
      [&] {
        auto *ownMembers = static_cast<const Type **>(arena_.allocate(count * sizeof(Type *)));
        auto *ownNames = static_cast<const char **>(arena_.allocate(count * sizeof(char *)));
        for (uint32_t i = 0; i < count; ++i) {
          ownMembers[i] = members[i];
          ownNames[i] = names[i];
        }
        return arena_.create<StructType>(count, ownMembers, ownNames);
      });
}

const Type *getVoidType() { return IRTypeContext::current().voidType(); }
const Type *getPredType() { return IRTypeContext::current().predType(); }
const VectorType *getVectorType(ElementType element, uint32_t count) {
  return IRTypeContext::current().vectorType(element, count);
}
const SamplerType *getSamplerType(SamplerDimension dimension) {
  return IRTypeContext::current().samplerType(dimension);
}
const PointerType *getPointerType(const Type *pointee, AddressSpace space, uint8_t attribute) {
  return IRTypeContext::current().pointerType(pointee, space, attribute);
}
const ArrayType *getArrayType(uint32_t count, const Type *element, ArrayLayout layoutTag) {
  return IRTypeContext::current().arrayType(count, element, layoutTag);
}
const StructType *getStructType(uint32_t count, const Type *const *members,
                                const char *const *names) {
  if (!members || !names)
    internalError(FatalInternal);
  return IRTypeContext::current().structType(count, members, names);
}

// Compares shape alone for composites: member names, address spaces, attributes and layout tags
// are ignored, so structs with differently named but equal members pass.
bool typesStructurallyEqual(const Type *a, const Type *b) {
  if (a == b)
    return true;
  if (!a || !b || a->kind() != b->kind() || !a->isComposite())
    return false;
  auto *ca = static_cast<const CompositeType *>(a);
  auto *cb = static_cast<const CompositeType *>(b);
  if (ca->elementCount() != cb->elementCount())
    return false;
  if (!a->isStruct())
    return typesStructurallyEqual(ca->elementType(0), cb->elementType(0));
  for (uint32_t i = 0; i < ca->elementCount(); ++i)
    if (!typesStructurallyEqual(ca->elementType(i), cb->elementType(i)))
      return false;
  return true;
}

const VectorType *requireVector(const Type *type) {
  const VectorType *vector = Type::asVector(type);
  if (!vector)
    brokenInvariant("a type that must be a vector is not");
  return vector;
}

uint32_t componentCount(const Type *type) {
  const VectorType *vector = type ? Type::asVector(type) : nullptr;
  return vector ? vector->count() : 0;
}

ElementType vectorElement(const Type *type) {
  const VectorType *vector = type ? Type::asVector(type) : nullptr;
  return vector ? vector->element() : ElementInvalid;
}

// The range tests here and below rely on the enumerators' order: fp64 to fx10, then the signed and
// the unsigned integers.
bool isFloatElement(ElementType element) {
  return element >= ElementFp64 && element <= ElementFx10;
}

bool isIntegerElement(ElementType element) {
  return element >= ElementInt64 && element <= ElementUint8;
}
// Wider than isIntegerElement: bool and the invalid element pass as well.
bool isNonFloatElement(ElementType element) { return !isFloatElement(element); }

uint32_t floatFormatOfElement(ElementType element) {
  if (!isFloatElement(element))
    internalError(FatalInternal);
  return uint32_t(element - ElementFp64); // fp64 0 double ... fx10 3 fixed
}

uint32_t integerElementBits(ElementType element) {
  switch (element) {
  case ElementBool:
    return 1;
  case ElementInt64:
  case ElementUint64:
    return 64;
  case ElementInt32:
  case ElementUint32:
    return 32;
  case ElementInt16:
  case ElementUint16:
    return 16;
  case ElementInt8:
  case ElementUint8:
    return 8;
  default:
    internalError(FatalInternal);
  }
}

// Bool counts as unsigned; a float or invalid element has no answer and is an internal error
// rather than false.
bool isSignedElement(ElementType element) {
  if (element >= ElementInt64 && element <= ElementInt8)
    return true;
  if (element == ElementBool || (element >= ElementUint64 && element <= ElementUint8))
    return false;
  internalError(FatalInternal);
}

const char *elementTypeName(ElementType element) {
  if (element < 0 || element > ElementInvalid)
    internalError(FatalInternal);
  return kNames[element];
}

const char *samplerDimensionName(SamplerDimension dimension) {
  if (dimension < 0 || dimension > SamplerDimBuf)
    internalError(FatalInternal);
  return kNames[kSamplerNames + dimension];
}

uint32_t samplerCoordinateCount(SamplerDimension dimension) {
  if (dimension < 0 || dimension > SamplerDimBuf)
    internalError(FatalInternal);
  return kSamplerCoordinates[dimension];
}

uint32_t samplerGradientCount(SamplerDimension dimension) {
  if (dimension < 0 || dimension > SamplerDimBuf)
    internalError(FatalInternal);
  return kSamplerGradients[dimension];
}

const char *conditionName(CompareCondition condition) {
  requireCondition(condition);
  return kNames[kConditionNames + condition];
}

// The condition that holds when the given one fails, for ordered values: lt becomes ge. The
// entries follow the order eq, ne, lt, gt, le, ge.
CompareCondition invertCondition(CompareCondition condition) {
  static constexpr CompareCondition kInverse[] = {CondNe, CondEq, CondGe, CondLe, CondGt, CondLt};
  requireCondition(condition);
  return kInverse[condition];
}

// The condition that gives the same answer once the operands trade places: a lt b is b gt a, while
// eq and ne stay.
CompareCondition swapCondition(CompareCondition condition) {
  static constexpr CompareCondition kSwapped[] = {CondEq, CondNe, CondGt, CondLt, CondGe, CondLe};
  requireCondition(condition);
  return kSwapped[condition];
}

} // namespace shadelint

#pragma once

#include "support/Arena.h"
#include "target/ElementType.h"

#include <cstdint>
#include <unordered_map>

namespace shadelint {

class CharBuffer;
class OutputStream;
class Value;

enum SamplerDimension : int32_t {
  SamplerDimAbstract = 0,
  SamplerDim1D = 1,
  SamplerDim1DArray = 2,
  SamplerDim2D = 3,
  SamplerDim2DArray = 4,
  SamplerDimRect = 5,
  SamplerDimCube = 6,
  SamplerDimCubeArray = 7,
  SamplerDim3D = 8,
  SamplerDimBuf = 9,
};

// First operand against second.
enum CompareCondition : int32_t {
  CondEq = 0,
  CondNe = 1,
  CondLt = 2,
  CondGt = 3,
  CondLe = 4,
  CondGe = 5,
};

// The IR only keys and tests the number; its creators give it meaning.
enum AddressSpace : int32_t {
  AddressSpaceLocal = 0,    // temporaries, arguments, local slots
  AddressSpaceConstant = 1, // samplers and constant variables
  AddressSpaceTemp2 = 2,
  AddressSpaceTemp3 = 3,
  AddressSpaceWritable = 4, // writable buffers' variables, raw addresses
};

// How an array type stores its elements; a matrix is an array of its rows or
// of its columns.
enum ArrayLayout : uint32_t {
  ArrayLayoutPlain = 0,
  ArrayLayoutRowMajor = 1,
  ArrayLayoutColumnMajor = 2,
};

// Scoped: the front end's type kinds share these names.
enum class TypeKind : int32_t {
  Void = 0,
  Pred = 1,
  Vector = 2,
  Sampler = 3,
  Struct = 4,
  Pointer = 5,
  Array = 6,
};

class VectorType;
class SamplerType;
class StructType;
class PointerType;
class ArrayType;
class PredType;
class CompositeType;

// An immutable type, unique per type context: equal types are one object.
class Type {
public:
  Type(const Type &) = delete;
  Type &operator=(const Type &) = delete;

  TypeKind kind() const { return kind_; }

  virtual OutputStream &print(OutputStream &stream) const = 0;
  // The same type with every pointer inside moved to `space`.
  virtual const Type *withAddressSpace(AddressSpace space) const = 0;

  bool isVoid() const { return kind_ == TypeKind::Void; }
  bool isPred() const { return kind_ == TypeKind::Pred; }
  bool isVector() const { return kind_ == TypeKind::Vector; }
  bool isSampler() const { return kind_ == TypeKind::Sampler; }
  bool isStruct() const { return kind_ == TypeKind::Struct; }
  bool isPointer() const { return kind_ == TypeKind::Pointer; }
  bool isArray() const { return kind_ == TypeKind::Array; }
  bool isComposite() const { return kind_ >= TypeKind::Struct && kind_ <= TypeKind::Array; }
  bool isPointerOrArray() const { return kind_ == TypeKind::Pointer || kind_ == TypeKind::Array; }

  // Null for a null type or another kind.
  static const VectorType *asVector(const Type *type);
  static const SamplerType *asSampler(const Type *type);
  static const StructType *asStruct(const Type *type);
  static const PointerType *asPointer(const Type *type);
  static const ArrayType *asArray(const Type *type);
  static const PredType *asPred(const Type *type);
  static const CompositeType *asComposite(const Type *type);

  // The type itself or, recursively, an element, member or pointee has `kind`.
  bool containsKind(TypeKind kind) const;
  // The same for a scalar or vector of `element`.
  bool containsElement(ElementType element) const;

protected:
  explicit Type(TypeKind kind) : kind_(kind) {}
  ~Type() = default;

private:
  TypeKind kind_;
};

class VoidType final : public Type {
public:
  VoidType() : Type(TypeKind::Void) {}
  OutputStream &print(OutputStream &stream) const override;
  const Type *withAddressSpace(AddressSpace) const override { return this; }
};

class PredType final : public Type {
public:
  PredType() : Type(TypeKind::Pred) {}
  OutputStream &print(OutputStream &stream) const override;
  const Type *withAddressSpace(AddressSpace) const override { return this; }
};

// A scalar (count 1) or a vector of up to four components.
class VectorType final : public Type {
public:
  VectorType(ElementType element, uint32_t count)
      : Type(TypeKind::Vector), element_(element), count_(count) {}
  OutputStream &print(OutputStream &stream) const override;
  const Type *withAddressSpace(AddressSpace) const override { return this; }

  ElementType element() const { return element_; }
  uint32_t count() const { return count_; }

private:
  ElementType element_;
  uint32_t count_;
};

class SamplerType final : public Type {
public:
  explicit SamplerType(SamplerDimension dimension)
      : Type(TypeKind::Sampler), dimension_(dimension) {}
  OutputStream &print(OutputStream &stream) const override;
  const Type *withAddressSpace(AddressSpace) const override { return this; }

  SamplerDimension dimension() const { return dimension_; }

private:
  SamplerDimension dimension_;
};

// Struct, pointer and array types.
class CompositeType : public Type {
public:
  // The element an index value selects (see each class).
  virtual const Type *indexedElementType(const Value *index) const = 0;
  virtual const Type *elementType(uint32_t i) const = 0;
  virtual uint32_t elementCount() const = 0;
  // Appends the accessor of element i ("[3]", ".b"), after emptying the
  // buffer when `reset`; the buffer ends NUL-terminated.
  virtual void appendAccessorText(uint32_t i, CharBuffer &text, bool reset) const = 0;

protected:
  explicit CompositeType(TypeKind kind) : Type(kind) {}
};

class PointerType final : public CompositeType {
public:
  PointerType(const Type *pointee, AddressSpace space, uint8_t attribute)
      : CompositeType(TypeKind::Pointer), pointee_(pointee), space_(space), attribute_(attribute) {}
  OutputStream &print(OutputStream &stream) const override;
  const Type *withAddressSpace(AddressSpace space) const override;
  const Type *indexedElementType(const Value *index) const override;
  const Type *elementType(uint32_t) const override { return pointee_; }
  uint32_t elementCount() const override { return 1; }
  void appendAccessorText(uint32_t i, CharBuffer &text, bool reset) const override;

  const Type *pointee() const { return pointee_; }
  AddressSpace addressSpace() const { return space_; }
  uint8_t attribute() const { return attribute_; }

private:
  friend class IRTypeContext;
  const Type *pointee_;
  AddressSpace space_;
  uint8_t attribute_;
  const PointerType *nextInBucket_ = nullptr;
};

class ArrayType final : public CompositeType {
public:
  ArrayType(const Type *element, uint32_t count, ArrayLayout layoutTag)
      : CompositeType(TypeKind::Array), element_(element), count_(count), layoutTag_(layoutTag) {}
  OutputStream &print(OutputStream &stream) const override;
  const Type *withAddressSpace(AddressSpace space) const override;
  const Type *indexedElementType(const Value *) const override { return element_; }
  const Type *elementType(uint32_t) const override { return element_; }
  uint32_t elementCount() const override { return count_; }
  void appendAccessorText(uint32_t i, CharBuffer &text, bool reset) const override;

  const Type *element() const { return element_; }
  ArrayLayout layoutTag() const { return layoutTag_; }

private:
  friend class IRTypeContext;
  const Type *element_;
  uint32_t count_;
  ArrayLayout layoutTag_;
  const ArrayType *nextInBucket_ = nullptr;
};

class StructType final : public CompositeType {
public:
  StructType(uint32_t count, const Type *const *members, const char *const *names)
      : CompositeType(TypeKind::Struct), count_(count), members_(members), names_(names) {}
  OutputStream &print(OutputStream &stream) const override;
  const Type *withAddressSpace(AddressSpace space) const override;
  const Type *indexedElementType(const Value *index) const override;
  const Type *elementType(uint32_t i) const override;
  uint32_t elementCount() const override { return count_; }
  void appendAccessorText(uint32_t i, CharBuffer &text, bool reset) const override;

  const char *memberName(uint32_t i) const;
  const Type *const *members() const { return members_; }
  const char *const *memberNames() const { return names_; }

private:
  friend class IRTypeContext;
  uint32_t count_;
  const Type *const *members_;
  const char *const *names_;
  const StructType *nextInBucket_ = nullptr;
};

// Owns every type of one module. One context is current per thread; an
// installed context remembers the one it replaced.
class IRTypeContext {
public:
  IRTypeContext();
  IRTypeContext(const IRTypeContext &) = delete;
  IRTypeContext &operator=(const IRTypeContext &) = delete;
  virtual ~IRTypeContext();

  // A null context is internal error 1.
  static void install(IRTypeContext *context);
  // Restores the context installed before the current one; nothing when none.
  static void uninstall();
  // Internal error 1 when none is installed.
  static IRTypeContext &current();
  static bool isInstalled();

  const Type *voidType() const { return &void_; }
  const Type *predType() const { return &pred_; }
  const VectorType *vectorType(ElementType element, uint32_t count);
  const SamplerType *samplerType(SamplerDimension dimension);
  const PointerType *pointerType(const Type *pointee, AddressSpace space, uint8_t attribute);
  const ArrayType *arrayType(uint32_t count, const Type *element, ArrayLayout layoutTag);
  const StructType *structType(uint32_t count, const Type *const *members,
                               const char *const *names);

private:
  VoidType void_;
  PredType pred_;
  // The vectors of the IR's elements and counts, found without a lookup.
  const VectorType *commonVectors_[ElementInvalid + 1][5] = {};
  std::unordered_map<uint32_t, const VectorType *> vectors_;
  std::unordered_map<uint32_t, const PointerType *> pointers_;
  std::unordered_map<uint32_t, const ArrayType *> arrays_;
  std::unordered_map<uint32_t, const StructType *> structs_;
  std::unordered_map<uint32_t, const SamplerType *> samplers_;
  IRTypeContext *previous_ = nullptr;
  Arena arena_;

  template <typename T, typename Matches, typename Make>
  static const T *findOrAppend(std::unordered_map<uint32_t, const T *> &map, uint32_t hash,
                               Matches matches, Make make);
};

// Getters on the thread's context (internal error 1 when none is installed).
const Type *getVoidType();
const Type *getPredType();
// Element and count must each be below 256.
const VectorType *getVectorType(ElementType element, uint32_t count);
const SamplerType *getSamplerType(SamplerDimension dimension);
const PointerType *getPointerType(const Type *pointee, AddressSpace space, uint8_t attribute = 0);
const ArrayType *getArrayType(uint32_t count, const Type *element,
                              ArrayLayout layoutTag = ArrayLayoutPlain);
// Both arrays are copied; names are compared by identity (interned texts).
const StructType *getStructType(uint32_t count, const Type *const *members,
                                const char *const *names);

// Same object, or composites of one kind and count whose elements are
// structurally equal; spaces, attributes, layout tags and names are ignored.
bool typesStructurallyEqual(const Type *a, const Type *b);

// The type as a vector; a null type or another kind is a broken invariant.
const VectorType *requireVector(const Type *type);

// The vector's component count and element; 0 and ElementInvalid for a
// null type or any other kind.
uint32_t componentCount(const Type *type);
ElementType vectorElement(const Type *type);

// Element codes; codes outside an operation's table are internal error 1.
bool isFloatElement(ElementType element);
bool isIntegerElement(ElementType element); // signed or unsigned, any width
bool isNonFloatElement(ElementType element);
uint32_t floatFormatOfElement(ElementType element); // a ConstantValue kind
uint32_t integerElementBits(ElementType element);
bool isSignedElement(ElementType element);
const char *elementTypeName(ElementType element);

const char *samplerDimensionName(SamplerDimension dimension);
uint32_t samplerCoordinateCount(SamplerDimension dimension);
uint32_t samplerGradientCount(SamplerDimension dimension);

const char *conditionName(CompareCondition condition);
CompareCondition invertCondition(CompareCondition condition);
CompareCondition swapCondition(CompareCondition condition);

} // namespace shadelint

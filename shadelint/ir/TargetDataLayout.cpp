/*
 * Works out size, alignment and vector and component counts by recursing through a type down to
 * its vectors, pointers and samplers. Vector figures come from scalarSize and scalarAlign. sizeOf
 * leans on alignOf to place array elements and struct members, so the two must handle the same
 * kinds.
 */
#include "ir/TargetDataLayout.h"

#include "ir/Type.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {
// Size 13 with alignment 4 gives 16. Alignment 0, which an empty struct reports, leaves the size
// as it is and avoids a division by zero.
uint32_t roundUp(uint32_t size, uint32_t alignment) {
  return alignment ? (size + alignment - 1) / alignment * alignment : size;
}
} // namespace

uint32_t TargetDataLayout::sizeOf(const Type *type, uint32_t *vectorCount,
                                  uint32_t *componentCount) const {
  uint32_t vectors = 0;
  uint32_t components = 0;
  uint32_t size = 0;
  if (!type)
    internalError(FatalInternal);
  switch (type->kind()) {
  case TypeKind::Array: {
    const ArrayType *array = Type::asArray(type);
    uint32_t elementVectors = 0;
    uint32_t elementComponents = 0;
    uint32_t elementSize = sizeOf(array->element(), &elementVectors, &elementComponents);
    // The last element is padded too: three elements of size 12 and alignment 16 take 48.
    size = roundUp(elementSize, alignOf(array->element())) * array->elementCount();
    vectors = elementVectors * array->elementCount();
    components = elementComponents * array->elementCount();
    break;
  }
  case TypeKind::Struct: {
    const StructType *structure = Type::asStruct(type);
    for (uint32_t i = 0; i < structure->elementCount(); ++i) {
      const Type *member = structure->elementType(i);
      uint32_t memberVectors = 0;
      uint32_t memberComponents = 0;
      uint32_t memberSize = sizeOf(member, &memberVectors, &memberComponents);
      // Padding goes before a member, never after the last: after 4, a member of size 12 and
      // alignment 16 starts at 16 and ends at 28.
      size = roundUp(size, alignOf(member)) + memberSize;
      vectors += memberVectors;
      components += memberComponents;
    }
    break;
  }
  case TypeKind::Pointer:
    size = 4;
    vectors = components = 1;
    break;
  case TypeKind::Vector: {
    const VectorType *vector = Type::asVector(type);
    size = scalarSize(vector->element(), vector->count());
    vectors = 1;
    components = vector->count();
    break;
  }
  case TypeKind::Sampler:
    // A sampler fills one vector but adds no components, so that count stays 0.
    size = 16;
    vectors = 1;
    break;
  default:
    internalError(FatalInternal);
  }
  if (vectorCount)
    *vectorCount = vectors;
  if (componentCount)
    *componentCount = components;
  return size;
}

uint32_t TargetDataLayout::alignOf(const Type *type) const {
  if (!type)
    internalError(FatalInternal);
  switch (type->kind()) {
  case TypeKind::Array:
    return alignOf(Type::asArray(type)->element());
  case TypeKind::Struct: {
    const StructType *structure = Type::asStruct(type);
    uint32_t largest = 0;
    for (uint32_t i = 0; i < structure->elementCount(); ++i) {
      uint32_t alignment = alignOf(structure->elementType(i));
      if (alignment > largest)
        largest = alignment;
    }
    return largest;
  }
  case TypeKind::Pointer:
  case TypeKind::Sampler:
    return 4;
  case TypeKind::Vector: {
    const VectorType *vector = Type::asVector(type);
    return scalarAlign(vector->element(), vector->count());
  }
  default:
    internalError(FatalInternal);
  }
}

} // namespace shadelint

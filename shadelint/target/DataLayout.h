#pragma once

#include "target/ElementType.h"

#include <cstdint>

namespace shadelint {

class Type; // an IR type

// Byte sizes and alignments of IR types on the target.
class DataLayout {
public:
  DataLayout() = default;
  DataLayout(const DataLayout &) = delete;
  DataLayout &operator=(const DataLayout &) = delete;

  // The size of `type`; `vectorCount` and `componentCount`, when given,
  // receive how many vectors and components it holds.
  virtual uint32_t sizeOf(const Type *type, uint32_t *vectorCount = nullptr,
                          uint32_t *componentCount = nullptr) const = 0;
  virtual uint32_t alignOf(const Type *type) const = 0;
  // A vector of `count` components of `element`; 64-bit and unknown elements
  // have no layout on the target and are internal errors.
  virtual uint32_t scalarSize(ElementType element, uint32_t count) const = 0;
  virtual uint32_t scalarAlign(ElementType element, uint32_t count) const = 0;
  virtual ~DataLayout();
};

// The GPU's layout of scalars and vectors. The IR derives the target's full
// layout from it by sizing its composite types in terms of these two.
class ScalarDataLayout : public DataLayout {
public:
  uint32_t scalarSize(ElementType element, uint32_t count) const final;
  uint32_t scalarAlign(ElementType element, uint32_t count) const final;
};

} // namespace shadelint

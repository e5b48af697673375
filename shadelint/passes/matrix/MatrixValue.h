#pragma once

#include "support/RefCount.h"
#include "target/ElementType.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace shadelint {

class OutputStream;
class Value;

// A matrix as the ordered list of the IR vectors that hold it, one row or
// column each; one component stands for a single vector. The components are
// plain pointers: the IR outlives every graph that names it.
class MatrixValue final : public RefCounted {
public:
  uint32_t size() const { return uint32_t(components_.size()); }
  // Out of range is internal error 1.
  Value *component(uint32_t i) const;
  Value *back() const;
  // Appending to an empty list takes the element code of the value's vector
  // type; a value that is not a vector is internal error 1.
  void append(Value *value);
  void setComponent(uint32_t i, Value *value);
  // Removing more than there are is internal error 1; the element code goes
  // when none remain.
  void removeFront(uint32_t n);
  bool equals(const MatrixValue &other) const;
  // Every component is read from a constant-buffer member; true when empty.
  bool isConstant() const;

  // The element code is unset on an empty list (every code is a real type).
  bool hasElementCode() const { return elementCode_.has_value(); }
  // Internal error 1 when unset.
  ElementType elementCode() const;

  // The number the Graphviz writer names the value by: a serial given at
  // creation, so its text is the same on every run.
  uint32_t identity() const { return identity_; }
  void writeDot(OutputStream &stream) const;

private:
  friend Ref<MatrixValue> createMatrixValue();
  MatrixValue();
  ~MatrixValue() override = default;

  std::vector<Value *> components_;
  std::optional<ElementType> elementCode_;
  uint32_t identity_;
};

// An empty value with one reference.
Ref<MatrixValue> createMatrixValue();

// An IR value that is read, through loads and GETELEMPTRs, from a
// constant-buffer member; literal constants are not.
bool isConstantMatrixComponent(const Value *value);

// The next serial for a graph object's identity.
uint32_t takeMatrixIdentity();

} // namespace shadelint

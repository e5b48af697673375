/*
 * Holds the vectors of a matrix in order and tells whether they come from constant buffers. The
 * element code follows the list: the first append sets it and emptying the list clears it. Misuse,
 * such as a bad index, ends in passFault.
 */
#include "passes/matrix/MatrixValue.h"

#include "ir/Instruction.h"
#include "ir/Storage.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <atomic>

namespace shadelint {

// Atomic, so concurrent callers get different numbers; the first one is 1.
uint32_t takeMatrixIdentity() {
  static std::atomic<uint32_t> serial{0};
  return ++serial;
}

bool isConstantMatrixComponent(const Value *value) {
  // Follows operand 0, the address side, down to the variable; a null on the way gives false.
  while (value && (value->isLoad() || value->isGetElemPtr()))
    value = static_cast<const Instruction *>(value)->operand(0);
  return value && value->isConstantVariable();
}

MatrixValue::MatrixValue() : identity_(takeMatrixIdentity()) {}

Ref<MatrixValue> createMatrixValue() { return Ref<MatrixValue>(new MatrixValue); }

Value *MatrixValue::component(uint32_t i) const {
  if (i >= components_.size())
    passFault("a matrix value component index past its components");
  return components_[i];
}

Value *MatrixValue::back() const {
  if (components_.empty())
    passFault("the last component of an empty matrix value asked for");
  return components_.back();
}

void MatrixValue::append(Value *value) {
  const VectorType *type = Type::asVector(requireNonNull(value)->type());
  if (!type)
    passFault("a matrix value component that is not a vector", value);
  // Later vectors leave the code as it is.
  if (components_.empty())
    elementCode_ = type->element();
  components_.push_back(value);
}

void MatrixValue::setComponent(uint32_t i, Value *value) {
  if (i >= components_.size() || !value || !value->type()->isVector())
    passFault("a matrix value component set past its components or to a non-vector");
  components_[i] = value;
}

void MatrixValue::removeFront(uint32_t n) {
  if (n > components_.size())
    passFault("more matrix value components to drop than it has");
  // The rest move down, so the old component n becomes component 0; n may equal the size.
  components_.erase(components_.begin(), components_.begin() + n);
  if (components_.empty())
    elementCode_.reset();
}

// Compares pointers in order, so two instructions computing the same vector differ; identities
// play no part.
bool MatrixValue::equals(const MatrixValue &other) const {
  return components_ == other.components_;
}

bool MatrixValue::isConstant() const {
  for (const Value *component : components_)
    if (!isConstantMatrixComponent(component))
      return false;
  return true;
}

ElementType MatrixValue::elementCode() const {
  if (!elementCode_)
    passFault("the element of a matrix value that has none");
  return *elementCode_;
}

} // namespace shadelint

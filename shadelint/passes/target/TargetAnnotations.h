#pragma once

#include "ir/Annotation.h"

#include <cstdint>

namespace shadelint {

class BasicBlock;
class Value;

// Four words about a colour write, for whatever consumes the final module.
class ColorWriteInfo final : public Annotation {
public:
  // All four words start at 0.
  static ColorWriteInfo *create(Value *value);
  Annotation *cloneOnto(Value *value) const override;

  // An index above 3 is internal error 1.
  uint32_t word(uint32_t index) const;
  void setWord(uint32_t index, uint32_t value);

private:
  explicit ColorWriteInfo(Value *owner) : Annotation(AnnotationColorWriteInfo, owner) {}
  uint32_t words_[4] = {0, 0, 0, 0};
};

// The block that ends the first phase of a two-phase fragment program.
struct PhaseSplitMarker {
  static MarkerAnnotation *create(BasicBlock *block);
};

// The block ends in a conditional branch on a divergent condition.
struct DivergentBranchMarker {
  static MarkerAnnotation *create(BasicBlock *block);
};

// The block runs only for some invocations.
struct DivergentControlMarker {
  static MarkerAnnotation *create(BasicBlock *block);
};

} // namespace shadelint

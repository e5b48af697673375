/*
 * Hangs extra facts on values and blocks: ColorWriteInfo carries four words of its own, while the
 * three marker structs tag a block by handing its kind to MarkerAnnotation.
 */
#include "passes/target/TargetAnnotations.h"

#include "ir/BasicBlock.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

namespace shadelint {

ColorWriteInfo *ColorWriteInfo::create(Value *value) { return new ColorWriteInfo(value); }

// The copy is owned by the given value and has its own words, so a later setWord on one leaves the
// other as it was.
Annotation *ColorWriteInfo::cloneOnto(Value *value) const {
  ColorWriteInfo *copy = create(value);
  for (uint32_t i = 0; i < 4; ++i)
    copy->words_[i] = words_[i];
  return copy;
}

uint32_t ColorWriteInfo::word(uint32_t index) const {
  if (index > 3)
    passFault("a colour-write word index above 3");
  return words_[index];
}

void ColorWriteInfo::setWord(uint32_t index, uint32_t value) {
  if (index > 3)
    passFault("a colour-write word index above 3");
  words_[index] = value;
}

MarkerAnnotation *PhaseSplitMarker::create(BasicBlock *block) {
  return MarkerAnnotation::create(block, AnnotationPhaseSplit);
}

MarkerAnnotation *DivergentBranchMarker::create(BasicBlock *block) {
  return MarkerAnnotation::create(block, AnnotationDivergentBranch);
}

MarkerAnnotation *DivergentControlMarker::create(BasicBlock *block) {
  return MarkerAnnotation::create(block, AnnotationDivergentControl);
}

} // namespace shadelint

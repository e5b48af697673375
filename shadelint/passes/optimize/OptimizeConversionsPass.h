#pragma once

#include "ir/ValueUtils.h"
#include "passes/Pass.h"

#include <set>

namespace shadelint {

class ConvertInstruction;

// Removes and shortens CONVs within a block: unused and identity
// conversions go, chains collapse, conversions move through shuffles and
// into constant CMOV arms, a normalised-colour multiply is done in the
// narrow format, components that already exist in the target format are
// reused, and webs of sign, rounding and shuffle operations are retyped so
// that the conversions around them disappear. With `keep32BitIntegers` no
// chain or web whose two ends are a float format and int32 or uint32
// collapses.
class OptimizeConversionsPass final : public BlockPass {
public:
  explicit OptimizeConversionsPass(bool keep32BitIntegers)
      : BlockPass("optimize conversions"), keep32BitIntegers_(keep32BitIntegers) {}
  PassResult runOnBlock(BasicBlock &block) override;

private:
  bool rewrite(ConvertInstruction *conversion);
  bool collapseChain(ConvertInstruction *conversion);
  bool convertShuffleSources(ConvertInstruction *conversion);
  bool convertSelectedConstants(ConvertInstruction *conversion);
  bool narrowNormalizedMultiply(ConvertInstruction *conversion);
  bool reuseShuffledComponents(ConvertInstruction *conversion);
  bool retypeWeb(ConvertInstruction *conversion);

  // Replaces the CONV by the value and erases it.
  void replace(ConvertInstruction *conversion, Value *value);
  // The conversion between the two elements is one the setting keeps.
  bool keeps(ElementType from, ElementType to) const;

  bool keep32BitIntegers_;
  std::set<ConvertInstruction *, ByValueId> worklist_;
};

} // namespace shadelint

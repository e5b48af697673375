#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Turns sums of products of matching components of two vectors, such as
// a.x*b.x + a.y*b.y + a.z*b.z, into one DOT2, DOT3 or DOT4 and rebuilds the
// rest of the sum around it; only with fast math, since the dot product
// changes how the sum rounds.
class ConvertDotProductsPass final : public BlockPass {
public:
  explicit ConvertDotProductsPass(bool fastMath)
      : BlockPass("convert dot products"), fastMath_(fastMath) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnBlock(BasicBlock &block) override;

private:
  bool fastMath_;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Instruction;

// Turns sums of products of matching components of two vectors, such as
// a.x*b.x + a.y*b.y + a.z*b.z, into one DOT2, DOT3 or DOT4 and rebuilds the
// rest of the sum around it.
class ConvertDotProductsPass final : public BlockPass {
public:
  ConvertDotProductsPass() : BlockPass("convert dot products") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnBlock(BasicBlock &block) override;
};

} // namespace shadelint

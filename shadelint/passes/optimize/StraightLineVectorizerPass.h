#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Merges scalar operations whose results a SHUF gathers into one vector
// operation over gathered operands; the scalars are left for dead-code
// removal.
class StraightLineVectorizerPass final : public BlockPass {
public:
  StraightLineVectorizerPass() : BlockPass("straight line vectorizer") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnBlock(BasicBlock &block) override;
};

} // namespace shadelint

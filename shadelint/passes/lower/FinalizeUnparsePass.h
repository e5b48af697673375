#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Completes each function as IR generation left it: predecessor lists from
// the reachable edges, unreachable blocks gone, conversions to bool as
// compare-and-select, void parameters dropped, and the entry function's
// parameters that helpers read turned into module temporaries.
class FinalizeUnparsePass final : public FunctionPass {
public:
  FinalizeUnparsePass() : FunctionPass("finalize unparse") {}
  void getAnalysisNeeds(AnalysisNeeds &) const override {}
  PassResult runOnFunction(Function &function) override;
};

} // namespace shadelint

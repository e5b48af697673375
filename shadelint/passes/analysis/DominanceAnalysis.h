#pragma once

#include "passes/Pass.h"
#include "passes/analysis/DominanceFrontier.h"
#include "passes/analysis/DominatorTree.h"

#include <map>

namespace shadelint {

// The dominator tree of every function, and on request its frontiers.
class DominanceAnalysis final : public FunctionPass {
public:
  static constexpr AnalysisId kAnalysisId = AnalysisId::Dominance;

  DominanceAnalysis() : FunctionPass("dominance analysis") {}
  bool isAnalysis() const override { return true; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  // Replaces the function's tree and forgets the frontier built from the old one.
  PassResult runOnFunction(Function &function) override;

  // Internal error 1 for a function the analysis has not run on.
  DominatorTreeRef getDominatorTree(const Function &function) const;
  // Built from the function's tree on first request and kept.
  DominanceFrontierRef getDominanceFrontier(const Function &function);

private:
  // Keyed by the functions' value ids.
  std::map<uint32_t, DominatorTreeRef> trees_;
  std::map<uint32_t, DominanceFrontierRef> frontiers_;
};

// The dominance analysis in the pass's map; internal error 1 when the pass
// did not require it.
inline DominanceAnalysis *getDominanceAnalysis(const Pass &pass) {
  return pass.getAnalysis<DominanceAnalysis>();
}

} // namespace shadelint

#pragma once

#include "passes/Pass.h"
#include "passes/analysis/CallGraph.h"

namespace shadelint {

// Builds the module's call graph; the passes that change calls edit it.
class CallGraphAnalysis final : public ModulePass {
public:
  static constexpr AnalysisId kAnalysisId = AnalysisId::CallGraph;

  CallGraphAnalysis() : ModulePass("call graph analysis") {}
  bool isAnalysis() const override { return true; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnModule(Module &module) override;

  CallGraph &callGraph() { return graph_; }

private:
  CallGraph graph_;
};

// The call graph analysis in the pass's map; internal error 1 when the pass
// did not require it.
inline CallGraphAnalysis *getCallGraphAnalysis(const Pass &pass) {
  return pass.getAnalysis<CallGraphAnalysis>();
}

} // namespace shadelint

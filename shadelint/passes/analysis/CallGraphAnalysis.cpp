/*
 * Fills the analysis's own call graph afresh on each run and reports the module unchanged.
 */
#include "passes/analysis/CallGraphAnalysis.h"

#include "passes/PassFactories.h"

namespace shadelint {

PassResult CallGraphAnalysis::runOnModule(Module &module) {
  graph_.build(module);
  return PassResult::Unchanged;
}

PassRef createCallGraphAnalysis() { return PassRef(new CallGraphAnalysis()); }

} // namespace shadelint

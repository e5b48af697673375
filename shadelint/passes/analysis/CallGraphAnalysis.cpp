#include "passes/analysis/CallGraphAnalysis.h"

#include "passes/PassFactories.h"

namespace shadelint {

bool CallGraphAnalysis::runOnModule(Module &module) {
  graph_.build(module);
  return true;
}

PassRef createCallGraphAnalysis() { return PassRef(new CallGraphAnalysis()); }

} // namespace shadelint

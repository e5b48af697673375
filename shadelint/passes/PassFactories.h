#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Analyses: the manager calls these when a pass requires one.
PassRef createDominanceAnalysis();
PassRef createLoopAnalysis();
PassRef createCallGraphAnalysis();
PassRef createTrivialAliasAnalysis();
PassRef createDivergenceAnalysis();

} // namespace shadelint

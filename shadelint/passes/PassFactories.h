#pragma once

#include "passes/Pass.h"
#include "passes/PassRegistry.h"

namespace shadelint {

// The factories of every built pass and analysis. Only the pipeline builder
// and the registry call them.

#define PASS(name, factory) PassRef factory(const PassArguments &arguments);
#include "passes/Passes.def"

// The level-0 variant of "inline function calls", which the registry's
// factory picks by the row's argument.
PassRef createInlineRequiredCallsPass();

#define ANALYSIS(id, name, factory) PassRef factory();
#include "passes/Analyses.def"

} // namespace shadelint

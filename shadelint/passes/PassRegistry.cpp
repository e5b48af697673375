/*
 * Expands the two .def lists into constant tables at compile time and answers lookups by scanning
 * them in order. registerAnalyses hands the analysis table to a manager, which must happen before
 * the manager is finalized, since finalize takes the factories of required analyses from there.
 */
#include "passes/PassRegistry.h"

#include "passes/PassFactories.h"
#include "passes/PassManager.h"

namespace shadelint {

namespace {

// Each table ends in a null row so that it is never empty; the spans leave
// it out.
constexpr PassRegistryEntry kPasses[] = {
#define PASS(name, factory) {name, factory},
#include "passes/Passes.def"
    {nullptr, nullptr},
};

constexpr AnalysisRegistryEntry kAnalyses[] = {
#define ANALYSIS(id, name, factory) {AnalysisId::id, name, factory},
#include "passes/Analyses.def"
    {AnalysisId::Dominance, nullptr, nullptr},
};

} // namespace

std::span<const PassRegistryEntry> registeredPasses() { return {kPasses, std::size(kPasses) - 1}; }

std::span<const AnalysisRegistryEntry> registeredAnalyses() {
  return {kAnalyses, std::size(kAnalyses) - 1};
}

// The scan relies on the span leaving out the null row: comparing a string_view with a null name
// is undefined.
PassFactory findPassFactory(std::string_view name) {
  for (const PassRegistryEntry &entry : registeredPasses())
    if (name == entry.name)
      return entry.factory;
  return nullptr;
}

const AnalysisRegistryEntry *findAnalysis(std::string_view name) {
  for (const AnalysisRegistryEntry &entry : registeredAnalyses())
    if (name == entry.name)
      return &entry;
  return nullptr;
}

void registerAnalyses(PassManager &manager) {
  for (const AnalysisRegistryEntry &entry : registeredAnalyses())
    manager.registerAnalysis(entry.id, entry.factory);
}

} // namespace shadelint

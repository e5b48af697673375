/*
 * Derives pass ids from names, sets default analysis needs, and answers analysis queries from the
 * map that PassManager::finalize fills.
 */
#include "passes/Pass.h"

#include "passes/PassFault.h"
#include "support/FatalError.h"
#include "support/Fletcher32.h"

#include <cstring>

namespace shadelint {

uint32_t passId(const char *name) { return fletcher32(name, std::strlen(name), 0xFFFFFFFFu); }

Pass::Pass(const char *name) : name_(name), id_(passId(name)) {}

Pass::~Pass() = default;

void Pass::getAnalysisNeeds(AnalysisNeeds &) const {}

Pass *Pass::analysisPass(AnalysisId id) const {
  auto found = analyses_.find(id);
  // Reached by a query made before finalize, or for an analysis that an earlier pass invalidated
  // and this one did not require.
  if (found == analyses_.end())
    passFault("an analysis the pass neither required nor was given");
  return found->second.get();
}

void HookedModulePass::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

void BlockPass::getAnalysisNeeds(AnalysisNeeds &needs) const { needs.keepAll = true; }

} // namespace shadelint

#include "passes/PassManager.h"

#include "diagnostics/Console.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/GraphCheck.h"
#include "support/FatalError.h"
#include "support/TimeStamp.h"

#include <algorithm>
#include <utility>

namespace shadelint {

Ref<PassManager> PassManager::create(PassControlRef control, DiagnosticEngine *engine) {
  if (!control)
    internalError(FatalInternal);
  return Ref<PassManager>(new PassManager(std::move(control), engine));
}

PassManager::PassManager(PassControlRef control, DiagnosticEngine *engine)
    : control_(std::move(control)), engine_(engine) {}

void PassManager::registerAnalysis(AnalysisId id, AnalysisFactory factory) {
  registry_.emplace(id, factory);
}

void PassManager::addPass(PassRef pass) {
  if (!pass)
    internalError(FatalInternal);
  passes_.push_back(std::move(pass));
}

void PassManager::finalize() {
  if (finalized_)
    internalError(FatalInternal);
  AnalysisMap available;
  std::vector<AnalysisId> pending;
  // Analyses inserted in front of an entry are not visited by this walk.
  for (size_t index = 0; index < passes_.size(); ++index) {
    index = scheduleRequirements(index, available, pending);
    Pass &pass = *passes_[index];
    pass.analyses_ = available;
    dropInvalidated(pass, available);
  }
  passCount_ = static_cast<int32_t>(passes_.size());
  finalized_ = true;
}

// Inserts in front of passes_[index] each analysis it requires that is not
// available, preceded by that analysis's own requirements, and returns the
// entry's new index. `pending` holds the analyses whose requirements are
// being scheduled: an analysis's map leaves them out, itself included, since
// each would hold a reference back to a pass that holds one to it.
size_t PassManager::scheduleRequirements(size_t index, AnalysisMap &available,
                                         std::vector<AnalysisId> &pending) {
  AnalysisNeeds needs;
  passes_[index]->getAnalysisNeeds(needs);
  for (AnalysisId id : needs.required) {
    if (available.count(id))
      continue;
    auto factory = registry_.find(id);
    if (factory == registry_.end())
      internalError(FatalInternal);
    PassRef analysis = factory->second();
    if (!analysis)
      internalError(FatalInternal);
    passes_.insert(passes_.begin() + static_cast<std::ptrdiff_t>(index), analysis);
    available.emplace(id, analysis);
    pending.push_back(id);
    index = scheduleRequirements(index, available, pending);
    AnalysisMap map = available;
    for (AnalysisId skipped : pending)
      map.erase(skipped);
    analysis->analyses_ = std::move(map);
    pending.pop_back();
    ++index;
  }
  return index;
}

void PassManager::dropInvalidated(const Pass &pass, AnalysisMap &available) const {
  AnalysisNeeds needs;
  pass.getAnalysisNeeds(needs);
  if (needs.keepAll)
    return;
  std::erase_if(available, [&](const auto &entry) { return !needs.preserved.count(entry.first); });
}

bool PassManager::run(ModuleRef module) {
  if (!finalized_ || !module)
    internalError(FatalInternal);
  if (control_->listPasses())
    printStdout("\nPass List:\n");
  for (size_t index = 0; index < passes_.size(); ++index) {
    PassRef pass = passes_[index];
    if (!pass->isAnalysis() && control_->isDisabled(pass->id()))
      continue;
    TimeStamp start;
    start.capture();
    if (!runPass(*pass, *module))
      return false;
    TimeStamp end;
    end.capture();
    pass->elapsedMilliseconds_ = end.millisecondsSince(start);
    if (verifyEachPass_)
      verifyAfter(*pass, *module);
    if (afterPass_)
      afterPass_(*pass, *module);
  }
  return true;
}

// A broken graph is a fault of the pass that just ran, so the fatal line is
// preceded by its name and what the check found.
void PassManager::verifyAfter(const Pass &pass, const Module &module) {
  for (const Function *function = module.functions().first(); function;
       function = function->next()) {
    if (const char *problem = checkFunctionGraph(function)) {
      printStderr("IR of function '%s' broken after pass '%s': %s\n",
                  function->name() ? function->name() : "", pass.name(), problem);
      internalError(FatalInternal);
    }
  }
}

bool PassManager::runPass(Pass &pass, Module &module) {
  ModuleRef holder(&module);
  // The kind classes fix kind(), so each cast names the pass's real class.
  switch (pass.kind()) {
  case PassKind::Module:
    return static_cast<ModulePass &>(pass).runOnModule(module);
  case PassKind::Function:
    return runFunctionPass(static_cast<FunctionPass &>(pass), module);
  case PassKind::Block:
    return runBlockPass(static_cast<BlockPass &>(pass), module);
  }
  internalError(FatalInternal);
}

// The walks read the next function or block only once the call on the
// current one has returned, so what a pass appends is visited too.
bool PassManager::runFunctionPass(FunctionPass &pass, Module &module) {
  if (!pass.beginModule(module))
    return false;
  for (Function *function = module.functions().first(); function; function = function->next()) {
    if (!pass.runOnFunction(*function))
      return false;
  }
  return pass.endModule(module);
}

bool PassManager::runBlockPass(BlockPass &pass, Module &module) {
  if (!pass.beginModule(module))
    return false;
  for (Function *function = module.functions().first(); function; function = function->next()) {
    if (!pass.beginFunction(*function))
      return false;
    for (BasicBlock *block = function->blocks().first(); block; block = block->next()) {
      if (!pass.runOnBlock(*block))
        return false;
    }
    if (!pass.endFunction(*function))
      return false;
  }
  return pass.endModule(module);
}

} // namespace shadelint

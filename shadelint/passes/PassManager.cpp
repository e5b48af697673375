#include "passes/PassManager.h"

#include "diagnostics/Console.h"
#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/GraphCheck.h"
#include "ir/IrReader.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"
#include "support/StringOutputStream.h"
#include "support/TimeStamp.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace shadelint {

namespace {

// The pass whose run is in progress on the thread, for passFault's message.
thread_local const Pass *gRunningPass = nullptr;

class RunningPass {
public:
  explicit RunningPass(const Pass &pass) : saved_(gRunningPass), named_(pass.name()) {
    gRunningPass = &pass;
  }
  ~RunningPass() { gRunningPass = saved_; }
  RunningPass(const RunningPass &) = delete;
  RunningPass &operator=(const RunningPass &) = delete;

private:
  const Pass *saved_;
  // For the IR's own broken rules.
  PassInProgress named_;
};

// FNV-1a over the module's dump, with the facts its printed form leaves out
// (buffer flags, member names): equal for IR a pass left as it found it,
// and, short of a collision, different for any edit that shows.
class IrFingerprint final : public OutputStream {
public:
  explicit IrFingerprint(const Module &module) {
    module.print(*this, 0, false);
    std::string facts = writeModuleFacts(module);
    write(facts.data(), facts.size());
  }
  uint64_t value() const { return hash_; }

protected:
  void write(const char *bytes, size_t length) override {
    for (size_t i = 0; i < length; ++i)
      hash_ = (hash_ ^ uint8_t(bytes[i])) * 0x100000001b3ull;
  }

private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

} // namespace

void passFault(const char *found, const Value *value) {
  StringOutputStream text;
  if (value)
    describeValue(text, value);
  if (gRunningPass)
    printStderr("pass '%s' found %s%s%s\n", gRunningPass->name(), found, value ? ": " : "",
                value ? text.text() : "");
  else
    printStderr("the pass pipeline found %s%s%s\n", found, value ? ": " : "",
                value ? text.text() : "");
  internalError(FatalInternal);
}

Ref<PassManager> PassManager::create(PassControlRef control, DiagnosticEngine *engine) {
  if (!control)
    passFault("a pass manager made without a pass control");
  return Ref<PassManager>(new PassManager(std::move(control), engine));
}

PassManager::PassManager(PassControlRef control, DiagnosticEngine *engine)
    : control_(std::move(control)), engine_(engine) {}

void PassManager::registerAnalysis(AnalysisId id, AnalysisFactory factory) {
  registry_.emplace(id, factory);
}

void PassManager::addPass(PassRef pass) {
  if (!pass)
    passFault("a null pass added to the pass manager");
  passes_.push_back(std::move(pass));
}

void PassManager::finalize() {
  if (finalized_)
    passFault("the pass manager finalized twice");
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
      passFault("a required analysis that no factory makes");
    PassRef analysis = factory->second();
    if (!analysis)
      passFault("an analysis factory that made nothing");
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
    passFault("the passes run before the manager was finalized, or on no module");
  if (control_->listPasses())
    printStdout("\nPass List:\n");
  const Pass *last = nullptr;
  // Whether the IR as it stands passed the check: a pass that then leaves
  // it unchanged needs no new one.
  bool verified = false;
  // The fingerprint of the IR as it stands, while no hook may have edited it
  // since it was taken.
  // (A plain pair: an optional here trips a false uninitialized warning.)
  uint64_t fingerprint = 0;
  bool haveFingerprint = false;
  for (size_t index = 0; index < passes_.size(); ++index) {
    PassRef pass = passes_[index];
    if (!pass->isAnalysis() && control_->isDisabled(pass->id()))
      continue;
    if (beforePass_) {
      beforePass_(*pass, *module);
      haveFingerprint = false;
    }
    if (verifyEachPass_ && !haveFingerprint) {
      fingerprint = IrFingerprint(*module).value();
      haveFingerprint = true;
    }
    TimeStamp start;
    start.capture();
    PassResult result = runPass(*pass, *module);
    if (result == PassResult::Failed)
      return false;
    TimeStamp end;
    end.capture();
    pass->elapsedMilliseconds_ = end.millisecondsSince(start);
    last = pass.get();
    if (verifyEachPass_) {
      uint64_t after = IrFingerprint(*module).value();
      if (result == PassResult::Unchanged && after != fingerprint) {
        printStderr("pass '%s' reported no change but changed the IR\n", pass->name());
        internalError(FatalInternal);
      }
      fingerprint = after;
      haveFingerprint = true;
      if (result == PassResult::Changed || !verified)
        verifyAfter(("after pass '" + std::string(pass->name()) + "'").c_str(), *module);
      verified = true;
    }
    if (afterPass_) {
      afterPass_(*pass, *module);
      haveFingerprint = false;
    }
  }
  // One check of the result, linear in the IR: a broken graph never leaves
  // the pipeline unreported.
  if (!verifyEachPass_ && verifyAtEnd_ && last)
    verifyAfter(
        ("by the passes (checked after the last, '" + std::string(last->name()) + "')").c_str(),
        *module);
  return true;
}

// A broken graph is a fault of the pass that just ran, so the fatal line is
// preceded by its name, the rule broken and the value found breaking it.
void PassManager::verifyAfter(const char *when, const Module &module) {
  for (const Function *function = module.functions().first(); function;
       function = function->next()) {
    const Value *culprit = nullptr;
    if (const char *rule = checkFunctionGraph(function, &culprit)) {
      StringOutputStream value;
      if (culprit)
        describeValue(value, culprit);
      printStderr("IR of function '%s' broken %s: %s%s%s\n",
                  function->name() ? function->name() : "", when, rule, culprit ? ": " : "",
                  culprit ? value.text() : "");
      internalError(FatalInternal);
    }
  }
}

PassResult PassManager::runPass(Pass &pass, Module &module) {
  ModuleRef holder(&module);
  RunningPass running(pass);
  // The kind classes fix kind(), so each cast names the pass's real class.
  switch (pass.kind()) {
  case PassKind::Module:
    return static_cast<ModulePass &>(pass).runOnModule(module);
  case PassKind::Function:
    return runFunctionPass(static_cast<FunctionPass &>(pass), module);
  case PassKind::Block:
    return runBlockPass(static_cast<BlockPass &>(pass), module);
  }
  passFault("a pass of an unknown kind");
}

// The walks read the next function or block only once the call on the
// current one has returned, so what a pass appends is visited too. The
// run changed the module when any call says it did.
PassResult PassManager::runFunctionPass(FunctionPass &pass, Module &module) {
  PassResult result = pass.beginModule(module);
  for (Function *function = module.functions().first(); function; function = function->next()) {
    if (result == PassResult::Failed)
      return result;
    result |= pass.runOnFunction(*function);
  }
  if (result == PassResult::Failed)
    return result;
  return result | pass.endModule(module);
}

PassResult PassManager::runBlockPass(BlockPass &pass, Module &module) {
  PassResult result = pass.beginModule(module);
  for (Function *function = module.functions().first(); function; function = function->next()) {
    if (result == PassResult::Failed)
      return result;
    result |= pass.beginFunction(*function);
    for (BasicBlock *block = function->blocks().first(); block; block = block->next()) {
      if (result == PassResult::Failed)
        return result;
      result |= pass.runOnBlock(*block);
    }
    if (result == PassResult::Failed)
      return result;
    result |= pass.endFunction(*function);
  }
  if (result == PassResult::Failed)
    return result;
  return result | pass.endModule(module);
}

} // namespace shadelint

#pragma once

#include "IrTestSupport.h"

#include "ir/IRBuilder.h"
#include "ir/BasicBlock.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "passes/Pass.h"
#include "passes/PassManager.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shadelint::passtest {

// What the probe passes of one test did, in order, and which of them live.
struct Journal {
  std::vector<std::string> events;
  std::map<const Pass *, std::string> labels;
  std::map<std::string, int> instances;

  std::string label(const Pass *pass) const {
    auto found = labels.find(pass);
    return found == labels.end() ? "?" : found->second;
  }
  size_t live() const { return labels.size(); }
};

// How a probe behaves: its needs (the kind's default when unset), the one
// operation that answers false, and work it does on a function or block.
struct ProbeSetup {
  std::optional<AnalysisNeeds> needs;
  std::string failAt;
  std::function<void(Function &)> onFunction;
  std::function<void(BasicBlock &)> onBlock;
  // What every operation that does not fail reports.
  PassResult reports = PassResult::Changed;
  // Created by the manager as an analysis.
  bool analysis = false;
};

inline std::string nameOf(const Value &value) { return value.name() ? value.name() : "?"; }

// A pass of kind `Kind` that logs every call as "<label> <operation>" and
// registers its label ("<name>#<instance>") while it lives.
template <typename Kind> class Probe : public Kind {
public:
  Probe(const char *name, Journal &journal, ProbeSetup setup = {})
      : Kind(name), journal_(journal), setup_(std::move(setup)) {
    label_ = std::string(name) + "#" + std::to_string(++journal_.instances[name]);
    journal_.labels[this] = label_;
  }
  ~Probe() override { journal_.labels.erase(this); }

  bool isAnalysis() const override { return setup_.analysis; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override {
    if (setup_.needs)
      needs = *setup_.needs;
    else
      Kind::getAnalysisNeeds(needs);
  }

protected:
  PassResult log(const std::string &operation, const std::string &subject = {}) {
    journal_.events.push_back(label_ + " " + operation + (subject.empty() ? "" : " " + subject));
    return operation == setup_.failAt ? PassResult::Failed : setup_.reports;
  }

  Journal &journal_;
  ProbeSetup setup_;
  std::string label_;
};

class ModuleProbe final : public Probe<ModulePass> {
public:
  using Probe::Probe;
  PassResult runOnModule(Module &) override { return log("module"); }
};

// Overrides only the hook.
class HookProbe final : public Probe<HookedModulePass> {
public:
  using Probe::Probe;
  PassResult hook(Module &) override { return log("hook"); }
};

class FunctionProbe : public Probe<FunctionPass> {
public:
  using Probe::Probe;
  PassResult beginModule(Module &) override { return log("beginModule"); }
  PassResult endModule(Module &) override { return log("endModule"); }
  PassResult runOnFunction(Function &function) override {
    PassResult result = log("function", nameOf(function));
    if (setup_.onFunction)
      setup_.onFunction(function);
    return result;
  }
};

class BlockProbe final : public Probe<BlockPass> {
public:
  using Probe::Probe;
  PassResult beginModule(Module &) override { return log("beginModule"); }
  PassResult beginFunction(Function &function) override {
    return log("beginFunction", nameOf(function));
  }
  PassResult runOnBlock(BasicBlock &block) override {
    PassResult result = log("block", nameOf(block));
    if (setup_.onBlock)
      setup_.onBlock(block);
    return result;
  }
  PassResult endFunction(Function &function) override {
    return log("endFunction", nameOf(function));
  }
  PassResult endModule(Module &) override { return log("endModule"); }
};

template <typename P> PassRef makeProbe(const char *name, Journal &journal, ProbeSetup setup = {}) {
  return PassRef(new P(name, journal, std::move(setup)));
}

inline AnalysisNeeds needing(std::set<AnalysisId> required, std::set<AnalysisId> preserved = {},
                             bool keepAll = false) {
  AnalysisNeeds needs;
  needs.keepAll = keepAll;
  needs.required = std::move(required);
  needs.preserved = std::move(preserved);
  return needs;
}

// The analyses the manager creates on demand log to this journal; the loop
// analysis requires the dominance analysis, as the real one does.
inline Journal *gAnalysisJournal = nullptr;

inline const char *analysisName(AnalysisId id) {
  switch (id) {
  case AnalysisId::Dominance:
    return "dominance analysis";
  case AnalysisId::Loop:
    return "loop analysis";
  case AnalysisId::CallGraph:
    return "call graph analysis";
  case AnalysisId::TrivialAlias:
    return "trivial alias analysis";
  case AnalysisId::Divergence:
    return "divergence analysis";
  case AnalysisId::MatrixOps:
    return "matrix ops analysis";
  case AnalysisId::Derivative:
    return "derivative analysis";
  }
  return "?";
}

// A function probe that the typed getter finds under `Id`.
template <AnalysisId Id> class ProbeAnalysis final : public FunctionProbe {
public:
  static constexpr AnalysisId kAnalysisId = Id;
  using FunctionProbe::FunctionProbe;
};

template <AnalysisId Id> PassRef createProbeAnalysis() {
  ProbeSetup setup;
  setup.needs = AnalysisNeeds{};
  setup.analysis = true;
  if (Id == AnalysisId::Loop)
    setup.needs->required = {AnalysisId::Dominance};
  return makeProbe<ProbeAnalysis<Id>>(analysisName(Id), *gAnalysisJournal, std::move(setup));
}

inline void registerProbeAnalyses(PassManager &manager) {
  manager.registerAnalysis(AnalysisId::Dominance, createProbeAnalysis<AnalysisId::Dominance>);
  manager.registerAnalysis(AnalysisId::Loop, createProbeAnalysis<AnalysisId::Loop>);
  manager.registerAnalysis(AnalysisId::CallGraph, createProbeAnalysis<AnalysisId::CallGraph>);
  manager.registerAnalysis(AnalysisId::TrivialAlias, createProbeAnalysis<AnalysisId::TrivialAlias>);
  manager.registerAnalysis(AnalysisId::Divergence, createProbeAnalysis<AnalysisId::Divergence>);
  manager.registerAnalysis(AnalysisId::MatrixOps, createProbeAnalysis<AnalysisId::MatrixOps>);
  manager.registerAnalysis(AnalysisId::Derivative, createProbeAnalysis<AnalysisId::Derivative>);
}

// A module with two functions, "main" (entry, body ending in RET, exit) and
// "helper" (entry, exit), and a fresh manager whose probe passes log to `journal`.
class PassManagerFixture : public irtest::IrFixture {
protected:
  void SetUp() override {
    IrFixture::SetUp();
    gAnalysisJournal = &journal;
    // Sound graphs, since the manager checks them after every pass.
    BasicBlock *body = newBlock("body");
    addEdge(function->entryBlock(), body);
    IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
    addEdge(body, function->exitBlock());
    helper = Function::create(module.get(), "helper", FunctionCalled, nullptr, SourceLocation{});
    addEdge(helper->entryBlock(), helper->exitBlock());
    control = PassControlRef(new PassControl);
    manager = PassManager::create(control, nullptr);
  }
  void TearDown() override {
    manager.reset();
    gAnalysisJournal = nullptr;
    IrFixture::TearDown();
  }

  // The labels of the schedule, in order.
  std::vector<std::string> schedule() const {
    std::vector<std::string> labels;
    for (const PassRef &pass : manager->passes())
      labels.push_back(journal.label(pass.get()));
    return labels;
  }
  // The labels in a pass's analysis map, in id order.
  std::vector<std::string> mapOf(const Pass *pass) const {
    std::vector<std::string> labels;
    for (const auto &[id, analysis] : pass->analyses())
      labels.push_back(journal.label(analysis.get()));
    return labels;
  }
  const Pass *scheduled(const std::string &label) const {
    for (const PassRef &pass : manager->passes())
      if (journal.label(pass.get()) == label)
        return pass.get();
    return nullptr;
  }

  Journal journal;
  Function *helper = nullptr;
  PassControlRef control;
  Ref<PassManager> manager;
};

} // namespace shadelint::passtest

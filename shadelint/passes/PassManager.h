#pragma once

#include "ir/Module.h"
#include "passes/Pass.h"
#include "passes/PassControl.h"
#include "support/RefCount.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace shadelint {

class DiagnosticEngine;

// The schedule of passes over one module. Fill it with addPass, register the
// analyses' factories, finalize once, then run.
class PassManager final : public RefCounted {
public:
  // Internal error 1 without a pass control. The manager reports nothing
  // itself; it keeps the engine for the passes' sake.
  static Ref<PassManager> create(PassControlRef control, DiagnosticEngine *engine);

  // An id registered twice keeps its first factory.
  void registerAnalysis(AnalysisId id, AnalysisFactory factory);
  // Internal error 1 for a null pass.
  void addPass(PassRef pass);

  // Inserts in front of every pass the analyses it requires that are not
  // valid at that point and gives every pass the map of those it may query.
  // Internal error 1 when called twice or when a required analysis has no
  // factory.
  void finalize();

  // Runs every pass that is not disabled, in order, timing each; false at
  // the first pass that fails. Internal error 1 before finalize.
  //
  // A pass may add functions or blocks behind the one it is visiting: they
  // are visited in the same walk. The one it is visiting must still be
  // linked when its call returns.
  bool run(ModuleRef module);

  // Whether run checks every function's graph after each pass that ran and
  // ends in internal error 1, naming the pass, the rule and the value, when
  // one is broken. On by default in debug builds; without it the graph is
  // checked once, after the last pass. With it, a pass that reports the IR
  // unchanged is held to that (internal error 1 naming the pass otherwise)
  // and the already checked IR is not checked again.
  void setVerifyEachPass(bool verify) { verifyEachPass_ = verify; }
  bool verifyEachPass() const { return verifyEachPass_; }
  // The check after the last pass, when there is none after each; on by
  // default. Off only for tests that leave the graph broken on purpose.
  void setVerifyAtEnd(bool verify) { verifyAtEnd_ = verify; }
  // Called after each pass that ran and did not fail, once its IR checked;
  // the pipeline goes on afterwards.
  using AfterPassHook = std::function<void(const Pass &, Module &)>;
  void setAfterPassHook(AfterPassHook hook) { afterPass_ = std::move(hook); }
  // Called before each pass that is about to run.
  void setBeforePassHook(AfterPassHook hook) { beforePass_ = std::move(hook); }

  const std::vector<PassRef> &passes() const { return passes_; }
  // The schedule's length when finalize completed.
  int32_t passCount() const { return passCount_; }
  bool finalized() const { return finalized_; }
  const PassControlRef &passControl() const { return control_; }
  DiagnosticEngine *diagnosticEngine() const { return engine_; }

private:
  PassManager(PassControlRef control, DiagnosticEngine *engine);

  size_t scheduleRequirements(size_t index, AnalysisMap &available,
                              std::vector<AnalysisId> &pending);
  void dropInvalidated(const Pass &pass, AnalysisMap &available) const;
  PassResult runPass(Pass &pass, Module &module);
  // `when` completes "broken ..." in the message: "after pass 'NAME'".
  static void verifyAfter(const char *when, const Module &module);
  static PassResult runFunctionPass(FunctionPass &pass, Module &module);
  static PassResult runBlockPass(BlockPass &pass, Module &module);

  std::vector<PassRef> passes_;
  std::map<AnalysisId, AnalysisFactory> registry_;
  PassControlRef control_;
  DiagnosticEngine *engine_;
  bool finalized_ = false;
  int32_t passCount_ = 0;
#ifdef NDEBUG
  bool verifyEachPass_ = false;
#else
  bool verifyEachPass_ = true;
#endif
  bool verifyAtEnd_ = true;
  AfterPassHook afterPass_;
  AfterPassHook beforePass_;
};

using PassManagerRef = Ref<PassManager>;

} // namespace shadelint

#pragma once

#include "support/FatalError.h"
#include "support/RefCount.h"

#include <cstdint>
#include <map>
#include <set>

namespace shadelint {

class BasicBlock;
class Function;
class Module;
class PassManager;

// How the manager walks the module for a pass.
enum class PassKind : int32_t {
  Module = 0,
  Function = 1,
  Block = 2,
};

// The analyses a pass can ask for. Sets and maps keyed by them iterate in
// declaration order.
enum class AnalysisId : uint8_t {
  Dominance,
  Loop,
  CallGraph,
  TrivialAlias,
  Divergence,
  MatrixOps,
  Derivative,
};

// What a pass queries and what it leaves valid. A fresh record keeps
// nothing: a pass that fills in nothing invalidates every analysis.
struct AnalysisNeeds {
  bool keepAll = false;
  std::set<AnalysisId> required;
  // Consulted only when keepAll is false.
  std::set<AnalysisId> preserved;
};

// What one run did. A run that reports Unchanged promises that the module
// is as it found it (dev and test runs check the promise); Changed means it
// may have changed it. Failed stops the pipeline.
enum class PassResult : uint8_t {
  Failed,
  Unchanged,
  Changed,
};

// Changed or Unchanged as the flag says.
constexpr PassResult changedIf(bool changed) {
  return changed ? PassResult::Changed : PassResult::Unchanged;
}
// A run whose only outcome is success or failure, and which may have
// changed the module when it succeeded.
constexpr PassResult succeededIf(bool ok) { return ok ? PassResult::Changed : PassResult::Failed; }
// The result of two steps of one run: Failed wins, then Changed.
constexpr PassResult operator|(PassResult a, PassResult b) {
  if (a == PassResult::Failed || b == PassResult::Failed)
    return PassResult::Failed;
  return a == PassResult::Changed || b == PassResult::Changed ? PassResult::Changed
                                                              : PassResult::Unchanged;
}
constexpr PassResult &operator|=(PassResult &a, PassResult b) { return a = a | b; }

class Pass;
using PassRef = Ref<Pass>;
using AnalysisMap = std::map<AnalysisId, PassRef>;

// Creates one analysis on demand, handing the caller its one reference.
using AnalysisFactory = PassRef (*)();

// The id of the passes of that name: Fletcher-32 of the name's bytes from
// the seed 0xFFFFFFFF. Passes that share a name share an id.
[[nodiscard]] uint32_t passId(const char *name);

// The base of every pass and analysis. Concrete passes derive from exactly
// one of ModulePass, HookedModulePass, FunctionPass and BlockPass, which fix
// the kind.
class Pass : public RefCounted {
public:
  virtual PassKind kind() const = 0;
  // Fills a fresh record; must answer the same every time it is asked.
  virtual void getAnalysisNeeds(AnalysisNeeds &needs) const;

  // An analysis runs whatever ids are disabled: the passes that query it
  // would otherwise read a result never computed for this module.
  virtual bool isAnalysis() const { return false; }

  const char *name() const { return name_; }
  uint32_t id() const { return id_; }
  // The wall time of the last completed run; 0 until one completes.
  double elapsedMilliseconds() const { return elapsedMilliseconds_; }

  // The analysis of class T (which names its id as `kAnalysisId`) in this
  // pass's map, valid while this pass lives. Internal error 1 when the pass
  // neither required it nor found it available, or when the entry is not a T.
  template <typename T> T *getAnalysis() const {
    T *analysis = dynamic_cast<T *>(analysisPass(T::kAnalysisId));
    if (!analysis)
      internalError(FatalInternal);
    return analysis;
  }
  // The same, untyped.
  Pass *analysisPass(AnalysisId id) const;
  const AnalysisMap &analyses() const { return analyses_; }

protected:
  ~Pass() override;

private:
  friend class ModulePass;
  friend class FunctionPass;
  friend class BlockPass;
  friend class PassManager;

  // Only the kind classes construct a pass, so kind() always names the
  // class the manager may run it as.
  explicit Pass(const char *name);

  const char *name_;
  uint32_t id_;
  AnalysisMap analyses_;
  double elapsedMilliseconds_ = 0;
};

// A pass over the whole module. Invalidates every analysis unless it says
// otherwise.
class ModulePass : public Pass {
public:
  PassKind kind() const final { return PassKind::Module; }
  virtual PassResult runOnModule(Module &module) = 0;

protected:
  explicit ModulePass(const char *name) : Pass(name) {}
};

// A module pass whose work is one hook; keeps every analysis unless it says
// otherwise.
class HookedModulePass : public ModulePass {
public:
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override { return hook(module); }
  virtual PassResult hook(Module &module) = 0;

protected:
  explicit HookedModulePass(const char *name) : ModulePass(name) {}
};

// A pass run on each function in list order between beginModule and
// endModule. Invalidates every analysis unless it says otherwise.
class FunctionPass : public Pass {
public:
  PassKind kind() const final { return PassKind::Function; }
  virtual PassResult beginModule(Module &) { return PassResult::Unchanged; }
  virtual PassResult endModule(Module &) { return PassResult::Unchanged; }
  virtual PassResult runOnFunction(Function &function) = 0;

protected:
  explicit FunctionPass(const char *name) : Pass(name) {}
};

// A pass run on each block of each function in list order. Keeps every
// analysis unless it says otherwise.
class BlockPass : public Pass {
public:
  PassKind kind() const final { return PassKind::Block; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  virtual PassResult beginModule(Module &) { return PassResult::Unchanged; }
  virtual PassResult beginFunction(Function &) { return PassResult::Unchanged; }
  virtual PassResult endFunction(Function &) { return PassResult::Unchanged; }
  virtual PassResult endModule(Module &) { return PassResult::Unchanged; }
  virtual PassResult runOnBlock(BasicBlock &block) = 0;

protected:
  explicit BlockPass(const char *name) : Pass(name) {}
};

} // namespace shadelint

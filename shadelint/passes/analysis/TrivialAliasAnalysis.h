#pragma once

#include "ir/AnalysisQueries.h"
#include "passes/Pass.h"

namespace shadelint {

// Whether two pointers address the same location, judged from their
// storage and constant indices alone.
class TrivialAliasAnalysis final : public ModulePass, public AliasQuery {
public:
  static constexpr AnalysisId kAnalysisId = AnalysisId::TrivialAlias;

  TrivialAliasAnalysis() : ModulePass("trivial alias analysis") {}
  bool isAnalysis() const override { return true; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnModule(Module &module) override;

  // Both must be pointers (internal error 1). Different storage only
  // overlaps when both pointer types carry the may-alias attribute.
  AliasResult alias(const Value *a, const Value *b) const override;
  // Samplers and constant-buffer members: the pointers in address space 1.
  bool isUnwrittenPointer(const Value *pointer) const override;
  bool isSamplerPointer(const Value *pointer) const { return isUnwrittenPointer(pointer); }

private:
  Module *module_ = nullptr;
};

// The alias analysis in the pass's map; internal error 1 when the pass did
// not require it.
inline TrivialAliasAnalysis *getTrivialAliasAnalysis(const Pass &pass) {
  return pass.getAnalysis<TrivialAliasAnalysis>();
}

} // namespace shadelint

#pragma once

#include "passes/Pass.h"
#include "passes/analysis/DominatorTree.h"

#include <cstdint>
#include <unordered_set>

namespace shadelint {

class Value;

// Which values are the same for every invocation of the shader, and which
// blocks run only for some invocations: those under a branch on a varying
// value, and everything they dominate.
class DivergenceAnalysis final : public ModulePass {
public:
  static constexpr AnalysisId kAnalysisId = AnalysisId::Divergence;

  DivergenceAnalysis() : ModulePass("divergence analysis") {}
  bool isAnalysis() const override { return true; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  // Sweeps the entry function until the divergent branches and blocks stop
  // changing; every block of the other functions is divergent.
  PassResult runOnModule(Module &module) override;

  // Built only from constants, constant-buffer members and uniform values,
  // outside divergent blocks. A cycle through PHIs alone is uniform.
  bool isUniform(Value *value) const;
  bool isDivergentBlock(const BasicBlock *block) const;
  bool isDivergentBranch(const BasicBlock *block) const;
  bool hasDivergentPredecessor(const BasicBlock *block) const;

  const BlockSet &divergentBlocks() const { return blocks_; }
  const BlockSet &divergentBranches() const { return branches_; }
  // The sweeps the last run took over the entry function.
  uint32_t sweepCount() const { return sweeps_; }

private:
  enum class Verdict { Uniform, Divergent, FromOperands };
  // What a value's own kind says, before its operands are looked at.
  Verdict classify(const Value *value) const;
  // The values of the function that are not uniform against the current
  // divergent blocks, by id.
  std::unordered_set<uint32_t> collectDivergentValues(Function &function) const;
  bool isDivergentCondition(const Value *condition,
                            const std::unordered_set<uint32_t> &divergent) const;

  BlockSet blocks_;
  BlockSet branches_;
  uint32_t sweeps_ = 0;
};

// The divergence analysis in the pass's map; internal error 1 when the pass
// did not require it.
inline DivergenceAnalysis *getDivergenceAnalysis(const Pass &pass) {
  return pass.getAnalysis<DivergenceAnalysis>();
}

} // namespace shadelint

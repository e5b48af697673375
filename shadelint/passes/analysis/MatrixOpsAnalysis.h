#pragma once

#include "passes/Pass.h"
#include "passes/matrix/MatrixGraph.h"

#include <cstdint>
#include <map>

namespace shadelint {

class MatrixPattern;

// Finds in each block the instruction sequences that compute matrix
// products and describes them as one matrix-operation graph per block;
// at the module's end, a product that reads what an earlier product of its
// block stored takes that product's tree as its operand. Changes no IR.
class MatrixOpsAnalysis final : public BlockPass {
public:
  static constexpr AnalysisId kAnalysisId = AnalysisId::MatrixOps;

  MatrixOpsAnalysis() : BlockPass("matrix ops analysis") {}
  bool isAnalysis() const override { return true; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult beginModule(Module &module) override;
  PassResult endModule(Module &module) override;
  PassResult runOnBlock(BasicBlock &block) override;

  // Internal error 1 for a block the analysis has not run on.
  Ref<MatrixGraph> graphFor(const BasicBlock &block) const;

private:
  // By block id.
  std::map<uint32_t, Ref<MatrixGraph>> graphs_;
};

// The analysis in the pass's map; internal error 1 when the pass did not
// require it.
inline MatrixOpsAnalysis *getMatrixOpsAnalysis(const Pass &pass) {
  return pass.getAnalysis<MatrixOpsAnalysis>();
}

} // namespace shadelint

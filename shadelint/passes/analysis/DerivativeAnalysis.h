#pragma once

#include "passes/Pass.h"

#include <cstdint>

namespace shadelint {

class Instruction;
class Value;

// Which value a fragment-program instruction takes a derivative of, and
// whether a value is computed alike in every pixel of a quad. Holds nothing:
// both questions are answered on demand for the IR as it stands.
class DerivativeAnalysis final : public ModulePass {
public:
  static constexpr AnalysisId kAnalysisId = AnalysisId::Derivative;

  DerivativeAnalysis() : ModulePass("derivative analysis") {}
  bool isAnalysis() const override { return true; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &) override { return PassResult::Unchanged; }

  // DDX and DDY of their operand; TEXLD of its coordinates, two components
  // through a 2D sampler and three through any other. Every other opcode
  // takes none.
  bool derivativeSource(const Instruction *instruction, Value *&source, uint32_t &count) const;
  // Built by arithmetic outside divergent blocks from constants, buffer
  // members and varyings; PHIs must be uniform, and one met again on the
  // way down counts as quad-uniform.
  bool isQuadUniform(Value *value) const;
};

// The derivative analysis in the pass's map; internal error 1 when the pass
// did not require it.
inline DerivativeAnalysis *getDerivativeAnalysis(const Pass &pass) {
  return pass.getAnalysis<DerivativeAnalysis>();
}

} // namespace shadelint

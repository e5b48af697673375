#pragma once

#include "ir/ConstantFolder.h"
#include "passes/Pass.h"

namespace shadelint {

class Instruction;
class Value;

// Local rewrites per opcode: arithmetic identities go, costly forms become
// cheaper ones (a reciprocal, a shift, a shorter dot product, with fast math
// a power of a logarithm a product) and a cube lookup loses the
// normalisation of its coordinate. Repeats over the block until nothing
// changes.
class OptimizeCommonPatternsPass final : public BlockPass {
public:
  OptimizeCommonPatternsPass(bool allowDivisionShift, bool fastMath)
      : BlockPass("optimize common patterns"), allowDivisionShift_(allowDivisionShift),
        fastMath_(fastMath) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnBlock(BasicBlock &block) override;

private:
  bool rewrite(Instruction *instruction);
  bool rewriteNegation(Instruction *negation);
  bool rewriteMultiply(Instruction *multiply);
  bool rewriteDivide(Instruction *divide);
  bool rewriteDotProduct(Instruction *dot);
  bool rewriteCubeLookup(Instruction *load);

  bool allowDivisionShift_;
  bool fastMath_;
  // Shared by the block's walks: every rewrite keeps the values it replaces,
  // and an instruction changed in place is invalidated.
  ConstantFolder folder_;
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

#include <cstdint>
#include <unordered_map>

namespace shadelint {

class BinaryInstruction;
class Value;

// Puts the operands of a commutative chain that depend only on uniforms and
// constants first, so that their partial result is one sub-expression the
// secondary program can compute once. A sum or product of fixed point,
// which clamps at every step, keeps its grouping, and without fast math one
// of floating point, which rounds at every step, too.
class OptimizeSecondaryProgramPass final : public FunctionPass {
public:
  explicit OptimizeSecondaryProgramPass(bool fastMath)
      : FunctionPass("optimize secondary program"), fastMath_(fastMath) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult beginModule(Module &) override { return PassResult::Unchanged; }
  PassResult endModule(Module &) override { return PassResult::Unchanged; }
  PassResult runOnFunction(Function &function) override;

private:
  void reorderChain(BinaryInstruction *root);
  bool isUniform(Value *value);

  bool fastMath_;
  // By value id; emptied for every block.
  std::unordered_map<uint32_t, bool> uniform_;
};

} // namespace shadelint

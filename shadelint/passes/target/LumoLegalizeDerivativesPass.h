#pragma once

#include "passes/Pass.h"
#include "passes/analysis/DominatorTree.h"

#include <unordered_map>
#include <unordered_set>

namespace shadelint {

class DerivativeAnalysis;
class DivergenceAnalysis;
class Function;
class Value;

// In a fragment program, moves the computation of a value whose derivative
// is taken under divergent control, and which is not quad-uniform, up to
// the closest dominator outside divergent control, so that every pixel of
// the quad computes it. A computation that cannot move stays.
class LumoLegalizeDerivativesPass final : public ModulePass {
public:
  LumoLegalizeDerivativesPass() : ModulePass("lumo legalize derivatives") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;

private:
  // With `checkOnly`, only answers whether the value and its operands can
  // move.
  bool hoist(Value *value, bool checkOnly);
  bool hoistInstruction(Instruction *instruction, bool checkOnly);

  Function *function_ = nullptr;
  DominatorTreeRef dominators_;
  const DivergenceAnalysis *divergence_ = nullptr;
  const DerivativeAnalysis *derivatives_ = nullptr;
  // By value id, for one run: a value shared by many paths is looked at once.
  std::unordered_map<uint32_t, bool> checked_;
  std::unordered_set<uint32_t> hoisted_;
};

} // namespace shadelint

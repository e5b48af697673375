#pragma once

#include "passes/Pass.h"

namespace shadelint {

class Function;
class Loop;

// Removes loops with a known trip count whose work nobody can see: nothing
// with a side effect, no kill, no value read after the loop. The entering
// block then branches straight to the exit block.
class DeleteDeadLoopsPass final : public FunctionPass {
public:
  DeleteDeadLoopsPass() : FunctionPass("delete dead loops") {}
  // Needs the loops; keeps nothing, since the loop objects are not updated.
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

private:
  void tryDeleteLoopTree(Function &function, const Loop &loop);
  bool tryDeleteLoop(Function &function, const Loop &loop);
};

} // namespace shadelint

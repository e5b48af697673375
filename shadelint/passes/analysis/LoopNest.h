#pragma once

#include "passes/DenseNumbers.h"
#include "passes/Pass.h"
#include "passes/analysis/Loop.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace shadelint {

class DominatorTree;
class Function;
class LoopNestBuilder;

// The natural loops of every function, outermost first, found from the
// dominator trees.
class LoopNest final : public FunctionPass {
public:
  static constexpr AnalysisId kAnalysisId = AnalysisId::Loop;

  LoopNest();
  ~LoopNest() override;
  bool isAnalysis() const override { return true; }
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult beginModule(Module &module) override;
  // Appends the function's outermost loops.
  PassResult runOnFunction(Function &function) override;

  size_t loopCount() const { return loops_.size(); }
  // Internal error 1 for an index out of range.
  LoopRef loopAt(size_t i) const;
  // The function's outermost loops, found when the analysis ran on it; none
  // for a function it has not run on. A function pass takes its loops here,
  // never by asking the nest's loops which function they belong to: an
  // earlier function's run may have erased their blocks.
  std::span<const LoopRef> loopsOf(const Function &function) const;
  // Null when no loop contains the block.
  LoopRef innermostLoopContaining(const BasicBlock *block) const;

private:
  std::vector<LoopRef> loops_;
  // Each function's run of loops_, [first, end), by function id.
  std::map<uint32_t, std::pair<size_t, size_t>> functionLoops_;
  // Each loop's own blocks by id, so that a block's loop costs no search.
  IdTable<Loop *> ownerOf_;
  // Kept from one function to the next, for its storage.
  std::unique_ptr<LoopNestBuilder> builder_;
  std::vector<Loop *> pending_;
};

// Appends the outermost loops of the function, in dominance order, each
// holding its nested loops.
void buildLoopNest(Function &function, const DominatorTree &tree, std::vector<LoopRef> &loops);

// The loop nest in the pass's map; internal error 1 when the pass did not
// require it.
inline LoopNest *getLoopNest(const Pass &pass) { return pass.getAnalysis<LoopNest>(); }

} // namespace shadelint

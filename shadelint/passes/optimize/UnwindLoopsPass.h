#pragma once

#include "passes/Pass.h"

#include <cstdint>

namespace shadelint {

class DiagnosticEngine;
class Loop;

// Unrolls loops whose trip count is a known constant into straight copies of
// their body, innermost first; the unroll hint decides whether a loop is
// tried and whether the size budget applies. Under "always" a loop that
// cannot be unrolled is reported.
class UnwindLoopsPass final : public FunctionPass {
public:
  UnwindLoopsPass(DiagnosticEngine *engine, int32_t maximumTripCount, int32_t sizeFactor)
      : FunctionPass("unwind loops"), engine_(engine), maximumTripCount_(maximumTripCount),
        sizeFactor_(sizeFactor) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnFunction(Function &function) override;

  // Trip counts are sought up to here; a loop that has not left by then has
  // none.
  static constexpr int32_t kTripCountLimit = 1024;

private:
  // Whether the loop was unrolled, after its children.
  bool unwindNest(Loop &loop);
  bool tryUnwind(Loop &loop);
  void reportNotUnrolled(const Loop &loop);
  void unwind(Loop &loop, int32_t tripCount);

  DiagnosticEngine *engine_;
  int32_t maximumTripCount_;
  int32_t sizeFactor_;
};

} // namespace shadelint

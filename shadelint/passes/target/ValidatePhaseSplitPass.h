#pragma once

#include "diagnostics/MessageCatalogue.h"
#include "passes/Pass.h"

namespace shadelint {

class DiagnosticEngine;
class Instruction;

// Rejects what the second phase may not do: discard, write depth, or take
// a derivative (texture reads with implicit gradients included). Reports
// the first offence, without a location, and fails.
class ValidatePhaseSplitPass final : public ModulePass {
public:
  explicit ValidatePhaseSplitPass(DiagnosticEngine *engine)
      : ModulePass("validate phase split"), engine_(engine) {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;

private:
  // The message the instruction breaks, if it breaks one.
  static bool offence(Instruction *instruction, MessageId &id);

  DiagnosticEngine *engine_;
};

} // namespace shadelint

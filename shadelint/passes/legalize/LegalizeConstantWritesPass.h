#pragma once

#include "passes/Pass.h"

namespace shadelint {

class ConstantVariable;

// Keeps the program from writing into read-only constant memory: a member
// of a read-only constant buffer that is stored into or handed to a call
// gets a writable temporary of the same name, copied from the member at the
// start of the program, and every access goes to the temporary instead.
class LegalizeConstantWritesPass final : public ModulePass {
public:
  LegalizeConstantWritesPass() : ModulePass("legalize constant writes") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override { needs.keepAll = true; }
  PassResult runOnModule(Module &module) override;

private:
  void legalize(Module &module, ConstantVariable *member);
};

} // namespace shadelint

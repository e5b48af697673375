#pragma once

#include "passes/Pass.h"

namespace shadelint {

class CallInstruction;
class Function;

// Replaces CALLs by copies of their callees' bodies, callees first, then
// deletes the called functions that no entry function reaches any more.
// This variant inlines every call.
class InlineFunctionCallsPass : public ModulePass {
public:
  InlineFunctionCallsPass() : ModulePass("inline function calls") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;
  // Whether to inline this call.
  virtual bool acceptsCall(const CallInstruction &) const { return true; }
  // Told before a module's calls are looked at, and after each body that
  // goes into a caller, so that what the answers depend on is found once.
  virtual void startModule(Module &) {}
  virtual void bodyInlined(const Function &, const Function &) {}
};

} // namespace shadelint

#pragma once

#include "passes/Pass.h"

#include <cstdint>

namespace shadelint {

class Argument;
class Function;
class Value;

// Records on a fragment program's COLOR0 output which components it writes,
// leaves alone, or copies unchanged from the frame-buffer colour.
class OptimizeColorWritePass final : public ModulePass {
public:
  OptimizeColorWritePass() : ModulePass("optimize color write") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnModule(Module &module) override;

  // What a component of a stored value is, before it becomes a word.
  enum ComponentClass : uint32_t {
    ComponentUntouched = 0,
    ComponentComputed = 1,
    // Plus the FRAGCOLOR component it copies.
    ComponentFragColor = 2,
  };
  static uint32_t classifyComponent(Value *value, uint32_t component);

private:
  void annotate(Function &entry, Argument *color);
};

} // namespace shadelint

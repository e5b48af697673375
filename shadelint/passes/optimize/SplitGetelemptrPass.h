#pragma once

#include "passes/Pass.h"

namespace shadelint {

class GetElemPtrInstruction;

// Breaks a GETELEMPTR with a variable index before its last one into a
// chain, each link ending at a variable index.
class SplitGetelemptrPass final : public BlockPass {
public:
  SplitGetelemptrPass() : BlockPass("split getelemptr") {}
  PassResult runOnBlock(BasicBlock &block) override;

private:
  void split(GetElemPtrInstruction *address);
};

} // namespace shadelint

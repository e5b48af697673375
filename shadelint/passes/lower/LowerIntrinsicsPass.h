#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Replaces the target intrinsics that ordinary instructions express: raw
// memory loads and stores become LD and ST through a pointer made from the
// address, `__min` and `__max` become MIN and MAX. Every other intrinsic
// stays.
class LowerIntrinsicsPass final : public BlockPass {
public:
  LowerIntrinsicsPass() : BlockPass("lower intrinsics") {}
  PassResult runOnBlock(BasicBlock &block) override;
};

} // namespace shadelint

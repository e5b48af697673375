#pragma once

#include "passes/Pass.h"

namespace shadelint {

// Removes the local slots that IR generation fills and reads back at once:
// a scalar or vector slot with one store and one load, the load right after
// the store, gives way to the stored value.
class RemoveLoadStoresPass final : public BlockPass {
public:
  RemoveLoadStoresPass() : BlockPass("remove load stores") {}
  PassResult runOnBlock(BasicBlock &block) override;
};

} // namespace shadelint

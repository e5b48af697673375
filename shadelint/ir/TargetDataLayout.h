#pragma once

#include "target/DataLayout.h"

#include <cstdint>

namespace shadelint {

// The target's full layout: its scalars and vectors as the target gives
// them, and arrays, structs, pointers and samplers built on those.
class TargetDataLayout final : public ScalarDataLayout {
public:
  // Arrays round their element up to its alignment; a struct's size is its
  // last member's end, not rounded up. Other kinds are internal error 1.
  uint32_t sizeOf(const Type *type, uint32_t *vectorCount = nullptr,
                  uint32_t *componentCount = nullptr) const override;
  uint32_t alignOf(const Type *type) const override;
};

} // namespace shadelint

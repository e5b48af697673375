#pragma once

#include "support/RefCount.h"

#include <cstdint>

namespace shadelint {

class BasicBlock;
class Value;

// How two pointers relate.
enum class AliasResult : uint32_t { NoAlias = 0, MayAlias = 1, MustAlias = 2 };

// Whether a pointer can conflict with the accesses of a region.
enum class MemoryConflict : uint32_t { MustOverlap = 0, Independent = 1, MayOverlap = 2 };

// The alias questions the IR's utilities ask; the pass pipeline's alias
// analysis answers them.
class AliasQuery {
public:
  virtual ~AliasQuery() = default;
  // Both values must be pointers.
  virtual AliasResult alias(const Value *a, const Value *b) const = 0;
  // A pointer that nothing writes through (samplers, constant variables).
  virtual bool isUnwrittenPointer(const Value *pointer) const = 0;
};

// The dominance question of the control-flow rewrites; the pass pipeline's
// dominator tree answers it and is shared by reference count.
class DominanceQuery : public RefCounted {
public:
  // True when a is b or dominates it.
  virtual bool dominates(const BasicBlock *a, const BasicBlock *b) const = 0;
};

} // namespace shadelint

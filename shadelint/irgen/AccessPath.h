#pragma once

#include "diagnostics/SourceLocation.h"
#include "support/InlineVector.h"
#include "support/RefCount.h"

#include <cstdint>

namespace shadelint {

class BasicBlock;
class CompileDriver;
class Instruction;
class Type;
class Value;

// A lowered expression: a base value plus element indices, so one record
// serves as an rvalue (no indices, the value itself) and as a location (a
// pointer base and the indices of a GETELEMPTR). Shared: a path handed on may
// still be extended in place by its new owner.
class AccessPath final : public RefCounted {
public:
  // Paths rarely go more than a few indices deep.
  using IndexList = InlineVector<Value *, 4>;

  AccessPath(Value *base, SourceLocation location);
  // A copy shares no count with the original.
  AccessPath(const AccessPath &other);
  AccessPath &operator=(const AccessPath &) = delete;

  Value *base() const { return base_; }
  const Type *reachedType() const { return reachedType_; }
  const IndexList &indices() const { return indices_; }
  SourceLocation location() const { return location_; }

  Ref<AccessPath> clone() const;
  // The type after the first `count` indices.
  const Type *typeAt(size_t count) const;
  // The pointer type of the address the path denotes.
  const Type *addressType() const;
  // The address as an IR value; a new GETELEMPTR each time when there are
  // two or more indices.
  Value *materialize(BasicBlock *block) const;
  Value *materializeBefore(Instruction *position) const;
  void pushIndex(Value *index);
  void popIndex();

private:
  Value *base_;
  const Type *reachedType_;
  IndexList indices_;
  SourceLocation location_;
};

// Null means lowering failed: a message has been reported.
using AccessPathRef = Ref<AccessPath>;

AccessPathRef makeAccessPath(Value *value, SourceLocation location);

// Walks the leaves (vectors and samplers) of the aggregate a path denotes,
// depth first in member and element order, loading and storing them in the
// generator's current block.
class LeafCursor {
public:
  LeafCursor(const AccessPathRef &path, CompileDriver &generator);

  bool done() const { return done_; }
  // The leaf's path (owned by the cursor).
  const AccessPath &path() const { return path_; }
  const Type *leafType() const;
  Value *load();
  void store(Value *value);
  void advance();

private:
  void descend();

  CompileDriver &generator_;
  // Walked in place: a cursor's path is never shared.
  AccessPath path_;
  uint32_t baseIndexCount_;
  bool done_ = false;
};

} // namespace shadelint

// Access paths and leaf cursors.

#include "irgen/AccessPath.h"

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

AccessPath::AccessPath(Value *base, SourceLocation location)
    : base_(base), reachedType_(nullptr), location_(location) {
  internalError(FatalInternal);
}
AccessPathRef AccessPath::clone() const { internalError(FatalInternal); }
const Type *AccessPath::typeAt(size_t) const { internalError(FatalInternal); }
const Type *AccessPath::addressType() const { internalError(FatalInternal); }
Value *AccessPath::materialize(BasicBlock *) const { internalError(FatalInternal); }
Value *AccessPath::materializeBefore(Instruction *) const { internalError(FatalInternal); }
void AccessPath::pushIndex(Value *) { internalError(FatalInternal); }
void AccessPath::popIndex() { internalError(FatalInternal); }
AccessPathRef makeAccessPath(Value *, SourceLocation) { internalError(FatalInternal); }
LeafCursor::LeafCursor(const AccessPathRef &path, CompileDriver &generator)
    : generator_(generator), path_(path), baseIndexCount_(0) {
  internalError(FatalInternal);
}
const Type *LeafCursor::leafType() const { internalError(FatalInternal); }
Value *LeafCursor::load() { internalError(FatalInternal); }
void LeafCursor::store(Value *) { internalError(FatalInternal); }
void LeafCursor::advance() { internalError(FatalInternal); }
void LeafCursor::descend() { internalError(FatalInternal); }

} // namespace shadelint

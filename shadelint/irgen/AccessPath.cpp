// Access paths and leaf cursors.

#include "irgen/AccessPath.h"
#include "ir/IRBuilder.h"
#include "irgen/LoweringSupport.h"

#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/Instruction.h"
#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

namespace {

// Keeps paths of a base value plus indices, and turns them into addresses, loads and stores.
// Pushing or popping an index also updates the reached type, so the two stay in step. A leaf
// cursor copies a path, goes down through index 0 to the first leaf and then counts upwards,
// deepest index first, until it is back at its starting depth. The free functions near the end run
// one or two cursors to load, store or copy a value leaf by leaf.
uint32_t constantIndex(const Value *index) {
  const auto *constant = dynCast<IntConstant>(index);
  if (!constant)
    internalError(FatalInternal);
  return constant->component(0)->value();
}

// The path a leaf cursor starts from, which must reach into an aggregate.
const AccessPath &aggregatePath(const AccessPathRef &path) {
  if (!path || !path->base()->type()->isComposite())
    internalError(FatalInternal);
  return *path;
}

// The type one index steps to from `type`.
const Type *elementReached(const Type *type, const Value *index) {
  const CompositeType *composite = Type::asComposite(type);
  if (!composite)
    internalError(FatalInternal);
  // Any index steps through an array; struct members and the pointer's
  // one element are chosen by a constant.
  return composite->isArray() ? composite->elementType(0)
                              : composite->elementType(constantIndex(index));
}

} // namespace

AccessPath::AccessPath(Value *base, SourceLocation location)
    : base_(base), reachedType_(base ? base->type() : nullptr), location_(location) {
  if (!base)
    internalError(FatalInternal);
}

AccessPathRef makeAccessPath(Value *value, SourceLocation location) {
  if (!value)
    internalError(FatalInternal);
  return AccessPathRef(new AccessPath(value, location));
}

AccessPath::AccessPath(const AccessPath &other)
    : RefCounted(), base_(other.base_), reachedType_(other.reachedType_), indices_(other.indices_),
      location_(other.location_) {}

AccessPathRef AccessPath::clone() const { return AccessPathRef(new AccessPath(*this)); }

// Walks again from the base type, because the path records only the final type and not the ones on
// the way.
const Type *AccessPath::typeAt(size_t count) const {
  if (count > indices_.size())
    internalError(FatalInternal);
  const Type *type = base_->type();
  for (size_t i = 0; i < count; ++i)
    type = elementReached(type, indices_[i]);
  return type;
}

const Type *AccessPath::addressType() const {
  if (indices_.empty())
    return base_->type();
  const PointerType *pointer = Type::asPointer(base_->type());
  if (!pointer)
    internalError(FatalInternal);
  // The address space and attribute come from the base pointer; the indices change only the
  // pointee.
  return getPointerType(reachedType_, pointer->addressSpace(), pointer->attribute());
}

Value *AccessPath::materialize(BasicBlock *block) const {
  // A lone index merely steps through the base pointer to its one element, so the base already is
  // the address.
  if (indices_.size() < 2)
    return base_;
  return IRBuilder::atEnd(block).getElemPtr(addressType(), base_, indices_, location_);
}

Value *AccessPath::materializeBefore(Instruction *position) const {
  if (indices_.size() < 2)
    return base_;
  return IRBuilder::before(position).getElemPtr(addressType(), base_, indices_, location_);
}

void AccessPath::pushIndex(Value *index) {
  const VectorType *vector = Type::asVector(index ? index->type() : nullptr);
  if (!vector || !isNonFloatElement(vector->element()))
    internalError(FatalInternal);
  // The type step comes first, as it needs the type reached before this index. It ends in an
  // internal error when a struct member is chosen by a non-constant.
  reachedType_ = elementReached(reachedType_, index);
  indices_.pushBack(index);
}

// Popping an empty path does nothing.
void AccessPath::popIndex() {
  if (indices_.empty())
    return;
  indices_.popBack();
  reachedType_ = typeAt(indices_.size());
}

// --- LeafCursor --------------------------------------------------------------

LeafCursor::LeafCursor(const AccessPathRef &path, CompileDriver &generator)
    : generator_(generator), path_(aggregatePath(path)),
      baseIndexCount_(uint32_t(path_.indices().size())) {
  // The starting depth is recorded before this descent, so the indices of the original path are
  // never popped by advance.
  descend();
}

const Type *LeafCursor::leafType() const { return path_.reachedType(); }

void LeafCursor::descend() {
  while (path_.reachedType()->isComposite())
    path_.pushIndex(generator_.indexConstant(0));
}

// For a pointer to a struct of a vector and an array of two vectors, the indices run 0,0 then
// 0,1,0 then 0,1,1. The next call finds no sibling at any depth, pops back to the empty starting
// path and sets done_.
void LeafCursor::advance() {
  while (!done_) {
    size_t count = path_.indices().size();
    if (count <= baseIndexCount_) {
      // The path was a leaf already.
      done_ = true;
      return;
    }
    // The last index is one the cursor pushed itself, hence a constant, even if the original path
    // holds dynamic ones.
    uint32_t next = constantIndex(path_.indices().back()) + 1;
    path_.popIndex();
    const CompositeType *parent = Type::asComposite(path_.reachedType());
    if (!parent)
      internalError(FatalInternal);
    if (next < parent->elementCount()) {
      path_.pushIndex(generator_.indexConstant(next));
      descend();
      return;
    }
    // Back at the starting depth the whole aggregate has been visited; above it, the loop tries
    // the parent's next sibling.
    if (path_.indices().size() == baseIndexCount_)
      done_ = true;
  }
}

Value *LeafCursor::load() {
  BasicBlock *block = generator_.currentBlock();
  Value *address = path_.materialize(block);
  auto *load = IRBuilder::atEnd(block).load(path_.reachedType(), address, path_.location());
  return load;
}

void LeafCursor::store(Value *value) {
  BasicBlock *block = generator_.currentBlock();
  Value *address = path_.materialize(block);
  IRBuilder::atEnd(block).store(value, address, path_.location());
}

Value *int32Constant(Module *module, uint32_t value) {
  return getSplatConstantFromInt(module, getVectorType(ElementInt32, 1), int32_t(value));
}

Value *CompileDriver::indexConstant(uint32_t value) {
  // Larger numbers are rare enough to go to the module's pool each time.
  constexpr uint32_t kKept = 64;
  if (value >= kKept)
    return int32Constant(module(), value);
  // The table grows only as far as the largest index asked for, with null marking constants not
  // made yet. It must grow before the reference below is taken, since resizing can move the
  // entries.
  if (indexConstants_.size() <= value)
    indexConstants_.resize(value + 1, nullptr);
  Value *&kept = indexConstants_[value];
  if (!kept)
    kept = int32Constant(module(), value);
  return kept;
}

bool isColumnMajor(const AccessPath &path) {
  const Type *type = path.reachedType();
  if (const PointerType *pointer = Type::asPointer(type))
    type = pointer->pointee();
  const ArrayType *array = Type::asArray(type);
  return array && array->layoutTag() == ArrayLayoutColumnMajor;
}

// The path must hold exactly one leaf; a second one is an internal error.
Value *loadSingleLeaf(CompileDriver &driver, const AccessPathRef &path) {
  LeafCursor cursor(path, driver);
  Value *value = cursor.load();
  cursor.advance();
  if (!cursor.done())
    internalError(FatalInternal);
  return value;
}

void storeSingleLeaf(CompileDriver &driver, const AccessPathRef &path, Value *value) {
  LeafCursor cursor(path, driver);
  cursor.store(value);
  cursor.advance();
  if (!cursor.done())
    internalError(FatalInternal);
}

// Compares leaf counts, not types, and finds a mismatch only at the end: with three source leaves
// and four destination leaves, three are copied before false is returned.
bool copyLeafwise(CompileDriver &driver, const AccessPathRef &source,
                  const AccessPathRef &destination) {
  LeafCursor from(source, driver);
  LeafCursor to(destination, driver);
  while (!from.done() && !to.done()) {
    to.store(from.load());
    from.advance();
    to.advance();
  }
  return from.done() && to.done();
}

void copyAllLeaves(CompileDriver &driver, const AccessPathRef &source,
                   const AccessPathRef &destination) {
  if (!copyLeafwise(driver, source, destination))
    internalError(FatalInternal);
}

} // namespace shadelint

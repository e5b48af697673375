/*
 * Keeps the links that hold the IR together: an operand slot sits in the use list of the value it
 * reads, and a value can sit in one ordered list that owns it. Setting a slot updates both sides,
 * so walking a use list finds the slots that read the value. Creating a value draws its id from
 * the thread's current context, so one must be installed first. Erasing checks for remaining
 * readers before it unlinks and deletes, while plain destruction just empties their slots.
 */
#include "ir/Value.h"

#include "ir/Annotation.h"
#include "ir/BrokenInvariant.h"
#include "ir/Instruction.h"
#include "ir/ValuePool.h"
#include "support/OutputStream.h"

namespace shadelint {

namespace {
thread_local ValueIdContext *gIdContext = nullptr;
}

Use::~Use() {
  if (value_)
    unlink();
}

// Writing through the back link treats the list head and a middle use alike: with head, A, B,
// removing A stores B in the head, and removing B stores null in A's next link. The value pointer
// stays, so callers that keep the slot must overwrite it.
void Use::unlink() {
  *previousLink_ = next_;
  if (next_)
    next_->previousLink_ = previousLink_;
  next_ = nullptr;
  previousLink_ = nullptr;
}

Value *Use::set(Value *value) {
  if (!user_)
    brokenInvariant("an operand slot without a user is set");
  if (value_)
    unlink();
  value_ = value;
  if (value) {
    next_ = value->uses_;
    // The old head is now reached through this use's next link, no longer through the value's list
    // head.
    if (next_)
      next_->previousLink_ = &next_;
    previousLink_ = &value->uses_;
    value->uses_ = this;
  }
  return value;
}

void Use::clear() {
  if (!user_)
    brokenInvariant("an operand slot without a user is cleared");
  if (value_)
    unlink();
  value_ = nullptr;
}

void ValueIdContext::install(ValueIdContext *context) {
  if (!context)
    brokenInvariant("a null value-id context is installed");
  context->previous_ = gIdContext;
  gIdContext = context;
}

void ValueIdContext::uninstall() {
  if (!gIdContext)
    return;
  ValueIdContext *current = gIdContext;
  gIdContext = current->previous_;
  current->previous_ = nullptr;
}

ValueIdContext *ValueIdContext::current() { return gIdContext; }

uint32_t ValueIdContext::takeId() {
  if (!gIdContext)
    brokenInvariant("a value is created without a value-id context");
  // Hands out the current count, then advances: at 5 the value gets 5 and the counter holds 6.
  return gIdContext->counter_++;
}

void ValueIdContext::skipIds(uint32_t count) {
  if (!gIdContext)
    brokenInvariant("a value is created without a value-id context");
  gIdContext->counter_ += count;
}

IRContextScope::IRContextScope() {
  IRTypeContext::install(&types_);
  ValueIdContext::install(&ids_);
  ValuePool::install(&pool_);
}

// Uninstalls in reverse order of installation. The members are destroyed after this body, the pool
// last because it is declared first.
IRContextScope::~IRContextScope() {
  ValuePool::uninstall(&pool_);
  ValueIdContext::uninstall();
  IRTypeContext::uninstall();
}

void *Value::operator new(size_t size) { return ValuePool::allocateOwned(size); }
// The virtual destructor makes the size that of the most derived object, even when deleting
// through a base pointer.
void Value::operator delete(void *block, size_t size) { ValuePool::releaseOwned(block, size); }

Value::Value(ValueKind kind, const Type *type, SourceLocation position)
    : kind_(kind), type_(type), position_(position), id_(ValueIdContext::takeId()) {}

void Value::takeNewId() { id_ = ValueIdContext::takeId(); }

Value::~Value() {
  // Each set removes the head use from the list, which is what ends the loop.
  while (uses_)
    uses_->set(nullptr);
  while (Annotation *annotation = annotations_) {
    annotations_ = annotation->next();
    delete annotation;
  }
}

void Value::setType(const Type *type) {
  if (!type)
    brokenInvariant("a value is given a null type", this);
  type_ = type;
}

OutputStream &Value::printType(OutputStream &stream, const Type *type) {
  if (!type)
    return stream.writeString("<null>");
  return type->print(stream);
}

Annotation *Value::findAnnotation(AnnotationKind kind) const {
  for (Annotation *annotation = annotations_; annotation; annotation = annotation->next())
    if (annotation->kind() == kind)
      return annotation;
  return nullptr;
}

void Value::copyAnnotationsFrom(const Value *source) {
  // Stop at the source's present last annotation, so that copying from the
  // value itself ends.
  Annotation *last = nullptr;
  for (Annotation *a = source->annotations_; a; a = a->next())
    last = a;
  for (Annotation *a = source->annotations_; a; a = a->next()) {
    a->cloneOnto(this);
    if (a == last)
      break;
  }
}

uint32_t Value::useCount() const {
  uint32_t count = 0;
  for (Use *use = uses_; use; use = use->next())
    ++count;
  return count;
}

bool Value::hasMultipleUsers() const {
  if (!uses_ || !uses_->next())
    return false;
  // Two operands of one instruction count as one user, so comparing every later use with the first
  // user is enough.
  Instruction *user = uses_->user();
  for (Use *use = uses_->next(); use; use = use->next())
    if (use->user() != user)
      return true;
  return false;
}

// Each use moves to the head of the other list, so the order reverses: A, B, C arrive as C, B, A.
// Replacing a value by itself would relink the same head forever, hence the check.
void Value::replaceAllUsesWith(Value *other) {
  if (other == this)
    brokenInvariant("a value replaces its own uses by itself", this);
  while (uses_)
    uses_->set(other);
}

void Value::requireErasable() const {
  // A value that reads itself, as a phi in a loop may, does not block its own erasure.
  for (Use *use = uses_; use; use = use->next())
    if (use->user() != this)
      brokenInvariant("an erased value still has users", this);
}

void ValueListBase::insertBefore(Value *position, Value *value) {
  value->next_ = nullptr;
  value->previous_ = nullptr;
  if (!first_) {
    first_ = last_ = value;
  } else if (!position) {
    value->previous_ = last_;
    last_->next_ = value;
    last_ = value;
  } else if (position == first_) {
    value->next_ = first_;
    first_->previous_ = value;
    first_ = value;
  } else {
    // A position other than the first member must have a predecessor; without one it is not a
    // middle or last member of this list.
    Value *before = position->previous_;
    if (!before)
      brokenInvariant("a list position has no previous member", position);
    value->previous_ = before;
    value->next_ = position;
    before->next_ = value;
    position->previous_ = value;
  }
  ++count_;
}

void ValueListBase::unlink(Value *value) {
  if (value->previous_)
    value->previous_->next_ = value->next_;
  else
    first_ = value->next_;
  if (value->next_)
    value->next_->previous_ = value->previous_;
  else
    last_ = value->previous_;
  value->next_ = value->previous_ = nullptr;
  --count_;
  ++unlinks_;
}

void ValueListBase::spliceBefore(Value *position, ValueListBase &from, Value *first, Value *last,
                                 uint32_t count) {
  // The run is not walked, so the caller must pass its exact length: moving 3 of 5 members leaves
  // a count of 2.
  if (!first || !last || count == 0 || count > from.count_ || &from == this)
    brokenInvariant("a run of list members is moved that is empty or stays in its list", first);
  if (first->previous_)
    first->previous_->next_ = last->next_;
  else
    from.first_ = last->next_;
  if (last->next_)
    last->next_->previous_ = first->previous_;
  else
    from.last_ = first->previous_;
  from.count_ -= count;
  // One step is enough for the whole run, since a plain walk tests whether the number changed, not
  // by how much.
  ++from.unlinks_;
  Value *before = position ? position->previous_ : last_;
  first->previous_ = before;
  last->next_ = position;
  if (before)
    before->next_ = first;
  else
    first_ = first;
  if (position)
    position->previous_ = last;
  else
    last_ = last;
  count_ += count;
}

void ValueListBase::changedDuringWalk() {
  brokenInvariant("a member left a list during a plain walk of it; walk with erasable()");
}

void ValueListBase::erase(Value *value) {
  value->requireErasable();
  unlink(value);
  delete value;
}

void ValueListBase::deleteAll() {
  Value *value = first_;
  first_ = last_ = nullptr;
  count_ = 0;
  while (value) {
    // The successor is read before the delete frees the member. No check for readers is made here,
    // so members may still refer to one another.
    Value *next = value->next_;
    value->next_ = value->previous_ = nullptr;
    delete value;
    value = next;
  }
}

bool ValueListBase::isLinked(const Value *value) const {
  // A sole member has no neighbours, so only the comparison with the list's first member reveals
  // it.
  return value->previous_ || value->next_ || first_ == value;
}

OutputStream &writeIndent(OutputStream &stream, uint32_t levels) {
  for (uint32_t i = 0; i < levels; ++i)
    stream.writeString("  ");
  return stream;
}

} // namespace shadelint

/*
 * Attaches side facts to IR values and manages the lists that hold them. Constructing an
 * annotation links it to its owner, and constructing an entry links it to its list, so the
 * factories check kind and size first and a refused entry never gets linked. Binding entries carry
 * no leaf number: an entry's position in its list is matched against a depth-first walk of the
 * owner's type, which makes entry order meaningful. Cloning runs from the annotation to each
 * entry's virtual cloneInto, which appends to the new list and so keeps that order. Printing turns
 * semantic codes into names through fixed tables.
 */
#include "ir/Annotation.h"

#include "ir/Type.h"
#include "ir/Value.h"
#include "support/Allocator.h"
#include "support/FatalError.h"
#include "support/OutputStream.h"

namespace shadelint {

namespace {

// The position is the code, so a name can't be moved or inserted without changing what stored
// codes mean: code 0 prints "implicit" and code 15 "texcoord".
const char *const kAttributeSemantics[] = {
    "implicit", "attr",    "bcol",       "binormal", "blendindices", "blendweight",
    "color",    "diffuse", "fogcoord",   "normal",   "pointSize",    "position",
    "specular", "tangent", "tessfactor", "texcoord", "index",        "instance",
};
// Must stay in step with the VaryingSemantic enumerators, for instance VaryingSemanticTexcoord, 7,
// and "texcoord".
const char *const kVaryingSemantics[] = {
    "implicit",  "nonref",   "clip",      "color", "fog",         "position",
    "pointsize", "texcoord", "fragcoord", "face",  "spritecoord", "fragcolor",
};
// The first name is spelled as the checker has always printed it.
const char *const kFragmentOutputSemantics[] = {"implciit", "color", "depth"};

// N comes from the table itself, so a longer table needs no change here. The sign is tested before
// the cast, which would turn a negative code into a huge one. With the three fragment output
// names, code 2 gives "depth" and code 3 is refused.
template <size_t N> const char *tableName(const char *const (&table)[N], int32_t code) {
  if (code < 0 || size_t(code) >= N)
    internalError(FatalInternal);
  return table[code];
}

// Leaves as a binding list counts them: everything but structs, arrays and
// pointers, whose elements (and pointees) are walked instead.
uint64_t bindingLeafCount(const Type *type) {
  const CompositeType *composite = Type::asComposite(type);
  if (!composite)
    return 1;
  // The elements here share one type, so one is measured and multiplied: an array of 3 structs
  // with 2 leaves each counts 6.
  if (!type->isStruct())
    return composite->elementCount() * bindingLeafCount(composite->elementType(0));
  // A struct's members may differ, so each is measured by itself. A struct of a float4 and a
  // float2[3] has 1 + 3 = 4 leaves.
  uint64_t total = 0;
  for (uint32_t i = 0; i < composite->elementCount(); ++i)
    total += bindingLeafCount(composite->elementType(i));
  return total;
}

// Finds a leaf by its depth-first number, skipping whole elements by their leaf count. For number
// 2 in a struct of a float4 and a float2[3], the float4 takes one and leaves 1; the array holds 3,
// so the walk enters it, passes its first element and returns the second with 0 left. A number
// past the last leaf gives null. The walk must visit elements in the order bindingLeafCount counts
// them.
const Type *bindingLeaf(const Type *type, uint64_t index) {
  const CompositeType *composite = Type::asComposite(type);
  if (!composite)
    return index == 0 ? type : nullptr;
  for (uint32_t i = 0; i < composite->elementCount(); ++i) {
    const Type *element = composite->elementType(i);
    uint64_t leaves = bindingLeafCount(element);
    if (index < leaves)
      return bindingLeaf(element, index);
    index -= leaves;
  }
  return nullptr;
}

} // namespace

// Derived annotations inherit this pair, so their memory comes from allocate() and has to go back
// through release().
void *Annotation::operator new(size_t size) { return allocate(size); }
void Annotation::operator delete(void *block) { release(block); }

// Walks to the null link at the end so that the list keeps creation order. The object is linked
// before the derived part is constructed.
Annotation::Annotation(AnnotationKind kind, Value *owner) : kind_(kind), owner_(owner) {
  if (!owner)
    internalError(FatalInternal);
  Annotation **link = &owner->annotations_;
  while (*link)
    link = &(*link)->next_;
  *link = this;
}

// Walking the links rather than the annotations lets the head be taken out like any other element.
Annotation *unlinkAnnotation(Value *owner, Annotation *annotation) {
  Annotation **link = &owner->annotations_;
  while (*link && *link != annotation)
    link = &(*link)->next_;
  if (!*link)
    internalError(FatalInternal);
  *link = annotation->next_;
  // Without this the detached annotation would still lead into the old owner's list. Its owner()
  // stays as it was.
  annotation->next_ = nullptr;
  return annotation;
}

void *AnnotationEntry::operator new(size_t size) { return allocate(size); }
void AnnotationEntry::operator delete(void *block) { release(block); }

// Appends at the tail in constant time and updates the count. In an empty list the entry becomes
// both first and last.
AnnotationEntry::AnnotationEntry(AnnotationList *list) : list_(list) {
  previous_ = list->last_;
  if (list->last_)
    list->last_->next_ = this;
  else
    list->first_ = this;
  list->last_ = this;
  ++list->count_;
}

// The default writes nothing; the float and int array entries inherit it.
OutputStream &AnnotationEntry::print(OutputStream &stream) const { return stream; }

// The list owns its entries. The successor is read before the delete because the link lives in the
// entry being freed.
AnnotationList::~AnnotationList() {
  AnnotationEntry *entry = first_;
  while (entry) {
    AnnotationEntry *next = entry->next();
    delete entry;
    entry = next;
  }
}

// Walks from the front, so a loop over the whole list is cheaper through next() than by index.
AnnotationEntry *AnnotationList::entry(uint32_t i) const {
  if (i >= count_)
    internalError(FatalInternal);
  AnnotationEntry *entry = first_;
  while (i--)
    entry = entry->next();
  return entry;
}

// The way to delete a single entry: an entry's destructor does not unlink it, so a plain delete
// would leave its neighbours pointing at freed memory. In a binding list the entries behind it
// move up one position, and leafType() then matches them to the preceding leaf.
void AnnotationList::eraseEntry(AnnotationEntry *entry) {
  if (!entry || entry->list_ != this)
    internalError(FatalInternal);
  (entry->previous_ ? entry->previous_->next_ : first_) = entry->next_;
  (entry->next_ ? entry->next_->previous_ : last_) = entry->previous_;
  --count_;
  delete entry;
}

BindingAnnotation *BindingAnnotation::create(Value *value, BindingKind bindingKind) {
  return new BindingAnnotation(value, bindingKind);
}

// The copy starts empty, and the entries append themselves in list order, which keeps each one on
// the same leaf number.
Annotation *BindingAnnotation::cloneOnto(Value *value) const {
  BindingAnnotation *clone = create(value, bindingKind_);
  for (AnnotationEntry *entry = first(); entry; entry = entry->next())
    entry->cloneInto(clone);
  return clone;
}

BindingEntry::BindingEntry(AnnotationList *list, BindingKind kind, int32_t semantic, int32_t index,
                           uint8_t flag, SourceLocation location, const char *name,
                           SourceLocation semanticLocation)
    : AnnotationEntry(list), flag_(flag), location_(location), name_(name),
      semanticLocation_(semanticLocation), semantic_(semantic), index_(index) {
  (void)kind; // the factories check the list before anything is linked
}

namespace {
// Refuses a list of the wrong kind before anything is allocated.
void requireBindingList(AnnotationList *list, BindingKind kind) {
  // The order of the tests matters: the cast to BindingAnnotation is valid only once the list is
  // known to be a binding list.
  if (!list || !list->isBindingList() ||
      static_cast<BindingAnnotation *>(list)->bindingKind() != kind)
    internalError(FatalInternal);
}
} // namespace

// The kind is kept once, in the list, and the entries read it from there.
BindingKind BindingEntry::bindingKind() const {
  return static_cast<BindingAnnotation *>(list())->bindingKind();
}

// Replaces the semantic, its index and its source position together; the name, flag and
// declaration position stay.
void BindingEntry::setSemantic(int32_t semantic, int32_t index, SourceLocation semanticLocation) {
  semantic_ = semantic;
  index_ = index;
  semanticLocation_ = semanticLocation;
}

// Counts the entries in front of this one and takes the leaf with that number from the owner's
// type. The cost grows with the position, and an entry beyond the type's last leaf is an internal
// error.
const Type *BindingEntry::leafType() const {
  uint64_t position = 0;
  for (AnnotationEntry *entry = list()->first(); entry != this; entry = entry->next())
    ++position;
  const Type *leaf = bindingLeaf(list()->owner()->type(), position);
  if (!leaf)
    internalError(FatalInternal);
  return leaf;
}

// Gives, for example, 'uv' - texcoord0_dead for a dead binding named uv. A null name prints as an
// empty pair of quotes.
OutputStream &BindingEntry::print(OutputStream &stream) const {
  stream.putChar('\'');
  stream.writeString(name_ ? name_ : "");
  stream.writeString("' - ");
  printBinding(stream);
  if (dead_)
    stream.writeString("_dead");
  return stream;
}

// Serves clones whose constructor does not take these fields, such as a texture unit's. The name
// pointer is shared, not duplicated.
void BindingEntry::copyCommonInto(BindingEntry *clone) const {
  clone->flag_ = flag_;
  clone->location_ = location_;
  clone->name_ = name_;
  clone->semanticLocation_ = semanticLocation_;
  clone->semantic_ = semantic_;
  clone->index_ = index_;
}

AttributeBinding *AttributeBinding::create(AnnotationList *list, int32_t semantic, int32_t index,
                                           uint8_t flag, SourceLocation location, const char *name,
                                           SourceLocation semanticLocation) {
  requireBindingList(list, BindingAttribute);
  return new AttributeBinding(list, BindingAttribute, semantic, index, flag, location, name,
                              semanticLocation);
}

// Going through create() repeats the kind check, so an entry can only be cloned into a list of its
// own binding kind.
AnnotationEntry *AttributeBinding::cloneInto(AnnotationList *list) const {
  return create(list, semantic(), index(), flag(), location(), name(), semanticLocation());
}

void AttributeBinding::printBinding(OutputStream &stream) const {
  stream.writeString(attributeSemanticName(semantic()));
  stream.writeUnsigned(uint32_t(index()));
}

VaryingBinding *VaryingBinding::create(AnnotationList *list, int32_t semantic, int32_t index,
                                       uint8_t flag, SourceLocation location, bool lowprec,
                                       bool centroid, const char *name,
                                       SourceLocation semanticLocation) {
  requireBindingList(list, BindingVarying);
  auto *entry = new VaryingBinding(list, BindingVarying, semantic, index, flag, location, name,
                                   semanticLocation);
  // The inherited constructor knows nothing of these two qualifiers, so they are set after it has
  // run.
  entry->lowprec_ = lowprec;
  entry->centroid_ = centroid;
  return entry;
}

AnnotationEntry *VaryingBinding::cloneInto(AnnotationList *list) const {
  return create(list, semantic(), index(), flag(), location(), lowprec_, centroid_, name(),
                semanticLocation());
}

// The suffixes follow in fixed order, as in texcoord0_lowprec_centroid.
void VaryingBinding::printBinding(OutputStream &stream) const {
  stream.writeString(varyingSemanticName(semantic()));
  stream.writeUnsigned(uint32_t(index()));
  if (lowprec_)
    stream.writeString("_lowprec");
  if (centroid_)
    stream.writeString("_centroid");
}

FragmentOutputBinding *FragmentOutputBinding::create(AnnotationList *list, int32_t semantic,
                                                     int32_t index, uint8_t flag,
                                                     SourceLocation location, const char *name,
                                                     SourceLocation semanticLocation) {
  requireBindingList(list, BindingFragmentOutput);
  return new FragmentOutputBinding(list, BindingFragmentOutput, semantic, index, flag, location,
                                   name, semanticLocation);
}

AnnotationEntry *FragmentOutputBinding::cloneInto(AnnotationList *list) const {
  return create(list, semantic(), index(), flag(), location(), name(), semanticLocation());
}

void FragmentOutputBinding::printBinding(OutputStream &stream) const {
  stream.writeString(fragmentOutputSemanticName(semantic()));
  stream.writeUnsigned(uint32_t(index()));
}

// A texture unit has no semantic of its own, so the common fields start at zero and only the unit
// tells what is bound.
TextureUnitBinding::TextureUnitBinding(AnnotationList *list, int32_t unit, const char *name,
                                       SourceLocation semanticLocation)
    : BindingEntry(list, BindingTextureUnit, 0, 0, 0, SourceLocation{}, name, semanticLocation),
      unit_(unit) {}

TextureUnitBinding *TextureUnitBinding::create(AnnotationList *list, int32_t unit, const char *name,
                                               SourceLocation semanticLocation) {
  requireBindingList(list, BindingTextureUnit);
  return new TextureUnitBinding(list, unit, name, semanticLocation);
}

AnnotationEntry *TextureUnitBinding::cloneInto(AnnotationList *list) const {
  requireBindingList(list, BindingTextureUnit);
  auto *clone = new TextureUnitBinding(list, unit_, name(), semanticLocation());
  // The constructor zeroed the flag, location, semantic and index; this brings over the values set
  // since.
  copyCommonInto(clone);
  return clone;
}

// Unit 3 prints as texUnit:3. The marker value -1 is tested first, as it would otherwise print as
// a large unsigned number.
void TextureUnitBinding::printBinding(OutputStream &stream) const {
  stream.writeString("texUnit:");
  if (unit_ == kImplicit)
    stream.writeString("implicit");
  else
    stream.writeUnsigned(uint32_t(unit_));
}

UnrollHintAnnotation *UnrollHintAnnotation::create(Value *value) {
  return new UnrollHintAnnotation(value);
}

Annotation *UnrollHintAnnotation::cloneOnto(Value *value) const {
  UnrollHintAnnotation *clone = create(value);
  clone->hint_ = hint_;
  return clone;
}

BranchHintAnnotation *BranchHintAnnotation::create(Value *value) {
  return new BranchHintAnnotation(value);
}

Annotation *BranchHintAnnotation::cloneOnto(Value *value) const {
  BranchHintAnnotation *clone = create(value);
  // Written directly because setHint() refuses the default hint, which the source may still hold.
  clone->hint_ = hint_;
  return clone;
}

// Once a hint is set, the default can't be restored through this method.
void BranchHintAnnotation::setHint(BranchHint hint) {
  if (hint != BranchAlways && hint != BranchNever)
    internalError(FatalInternal);
  hint_ = hint;
}

ConstantArrayAnnotation *ConstantArrayAnnotation::create(Value *value) {
  return new ConstantArrayAnnotation(value);
}

// Entry order is kept, so row i of the copy is row i of the source.
Annotation *ConstantArrayAnnotation::cloneOnto(Value *value) const {
  ConstantArrayAnnotation *clone = create(value);
  for (AnnotationEntry *entry = first(); entry; entry = entry->next())
    entry->cloneInto(clone);
  return clone;
}

// Trusts the count; create() has already held it to the four slots of the array.
FloatArrayEntry::FloatArrayEntry(AnnotationList *list, const ConstantValue *components,
                                 uint32_t count)
    : AnnotationEntry(list), count_(count) {
  for (uint32_t i = 0; i < count; ++i)
    components_[i] = components[i];
}

FloatArrayEntry *FloatArrayEntry::create(const ConstantValue *components, uint32_t count,
                                         AnnotationList *list) {
  // Checked before the allocation. A count of zero passes and makes an entry without components.
  if (count > 4 || !list)
    internalError(FatalInternal);
  return new FloatArrayEntry(list, components, count);
}

AnnotationEntry *FloatArrayEntry::cloneInto(AnnotationList *list) const {
  return create(components_, count_, list);
}

IntArrayEntry::IntArrayEntry(AnnotationList *list, const FixedInt *components, uint32_t count)
    : AnnotationEntry(list), count_(count) {
  for (uint32_t i = 0; i < count; ++i)
    components_[i] = components[i];
}

IntArrayEntry *IntArrayEntry::create(const FixedInt *components, uint32_t count,
                                     AnnotationList *list) {
  // The same limit as for float rows, since components_ has four slots here too.
  if (count > 4 || !list)
    internalError(FatalInternal);
  return new IntArrayEntry(list, components, count);
}

AnnotationEntry *IntArrayEntry::cloneInto(AnnotationList *list) const {
  return create(components_, count_, list);
}

NoStripAnnotation *NoStripAnnotation::create(Value *value, SourceLocation position) {
  return new NoStripAnnotation(value, position);
}

Annotation *NoStripAnnotation::cloneOnto(Value *value) const { return create(value, position_); }

MarkerAnnotation *MarkerAnnotation::create(Value *value, AnnotationKind kind) {
  // Kinds with data have classes of their own; a bare marker of such a kind would be cast to a
  // class it isn't.
  if (kind != AnnotationPhaseSplit && kind != AnnotationDivergentBranch &&
      kind != AnnotationDivergentControl)
    internalError(FatalInternal);
  return new MarkerAnnotation(kind, value);
}

Annotation *MarkerAnnotation::cloneOnto(Value *value) const { return create(value, kind()); }

void printBindingEntries(OutputStream &stream, const Value *value, uint32_t indent) {
  // The cast relies on kind 0 being used for binding lists alone. A value without one prints
  // nothing.
  auto *bindings = static_cast<AnnotationList *>(value->findAnnotation(AnnotationBindingList));
  if (!bindings)
    return;
  for (AnnotationEntry *entry = bindings->first(); entry; entry = entry->next()) {
    writeIndent(stream, indent);
    entry->print(stream);
    stream.putChar('\n');
  }
}

const char *attributeSemanticName(int32_t semantic) {
  return tableName(kAttributeSemantics, semantic);
}
const char *varyingSemanticName(int32_t semantic) { return tableName(kVaryingSemantics, semantic); }
const char *fragmentOutputSemanticName(int32_t semantic) {
  return tableName(kFragmentOutputSemantics, semantic);
}

BindingAnnotation *bindingListOf(const Value *value) {
  return static_cast<BindingAnnotation *>(value->findAnnotation(AnnotationBindingList));
}

} // namespace shadelint

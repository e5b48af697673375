#pragma once

#include "diagnostics/SourceLocation.h"
#include "preprocessor/StatementHint.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

class OutputStream;
class Type;
class Value;

enum AnnotationKind : int32_t {
  AnnotationBindingList = 0,
  AnnotationUnrollHint = 1,
  AnnotationBranchHint = 2,
  AnnotationConstantArray = 3,
  AnnotationNoStrip = 4,
  // The target passes' own kinds.
  AnnotationPhaseSplit = 5,
  AnnotationColorWriteInfo = 6,
  AnnotationDivergentBranch = 7,
  AnnotationDivergentControl = 8,
};

enum BindingKind : int32_t {
  BindingAttribute = 0,      // vertex input
  BindingVarying = 1,        // vertex output or fragment input
  BindingFragmentOutput = 2, // fragment output
  BindingTextureUnit = 3,
};

// A fact attached to a value that is not an operand. A value's annotations
// are a list in creation order; deleting the value deletes them.
class Annotation {
public:
  Annotation(const Annotation &) = delete;
  Annotation &operator=(const Annotation &) = delete;
  virtual ~Annotation() = default;

  static void *operator new(size_t size);
  static void operator delete(void *block);

  // Attaches a copy to `value` and returns it.
  virtual Annotation *cloneOnto(Value *value) const = 0;

  Annotation *next() const { return next_; }
  AnnotationKind kind() const { return kind_; }
  Value *owner() const { return owner_; }

  bool isBindingList() const { return kind_ == AnnotationBindingList; }
  bool isUnrollHint() const { return kind_ == AnnotationUnrollHint; }
  bool isBranchHint() const { return kind_ == AnnotationBranchHint; }
  bool isConstantArray() const { return kind_ == AnnotationConstantArray; }
  bool isNoStrip() const { return kind_ == AnnotationNoStrip; }
  bool isPhaseSplitMarker() const { return kind_ == AnnotationPhaseSplit; }

protected:
  // Appends the annotation to the owner's list; a null owner is internal
  // error 1.
  Annotation(AnnotationKind kind, Value *owner);

private:
  friend Annotation *unlinkAnnotation(Value *owner, Annotation *annotation);
  friend class Value;

  Annotation *next_ = nullptr;
  AnnotationKind kind_;
  Value *owner_;
};

// Takes the annotation out of the owner's list without deleting it; the
// caller owns it then. It must be in the list (internal error 1 otherwise).
Annotation *unlinkAnnotation(Value *owner, Annotation *annotation);

class AnnotationList;

class AnnotationEntry {
public:
  AnnotationEntry(const AnnotationEntry &) = delete;
  AnnotationEntry &operator=(const AnnotationEntry &) = delete;
  virtual ~AnnotationEntry() = default;

  static void *operator new(size_t size);
  static void operator delete(void *block);

  // Appends a copy to `list`.
  virtual AnnotationEntry *cloneInto(AnnotationList *list) const = 0;
  // The entry's text; binding entries only.
  virtual OutputStream &print(OutputStream &stream) const;

  AnnotationEntry *next() const { return next_; }
  AnnotationEntry *previous() const { return previous_; }
  AnnotationList *list() const { return list_; }

protected:
  // Appends the entry to `list`.
  explicit AnnotationEntry(AnnotationList *list);

private:
  friend class AnnotationList;
  AnnotationEntry *next_ = nullptr;
  AnnotationEntry *previous_ = nullptr;
  AnnotationList *list_;
};

// An annotation that owns a list of entries.
class AnnotationList : public Annotation {
public:
  ~AnnotationList() override;

  AnnotationEntry *first() const { return first_; }
  AnnotationEntry *last() const { return last_; }
  uint32_t count() const { return count_; }
  // Internal error 1 at or above the count.
  AnnotationEntry *entry(uint32_t i) const;
  // Unlinks and deletes one of the list's entries (internal error 1 for an
  // entry of another list).
  void eraseEntry(AnnotationEntry *entry);

protected:
  AnnotationList(AnnotationKind kind, Value *owner) : Annotation(kind, owner) {}

private:
  friend class AnnotationEntry;
  AnnotationEntry *first_ = nullptr;
  AnnotationEntry *last_ = nullptr;
  uint32_t count_ = 0;
};

// The bindings of a value's leaves, one entry per leaf in depth-first order.
class BindingAnnotation final : public AnnotationList {
public:
  static BindingAnnotation *create(Value *value, BindingKind bindingKind);
  Annotation *cloneOnto(Value *value) const override;

  BindingKind bindingKind() const { return bindingKind_; }

private:
  BindingAnnotation(Value *owner, BindingKind bindingKind)
      : AnnotationList(AnnotationBindingList, owner), bindingKind_(bindingKind) {}
  BindingKind bindingKind_;
};

// The value's binding list (annotation kind 0), or null.
BindingAnnotation *bindingListOf(const Value *value);

class BindingEntry : public AnnotationEntry {
public:
  OutputStream &print(OutputStream &stream) const override;

  BindingKind bindingKind() const;
  bool isAttribute() const { return bindingKind() == BindingAttribute; }
  bool isVarying() const { return bindingKind() == BindingVarying; }
  bool isFragmentOutput() const { return bindingKind() == BindingFragmentOutput; }
  bool isTextureUnit() const { return bindingKind() == BindingTextureUnit; }

  void setSemantic(int32_t semantic, int32_t index, SourceLocation semanticLocation);
  // The leaf of the owner's type that this entry stands for.
  const Type *leafType() const;

  uint8_t flag() const { return flag_; }
  void setFlag(uint8_t flag) { flag_ = flag; }
  SourceLocation location() const { return location_; }
  const char *name() const { return name_; }
  SourceLocation semanticLocation() const { return semanticLocation_; }
  bool isDead() const { return dead_; }
  void setDead(bool dead) { dead_ = dead; }
  int32_t semantic() const { return semantic_; }
  int32_t index() const { return index_; }

protected:
  // `list` must be a binding list of `kind` (internal error 1 otherwise).
  BindingEntry(AnnotationList *list, BindingKind kind, int32_t semantic, int32_t index,
               uint8_t flag, SourceLocation location, const char *name,
               SourceLocation semanticLocation);
  // The text after "'name' - ", without "_dead".
  virtual void printBinding(OutputStream &stream) const = 0;
  void copyCommonInto(BindingEntry *clone) const;

private:
  uint8_t flag_;
  SourceLocation location_;
  const char *name_;
  SourceLocation semanticLocation_;
  bool dead_ = false;
  int32_t semantic_;
  int32_t index_;
};

class AttributeBinding final : public BindingEntry {
public:
  static AttributeBinding *create(AnnotationList *list, int32_t semantic, int32_t index,
                                  uint8_t flag, SourceLocation location, const char *name,
                                  SourceLocation semanticLocation);
  AnnotationEntry *cloneInto(AnnotationList *list) const override;

private:
  using BindingEntry::BindingEntry;
  void printBinding(OutputStream &stream) const override;
};

class VaryingBinding final : public BindingEntry {
public:
  static VaryingBinding *create(AnnotationList *list, int32_t semantic, int32_t index, uint8_t flag,
                                SourceLocation location, bool lowprec, bool centroid,
                                const char *name, SourceLocation semanticLocation);
  AnnotationEntry *cloneInto(AnnotationList *list) const override;

  bool isLowPrecision() const { return lowprec_; }
  bool isCentroid() const { return centroid_; }
  void setLowPrecision(bool lowprec) { lowprec_ = lowprec; }
  void setCentroid(bool centroid) { centroid_ = centroid; }

private:
  using BindingEntry::BindingEntry;
  void printBinding(OutputStream &stream) const override;
  bool lowprec_ = false;
  bool centroid_ = false;
};

class FragmentOutputBinding final : public BindingEntry {
public:
  static FragmentOutputBinding *create(AnnotationList *list, int32_t semantic, int32_t index,
                                       uint8_t flag, SourceLocation location, const char *name,
                                       SourceLocation semanticLocation);
  AnnotationEntry *cloneInto(AnnotationList *list) const override;

private:
  using BindingEntry::BindingEntry;
  void printBinding(OutputStream &stream) const override;
};

class TextureUnitBinding final : public BindingEntry {
public:
  static constexpr int32_t kImplicit = -1;

  static TextureUnitBinding *create(AnnotationList *list, int32_t unit, const char *name,
                                    SourceLocation semanticLocation);
  AnnotationEntry *cloneInto(AnnotationList *list) const override;

  int32_t unit() const { return unit_; }
  void setUnit(int32_t unit) { unit_ = unit; }

private:
  TextureUnitBinding(AnnotationList *list, int32_t unit, const char *name,
                     SourceLocation semanticLocation);
  void printBinding(OutputStream &stream) const override;
  int32_t unit_;
};

class UnrollHintAnnotation final : public Annotation {
public:
  // Starts as the default hint.
  static UnrollHintAnnotation *create(Value *value);
  Annotation *cloneOnto(Value *value) const override;

  UnrollHint hint() const { return hint_; }
  void setHint(UnrollHint hint) { hint_ = hint; }

private:
  explicit UnrollHintAnnotation(Value *owner) : Annotation(AnnotationUnrollHint, owner) {}
  UnrollHint hint_ = UnrollDefault;
};

class BranchHintAnnotation final : public Annotation {
public:
  // Starts as the default hint.
  static BranchHintAnnotation *create(Value *value);
  Annotation *cloneOnto(Value *value) const override;

  BranchHint hint() const { return hint_; }
  // Only "always" and "never" are stored after creation (internal error 1
  // otherwise).
  void setHint(BranchHint hint);

private:
  explicit BranchHintAnnotation(Value *owner) : Annotation(AnnotationBranchHint, owner) {}
  BranchHint hint_ = BranchDefault;
};

// The rows of a constant array moved into the literal buffer.
class ConstantArrayAnnotation final : public AnnotationList {
public:
  static ConstantArrayAnnotation *create(Value *value);
  Annotation *cloneOnto(Value *value) const override;

private:
  explicit ConstantArrayAnnotation(Value *owner) : AnnotationList(AnnotationConstantArray, owner) {}
};

class FloatArrayEntry final : public AnnotationEntry {
public:
  // At most four components.
  static FloatArrayEntry *create(const ConstantValue *components, uint32_t count,
                                 AnnotationList *list);
  AnnotationEntry *cloneInto(AnnotationList *list) const override;

  uint32_t count() const { return count_; }
  const ConstantValue &component(uint32_t i) const { return components_[i]; }

private:
  FloatArrayEntry(AnnotationList *list, const ConstantValue *components, uint32_t count);
  ConstantValue components_[4];
  uint32_t count_;
};

class IntArrayEntry final : public AnnotationEntry {
public:
  static IntArrayEntry *create(const FixedInt *components, uint32_t count, AnnotationList *list);
  AnnotationEntry *cloneInto(AnnotationList *list) const override;

  uint32_t count() const { return count_; }
  const FixedInt &component(uint32_t i) const { return components_[i]; }

private:
  IntArrayEntry(AnnotationList *list, const FixedInt *components, uint32_t count);
  FixedInt components_[4];
  uint32_t count_;
};

// The "__nostrip" mark of a declaration.
class NoStripAnnotation final : public Annotation {
public:
  static NoStripAnnotation *create(Value *value, SourceLocation position);
  Annotation *cloneOnto(Value *value) const override;

  SourceLocation position() const { return position_; }

private:
  NoStripAnnotation(Value *owner, SourceLocation position)
      : Annotation(AnnotationNoStrip, owner), position_(position) {}
  SourceLocation position_;
};

// A payload-free marker of kinds 5, 7 and 8 (another kind is internal
// error 1).
class MarkerAnnotation final : public Annotation {
public:
  static MarkerAnnotation *create(Value *value, AnnotationKind kind);
  Annotation *cloneOnto(Value *value) const override;

private:
  MarkerAnnotation(AnnotationKind kind, Value *owner) : Annotation(kind, owner) {}
};

// Writes each entry of the value's first binding list on a line of its own
// at `indent`.
void printBindingEntries(OutputStream &stream, const Value *value, uint32_t indent);

// The codes of a varying's semantic, in the order of varyingSemanticName's
// table.
enum VaryingSemantic : int32_t {
  VaryingSemanticImplicit,
  VaryingSemanticNonref,
  VaryingSemanticClip,
  VaryingSemanticColor,
  VaryingSemanticFog,
  VaryingSemanticPosition,
  VaryingSemanticPointSize,
  VaryingSemanticTexcoord,
  VaryingSemanticFragCoord,
  VaryingSemanticFace,
  VaryingSemanticSpriteCoord,
  VaryingSemanticFragColor,
};

// The codes of a fragment output's semantic, in the order of
// fragmentOutputSemanticName's table.
enum FragmentOutputSemantic : int32_t {
  FragmentOutputSemanticImplicit,
  FragmentOutputSemanticColor,
  FragmentOutputSemanticDepth,
};

// Semantic names by table; codes outside a table are internal error 1.
const char *attributeSemanticName(int32_t semantic);
const char *varyingSemanticName(int32_t semantic);
const char *fragmentOutputSemanticName(int32_t semantic);

} // namespace shadelint

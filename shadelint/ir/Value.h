#pragma once

#include "diagnostics/SourceLocation.h"
#include "ir/Type.h"
#include "ir/ValuePool.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

class Annotation;
enum AnnotationKind : int32_t;
class Instruction;
class OutputStream;
class Value;

enum ValueKind : int32_t {
  ValueModule = 0,
  ValueBasicBlock = 1,
  ValueArgument = 2,
  ValueFunction = 3,
  ValueConstantVariable = 4,
  ValueConstantBuffer = 5,
  ValueSampler = 6,
  ValueTemp = 7,
  ValueIntConstant = 8,
  ValueFloatConstant = 9,
  ValueUnary = 10,
  ValueBinary = 11,
  ValueShuffle = 12,
  ValueInsertCoeff = 13,
  ValueExtractCoeff = 14,
  ValueCompare = 15,
  ValuePhi = 16,
  ValueCall = 17,
  ValueConvert = 18,
  ValueCondMove = 19,
  ValueIntrinsic = 20,
  ValueInsta = 21,
  ValueGetElemPtr = 22,
  ValueInstrument = 23,
  ValueReturn = 24,
  ValueBranch = 25,
  ValueCondBranch = 26,
  ValueKill = 27,
  ValueCondKill = 28,
  ValueLoad = 29,
  ValueStore = 30,
  ValueTextureLoad = 31,
};

// One operand slot of an instruction: it reads `value` and sits in that
// value's use list, which is doubly linked so that leaving it costs O(1).
class Use {
public:
  Use() = default;
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;
  ~Use();

  Instruction *user() const { return user_; }
  Value *get() const { return value_; }
  Use *next() const { return next_; }

  void setUser(Instruction *user) { user_ = user; }
  // Moves the use to the head of `value`'s list (null empties the slot).
  // A use without a user is internal error 1.
  Value *set(Value *value);
  void clear();

private:
  void unlink();

  Instruction *user_ = nullptr;
  Value *value_ = nullptr;
  Use *next_ = nullptr;
  // The link that points at this use: the list head or the previous use's next.
  Use **previousLink_ = nullptr;
};

// The per-thread source of value ids; a module installs one.
class ValueIdContext {
public:
  ValueIdContext() = default;
  ValueIdContext(const ValueIdContext &) = delete;
  ValueIdContext &operator=(const ValueIdContext &) = delete;

  // A null context is internal error 1.
  static void install(ValueIdContext *context);
  // Restores the context installed before the current one; nothing when none.
  static void uninstall();
  // Null when none is installed.
  static ValueIdContext *current();
  // The next id; internal error 1 when no context is installed.
  static uint32_t takeId();
  // Passes over the ids of `count` values, as if they had been created.
  static void skipIds(uint32_t count);

  uint32_t counter() const { return counter_; }

private:
  // Reading IR text back gives values the ids the text shows.
  friend class IrReader;
  uint32_t counter_ = 0;
  ValueIdContext *previous_ = nullptr;
};

// Installs a fresh type context, value-id context and value pool for its
// lifetime, as a module does; for work on types and values outside a module.
class IRContextScope {
public:
  IRContextScope();
  ~IRContextScope();
  IRContextScope(const IRContextScope &) = delete;
  IRContextScope &operator=(const IRContextScope &) = delete;

  IRTypeContext &types() { return types_; }

private:
  // Declared first: the values made in the scope may die with its end.
  ValuePool pool_;
  IRTypeContext types_;
  ValueIdContext ids_;
};

// The root of everything the IR is made of.
class Value {
public:
  Value(const Value &) = delete;
  Value &operator=(const Value &) = delete;

  // A null type is internal error 1; constants refuse every type.
  virtual void setType(const Type *type);
  // The short form is what an operand list shows; the long form a full
  // line or block.
  virtual OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const = 0;
  virtual ~Value();

  // From the installed value pool (the module's), else the heap.
  static void *operator new(size_t size);
  static void operator delete(void *block, size_t size);

  ValueKind kind() const { return kind_; }
  const Type *type() const { return type_; }
  SourceLocation position() const { return position_; }
  void setPosition(SourceLocation position) { position_ = position; }
  const char *name() const { return name_; }
  // An interned text or one that lives as long as the module.
  void setName(const char *name) { name_ = name; }
  uint32_t id() const { return id_; }
  // Gives the value the next id of the installed context, as if it had
  // just been created; for a value moved where a copy would have gone.
  void takeNewId();

  Annotation *firstAnnotation() const { return annotations_; }
  // The first annotation of that kind, or null.
  Annotation *findAnnotation(AnnotationKind kind) const;
  // Clones every annotation of `source` onto this value, in order.
  void copyAnnotationsFrom(const Value *source);

  Use *firstUse() const { return uses_; }
  uint32_t useCount() const;
  // At least two uses that do not all belong to one user.
  bool hasMultipleUsers() const;
  // `other` may be null; the value itself is internal error 1.
  void replaceAllUsesWith(Value *other);
  // Internal error 1, naming the value, while an instruction other than the
  // value itself still reads it: erasing it would leave that slot empty.
  void requireErasable() const;

  // Links of the ordered list the value lives in.
  Value *nextInList() const { return next_; }
  Value *previousInList() const { return previous_; }

  bool isModule() const { return kind_ == ValueModule; }
  bool isBasicBlock() const { return kind_ == ValueBasicBlock; }
  bool isArgument() const { return kind_ == ValueArgument; }
  bool isFunction() const { return kind_ == ValueFunction; }
  bool isConstantVariable() const { return kind_ == ValueConstantVariable; }
  bool isConstantBuffer() const { return kind_ == ValueConstantBuffer; }
  bool isSampler() const { return kind_ == ValueSampler; }
  bool isTemp() const { return kind_ == ValueTemp; }
  bool isConstant() const { return kind_ == ValueIntConstant || kind_ == ValueFloatConstant; }
  bool isIntConstant() const { return kind_ == ValueIntConstant; }
  bool isFloatConstant() const { return kind_ == ValueFloatConstant; }
  bool isInstruction() const { return kind_ >= ValueUnary; }
  bool isUnary() const { return kind_ == ValueUnary; }
  bool isBinary() const { return kind_ == ValueBinary; }
  bool isShuffle() const { return kind_ == ValueShuffle; }
  bool isInsertCoeff() const { return kind_ == ValueInsertCoeff; }
  bool isExtractCoeff() const { return kind_ == ValueExtractCoeff; }
  bool isCompare() const { return kind_ == ValueCompare; }
  bool isPhi() const { return kind_ == ValuePhi; }
  bool isCall() const { return kind_ == ValueCall; }
  bool isConvert() const { return kind_ == ValueConvert; }
  bool isCondMove() const { return kind_ == ValueCondMove; }
  bool isIntrinsic() const { return kind_ == ValueIntrinsic; }
  bool isInsta() const { return kind_ == ValueInsta; }
  bool isGetElemPtr() const { return kind_ == ValueGetElemPtr; }
  bool isInstrument() const { return kind_ == ValueInstrument; }
  bool isTerminator() const { return kind_ >= ValueReturn && kind_ <= ValueCondKill; }
  bool isReturn() const { return kind_ == ValueReturn; }
  bool isBranch() const { return kind_ == ValueBranch; }
  bool isCondBranch() const { return kind_ == ValueCondBranch; }
  bool isKill() const { return kind_ == ValueKill; }
  bool isCondKill() const { return kind_ == ValueCondKill; }
  bool isMemoryAccess() const { return kind_ >= ValueLoad; }
  bool isLoad() const { return kind_ == ValueLoad; }
  bool isStore() const { return kind_ == ValueStore; }
  bool isTextureLoad() const { return kind_ == ValueTextureLoad; }

protected:
  // Takes the next id of the installed id context (internal error 1 when
  // none is installed).
  Value(ValueKind kind, const Type *type, SourceLocation position);

  // Writes a value's type for long forms.
  static OutputStream &printType(OutputStream &stream, const Type *type);

private:
  friend class Use;
  friend class Annotation;
  friend class IrReader;
  friend class ValueListBase;
  friend Annotation *unlinkAnnotation(Value *owner, Annotation *annotation);

  ValueKind kind_;
  const Type *type_;
  SourceLocation position_;
  const char *name_ = nullptr;
  uint32_t id_;
  Annotation *annotations_ = nullptr;
  Use *uses_ = nullptr;
  Value *next_ = nullptr;
  Value *previous_ = nullptr;
};

// `T::classof` decides; null in, null out.
template <typename T> T *dynCast(Value *value) {
  return value && T::classof(value) ? static_cast<T *>(value) : nullptr;
}
template <typename T> const T *dynCast(const Value *value) {
  return value && T::classof(value) ? static_cast<const T *>(value) : nullptr;
}

// An intrusive list that owns its members: erasing deletes the value.
class ValueListBase {
public:
  ValueListBase() = default;
  ValueListBase(const ValueListBase &) = delete;
  ValueListBase &operator=(const ValueListBase &) = delete;
  ~ValueListBase() { deleteAll(); }

  Value *firstValue() const { return first_; }
  Value *lastValue() const { return last_; }
  uint32_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Links `value` before `position` (append for null).
  void insertBefore(Value *position, Value *value);
  // Unlinks the value without deleting it.
  void unlink(Value *value);
  // Moves the run of `count` members from `first` to `last` out of `from`
  // and links it before `position` (append for null), in constant time.
  void spliceBefore(Value *position, ValueListBase &from, Value *first, Value *last,
                    uint32_t count);
  // Unlinks and deletes the value, which nothing else may still read.
  void erase(Value *value);
  void deleteAll();
  // Whether `value`, which belongs to this list or to none, is linked in it.
  bool isLinked(const Value *value) const;
  // How many members have left the list, so that a plain walk can tell that
  // one went under it.
  uint32_t unlinkCount() const { return unlinks_; }
  // Internal error 1: a plain walk's list lost a member.
  [[noreturn]] static void changedDuringWalk();

private:
  Value *first_ = nullptr;
  Value *last_ = nullptr;
  uint32_t count_ = 0;
  uint32_t unlinks_ = 0;
};

template <typename T> class ValueList : public ValueListBase {
public:
  // A plain walk: a member that leaves the list while the walk holds it
  // would be stepped from after it went, so any member leaving the list
  // stops the walk with internal error 1. A walk that erases or moves
  // members uses `erasable()`.
  class Iterator {
  public:
    Iterator(const ValueListBase &list, Value *value)
        : list_(&list), value_(value), unlinks_(list.unlinkCount()) {}
    T *operator*() const { return static_cast<T *>(value_); }
    Iterator &operator++() {
      if (list_->unlinkCount() != unlinks_)
        changedDuringWalk();
      value_ = value_->nextInList();
      return *this;
    }
    bool operator!=(const Iterator &other) const { return value_ != other.value_; }
    bool operator==(const Iterator &other) const { return value_ == other.value_; }

  private:
    const ValueListBase *list_;
    Value *value_;
    uint32_t unlinks_;
  };

  // Reads the next member before the loop body runs, so that the body may
  // erase or move the member it holds (a plain walk would then read freed
  // memory). Members the body adds right after the current one are not
  // visited.
  class ErasingIterator {
  public:
    explicit ErasingIterator(Value *value)
        : value_(value), next_(value ? value->nextInList() : nullptr) {}
    T *operator*() const { return static_cast<T *>(value_); }
    ErasingIterator &operator++() {
      value_ = next_;
      next_ = value_ ? value_->nextInList() : nullptr;
      return *this;
    }
    bool operator!=(const ErasingIterator &other) const { return value_ != other.value_; }
    bool operator==(const ErasingIterator &other) const { return value_ == other.value_; }

  private:
    Value *value_;
    Value *next_;
  };
  struct ErasingRange {
    Value *first;
    ErasingIterator begin() const { return ErasingIterator(first); }
    ErasingIterator end() const { return ErasingIterator(nullptr); }
  };

  T *first() const { return static_cast<T *>(firstValue()); }
  T *last() const { return static_cast<T *>(lastValue()); }
  static T *next(const T *value) { return static_cast<T *>(value->nextInList()); }
  static T *previous(const T *value) { return static_cast<T *>(value->previousInList()); }
  Iterator begin() const { return Iterator(*this, firstValue()); }
  Iterator end() const { return Iterator(*this, nullptr); }
  // For a loop that erases: `for (T *member : list.erasable())`.
  ErasingRange erasable() const { return ErasingRange{firstValue()}; }
};

// componentCount and vectorElement of the value's type.
inline uint32_t componentCount(const Value *value) { return componentCount(value->type()); }
inline ElementType vectorElement(const Value *value) { return vectorElement(value->type()); }

// Two blanks per level.
OutputStream &writeIndent(OutputStream &stream, uint32_t levels);

} // namespace shadelint

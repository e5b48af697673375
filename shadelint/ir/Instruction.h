#pragma once

#include "ir/Constant.h"
#include "ir/Opcode.h"
#include "ir/Value.h"

#include <cstdint>

namespace shadelint {

class BasicBlock;
class Function;
struct InstructionHome;
class IntrinsicRecord;
class Module;

// Where a new instruction goes: before `before` when set, else at the end of
// `block`.
struct InsertPoint {
  BasicBlock *block = nullptr;
  Instruction *before = nullptr;

  static InsertPoint atEnd(BasicBlock *block) { return {block, nullptr}; }
  static InsertPoint beforeInstruction(Instruction *instruction);
  // Before the instruction's successor, so that several instructions placed
  // here follow it in creation order.
  static InsertPoint afterInstruction(Instruction *instruction);
};

class Instruction : public Value {
public:
  static bool classof(const Value *value) { return value->isInstruction(); }

  ~Instruction() override;
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;

  // A copy (same class, opcode, type, position, fields, operands and
  // annotations; no name, a new id), unverified. PHIs and terminators are
  // only ever appended.
  virtual Instruction *cloneBefore(Instruction *position) const;
  virtual Instruction *cloneAppend(BasicBlock *block) const;
  // Every broken rule is internal error 1.
  virtual void verify() const = 0;
  // Both follow the opcode's properties; an INTRIN asks its record.
  bool hasSideEffects() const;
  bool isOrderDependent() const;
  virtual OutputStream &printOpcode(OutputStream &stream) const;
  virtual OutputStream &printOperands(OutputStream &stream) const;
  // The operand's short form, or "INVALID" for an empty slot.
  virtual OutputStream &printOperand(OutputStream &stream, uint32_t i) const;

  Opcode opcode() const { return opcode_; }
  uint32_t operandCount() const { return operandCount_; }
  // Slots at or above the count are internal error 1.
  Value *operand(uint32_t i) const { return operandUse(i).get(); }
  Use &operandUse(uint32_t i) const {
    if (i >= operandCount_)
      brokenContract();
    return operands_[i];
  }
  // Points slot i at `value` (which may be null).
  void setOperandValue(uint32_t i, Value *value) { operandUse(i).set(value); }
  // Keeps the first slots' values; new slots are empty.
  void setOperandCount(uint32_t count);
  void copyOperandsFrom(const Instruction *other);
  // Empties every operand slot, a CALL's callee included, so that values
  // erased together no longer read each other.
  void dropOperands();

  inline BasicBlock *parent() const;
  Function *function() const;
  Module *getModule() const;
  Instruction *next() const { return static_cast<Instruction *>(nextInList()); }
  Instruction *previous() const { return static_cast<Instruction *>(previousInList()); }

protected:
  // Checks that `opcode` belongs to `kind`'s class, then links the
  // instruction at `where`.
  Instruction(InsertPoint where, ValueKind kind, Opcode opcode, const Type *type,
              SourceLocation position);

  // A new object of the same class with the class's fields copied, at `where`.
  virtual Instruction *makeCopy(InsertPoint where) const = 0;
  // Internal error 1 unless the operand is set.
  Value *requireOperand(uint32_t i) const;
  void requireOperandCount(uint32_t count) const;
  // Internal error 1: a contract between components is broken.
  [[noreturn]] static void brokenContract();

private:
  friend class BasicBlock;

  // Operand lists live beside the instruction, in its pool.
  Use *allocateOperands(uint32_t count);
  void releaseOperands(Use *operands, uint32_t count);

  Opcode opcode_;
  uint32_t operandCount_ = 0;
  Use *operands_ = nullptr;
  InstructionHome *home_ = nullptr;
  // Rises along the block while the block's numbering is valid.
  mutable uint32_t order_ = 0;
};

// A block's instruction list, held apart from the block: its instructions
// point here, so that a merge or a split can hand the longer list to the
// other block whole and move only the shorter one.
struct InstructionHome {
  static void *operator new(size_t size) { return ValuePool::allocateOwned(size); }
  static void operator delete(void *block, size_t size) { ValuePool::releaseOwned(block, size); }

  BasicBlock *block = nullptr;
  ValueList<Instruction> instructions;
  // Whether the instructions' order numbers rise along the list; removing
  // one keeps them rising, inserting anywhere but the end does not.
  mutable bool numbered = false;
};

inline BasicBlock *Instruction::parent() const { return home_ ? home_->block : nullptr; }

// ABS ... SIN, NEG, NOT.
class UnaryInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isUnary(); }
  void verify() const override;

private:
  friend class IRBuilder;
  UnaryInstruction(InsertPoint where, Opcode opcode, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// ADD ... OR.
class BinaryInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isBinary(); }
  void verify() const override;
  bool isCommutative() const { return shadelint::isCommutative(opcode()); }

private:
  friend class IRBuilder;
  BinaryInstruction(InsertPoint where, Opcode opcode, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Result component j is `component` of operand `operand`.
struct ShuffleSelection {
  uint32_t operand = 0;
  uint32_t component = 0;
  friend bool operator==(const ShuffleSelection &, const ShuffleSelection &) = default;
};

// A value and one of its components.
struct ComponentSource {
  Value *value = nullptr;
  uint32_t component = 0;
};

class ShuffleInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isShuffle(); }
  // Distinct values become operands in first-seen order; the type must be
  // a vector (internal error 1 otherwise).
  static ShuffleInstruction *createBeforeFromComponents(Instruction *position, const Type *type,
                                                        const ComponentSource *pairs,
                                                        SourceLocation location);
  static ShuffleInstruction *createSplat(BasicBlock *block, const Type *type, ComponentSource pair,
                                         SourceLocation position);
  static ShuffleInstruction *createSplatBefore(Instruction *position, const Type *type,
                                               ComponentSource pair, SourceLocation location);

  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  const ShuffleSelection &selection(uint32_t j) const { return selections_[j]; }
  void setSelection(uint32_t j, ShuffleSelection selection) { selections_[j] = selection; }
  void setIdentity(uint32_t operandIndex);
  void setAllSelections(ShuffleSelection selection);

private:
  friend class IRBuilder;
  ShuffleInstruction(InsertPoint where, const Type *type, uint32_t operandCount,
                     SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  ShuffleSelection selections_[4];
};

// The result is operand 0 with the component operand 2 selects replaced by
// operand 1.
class InsertCoeffInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isInsertCoeff(); }
  void verify() const override;

private:
  friend class IRBuilder;
  InsertCoeffInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// The component of operand 0 that operand 1 selects.
class ExtractCoeffInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isExtractCoeff(); }
  void verify() const override;

private:
  friend class IRBuilder;
  ExtractCoeffInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

enum CombineOperator : int32_t { CombineAnd = 0, CombineOr = 1 };

class CompareInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isCompare(); }
  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  CompareCondition condition() const { return condition_; }
  void setCondition(CompareCondition condition) { condition_ = condition; }
  CombineOperator combineOperator() const { return combine_; }
  // A third operand, a pred combined with the comparison by `op`; a null or
  // non-pred value is internal error 1.
  void setCombinedPredicate(Value *pred, CombineOperator op);

private:
  friend class IRBuilder;
  CompareInstruction(InsertPoint where, CompareCondition condition, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  CompareCondition condition_;
  CombineOperator combine_ = CombineAnd;
};

class ConvertInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isConvert(); }
  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  bool isReinterpret() const { return reinterpret_; }
  void setReinterpret(bool reinterpret) { reinterpret_ = reinterpret; }

private:
  friend class IRBuilder;
  ConvertInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  bool reinterpret_ = false;
};

// Operand 2 when operands 0 and 1 compare by the condition, else operand 3.
class CondMoveInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isCondMove(); }
  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  CompareCondition condition() const { return condition_; }
  void setCondition(CompareCondition condition) { condition_ = condition; }

private:
  friend class IRBuilder;
  CondMoveInstruction(InsertPoint where, const Type *type, CompareCondition condition,
                      SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  CompareCondition condition_;
};

// Operand i flows in from predecessor i of the block.
class PhiInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isPhi(); }
  void verify() const override;
  Instruction *cloneBefore(Instruction *position) const override;

private:
  friend class IRBuilder;
  PhiInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class CallInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isCall(); }
  ~CallInstruction() override;
  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  Value *callee() const { return callee_.get(); }
  Use &calleeUse() { return callee_; }
  // The callee when it is a function, else null.
  Function *getCalledFunction() const;

private:
  friend class IRBuilder;
  CallInstruction(InsertPoint where, Function *callee, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  Use callee_;
};

// A local storage slot.
class InstaInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isInsta(); }
  void verify() const override;

private:
  friend class IRBuilder;
  InstaInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

enum InstrumentKind : int32_t {
  InstrumentValue = 0,     // a variable written
  InstrumentCondition = 1, // a control statement's condition
  InstrumentLocal = 2,     // a local's storage created
  InstrumentEntry = 3,     // the entry function starts
  InstrumentCall = 4,      // a lowered call
};

class InstrumentInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isInstrument(); }
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;
  void verify() const override;

  InstrumentKind instrumentKind() const { return subKind_; }
  uint32_t probeId() const { return probeId_; }

private:
  friend class IRBuilder;
  InstrumentInstruction(InsertPoint where, InstrumentKind subKind, uint32_t id,
                        SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  InstrumentKind subKind_;
  uint32_t probeId_;
};

// A target intrinsic by its index in the target's table.
class IntrinsicInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isIntrinsic(); }
  void verify() const override;
  OutputStream &printOpcode(OutputStream &stream) const override;

  uint32_t intrinsicIndex() const { return intrinsic_; }
  const IntrinsicRecord &record() const;

private:
  friend class IRBuilder;
  IntrinsicInstruction(InsertPoint where, uint32_t intrinsic, const Type *type,
                       SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  uint32_t intrinsic_;
};

// Terminators: appended only, never inserted before another instruction.
class TerminatorInstruction : public Instruction {
public:
  static bool classof(const Value *value) { return value->isTerminator(); }
  Instruction *cloneBefore(Instruction *position) const override;

protected:
  using Instruction::Instruction;
  // Internal error 1 unless the instruction ends its block.
  void requireLast() const;
};

class ReturnInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isReturn(); }
  void verify() const override;

private:
  friend class IRBuilder;
  ReturnInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class BranchInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isBranch(); }
  void verify() const override;

private:
  friend class IRBuilder;
  BranchInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Successor 0 when the condition holds.
class CondBranchInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isCondBranch(); }
  void verify() const override;

private:
  friend class IRBuilder;
  CondBranchInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class KillInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isKill(); }
  void verify() const override;

private:
  friend class IRBuilder;
  KillInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Successor 0 (the exit block) when the condition holds, else successor 1.
class CondKillInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isCondKill(); }
  void verify() const override;

private:
  friend class IRBuilder;
  CondKillInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Operand 0 the base pointer, then the indices.
class GetElemPtrInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isGetElemPtr(); }
  void verify() const override;

private:
  friend class IRBuilder;
  GetElemPtrInstruction(InsertPoint where, const Type *type, uint32_t indexCount,
                        SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class LoadInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isLoad(); }
  void verify() const override;

  Value *pointer() const { return operand(0); }

private:
  friend class IRBuilder;
  LoadInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Operand 0 the value, operand 1 the pointer.
class StoreInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isStore(); }
  void verify() const override;

  Value *storedValue() const { return operand(0); }
  Value *pointer() const { return operand(1); }

private:
  friend class IRBuilder;
  StoreInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// TEXLD, TEXLDB, TEXLDR, TEXLDG and TEXLDP: operand 0 the sampler, 1 the
// coordinates, and for TEXLDG 2 and 3 the gradients.
class TextureLoadInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isTextureLoad(); }
  void verify() const override;
  OutputStream &printOpcode(OutputStream &stream) const override;

  // The comparison form.
  bool isPcf() const { return pcf_; }
  // The call gave a result format.
  bool isExplicit() const { return explicit_; }

private:
  friend class IRBuilder;
  TextureLoadInstruction(InsertPoint where, Opcode opcode, const Type *type, bool pcf,
                         bool explicitType, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  bool pcf_;
  bool explicit_;
};

// How many SHUFs the passes follow back before they give up on a component.
constexpr uint32_t kComponentTraceDepth = 1024;

// The {value, component} that finally supplies `component` of `value`,
// followed back through SHUF selections.
ComponentSource traceComponentSource(Value *value, uint32_t component, bool stopAtShared,
                                     uint32_t depthLimit);
ComponentSource findComponentSource(Value *value, uint32_t component, bool stopAtShared,
                                    uint32_t depthLimit);

// Casts named as the rest of the checker uses them.
inline ShuffleInstruction *asShuffle(Value *value) { return dynCast<ShuffleInstruction>(value); }
inline ConvertInstruction *asConvertInstruction(Value *value) {
  return dynCast<ConvertInstruction>(value);
}
inline PhiInstruction *asPhiInstruction(Value *value) { return dynCast<PhiInstruction>(value); }
inline CondMoveInstruction *asCondMoveInstruction(Value *value) {
  return dynCast<CondMoveInstruction>(value);
}
inline BinaryInstruction *asBinaryInstruction(Value *value) {
  return dynCast<BinaryInstruction>(value);
}
inline UnaryInstruction *asUnaryInstruction(Value *value) {
  return dynCast<UnaryInstruction>(value);
}
inline TextureLoadInstruction *asTextureLoadInstruction(Value *value) {
  return dynCast<TextureLoadInstruction>(value);
}
inline FloatConstant *asFloatConstant(Value *value) { return dynCast<FloatConstant>(value); }
inline CompareInstruction *asCompareInstruction(Value *value) {
  return dynCast<CompareInstruction>(value);
}
inline IntrinsicInstruction *asIntrinsicInstruction(Value *value) {
  return dynCast<IntrinsicInstruction>(value);
}
inline InstrumentInstruction *asInstrumentInstruction(Value *value) {
  return dynCast<InstrumentInstruction>(value);
}
inline GetElemPtrInstruction *asGetElemPtrInstruction(Value *value) {
  return dynCast<GetElemPtrInstruction>(value);
}

} // namespace shadelint

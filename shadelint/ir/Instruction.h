#pragma once

#include "ir/Value.h"

#include <cstdint>

namespace shadelint {

class BasicBlock;
class Function;
class IntrinsicRecord;
class Module;

enum Opcode : int32_t {
  OpAbs = 0,
  OpCos,
  OpDdx,
  OpDdy,
  OpExp2,
  OpFrc,
  OpFlr,
  OpLog2,
  OpNrm,
  OpRcp,
  OpRsq,
  OpSin,
  OpNeg = 12,
  OpNot,
  OpAdd = 14,
  OpSub,
  OpMul,
  OpDiv,
  OpMod,
  OpMin,
  OpMax,
  OpDot2,
  OpDot3,
  OpDot4,
  OpShl,
  OpShr,
  OpAnd,
  OpXor,
  OpOr = 28,
  OpInsta = 29,
  OpShuf = 30,
  OpInsCoeff = 31,
  OpExtrCoeff = 32,
  OpCmp = 33,
  OpPhi = 34,
  OpCall = 35,
  OpConv = 36,
  OpCmov = 37,
  OpInstrm = 38,
  OpRet = 39,
  OpBr = 40,
  OpBrc = 41,
  OpKill = 42,
  OpKillc = 43,
  OpGetElemPtr = 44,
  OpLd = 45,
  OpSt = 46,
  OpTexld = 47,
  OpTexldb = 48,
  OpTexldr = 49,
  OpTexldg = 50,
  OpTexldp = 51,
  OpIntrin = 52,
  OpcodeCount = 53,
};

// The mnemonic; an opcode above 52 is internal error 1.
const char *opcodeName(int32_t opcode);
// The value kind of the class that carries the opcode.
ValueKind opcodeClass(int32_t opcode);

// Where a new instruction goes: before `before` when set, else at the end of
// `block`.
struct InsertPoint {
  BasicBlock *block = nullptr;
  Instruction *before = nullptr;

  static InsertPoint atEnd(BasicBlock *block) { return {block, nullptr}; }
  static InsertPoint beforeInstruction(Instruction *instruction);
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
  virtual bool hasSideEffects() const { return false; }
  virtual bool isOrderDependent() const { return false; }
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

  BasicBlock *parent() const { return parent_; }
  Function *function() const;
  Module *getModule() const;
  Instruction *next() const { return static_cast<Instruction *>(nextInList()); }
  Instruction *previous() const { return static_cast<Instruction *>(previousInList()); }

protected:
  // Checks that `opcode` belongs to `kind`'s class, then links the
  // instruction at `where`.
  Instruction(InsertPoint where, ValueKind kind, int32_t opcode, const Type *type,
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

  Opcode opcode_;
  uint32_t operandCount_ = 0;
  Use *operands_ = nullptr;
  BasicBlock *parent_ = nullptr;
};

// ABS ... SIN, NEG, NOT.
class UnaryInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isUnary(); }
  static UnaryInstruction *create(BasicBlock *block, int32_t opcode, const Type *type,
                                  SourceLocation position);
  static UnaryInstruction *createBefore(Instruction *position, int32_t opcode, const Type *type,
                                        SourceLocation location);
  void verify() const override;

private:
  UnaryInstruction(InsertPoint where, int32_t opcode, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// ADD ... OR.
class BinaryInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isBinary(); }
  static BinaryInstruction *create(BasicBlock *block, int32_t opcode, const Type *type,
                                   SourceLocation position);
  static BinaryInstruction *createBefore(Instruction *position, int32_t opcode, const Type *type,
                                         SourceLocation location);
  void verify() const override;
  bool isCommutative() const;

private:
  BinaryInstruction(InsertPoint where, int32_t opcode, const Type *type, SourceLocation position);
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
  static ShuffleInstruction *create(BasicBlock *block, const Type *type, uint32_t operandCount,
                                    SourceLocation position);
  static ShuffleInstruction *createBefore(Instruction *position, const Type *type,
                                          uint32_t operandCount, SourceLocation location);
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
  static InsertCoeffInstruction *create(BasicBlock *block, const Type *type,
                                        SourceLocation position);
  static InsertCoeffInstruction *createBefore(Instruction *position, const Type *type,
                                              SourceLocation location);
  void verify() const override;

private:
  InsertCoeffInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// The component of operand 0 that operand 1 selects.
class ExtractCoeffInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isExtractCoeff(); }
  static ExtractCoeffInstruction *create(BasicBlock *block, const Type *type,
                                         SourceLocation position);
  static ExtractCoeffInstruction *createBefore(Instruction *position, const Type *type,
                                               SourceLocation location);
  void verify() const override;

private:
  ExtractCoeffInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

enum CombineOperator : int32_t { CombineAnd = 0, CombineOr = 1 };

class CompareInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isCompare(); }
  static CompareInstruction *create(BasicBlock *block, int32_t condition, SourceLocation position);
  static CompareInstruction *createBefore(Instruction *position, int32_t condition,
                                          SourceLocation location);
  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  CompareCondition condition() const { return condition_; }
  void setCondition(int32_t condition) { condition_ = CompareCondition(condition); }
  CombineOperator combineOperator() const { return combine_; }
  // A third operand, a pred combined with the comparison by `op`; a null or
  // non-pred value is internal error 1.
  void setCombinedPredicate(Value *pred, int32_t op);

private:
  CompareInstruction(InsertPoint where, int32_t condition, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  CompareCondition condition_;
  CombineOperator combine_ = CombineAnd;
};

class ConvertInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isConvert(); }
  static ConvertInstruction *create(BasicBlock *block, const Type *type, SourceLocation position);
  static ConvertInstruction *createBefore(Instruction *position, const Type *type,
                                          SourceLocation location);
  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  bool isReinterpret() const { return reinterpret_; }
  void setReinterpret(bool reinterpret) { reinterpret_ = reinterpret; }

private:
  ConvertInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  bool reinterpret_ = false;
};

// Operand 2 when operands 0 and 1 compare by the condition, else operand 3.
class CondMoveInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isCondMove(); }
  static CondMoveInstruction *create(BasicBlock *block, const Type *type, int32_t condition,
                                     SourceLocation position);
  static CondMoveInstruction *createBefore(Instruction *position, const Type *type,
                                           int32_t condition, SourceLocation location);
  void verify() const override;
  OutputStream &printOperands(OutputStream &stream) const override;

  CompareCondition condition() const { return condition_; }
  void setCondition(int32_t condition) { condition_ = CompareCondition(condition); }

private:
  CondMoveInstruction(InsertPoint where, const Type *type, int32_t condition,
                      SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  CompareCondition condition_;
};

// Operand i flows in from predecessor i of the block.
class PhiInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isPhi(); }
  // One empty slot per present predecessor; placed before the block's first
  // non-PHI.
  static PhiInstruction *create(BasicBlock *block, const Type *type, SourceLocation position);
  void verify() const override;
  Instruction *cloneBefore(Instruction *position) const override;

private:
  PhiInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class CallInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isCall(); }
  // One slot per argument of the callee.
  static CallInstruction *create(BasicBlock *block, Function *callee, SourceLocation position);
  static CallInstruction *createBefore(Instruction *position, Function *callee,
                                       SourceLocation location);
  ~CallInstruction() override;
  void verify() const override;
  bool hasSideEffects() const override { return true; }
  bool isOrderDependent() const override { return true; }
  OutputStream &printOperands(OutputStream &stream) const override;

  Value *callee() const { return callee_.get(); }
  Use &calleeUse() { return callee_; }
  // The callee when it is a function, else null.
  Function *getCalledFunction() const;

private:
  CallInstruction(InsertPoint where, Function *callee, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  Use callee_;
};

// A local storage slot.
class InstaInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isInsta(); }
  static InstaInstruction *create(BasicBlock *block, const Type *type, SourceLocation position);
  static InstaInstruction *createBefore(Instruction *position, const Type *type,
                                        SourceLocation location);
  void verify() const override;

private:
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
  static InstrumentInstruction *createValueProbe(BasicBlock *block, uint32_t id,
                                                 SourceLocation position);
  static InstrumentInstruction *createConditionProbe(BasicBlock *block, uint32_t id,
                                                     SourceLocation position);
  static InstrumentInstruction *createLocalProbe(BasicBlock *block, uint32_t id,
                                                 SourceLocation position);
  static InstrumentInstruction *createEntryMarker(BasicBlock *block, uint32_t id,
                                                  SourceLocation position);
  static InstrumentInstruction *createCallMarker(BasicBlock *block, uint32_t id,
                                                 SourceLocation position);
  OutputStream &print(OutputStream &stream, uint32_t indent, bool shortForm) const override;
  void verify() const override;
  bool hasSideEffects() const override { return true; }
  bool isOrderDependent() const override { return true; }

  InstrumentKind instrumentKind() const { return subKind_; }
  uint32_t probeId() const { return probeId_; }

private:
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
  static IntrinsicInstruction *create(BasicBlock *block, uint32_t intrinsic, const Type *type,
                                      SourceLocation position);
  static IntrinsicInstruction *createBefore(Instruction *position, uint32_t intrinsic,
                                            const Type *type, SourceLocation location);
  void verify() const override;
  bool hasSideEffects() const override;
  bool isOrderDependent() const override;
  OutputStream &printOpcode(OutputStream &stream) const override;

  uint32_t intrinsicIndex() const { return intrinsic_; }
  const IntrinsicRecord &record() const;

private:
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
  bool isOrderDependent() const override { return true; }

protected:
  using Instruction::Instruction;
  // Internal error 1 unless the instruction ends its block.
  void requireLast() const;
};

class ReturnInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isReturn(); }
  // One slot when the function's type is not void.
  static ReturnInstruction *create(BasicBlock *block, SourceLocation position);
  void verify() const override;

private:
  ReturnInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class BranchInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isBranch(); }
  static BranchInstruction *create(BasicBlock *block, SourceLocation position);
  void verify() const override;

private:
  BranchInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Successor 0 when the condition holds.
class CondBranchInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isCondBranch(); }
  static CondBranchInstruction *create(BasicBlock *block, SourceLocation position);
  void verify() const override;

private:
  CondBranchInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class KillInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isKill(); }
  static KillInstruction *create(BasicBlock *block, SourceLocation position);
  void verify() const override;

private:
  KillInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Successor 0 (the exit block) when the condition holds, else successor 1.
class CondKillInstruction final : public TerminatorInstruction {
public:
  static bool classof(const Value *value) { return value->isCondKill(); }
  static CondKillInstruction *create(BasicBlock *block, SourceLocation position);
  void verify() const override;

private:
  CondKillInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Operand 0 the base pointer, then the indices.
class GetElemPtrInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isGetElemPtr(); }
  // The type must be a pointer (internal error 1).
  static GetElemPtrInstruction *create(BasicBlock *block, const Type *type, uint32_t indexCount,
                                       SourceLocation position);
  static GetElemPtrInstruction *createBefore(Instruction *position, const Type *type,
                                             uint32_t indexCount, SourceLocation location);
  void verify() const override;

private:
  GetElemPtrInstruction(InsertPoint where, const Type *type, uint32_t indexCount,
                        SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

class LoadInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isLoad(); }
  // The type must be a vector or a sampler (internal error 1).
  static LoadInstruction *create(BasicBlock *block, const Type *type, SourceLocation position);
  static LoadInstruction *createBefore(Instruction *position, const Type *type,
                                       SourceLocation location);
  void verify() const override;
  bool isOrderDependent() const override { return true; }

  Value *pointer() const { return operand(0); }

private:
  LoadInstruction(InsertPoint where, const Type *type, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// Operand 0 the value, operand 1 the pointer.
class StoreInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isStore(); }
  static StoreInstruction *create(BasicBlock *block, SourceLocation position);
  static StoreInstruction *createBefore(Instruction *position, SourceLocation location);
  void verify() const override;
  bool hasSideEffects() const override { return true; }
  bool isOrderDependent() const override { return true; }

  Value *storedValue() const { return operand(0); }
  Value *pointer() const { return operand(1); }

private:
  StoreInstruction(InsertPoint where, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
};

// TEXLD, TEXLDB, TEXLDR, TEXLDG and TEXLDP: operand 0 the sampler, 1 the
// coordinates, and for TEXLDG 2 and 3 the gradients.
class TextureLoadInstruction final : public Instruction {
public:
  static bool classof(const Value *value) { return value->isTextureLoad(); }
  static TextureLoadInstruction *create(BasicBlock *block, int32_t opcode, const Type *type,
                                        bool pcf, bool explicitType, SourceLocation position);
  static TextureLoadInstruction *createBefore(Instruction *position, int32_t opcode,
                                              const Type *type, bool pcf, bool explicitType,
                                              SourceLocation location);
  void verify() const override;
  OutputStream &printOpcode(OutputStream &stream) const override;

  // The comparison form.
  bool isPcf() const { return pcf_; }
  // The call gave a result format.
  bool isExplicit() const { return explicit_; }

private:
  TextureLoadInstruction(InsertPoint where, int32_t opcode, const Type *type, bool pcf,
                         bool explicitType, SourceLocation position);
  Instruction *makeCopy(InsertPoint where) const override;
  bool pcf_;
  bool explicit_;
};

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

} // namespace shadelint

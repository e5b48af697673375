#pragma once

#include "ir/Instruction.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace shadelint {

template <typename T, size_t N> class InlineVector;

// The operand values of a new instruction in slot order, borrowed for the
// call; a null value leaves its slot empty.
class OperandList {
public:
  OperandList() = default;
  // The list lives until the end of the full expression, so only as an
  // argument.
  OperandList(std::initializer_list<Value *> values)
      : data_(std::data(values)), size_(uint32_t(values.size())) {}
  OperandList(Value *const *data, size_t size) : data_(data), size_(uint32_t(size)) {}
  OperandList(const std::vector<Value *> &values) : OperandList(values.data(), values.size()) {}
  template <size_t N>
  OperandList(const InlineVector<Value *, N> &values) : OperandList(values.data(), values.size()) {}

  uint32_t size() const { return size_; }
  Value *operator[](uint32_t i) const { return data_[i]; }

private:
  Value *const *data_ = nullptr;
  uint32_t size_ = 0;
};

// Creates instructions with their operands at one place: before an
// instruction, after one, or at a block's end. Successive instructions come
// out in creation order. PHIs always join their block's leading run of PHIs;
// terminators are only appended (a point inside a block is internal error 1).
// Fields that are not operands (SHUF selections, a combined CMP predicate)
// are set on the result.
class IRBuilder {
public:
  explicit IRBuilder(InsertPoint where) : where_(where) {}
  static IRBuilder atEnd(BasicBlock *block) { return IRBuilder(InsertPoint::atEnd(block)); }
  static IRBuilder before(Instruction *instruction) {
    return IRBuilder(InsertPoint::beforeInstruction(instruction));
  }
  static IRBuilder after(Instruction *instruction) {
    return IRBuilder(InsertPoint::afterInstruction(instruction));
  }

  InsertPoint insertPoint() const { return where_; }
  BasicBlock *block() const;

  UnaryInstruction *unary(Opcode opcode, const Type *type, Value *operand, SourceLocation position);
  BinaryInstruction *binary(Opcode opcode, const Type *type, Value *left, Value *right,
                            SourceLocation position);
  // One operand per value; every selection is {0, 0}.
  ShuffleInstruction *shuffle(const Type *type, OperandList operands, SourceLocation position);
  // A one-operand SHUF whose every selection reads the pair's component.
  ShuffleInstruction *splat(const Type *type, ComponentSource pair, SourceLocation position);
  InsertCoeffInstruction *insertCoeff(const Type *type, Value *vector, Value *coefficient,
                                      Value *index, SourceLocation position);
  ExtractCoeffInstruction *extractCoeff(const Type *type, Value *vector, Value *index,
                                        SourceLocation position);
  CompareInstruction *compare(CompareCondition condition, Value *left, Value *right,
                              SourceLocation position);
  ConvertInstruction *convert(const Type *type, Value *operand, SourceLocation position);
  // A CONV with the reinterpret flag set.
  ConvertInstruction *reinterpret(const Type *type, Value *operand, SourceLocation position);
  CondMoveInstruction *condMove(const Type *type, CompareCondition condition, Value *left,
                                Value *right, Value *ifTrue, Value *ifFalse,
                                SourceLocation position);
  // One slot per predecessor of the block; `incoming` fills the first ones.
  PhiInstruction *phi(const Type *type, OperandList incoming, SourceLocation position);
  // One slot per argument of the callee; `arguments` fills the first ones.
  CallInstruction *call(Function *callee, OperandList arguments, SourceLocation position);
  InstaInstruction *insta(const Type *pointerType, SourceLocation position);
  // Sub-kinds 0-2 read `operand`; the markers (3 and 4) take none.
  InstrumentInstruction *instrument(InstrumentKind kind, uint32_t id, Value *operand,
                                    SourceLocation position);
  // One slot per parameter of the target's intrinsic; `arguments` fills the
  // first ones.
  IntrinsicInstruction *intrinsic(uint32_t index, const Type *type, OperandList arguments,
                                  SourceLocation position);
  GetElemPtrInstruction *getElemPtr(const Type *pointerType, Value *base, OperandList indices,
                                    SourceLocation position);
  // Index slots left empty, for indices made after the address (value ids
  // follow creation order).
  GetElemPtrInstruction *getElemPtr(const Type *pointerType, Value *base, uint32_t indexCount,
                                    SourceLocation position);
  LoadInstruction *load(const Type *type, Value *pointer, SourceLocation position);
  StoreInstruction *store(Value *value, Value *pointer, SourceLocation position);
  // Sampler, coordinates, and for TEXLDG the two gradients.
  TextureLoadInstruction *textureLoad(Opcode opcode, const Type *type, bool pcf, bool explicitType,
                                      OperandList operands, SourceLocation position);

  // Terminators. A RET of a void function takes no value.
  ReturnInstruction *ret(Value *value, SourceLocation position);
  BranchInstruction *branch(SourceLocation position);
  CondBranchInstruction *condBranch(Value *condition, SourceLocation position);
  KillInstruction *kill(SourceLocation position);
  CondKillInstruction *condKill(Value *condition, SourceLocation position);

private:
  InsertPoint appendPoint() const;

  InsertPoint where_;
};

} // namespace shadelint

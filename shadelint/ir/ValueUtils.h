#pragma once

#include "ir/AddressUtils.h"
#include "ir/AnalysisQueries.h"
#include "ir/Instruction.h"

#include <cstdint>
#include <set>
#include <unordered_map>

namespace shadelint {

// A value built so far and the instruction before which new ones go.
class ExprBuilder {
public:
  ExprBuilder(Value *value, Instruction *insertionPoint)
      : value_(value), insertionPoint_(insertionPoint) {}
  // A constant of the vector type with every component x (integers and
  // bool take x truncated toward zero).
  ExprBuilder(double x, const Type *vectorType, Instruction *insertionPoint);

  // A new instruction of (this value, other) or of this value, with this
  // value's type and position, before the insertion point.
  ExprBuilder binary(Opcode opcode, const ExprBuilder &other) const;
  ExprBuilder binary(Opcode opcode, Value *other) const;
  ExprBuilder unary(Opcode opcode) const;

  Value *value() const { return value_; }
  Instruction *insertionPoint() const { return insertionPoint_; }

private:
  Value *value_;
  Instruction *insertionPoint_;
};

// Hands every use of the instruction to the replacement and erases it.
void replaceAndErase(Instruction *instruction, Value *replacement);

ExprBuilder buildAbs(Value *value, Instruction *before);
ExprBuilder buildFraction(Value *value, Instruction *before);
ExprBuilder buildReciprocal(Value *value, Instruction *before);
// A CMOV of (a, b) choosing c or d, with c's type and position, before d's
// insertion point; a and b, and c and d, must share a type.
ExprBuilder buildCondMove(CompareCondition condition, const ExprBuilder &a, const ExprBuilder &b,
                          const ExprBuilder &c, const ExprBuilder &d);

// Replace a floating-point DIV by its dividend times the reciprocal of its
// divisor, and a floating-point MOD by the truncated-division remainder,
// which takes the dividend's sign as folding a MOD does; its quotient is a
// product with the reciprocal when `reciprocal` holds, else a DIV. Both
// erase the instruction and return what replaced it.
Value *lowerFloatDivision(Instruction *division);
Value *lowerFloatModulo(Instruction *modulo, bool reciprocal);

// Combines the values left to right with the opcode; one value is returned
// as it is. The new instructions take the position of `before`, the
// instruction they stand for, else that of their first operand that has one.
Value *buildBinaryChain(Instruction *before, Opcode opcode, const Type *type,
                        const ValueVector &values);
// The leaves of the tree of the root's opcode, last operand first.
void collectOperandTree(Instruction *root, ValueVector &leaves, bool allowOtherBlocks);
// The same tree's leaves in the order it combines them, when it is one chain
// ((l0 op l1) op l2) ... whose every second operand is a leaf; false, with
// nothing collected, for any other shape.
bool collectLeftChain(Instruction *root, ValueVector &leaves, bool allowOtherBlocks);
// A sum, difference or product of fixed point: it clamps to the fixed range
// at every step, so its grouping decides its value and no rewrite may
// regroup it, fast math or not.
bool isSaturatingArithmetic(const Instruction *instruction);
// The same, and without fast math every floating-point sum, difference or
// product, which rounds at every step. (A minimum or maximum never depends
// on its grouping.)
bool keepsItsGrouping(const Instruction *instruction, bool fastMath);

// Computed only from constants and constant-buffer members; results are
// kept in the caller's cache.
bool isUniformValue(Value *value, std::unordered_map<const Value *, bool> &cache);
// Every component is known to be a whole number.
bool isIntegralValued(Value *value);

// Orders instructions by value id.
struct ByValueId {
  bool operator()(const Value *a, const Value *b) const { return a->id() < b->id(); }
};

// The loads, stores and calls of a region, for conflict questions.
class MemoryAccessSets {
public:
  explicit MemoryAccessSets(const AliasQuery &alias) : alias_(alias) {}

  // LD, ST and CALL join their set; others are ignored.
  void add(Instruction *instruction);
  void addBlock(BasicBlock *block);
  void remove(Instruction *instruction);

  MemoryConflict checkAgainstWrites(Value *pointer) const;
  MemoryConflict checkAgainstReads(Value *pointer) const;

  // Pointers whose base is neither a local slot nor an argument conflict
  // with every access.
  bool unknownBasesConflict = false;

  const std::set<Instruction *, ByValueId> &loads() const { return loads_; }
  const std::set<Instruction *, ByValueId> &stores() const { return stores_; }
  const std::set<Instruction *, ByValueId> &calls() const { return calls_; }

private:
  MemoryConflict checkCalls(Value *pointer, uint32_t direction) const;

  const AliasQuery &alias_;
  std::set<Instruction *, ByValueId> loads_;
  std::set<Instruction *, ByValueId> stores_;
  std::set<Instruction *, ByValueId> calls_;
};

// The call passes a pointer that may alias `pointer` to an out or "this"
// argument.
bool callMayWriteThrough(const CallInstruction *call, const Value *pointer,
                         const AliasQuery &alias);

// The single source value, a new simpler SHUF before `shuffle`, or null when
// nothing can be simplified.
Value *simplifyShuffle(ShuffleInstruction *shuffle);

// A CONV of `value` to `type` before `before`, with its position, or the
// constant that CONV folds to.
Value *convertFolded(Value *value, const Type *type, Instruction *before);

} // namespace shadelint

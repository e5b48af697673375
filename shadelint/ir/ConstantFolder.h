#pragma once

#include "ir/Opcode.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"

#include <cstdint>
#include <unordered_map>

namespace shadelint {

class Constant;
class Instruction;
class Value;

enum LatticeKind : int32_t {
  LatticeInteger = 0,
  LatticeReal = 1,
  LatticePred = 2,
  LatticeOther = 3, // nothing is known
};

enum SlotState : int32_t { SlotUnknown = 0, SlotConstant = 1 };

// What is known of one value, component by component.
class ConstantLattice {
public:
  struct Slot {
    SlotState state = SlotUnknown;
    FixedInt integer;
    ConstantValue real;
    uint8_t pred = 0;
  };

  // Zeroes all four slots and sets the count and kind.
  void reset(uint32_t count, LatticeKind kind);

  // All `count` slots are constant.
  bool isConstant() const;
  // Slots first .. first + n - 1 are constant and hold 0 (or 1); pred
  // records never do.
  bool isZero(uint32_t first, uint32_t n) const;
  bool isOne(uint32_t first, uint32_t n) const;
  // Both slots constant and equal by this record's kind.
  bool componentEquals(uint32_t i, const ConstantLattice &other, uint32_t j) const;
  bool allComponentsEqual() const;

  Slot slots[4];
  LatticeKind kind = LatticeOther;
  uint32_t count = 1;
};

// Decides which results are compile-time constants. Records are cached by
// value id until invalidated.
class ConstantFolder {
public:
  ConstantLattice evaluate(Value *value, bool recurse);
  // The unique constant of a fully constant integer or real result, else
  // null.
  Constant *foldToConstant(Value *value, bool recurse);
  void setLattice(Value *value, const ConstantLattice &record);
  // Forgets the value's record and those of every instruction that uses it,
  // directly or not, that were computed from it (a record given with
  // setLattice to a user whose operand has none is kept).
  void invalidate(Value *value);
  void clear() { cache_.clear(); }

private:
  static Instruction *readsOperands(Value *value);
  ConstantLattice fold(Value *value);

  std::unordered_map<uint32_t, ConstantLattice> cache_;
};

// The record of a value about which nothing is known yet.
ConstantLattice defaultLattice(const Value *value);

// The folding operations, also used on their own.
ConstantLattice foldBinary(Opcode opcode, uint32_t count, const ConstantLattice &a,
                           const ConstantLattice &b);
ConstantLattice foldUnary(Opcode opcode, uint32_t count, const ConstantLattice &a);
ConstantLattice foldCompare(CompareCondition condition, uint32_t count, const ConstantLattice &a,
                            const ConstantLattice &b);

} // namespace shadelint

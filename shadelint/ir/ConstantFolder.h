#pragma once

#include "ir/Opcode.h"
#include "support/ConstantValue.h"
#include "support/FixedInt.h"

#include <cstdint>
#include <memory>
#include <vector>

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
  // Once per function: what a large function needed is given back.
  void clear();
  // Between rounds of one evaluation: everything is kept for the next round,
  // since giving a large table back and growing it again each round makes
  // the C heap return and fault in the same pages over and over.
  void forget();

private:
  static Instruction *readsOperands(Value *value);
  ConstantLattice fold(Value *value);

  // Records are kept by value id in an open-addressed table with linear
  // probing: one folder may touch a few values of a large module or every
  // value of a function, so the table grows with what it holds, not with
  // the ids, and holding a record costs no allocation of its own.
  struct Entry {
    uint32_t key = 0; // the id plus one; 0 marks a free entry
    uint32_t record = 0;
  };
  uint32_t home(uint32_t key) const;
  Entry *findEntry(uint32_t id);
  ConstantLattice &recordAt(uint32_t index);
  void set(uint32_t id, const ConstantLattice &lattice);
  bool erase(uint32_t id);
  void grow();

  std::vector<Entry> table_;
  static constexpr size_t kKeptEntries = 256;
  uint32_t shift_ = 0;
  uint32_t used_ = 0;
  // Records in chunks that never move, reused once erased: no copying as
  // the folder grows, and memory the allocator hands back and forth.
  static constexpr uint32_t kChunkRecords = 128;
  std::vector<std::unique_ptr<ConstantLattice[]>> chunks_;
  uint32_t recordCount_ = 0;
  std::vector<uint32_t> freeRecords_;
  // Scratch reused across calls.
  struct Frame {
    Value *value;
    uint32_t next;
  };
  std::vector<Frame> stack_;
  std::vector<Value *> worklist_;
  std::vector<ConstantLattice> operands_;
};

// The record of a value about which nothing is known yet.
ConstantLattice defaultLattice(const Value *value);

// MIN and MAX of two reals, wherever the checker computes them: a NaN
// operand gives the other operand (two NaNs give a NaN) and -0 counts below
// +0, as IEEE 754's minimumNumber and maximumNumber. The result never depends
// on the operands' order, which the passes that reorder MIN and MAX rely on.
double minimumNumber(double a, double b);
double maximumNumber(double a, double b);

// The folding operations, also used on their own.
ConstantLattice foldBinary(Opcode opcode, uint32_t count, const ConstantLattice &a,
                           const ConstantLattice &b);
ConstantLattice foldUnary(Opcode opcode, uint32_t count, const ConstantLattice &a);
ConstantLattice foldCompare(CompareCondition condition, uint32_t count, const ConstantLattice &a,
                            const ConstantLattice &b);

} // namespace shadelint

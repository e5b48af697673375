/*
 * Works out which components of an IR value are known at compile time and what they hold.
 * ConstantFolder::evaluate visits a value's operands depth first, and fold sends each instruction
 * to the free fold functions, which build a result record from the operand records. Records are
 * cached by value id in an open-addressed table whose entries index chunked storage.
 * foldToConstant turns a fully known numeric record into a pooled constant. Cached records do not
 * follow changes to the IR, so invalidate has to run when a value changes. A component that cannot
 * be decided is left unknown.
 */
#include "ir/ConstantFolder.h"

#include "ir/BasicBlock.h"
#include "ir/BrokenInvariant.h"
#include "ir/Constant.h"
#include "ir/Instruction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace shadelint {

namespace {

using Slot = ConstantLattice::Slot;

ConstantValue real(uint32_t kind, double x) { return ConstantValue::fromDouble(kind, x); }

// Fixed point has no unit for these: the target computes them in half from
// the operands converted to half, and an operation in half that reads the
// result takes it as it is, unclamped and unrounded. They fold the same way,
// and only where the half result is a fixed-point value; any other depends
// on what reads it, which is left to the run.
bool fixedComputesInHalf(Opcode opcode) {
  // Operations not listed, such as ADD, MUL, ABS or NEG, are folded in fixed point itself.
  switch (opcode) {
  case OpDot2:
  case OpDot3:
  case OpDot4:
  case OpNrm:
  case OpExp2:
  case OpFrc:
  case OpFlr:
  case OpLog2:
  case OpRcp:
  case OpRsq:
    return true;
  default:
    return false;
  }
}

ConstantValue inHalf(const ConstantValue &x) { return real(FloatKindHalf, x.toDouble()); }

// A result computed in half as fixed point; false unless fixed point holds
// it exactly: within the range and on a step of 1/255 that half reads back
// as it was.
bool backToFixed(const ConstantValue &half, ConstantValue *fixed) {
  // For example, 1.0 is step 255 of 255 and passes, while 0.5 lies between steps 127 and 128, so
  // the narrowed value reads back as a different half and is refused. `*fixed` is written last,
  // after `half` has been read, which lets callers pass the same object for both.
  if (!fitsFloatKind(FloatKindFixed, half.toDouble()))
    return false;
  ConstantValue narrowed = real(FloatKindFixed, half.toDouble());
  if (inHalf(narrowed).differs(half))
    return false;
  *fixed = narrowed;
  return true;
}

// Whether a numeric slot is known to hold `number` (0 or 1).
bool slotHolds(const Slot &slot, LatticeKind kind, uint32_t number) {
  if (slot.state != SlotConstant)
    return false;
  if (kind == LatticeInteger)
    return slot.integer.value() == number;
  // Compared as doubles, so -0.0 counts as 0.
  if (kind == LatticeReal)
    return slot.real.toDouble() == double(number);
  // Predicate slots are not reported as 0 or 1, so the shortcuts built on this test do not apply
  // to them.
  return false;
}

// A range that runs past the fourth slot gives false without reading it: first = 3 with n = 2
// fails at i = 4. An empty range holds trivially.
bool slotsHold(const ConstantLattice &lattice, uint32_t first, uint32_t n, uint32_t number) {
  for (uint32_t i = first; i < first + n; ++i)
    if (i >= 4 || !slotHolds(lattice.slots[i], lattice.kind, number))
      return false;
  return true;
}

// The integer value an index slot names (a real truncated toward zero).
int64_t indexOf(const Slot &slot, LatticeKind kind) {
  // Signed values keep their sign and unsigned ones widen with zeros, so the caller can reject a
  // negative index by comparing with 0.
  if (kind == LatticeInteger)
    return slot.integer.isSigned() ? int64_t(slot.integer.signExtended())
                                   : int64_t(slot.integer.value());
  return int64_t(int32_t(FixedInt::fromConstant(32, slot.real).value()));
}

// Gives the zero the width and sign of `x`, so that foldUnary compares like with like when it
// takes an absolute value.
FixedInt zeroLike(const FixedInt &x) {
  FixedInt zero;
  zero.set(x.width(), 0);
  return FixedInt::copyWithSign(zero, x.isSigned());
}

// foldBinary keeps a zero divisor away from DIV and MOD, so these calls make no check of their
// own. An opcode not listed is an internal error.
FixedInt integerOp(int32_t opcode, const FixedInt &a, const FixedInt &b) {
  switch (opcode) {
  case OpAdd:
    return a.add(b);
  case OpSub:
    return a.subtract(b);
  case OpMul:
    return a.multiply(b);
  case OpDiv:
    return a.divide(b);
  case OpMod:
    return a.remainder(b);
  case OpMin:
    return a.greaterThan(b) ? b : a;
  case OpMax:
    return a.greaterThan(b) ? a : b;
  case OpShl:
    return a.shiftLeft(b);
  case OpShr:
    return a.shiftRight(b);
  case OpAnd:
    return a.bitAnd(b);
  case OpXor:
    return a.bitXor(b);
  case OpOr:
    return a.bitOr(b);
  default:
    brokenInvariant();
  }
}

// `*one` is written in either case but means something only when the function returns true.
bool zeroOrOne(const ConstantValue &x, bool *one) {
  double d = x.toDouble();
  *one = d == 1.0;
  return d == 0.0 || d == 1.0;
}

ConstantValue realOp(int32_t opcode, const ConstantValue &a, const ConstantValue &b) {
  switch (opcode) {
  case OpAdd:
    return a.add(b);
  case OpSub:
    return a.subtract(b);
  case OpMul:
    return a.multiply(b);
  case OpDiv:
    return a.divide(b);
  case OpMod:
    return a.remainder(b);
  case OpMin:
    return real(a.kind(), minimumNumber(a.toDouble(), b.toDouble()));
  case OpMax:
    return real(a.kind(), maximumNumber(a.toDouble(), b.toDouble()));
  case OpAnd:
  case OpOr: {
    // AND and OR treat reals as truth values and accept nothing but 0.0 and 1.0; an operand of 0.5
    // is an internal error.
    bool aOne = false;
    bool bOne = false;
    if (!zeroOrOne(a, &aOne) || !zeroOrOne(b, &bOne))
      brokenInvariant();
    bool result = opcode == OpAnd ? aOne && bOne : aOne || bOne;
    return real(a.kind(), result ? 1.0 : 0.0);
  }
  default:
    brokenInvariant();
  }
}

// Looks for a term that has no known zero factor. When it meets one, it computes the whole sum if
// both operands are fully constant and otherwise gives up. If each term has a zero factor, the
// answer is zero even with unknown components: (0, ?) dot (?, 0) folds to 0.
ConstantLattice foldDot(uint32_t n, uint32_t count, const ConstantLattice &a,
                        const ConstantLattice &b) {
  if (count != 1 || a.count < n || b.count < n)
    brokenInvariant();
  ConstantLattice result;
  result.reset(1, a.kind);
  const Slot *lastZero = nullptr;
  for (uint32_t k = 0; k < n; ++k) {
    if (a.isZero(k, 1)) {
      lastZero = &a.slots[k];
      continue;
    }
    if (b.isZero(k, 1)) {
      lastZero = &b.slots[k];
      continue;
    }
    // Every slot of both operands must be known, also those past n: a DOT3 on a 4-vector whose
    // last component is unknown is not folded.
    if (!a.isConstant() || !b.isConstant())
      return result;
    Slot &sum = result.slots[0];
    if (a.kind == LatticeInteger) {
      // Starts again at term 0, whatever k has reached, so the terms skipped above are part of the
      // sum. The first product begins the sum, because the width and sign of a fresh slot need not
      // match the operands.
      for (uint32_t i = 0; i < n; ++i) {
        FixedInt product = a.slots[i].integer.multiply(b.slots[i].integer);
        sum.integer = i ? sum.integer.add(product) : product;
      }
    } else if (a.kind == LatticeReal) {
      bool fixed = a.slots[0].real.kind() == FloatKindFixed;
      for (uint32_t i = 0; i < n; ++i) {
        ConstantValue x = fixed ? inHalf(a.slots[i].real) : a.slots[i].real;
        ConstantValue y = fixed ? inHalf(b.slots[i].real) : b.slots[i].real;
        ConstantValue product = x.multiply(y);
        sum.real = i ? sum.real.add(product) : product;
      }
      // The slot's state has not been set yet, so the half sum left in it is not taken for a
      // result.
      if (fixed && !backToFixed(sum.real, &sum.real))
        return result;
    } else {
      brokenInvariant();
    }
    sum.state = SlotConstant;
    return result;
  }
  // The slot found carries its own width, sign or kind as well as its constant state, so copying
  // it completes the record.
  if (lastZero) // every term has a zero factor
    result.slots[0] = *lastZero;
  return result;
}

} // namespace

// A NaN loses to a number, and only two NaNs give a NaN. Equal operands need the sign test because
// -0.0 == 0.0: the minimum of that pair is -0.0 in either order.
double minimumNumber(double a, double b) {
  if (std::isnan(a))
    return b;
  if (std::isnan(b))
    return a;
  if (a == b)
    return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

// Mirrors minimumNumber: between the two zeros the result is +0.0, since an operand with its sign
// bit set yields to the other.
double maximumNumber(double a, double b) {
  if (std::isnan(a))
    return b;
  if (std::isnan(b))
    return a;
  if (a == b)
    return std::signbit(a) ? b : a;
  return a < b ? b : a;
}

// Clears every slot and not just the first `newCount`, so nothing from an earlier use shows
// through. The fold functions depend on a fresh slot not being constant: they return a record that
// was just reset to say that nothing is known.
void ConstantLattice::reset(uint32_t newCount, LatticeKind newKind) {
  for (Slot &slot : slots)
    slot = Slot{};
  count = newCount;
  kind = newKind;
}

bool ConstantLattice::isConstant() const {
  for (uint32_t i = 0; i < count; ++i)
    if (slots[i].state != SlotConstant)
      return false;
  return true;
}

bool ConstantLattice::isZero(uint32_t first, uint32_t n) const {
  return slotsHold(*this, first, n, 0);
}

bool ConstantLattice::isOne(uint32_t first, uint32_t n) const {
  return slotsHold(*this, first, n, 1);
}

// An unknown slot equals nothing, not even itself. Integers must agree in width and sign as well
// as in value, so signed 1 and unsigned 1 differ here, and reals must share a kind. The kind is
// taken from this record alone, so constant slots must come from records of one kind.
bool ConstantLattice::componentEquals(uint32_t i, const ConstantLattice &other, uint32_t j) const {
  const Slot &a = slots[i];
  const Slot &b = other.slots[j];
  if (a.state != SlotConstant || b.state != SlotConstant)
    return false;
  switch (kind) {
  case LatticeInteger:
    return a.integer.width() == b.integer.width() && a.integer.isSigned() == b.integer.isSigned() &&
           a.integer.value() == b.integer.value();
  case LatticeReal:
    return a.real.kind() == b.real.kind() && !a.real.differs(b.real);
  case LatticePred:
    return a.pred == b.pred;
  default:
    return false;
  }
}

// Slot 0 is compared with itself as well, which makes an unknown first slot fail the test.
bool ConstantLattice::allComponentsEqual() const {
  for (uint32_t i = 0; i < count; ++i)
    if (!componentEquals(i, *this, 0))
      return false;
  return true;
}

// The starting record of a fold, with the right count and kind but nothing known. A null value, or
// a type that is neither vector nor predicate, gets a single slot of kind LatticeOther.
ConstantLattice defaultLattice(const Value *value) {
  ConstantLattice record;
  const Type *type = value ? value->type() : nullptr;
  if (const VectorType *vector = Type::asVector(type))
    record.reset(vector->count(), isFloatElement(vector->element()) ? LatticeReal : LatticeInteger);
  else if (type && type->isPred())
    record.reset(1, LatticePred);
  else
    record.reset(1, LatticeOther);
  return record;
}

// Each component folds on its own, so a result can be partly known: (1, ?) + (2, 3) gives (3, ?).
// Dot products leave first, because they combine components and have their own rules for operand
// counts.
ConstantLattice foldBinary(Opcode opcode, uint32_t count, const ConstantLattice &a,
                           const ConstantLattice &b) {
  // Needs the dot opcodes to be consecutive: OpDot3 - OpDot2 + 2 gives 3 terms.
  if (opcode >= OpDot2 && opcode <= OpDot4)
    return foldDot(uint32_t(opcode - OpDot2 + 2), count, a, b);
  if (a.kind != b.kind || count > 4)
    brokenInvariant();
  ConstantLattice result;
  result.reset(count, a.kind);
  for (uint32_t i = 0; i < count; ++i) {
    const Slot &x = a.slots[i];
    const Slot &y = b.slots[i];
    Slot &out = result.slots[i];
    if (x.state != SlotConstant || y.state != SlotConstant) {
      // A zero factor decides MUL and AND whatever the other operand is.
      if (opcode == OpMul || opcode == OpAnd) {
        // Copies the whole slot, so the zero arrives together with its constant state and its
        // width or kind.
        if (slotHolds(x, a.kind, 0))
          out = x;
        else if (slotHolds(y, b.kind, 0))
          out = y;
      }
      continue;
    }
    switch (a.kind) {
    case LatticeInteger:
      // The `continue` applies to the loop and skips the assignment of SlotConstant below, so a
      // division by zero stays unknown.
      if ((opcode == OpDiv || opcode == OpMod) && y.integer.value() == 0)
        continue;
      out.integer = integerOp(opcode, x.integer, y.integer);
      break;
    case LatticeReal:
      out.real = realOp(opcode, x.real, y.real);
      break;
    case LatticePred:
      if (opcode == OpAnd)
        out.pred = x.pred && y.pred;
      else if (opcode == OpOr)
        out.pred = x.pred || y.pred;
      else
        brokenInvariant();
      break;
    default:
      brokenInvariant();
    }
    out.state = SlotConstant;
  }
  return result;
}

ConstantLattice foldUnary(Opcode opcode, uint32_t count, const ConstantLattice &a) {
  ConstantLattice result;
  // Derivatives stay unknown even for a constant operand, and its kind is not looked at.
  if (opcode == OpDdx || opcode == OpDdy) {
    result.reset(count, LatticeReal);
    return result;
  }
  result.reset(count, a.kind);
  if (opcode == OpNrm) {
    if (a.kind != LatticeReal)
      brokenInvariant();
    // Each result component depends on the length of the full operand, so one unknown slot stops
    // the fold. For the same reason the sum runs over a.count even if the result has fewer
    // components.
    if (!a.isConstant())
      return result;
    bool fixed = a.slots[0].real.kind() == FloatKindFixed;
    ConstantValue components[4];
    for (uint32_t i = 0; i < a.count; ++i)
      components[i] = fixed ? inHalf(a.slots[i].real) : a.slots[i].real;
    // Read after the conversion, so for fixed operands the scale is rounded to half, like the
    // products.
    uint32_t kind = components[0].kind();
    ConstantValue sum;
    for (uint32_t i = 0; i < a.count; ++i) {
      ConstantValue square = components[i].multiply(components[i]);
      sum = i ? sum.add(square) : square;
    }
    // For (3, 4) the sum is 25 and the scale 1/5, which gives about 0.6 and 0.8.
    ConstantValue scale = real(kind, 1.0 / std::sqrt(sum.toDouble()));
    for (uint32_t i = 0; i < count && i < a.count; ++i) {
      ConstantValue scaled = components[i].multiply(scale);
      // Decided per component: one that fixed point cannot hold stays unknown while the others are
      // still folded.
      if (fixed && !backToFixed(scaled, &scaled))
        continue;
      result.slots[i].state = SlotConstant;
      result.slots[i].real = scaled;
    }
    return result;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const Slot &x = a.slots[i];
    Slot &out = result.slots[i];
    if (x.state != SlotConstant)
      continue;
    if (a.kind == LatticeInteger) {
      switch (opcode) {
      case OpAbs:
        out.integer =
            x.integer.greaterOrEqual(zeroLike(x.integer)) ? x.integer : x.integer.negate();
        break;
      case OpNeg:
        out.integer = x.integer.negate();
        break;
      case OpNot:
        out.integer = x.integer.bitNot();
        break;
      default:
        brokenInvariant();
      }
    } else if (a.kind == LatticeReal) {
      bool halfForFixed = x.real.kind() == FloatKindFixed && fixedComputesInHalf(opcode);
      // The operation runs in double, and its result is converted only at the end, to half for
      // these fixed cases and otherwise to the operand's kind.
      double v = (halfForFixed ? inHalf(x.real) : x.real).toDouble();
      double r = 0;
      switch (opcode) {
      case OpAbs:
        // Clears the sign, so that -0.0 and +0.0 both give +0.0.
        r = std::fabs(v);
        break;
      case OpCos:
        r = std::cos(v);
        break;
      case OpSin:
        r = std::sin(v);
        break;
      case OpExp2:
        // log(e) / log(2) is 1 / ln 2, so this raises e to v * ln 2, which is 2 to the power v: v
        // = 3 gives 8 up to rounding.
        r = std::exp(v / (std::log(2.718281828459045) / std::log(2.0)));
        break;
      case OpFrc: {
        double whole = 0;
        r = std::modf(v, &whole);
        break;
      }
      case OpFlr:
        r = std::floor(v);
        break;
      case OpLog2:
        r = std::log(v) / std::log(2.0);
        break;
      case OpRcp:
        r = 1.0 / v;
        break;
      case OpRsq:
        r = 1.0 / std::sqrt(v);
        break;
      case OpNeg:
        r = -v;
        break;
      default:
        brokenInvariant();
      }
      if (halfForFixed) {
        // `out.real` is written only on success; on failure the slot keeps its unknown state.
        if (!backToFixed(real(FloatKindHalf, r), &out.real))
          continue;
      } else {
        out.real = real(x.real.kind(), r);
      }
    } else {
      brokenInvariant();
    }
    out.state = SlotConstant;
  }
  return result;
}

// Gives one predicate slot, 1 or 0, per component. The operands must be both integer or both real
// even if no slot is constant, so comparing predicates is an internal error.
ConstantLattice foldCompare(CompareCondition condition, uint32_t count, const ConstantLattice &a,
                            const ConstantLattice &b) {
  ConstantLattice result;
  result.reset(count, LatticePred);
  if (a.kind != b.kind || (a.kind != LatticeInteger && a.kind != LatticeReal))
    brokenInvariant();
  for (uint32_t i = 0; i < count; ++i) {
    const Slot &x = a.slots[i];
    const Slot &y = b.slots[i];
    if (x.state != SlotConstant || y.state != SlotConstant)
      continue;
    bool holds = false;
    if (a.kind == LatticeInteger) {
      switch (condition) {
      case CondEq:
        holds = x.integer.value() == y.integer.value();
        break;
      case CondNe:
        holds = x.integer.value() != y.integer.value();
        break;
      case CondLt:
        holds = x.integer.lessThan(y.integer);
        break;
      case CondGt:
        holds = x.integer.greaterThan(y.integer);
        break;
      case CondLe:
        holds = x.integer.lessOrEqual(y.integer);
        break;
      case CondGe:
        holds = x.integer.greaterOrEqual(y.integer);
        break;
      default:
        brokenInvariant();
      }
    } else {
      switch (condition) {
      case CondEq:
        holds = x.real.equals(y.real);
        break;
      case CondNe:
        holds = x.real.differs(y.real);
        break;
      case CondLt:
        holds = x.real.lessThan(y.real);
        break;
      case CondGt:
        holds = x.real.greaterThan(y.real);
        break;
      case CondLe:
        holds = x.real.lessOrEqual(y.real);
        break;
      case CondGe:
        holds = x.real.greaterOrEqual(y.real);
        break;
      default:
        brokenInvariant();
      }
    }
    result.slots[i].state = SlotConstant;
    result.slots[i].pred = holds ? 1 : 0;
  }
  return result;
}

namespace {

// Lets the fold functions read constants and instructions alike. A value that is neither an
// integer nor a real constant keeps the unknown default.
ConstantLattice constantRecord(const Value *value) {
  ConstantLattice record = defaultLattice(value);
  if (const IntConstant *integer = dynCast<IntConstant>(value)) {
    for (uint32_t i = 0; i < record.count; ++i) {
      record.slots[i].state = SlotConstant;
      record.slots[i].integer = *integer->component(i);
    }
  } else if (const FloatConstant *realConstant = dynCast<FloatConstant>(value)) {
    for (uint32_t i = 0; i < record.count; ++i) {
      record.slots[i].state = SlotConstant;
      record.slots[i].real = *realConstant->component(i);
    }
  }
  return record;
}

// A predicate, like any other result that is not a vector, counts as one component.
uint32_t resultCount(const Instruction *instruction) {
  const VectorType *vector = Type::asVector(instruction->type());
  return vector ? vector->count() : 1;
}

// Operands 0 and 1 are compared; where the test holds the slot comes from operand 2, elsewhere
// from operand 3. With (1, 5) < (3, 3), slot 0 is taken from operand 2 and slot 1 from operand 3.
// An undecided comparison leaves its slot unknown, and a chosen slot may itself be unknown.
ConstantLattice foldCondMove(const CondMoveInstruction *cmov, const ConstantLattice *operands) {
  uint32_t count = resultCount(cmov);
  ConstantLattice compare = foldCompare(cmov->condition(), count, operands[0], operands[1]);
  ConstantLattice result;
  result.reset(count, operands[2].kind);
  for (uint32_t i = 0; i < count; ++i)
    if (compare.slots[i].state == SlotConstant)
      result.slots[i] = compare.slots[i].pred ? operands[2].slots[i] : operands[3].slots[i];
  return result;
}

// Moves slots without computing, so a result component is known whenever its source is, even if
// the rest of that operand is not. A selection outside the operands or the four slots leaves its
// component unknown.
ConstantLattice foldShuffle(const ShuffleInstruction *shuffle,
                            const std::vector<ConstantLattice> &operands) {
  ConstantLattice result;
  result.reset(resultCount(shuffle), operands.empty() ? LatticeOther : operands[0].kind);
  for (uint32_t i = 0; i < result.count; ++i) {
    const ShuffleSelection &s = shuffle->selection(i);
    if (s.operand < operands.size() && s.component < 4)
      result.slots[i] = operands[s.operand].slots[s.component];
  }
  return result;
}

// Tests the kind and not the state, so a predicate index is an internal error even while its value
// is unknown.
void requireIndexRecord(const ConstantLattice &index) {
  if (index.kind != LatticeInteger && index.kind != LatticeReal)
    brokenInvariant();
}

// A constant index that lies outside the vector (reachable after loop
// unrolling) is simply not folded.
bool knownIndex(const ConstantLattice &index, uint32_t count, uint32_t *out) {
  if (index.slots[0].state != SlotConstant)
    return false;
  int64_t i = indexOf(index.slots[0], index.kind);
  // For a count of 4, index 3 passes while 4 and -1 fail. The comparison is signed and 64 bits
  // wide, so it is made before the value is narrowed.
  if (i < 0 || i >= int64_t(count))
    return false;
  *out = uint32_t(i);
  return true;
}

// With an unknown index any component might be the one replaced, so none is known. With index 1,
// the vector (1, ?, 3) and the value 5 give (1, 5, 3).
ConstantLattice foldInsertCoeff(const Instruction *instruction, const ConstantLattice &vector,
                                const ConstantLattice &value, const ConstantLattice &index) {
  requireIndexRecord(index);
  ConstantLattice result = defaultLattice(instruction);
  uint32_t at = 0;
  if (!knownIndex(index, vector.count, &at))
    return result;
  for (uint32_t i = 0; i < result.count; ++i)
    result.slots[i] = i == at ? value.slots[0] : vector.slots[i];
  return result;
}

ConstantLattice foldExtractCoeff(const Instruction *instruction, const ConstantLattice &vector,
                                 const ConstantLattice &index) {
  requireIndexRecord(index);
  ConstantLattice result = defaultLattice(instruction);
  uint32_t at = 0;
  // An unknown index still folds if the components all agree: (2, 2, 2) gives 2 whichever one is
  // read. A constant index out of range does not take the second branch and stays unknown.
  if (knownIndex(index, vector.count, &at))
    result.slots[0] = vector.slots[at];
  else if (index.slots[0].state != SlotConstant && vector.isConstant() &&
           vector.allComponentsEqual())
    result.slots[0] = vector.slots[0];
  return result;
}

// Starts from the first incoming record and drops each slot on which a later one differs. An
// unknown slot equals nothing, so a dropped slot cannot come back, and a PHI that reads its own
// unknown record in a loop ends up unknown too.
ConstantLattice foldPhi(const PhiInstruction *phi, const std::vector<ConstantLattice> &incoming) {
  ConstantLattice result = defaultLattice(phi);
  if (!phi->type()->isVector() || incoming.empty())
    return result;
  for (uint32_t i = 0; i < result.count; ++i)
    result.slots[i] = incoming[0].slots[i];
  for (size_t k = 1; k < incoming.size(); ++k)
    for (uint32_t i = 0; i < result.count; ++i)
      if (!result.componentEquals(i, incoming[k], i))
        result.slots[i].state = SlotUnknown;
  return result;
}

ConstantLattice foldConvert(const ConvertInstruction *conv, const ConstantLattice &operand) {
  ConstantLattice result = defaultLattice(conv);
  const VectorType *target = Type::asVector(conv->type());
  if (!target)
    return result;
  const Value *source = conv->operand(0);
  // Pointer sources and reinterpreting conversions stay unknown, because the code below converts
  // by value.
  if (!source || source->type()->isPointer() || conv->isReinterpret())
    return result;
  if (operand.kind != LatticeInteger && operand.kind != LatticeReal)
    brokenInvariant();
  ElementType element = target->element();
  bool toReal = isFloatElement(element);
  for (uint32_t i = 0; i < result.count; ++i) {
    const Slot &x = operand.slots[i];
    Slot &out = result.slots[i];
    if (x.state != SlotConstant)
      continue;
    if (toReal) {
      uint32_t kind = floatFormatOfElement(element);
      double v = operand.kind == LatticeReal
                     ? x.real.toDouble()
                     : (x.integer.isSigned() ? double(x.integer.signExtended())
                                             : double(x.integer.value()));
      // A number that the target format does not take is left unknown, so the fold does not
      // replace it with a different one.
      if (!fitsFloatKind(kind, v))
        continue;
      out.real = real(kind, v);
    } else {
      uint32_t width = integerElementBits(element);
      bool isSigned = isSignedElement(element);
      uint32_t bits = 0;
      if (operand.kind == LatticeReal) {
        // Truncated toward zero; the support library defines every case.
        bits = FixedInt::fromConstant(32, x.real).value();
      } else if (isSigned && x.integer.isSigned()) {
        // A signed 8-bit -1 becomes 0xFFFFFFFF here, so that a wider signed target still receives
        // -1.
        bits = uint32_t(x.integer.signExtended());
      } else {
        // Unsigned and bool sources widen with zeros: (int)true is 1.
        bits = x.integer.value();
      }
      // The width and bits are set first and the sign is applied by a copy, as in zeroLike.
      out.integer.set(width, bits);
      out.integer = FixedInt::copyWithSign(out.integer, isSigned);
    }
    out.state = SlotConstant;
  }
  return result;
}

} // namespace

// Takes the top bits of a 64-bit product as the position. With 64 entries shift_ is 58, which
// leaves 6 bits, 0 to 63, so shift_ must change together with the table size.
uint32_t ConstantFolder::home(uint32_t key) const {
  return uint32_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift_);
}

// Keys are stored as id + 1 because 0 marks a free entry. The probe wraps through the mask, which
// needs a power-of-two size, and it ends because set keeps at least half of the entries free. The
// returned pointer holds only until the next set or erase, as both can move entries.
ConstantFolder::Entry *ConstantFolder::findEntry(uint32_t id) {
  if (table_.empty())
    return nullptr;
  uint32_t mask = uint32_t(table_.size() - 1);
  for (uint32_t i = home(id + 1);; i = (i + 1) & mask) {
    Entry &entry = table_[i];
    if (entry.key == id + 1)
      return &entry;
    if (entry.key == 0)
      return nullptr;
  }
}

// Starts at 64 entries and doubles from there. Each entry is placed again because its home depends
// on shift_. Entries keep their record index, so the records themselves do not move and used_
// stays as it was.
void ConstantFolder::grow() {
  std::vector<Entry> old;
  old.swap(table_);
  size_t size = old.empty() ? 64 : old.size() * 2;
  table_.assign(size, Entry{});
  shift_ = 64 - uint32_t(__builtin_ctzll(size));
  uint32_t mask = uint32_t(size - 1);
  for (const Entry &entry : old) {
    if (entry.key == 0)
      continue;
    uint32_t i = home(entry.key);
    while (table_[i].key != 0)
      i = (i + 1) & mask;
    table_[i] = entry;
  }
}

// Each chunk is an array of its own, so a reference to a record stays valid while chunks_ grows.
ConstantLattice &ConstantFolder::recordAt(uint32_t index) {
  return chunks_[index / kChunkRecords][index % kChunkRecords];
}

void ConstantFolder::set(uint32_t id, const ConstantLattice &lattice) {
  if (Entry *entry = findEntry(id)) {
    recordAt(entry->record) = lattice;
    return;
  }
  // At most half full, so that a probe meets a free entry soon.
  if ((used_ + 1) * 2 > table_.size())
    grow();
  // An index released by erase is used again before a new one is taken.
  uint32_t index;
  if (!freeRecords_.empty()) {
    index = freeRecords_.back();
    freeRecords_.pop_back();
  } else {
    index = recordCount_;
    // recordCount_ rises by one at a time, so equality is enough to tell that the last chunk is
    // full. After forget it restarts at 0 and the chunks still held are filled again.
    if (index / kChunkRecords == chunks_.size()) {
      // Owned before the list can grow, so a failing allocation leaks nothing.
      auto chunk = std::make_unique<ConstantLattice[]>(kChunkRecords);
      chunks_.push_back(std::move(chunk));
    }
    ++recordCount_;
  }
  recordAt(index) = lattice;
  uint32_t mask = uint32_t(table_.size() - 1);
  // The mask and home are computed after a possible grow, since both change with it. The id is
  // known to be absent, so the first free entry is the right one.
  uint32_t i = home(id + 1);
  while (table_[i].key != 0)
    i = (i + 1) & mask;
  table_[i] = Entry{id + 1, index};
  ++used_;
}

bool ConstantFolder::erase(uint32_t id) {
  Entry *found = findEntry(id);
  if (!found)
    return false;
  // Only the index is handed back; the old contents stay in place until set overwrites them.
  freeRecords_.push_back(found->record);
  --used_;
  // Moves later entries of the probe run back into the hole, so that no
  // lookup stops early at it.
  uint32_t mask = uint32_t(table_.size() - 1);
  uint32_t hole = uint32_t(found - table_.data());
  for (uint32_t i = (hole + 1) & mask; table_[i].key != 0; i = (i + 1) & mask) {
    uint32_t wanted = home(table_[i].key);
    // An entry must stay if its home lies after the hole and up to i, going round the table. With
    // the hole at 5 and i at 7, home 5 moves but home 6 stays, since a lookup from 6 would not
    // pass 5. The second form covers a run that wrapped: with 64 entries, the hole at 62 and i at
    // 1, home 60 moves while 63, 0 and 1 stay.
    bool canMove = hole <= i ? (wanted <= hole || wanted > i) : (wanted <= hole && wanted > i);
    if (canMove) {
      table_[hole] = table_[i];
      hole = i;
    }
  }
  table_[hole] = Entry{};
  return true;
}

void ConstantFolder::clear() {
  // A small table and a chunk of records stay for the next function:
  // emptying them costs less than growing new ones, and a pass clears once
  // per function. What a large function needed goes, so the many small
  // functions after it neither pay for it nor hold it.
  if (table_.size() > kKeptEntries) {
    std::vector<Entry>().swap(table_);
    used_ = 0;
  }
  // Depends on the forget below, which resets recordCount_ and the free list; both may still refer
  // to records in the chunks dropped here.
  if (chunks_.size() > 1)
    chunks_.resize(1);
  forget();
}

// Empties the cache but keeps its memory. With used_ at 0 every entry is already free, so the fill
// can be skipped.
void ConstantFolder::forget() {
  if (used_ != 0)
    std::fill(table_.begin(), table_.end(), Entry{});
  used_ = 0;
  recordCount_ = 0;
  freeRecords_.clear();
}

ConstantLattice ConstantFolder::evaluate(Value *value, bool recurse) {
  if (!value)
    brokenInvariant();
  if (Entry *cached = findEntry(value->id()))
    return recordAt(cached->record);
  Instruction *instruction = dynCast<Instruction>(value);
  // Without recursion, only an instruction whose operands are all constants is folded. The unknown
  // record returned otherwise is not cached, so a later recursive call still computes the value.
  if (!recurse) {
    bool operandsConstant = instruction != nullptr;
    for (uint32_t i = 0; operandsConstant && i < instruction->operandCount(); ++i)
      operandsConstant = instruction->operand(i) && instruction->operand(i)->isConstant();
    if (!operandsConstant)
      return defaultLattice(value);
  }
  // Operands first, depth first in operand order, on a stack of our own: an
  // unrolled loop makes chains far deeper than the call stack. Each value is
  // cached unknown when first met, so that a PHI cycle meets an unknown
  // record.
  stack_.clear();
  stack_.push_back({value, 0});
  set(value->id(), defaultLattice(value));
  while (!stack_.empty()) {
    Frame &frame = stack_.back();
    // The top frame resumes at its next operand on each turn and is folded once they have run out.
    // `next` advances before the push, because push_back can move the frames and leave `frame`
    // dangling.
    if (Instruction *user = readsOperands(frame.value); user && frame.next < user->operandCount()) {
      Value *operand = user->operand(frame.next++);
      if (operand && !findEntry(operand->id())) {
        set(operand->id(), defaultLattice(operand));
        stack_.push_back({operand, 0});
      }
      continue;
    }
    // The value is copied out before the pop destroys its frame. The folded record then replaces
    // the unknown one stored when the value was first met.
    Value *done = stack_.back().value;
    stack_.pop_back();
    set(done->id(), fold(done));
  }
  // Looked up afresh, since the set calls above may have moved the entries.
  return recordAt(findEntry(value->id())->record);
}

// An instruction whose result depends on its operands' records: one with
// every slot filled, or a PHI.
Instruction *ConstantFolder::readsOperands(Value *value) {
  Instruction *instruction = dynCast<Instruction>(value);
  if (!instruction || value->isConstant())
    return nullptr;
  // A PHI is accepted even with an empty slot; fold gives that operand an unknown record, which
  // leaves the PHI's components unknown.
  if (instruction->isPhi())
    return instruction;
  for (uint32_t i = 0; i < instruction->operandCount(); ++i)
    if (!instruction->operand(i))
      return nullptr;
  return instruction;
}

// The record of a value whose operands are cached.
ConstantLattice ConstantFolder::fold(Value *value) {
  if (value->isConstant())
    return constantRecord(value);
  ConstantLattice result = defaultLattice(value);
  Instruction *instruction = readsOperands(value);
  if (!instruction)
    return result; // an empty slot leaves the result unknown
  uint32_t n = instruction->operandCount();
  // A member reused from call to call, so its storage is not allocated anew for each fold. It must
  // be cleared first, as it still holds the previous instruction's operands.
  std::vector<ConstantLattice> &operands = operands_;
  operands.clear();
  for (uint32_t i = 0; i < n; ++i) {
    Value *operand = instruction->operand(i);
    if (!operand) {
      operands.push_back(defaultLattice(nullptr));
      continue;
    }
    Entry *entry = findEntry(operand->id());
    // evaluate has cached the operands before it folds their user. An operand without a record
    // would get an empty one here, and the second lookup is needed because set returns no entry.
    if (!entry) {
      set(operand->id(), ConstantLattice{});
      entry = findEntry(operand->id());
    }
    operands.push_back(recordAt(entry->record));
  }
  uint32_t count = resultCount(instruction);
  // An instruction that matches none of these branches keeps the unknown default record.
  if (instruction->isBinary()) {
    result = foldBinary(instruction->opcode(), count, operands[0], operands[1]);
  } else if (instruction->isUnary()) {
    result = foldUnary(instruction->opcode(), count, operands[0]);
  } else if (CompareInstruction *compare = dynCast<CompareInstruction>(instruction)) {
    // A compare yields one predicate. A third operand is combined with it by OR or AND, and both
    // sides must be known: 1 < 2 OR an unknown predicate stays unknown.
    result = foldCompare(compare->condition(), 1, operands[0], operands[1]);
    if (n == 3)
      result = foldBinary(compare->combineOperator() == CombineOr ? OpOr : OpAnd, 1, result,
                          operands[2]);
  } else if (ShuffleInstruction *shuffle = dynCast<ShuffleInstruction>(instruction)) {
    result = foldShuffle(shuffle, operands);
  } else if (instruction->isInsertCoeff()) {
    result = foldInsertCoeff(instruction, operands[0], operands[1], operands[2]);
  } else if (instruction->isExtractCoeff()) {
    result = foldExtractCoeff(instruction, operands[0], operands[1]);
  } else if (CondMoveInstruction *cmov = dynCast<CondMoveInstruction>(instruction)) {
    result = foldCondMove(cmov, operands.data());
  } else if (ConvertInstruction *conv = dynCast<ConvertInstruction>(instruction)) {
    result = foldConvert(conv, operands[0]);
  } else if (PhiInstruction *phi = dynCast<PhiInstruction>(instruction)) {
    result = foldPhi(phi, operands);
  }
  return result;
}

// Returns null if the value is not an instruction, if a component is unknown, or if the result is
// a predicate, as only integers and reals become constants here. Otherwise the constant comes from
// the module's pool. The instruction itself is left as it is, so replacing its uses is up to the
// caller.
Constant *ConstantFolder::foldToConstant(Value *value, bool recurse) {
  ConstantLattice record = evaluate(value, recurse);
  Instruction *instruction = dynCast<Instruction>(value);
  if (!instruction || !record.isConstant() ||
      (record.kind != LatticeInteger && record.kind != LatticeReal))
    return nullptr;
  const VectorType *vector = Type::asVector(value->type());
  if (!vector || vector->count() != record.count)
    brokenInvariant();
  Module *module = instruction->getModule();
  if (record.kind == LatticeInteger) {
    FixedInt components[4];
    for (uint32_t i = 0; i < record.count; ++i)
      components[i] = record.slots[i].integer;
    return getIntConstant(module, components, record.count);
  }
  ConstantValue components[4];
  for (uint32_t i = 0; i < record.count; ++i)
    components[i] = record.slots[i].real;
  return getFloatConstant(module, components, record.count);
}

// Stores a record supplied by the caller, which evaluate then returns as if it had been computed.
// Records already cached for the value's users are not refreshed.
void ConstantFolder::setLattice(Value *value, const ConstantLattice &record) {
  set(value->id(), record);
}

void ConstantFolder::invalidate(Value *value) {
  // A record is made only after those of the operands it is computed from,
  // so a user without one has no users whose records came through it: the
  // walk stops there, and a chain of folds costs one step per fold instead
  // of a walk of every transitive user.
  erase(value->id());
  std::vector<Value *> &worklist = worklist_;
  worklist.clear();
  // The start value is pushed even if it had no record, so its direct users are checked in any
  // case. A user is pushed only when its record was just erased, hence at most once, which ends
  // the walk on PHI cycles.
  worklist.push_back(value);
  while (!worklist.empty()) {
    Value *current = worklist.back();
    worklist.pop_back();
    for (Use *use = current->firstUse(); use; use = use->next())
      if (erase(use->user()->id()))
        worklist.push_back(use->user());
  }
}

} // namespace shadelint

#pragma once

#include <cstdint>

namespace shadelint {

class CharBuffer;
class ConstantValue;

// The number of zero bits above the highest set bit; 32 for 0.
[[nodiscard]] unsigned countLeadingZeros(uint32_t value);

// The smallest power of two not below n; 0 for 0, and 0 when no 32-bit power
// of two is large enough (n above 2^31).
[[nodiscard]] uint32_t roundUpToPowerOfTwo(uint32_t n);

// An integer of 1 to 32 bits that knows whether it is signed. Every
// constant computation of the checker (#if, constant evaluation, IR folding)
// works on it, so results wrap exactly as the target's registers do.
//
// Width 0 occurs only in a default value; masking and sign extension leave
// its value alone, and it has no bits to inspect.
class FixedInt {
public:
  FixedInt() = default;

  // Stores the value masked to the width and clears the signed flag. A
  // width above 32 is an internal error and leaves width 0, value 0.
  void set(unsigned width, uint32_t value);
  void setUnsigned(unsigned width, uint32_t value);
  void setSigned(unsigned width, uint32_t value);

  [[nodiscard]] static FixedInt copyWithSign(const FixedInt &other, bool isSigned);
  // A signed 8-bit value holding the character's bits.
  [[nodiscard]] static FixedInt fromChar(char c);
  // An unsigned 1-bit value holding the low bit of the byte.
  [[nodiscard]] static FixedInt fromBool(uint8_t b);
  // Signed; the low 32 bits of the real truncated toward zero (wrapping, so
  // that 2^32 + 5 gives 5). NaN and infinities give 0.
  [[nodiscard]] static FixedInt fromConstant(unsigned width, const ConstantValue &constant);

  unsigned width() const { return width_; }
  bool isSigned() const { return isSigned_; }
  uint32_t value() const { return value_; }

  [[nodiscard]] int32_t signExtended() const;
  void truncate();
  [[nodiscard]] bool isNegative() const;
  [[nodiscard]] unsigned leadingZeros() const;
  [[nodiscard]] unsigned leadingOnes() const;

  // Writes the value in base 2, 8, 10 or 16 with upper-case digits, then a
  // NUL that stays part of the buffer's contents. With asSigned a negative
  // value is written as '-' and its magnitude; with clear the buffer is
  // emptied first.
  void toString(CharBuffer &buffer, unsigned base, bool asSigned, bool clear) const;

  // Results take this operand's width and signedness and are masked to the
  // width; the other operand must have the same width.
  [[nodiscard]] FixedInt bitNot() const;
  [[nodiscard]] FixedInt negate() const;
  [[nodiscard]] FixedInt logicalNot() const;
  [[nodiscard]] FixedInt add(const FixedInt &other) const;
  [[nodiscard]] FixedInt subtract(const FixedInt &other) const;
  [[nodiscard]] FixedInt multiply(const FixedInt &other) const;
  [[nodiscard]] FixedInt bitAnd(const FixedInt &other) const;
  [[nodiscard]] FixedInt bitOr(const FixedInt &other) const;
  [[nodiscard]] FixedInt bitXor(const FixedInt &other) const;
  // Counts of 32 or more shift by 31; the right shift is always logical.
  [[nodiscard]] FixedInt shiftLeft(const FixedInt &count) const;
  [[nodiscard]] FixedInt shiftRight(const FixedInt &count) const;

  // Both operands must agree in width and signedness. Signed operands
  // compare and divide as two's complement numbers of their width.
  [[nodiscard]] bool lessThan(const FixedInt &other) const;
  [[nodiscard]] bool greaterThan(const FixedInt &other) const;
  [[nodiscard]] bool lessOrEqual(const FixedInt &other) const;
  [[nodiscard]] bool greaterOrEqual(const FixedInt &other) const;
  // Truncates toward zero; the remainder takes the dividend's sign. The
  // divisor must not be 0 (internal error). The most negative value divided
  // by -1 wraps to itself with remainder 0.
  [[nodiscard]] FixedInt divide(const FixedInt &other) const;
  [[nodiscard]] FixedInt remainder(const FixedInt &other) const;

private:
  FixedInt withValue(uint32_t value) const;
  void requireSameWidth(const FixedInt &other) const;
  void requireSameKind(const FixedInt &other) const;
  uint32_t mask() const;

  uint16_t width_ = 0;
  bool isSigned_ = false;
  uint32_t value_ = 0;
};

} // namespace shadelint

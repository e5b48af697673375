#pragma once

#include <cstdint>

namespace shadelint {

class CharBuffer;
class FixedInt;

// The real formats of the GPU.
enum FloatKind : uint32_t {
  FloatKindDouble = 0, // 64-bit IEEE
  FloatKindFloat = 1,  // 32-bit IEEE
  FloatKindHalf = 2,   // 16-bit IEEE
  FloatKindFixed = 3,  // 10-bit two's complement, 255 stands for 1.0
};

// Bit-exact conversions between the formats. Half and fixed values are
// always reached through float, as the hardware does.
//
// Rounds to the closest float; values beyond the largest float become
// infinities and a NaN stays a NaN of the same sign.
[[nodiscard]] float roundToFloat(double x);
[[nodiscard]] float halfToFloat(uint16_t half);
// Rounds to the closest half, ties away from zero; the sign of zero is lost.
[[nodiscard]] uint16_t floatToHalf(float x);
// The pattern 0x200 reads as -0.0.
[[nodiscard]] float fixedToFloat(uint16_t fixed);
// Clamps to +-2.0; NaN, infinities and subnormals give 0.
[[nodiscard]] uint16_t floatToFixed(float x);

// Whether x lies within the range of the kind (NaN fits only a double).
[[nodiscard]] bool fitsFloatKind(uint32_t kind, double x);

// A real stored in one of the four formats. Arithmetic is done in double and
// the result is stored back into the operands' format.
class ConstantValue {
public:
  ConstantValue() = default;

  [[nodiscard]] static ConstantValue fromDouble(uint32_t kind, double x);
  // The integer's value (sign-extended when signed) stored in the kind.
  [[nodiscard]] static ConstantValue fromFixedInt(uint32_t kind, const FixedInt &integer);
  void assignConverted(uint32_t kind, const ConstantValue &other);

  FloatKind kind() const { return kind_; }
  // The stored pattern: the double's or float's bits, or the half's or fixed
  // value's low 16 bits.
  uint64_t bits() const { return bits_; }

  [[nodiscard]] double toDouble() const;
  [[nodiscard]] float toFloat() const;

  void setSign(bool negative);

  // Operands must have the same kind; all compare as doubles.
  [[nodiscard]] bool equals(const ConstantValue &other) const;
  [[nodiscard]] bool differs(const ConstantValue &other) const; // true for NaN
  [[nodiscard]] bool lessThan(const ConstantValue &other) const;
  [[nodiscard]] bool greaterThan(const ConstantValue &other) const;
  [[nodiscard]] bool lessOrEqual(const ConstantValue &other) const;
  [[nodiscard]] bool greaterOrEqual(const ConstantValue &other) const;

  // Division has no zero test: IEEE infinities and NaN result. The remainder
  // takes the sign of the dividend.
  [[nodiscard]] ConstantValue add(const ConstantValue &other) const;
  [[nodiscard]] ConstantValue subtract(const ConstantValue &other) const;
  [[nodiscard]] ConstantValue multiply(const ConstantValue &other) const;
  [[nodiscard]] ConstantValue divide(const ConstantValue &other) const;
  [[nodiscard]] ConstantValue remainder(const ConstantValue &other) const;

  // Replaces the buffer's contents with the value's text and a NUL: six
  // decimals with trailing zeros dropped ("1.0", "0.5"), or exponent form
  // ("1.0e+07") outside 1e-6 to 1e6. Independent of the locale.
  void toString(CharBuffer &buffer) const;

private:
  ConstantValue(FloatKind kind, uint64_t bits) : kind_(kind), bits_(bits) {}
  void requireSameKind(const ConstantValue &other) const;

  FloatKind kind_ = FloatKindFloat;
  uint64_t bits_ = 0;
};

} // namespace shadelint

/*
 * Converts reals between four storage formats by working on their bit patterns, and computes with
 * them as constants. A value is a kind plus its bits; an operation checks that the kinds agree,
 * widens both operands to double, computes there and stores the result through fromDouble. Half
 * and fixed values pass through float in both directions, so a double stored in them is rounded
 * twice. An unknown kind ends in an internal error in the conversions.
 */
#include "support/ConstantValue.h"

#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/FixedInt.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace shadelint {

static constexpr float kLargestFloat = std::numeric_limits<float>::max();

float roundToFloat(double x) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  uint32_t sign = static_cast<uint32_t>(bits >> 63) << 31;
  if (std::isnan(x)) {
    // Quiet NaN keeping the sign and the top of the payload.
    uint32_t payload = static_cast<uint32_t>(bits >> 29) & 0x7FFFFF;
    return std::bit_cast<float>(sign | 0x7FC00000 | payload);
  }
  if (std::fabs(x) <= kLargestFloat)
    return static_cast<float>(x);
  // Beyond the largest float the conversion is not defined in C++: round as
  // IEEE does, to the largest float below half an ulp past it, else infinity.
  constexpr double kHalfUlpPastLargest = 0x1.ffffffp127;
  uint32_t magnitude =
      std::fabs(x) < kHalfUlpPastLargest ? std::bit_cast<uint32_t>(kLargestFloat) : 0x7F800000u;
  return std::bit_cast<float>(sign | magnitude);
}

float halfToFloat(uint16_t half) {
  uint32_t sign = uint32_t(half & 0x8000) << 16;
  uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  if (exponent == 31)
    return std::bit_cast<float>(sign | 0x7F800000 | (mantissa << 13));
  if (exponent == 0) {
    if (mantissa == 0)
      return std::bit_cast<float>(sign);
    // Move the leading one up to the implicit bit (bit 10).
    unsigned shift = countLeadingZeros(mantissa) - 21;
    mantissa <<= shift;
    // The smallest subnormal, mantissa 1, is shifted by 10 and gets exponent 103, which is 2^-24.
    exponent = 113 - shift;
    return std::bit_cast<float>(sign | (exponent << 23) | ((mantissa & 0x3FF) << 13));
  }
  // The exponent biases are 127 and 15, hence the 112: 0x3C00 has exponent 15, becomes 127 and
  // reads as 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

uint16_t floatToHalf(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  uint32_t sign = (bits >> 16) & 0x8000;
  uint32_t exponent = (bits >> 23) & 0xFF;
  uint32_t mantissa = bits & 0x7FFFFF;
  if ((bits & 0x7FFFFFFF) == 0)
    return 0;
  if (exponent == 255) {
    if (mantissa == 0)
      return static_cast<uint16_t>(sign | 0x7C00);
    uint32_t payload = mantissa >> 13;
    if (payload == 0) // keep it a NaN
      payload = 1;
    return static_cast<uint16_t>(sign | 0x7C00 | payload);
  }
  int rebiased = static_cast<int>(exponent) - 112;
  if (rebiased <= 0) {
    // Such a value is below 2^-25, half the smallest subnormal half, so it rounds to zero.
    if (exponent <= 101)
      return 0;
    // Makes the implicit one explicit and shifts it to the subnormal scale. For 2^-25 the shift is
    // 11, leaving 0x1000, which rounds up to pattern 1. A carry past the ten mantissa bits lands
    // in the exponent field and correctly gives the smallest normal half, 0x0400.
    uint32_t shifted = (mantissa | 0x800000) >> (1 - rebiased);
    if (shifted & 0x1000)
      shifted += 0x2000;
    return static_cast<uint16_t>(sign | (shifted >> 13));
  }
  // Bit 12 is the highest bit dropped, worth half of the last one kept. Rounding may carry out of
  // the mantissa and then raises the exponent: 65520 has mantissa 0x7FF000, which becomes
  // 0x801000, so the exponent goes from 30 to 31 and the result is infinity. The overflow test
  // must therefore come after this step.
  if (mantissa & 0x1000) {
    mantissa += 0x2000;
    if (mantissa & 0x800000) {
      mantissa &= 0x7FFFFF;
      ++rebiased;
    }
  }
  if (rebiased > 30)
    return static_cast<uint16_t>(sign | 0x7C00);
  return static_cast<uint16_t>(sign | (uint32_t(rebiased) << 10) | (mantissa >> 13));
}

float fixedToFloat(uint16_t fixed) {
  uint32_t pattern = fixed & 0x3FF;
  if (pattern & 0x200) {
    // Negates the ten-bit pattern: 0x301 gives 255 and so -1.0.
    uint32_t magnitude = (0u - pattern) & 0x1FF;
    return static_cast<float>(-static_cast<long double>(magnitude) / 255.0L);
  }
  return static_cast<float>(static_cast<long double>(pattern & 0x1FF) / 255.0L);
}

uint16_t floatToFixed(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  bool negative = (bits >> 31) != 0;
  uint32_t exponent = (bits >> 23) & 0xFF;
  if (exponent == 255 || exponent == 0)
    return 0;
  uint32_t magnitude;
  // Bit 30 is set exactly when the magnitude is 2.0 or more, as infinities and NaN have already
  // left.
  if (bits & 0x40000000) {
    magnitude = 510; // clamped to 2.0
  } else if ((bits & 0x3FFFFFFF) <= 0x3B008087) {
    return 0; // below about half of 1/255
  } else if (exponent <= 118) {
    // Up to 2^-8 the value stays below 1.5/255, so it rounds to one step.
    magnitude = 1;
  } else {
    // The significand scaled to x * 2^31, times 255/256, plus one half at
    // bit 22: bits 23 and up are x * 255 rounded.
    uint32_t scaled = ((bits & 0x7FFFFF) | 0x800000) << ((exponent & 15) - 7);
    // For 1.0 scaled goes from 0x80000000 to 0x7FC00000, giving 255. For 0.5 it ends at
    // 0x40000000, giving 128 with the low bits clear: 127.5 was an exact half, and 128 is already
    // even.
    scaled = scaled - (scaled >> 8) + 0x400000;
    magnitude = scaled >> 23;
    if ((scaled & 0x7FFFFF) == 0) // an exact half: round to even
      magnitude &= ~1u;
  }
  return static_cast<uint16_t>(negative ? (0u - magnitude) & 0x3FF : magnitude);
}

bool fitsFloatKind(uint32_t kind, double x) {
  double largest;
  switch (kind) {
  case FloatKindDouble:
    return true;
  case FloatKindFloat:
    largest = kLargestFloat;
    break;
  case FloatKindHalf:
    largest = 65504.0;
    break;
  case FloatKindFixed:
    largest = 2.0;
    break;
  default:
    internalError(FatalInternal);
  }
  // Both comparisons are false for a NaN; a test negated to look for values outside the range
  // would let it through.
  return -largest <= x && x <= largest;
}

ConstantValue ConstantValue::fromDouble(uint32_t kind, double x) {
  switch (kind) {
  case FloatKindDouble:
    return ConstantValue(FloatKindDouble, std::bit_cast<uint64_t>(x));
  case FloatKindFloat:
    return ConstantValue(FloatKindFloat, std::bit_cast<uint32_t>(roundToFloat(x)));
  case FloatKindHalf:
    return ConstantValue(FloatKindHalf, floatToHalf(roundToFloat(x)));
  case FloatKindFixed:
    return ConstantValue(FloatKindFixed, floatToFixed(roundToFloat(x)));
  default:
    internalError(FatalInternal);
  }
}

ConstantValue ConstantValue::fromFixedInt(uint32_t kind, const FixedInt &integer) {
  // The signedness must be settled before converting: the same all-ones pattern is -1 when signed
  // and the largest value when not.
  double x = integer.isSigned() ? static_cast<double>(integer.signExtended())
                                : static_cast<double>(integer.value());
  return fromDouble(kind, x);
}

void ConstantValue::assignConverted(uint32_t kind, const ConstantValue &other) {
  *this = fromDouble(kind, other.toDouble());
}

double ConstantValue::toDouble() const {
  if (kind_ == FloatKindDouble)
    return std::bit_cast<double>(bits_);
  return toFloat();
}

float ConstantValue::toFloat() const {
  switch (kind_) {
  case FloatKindDouble:
    return roundToFloat(std::bit_cast<double>(bits_));
  case FloatKindFloat:
    return std::bit_cast<float>(static_cast<uint32_t>(bits_));
  case FloatKindHalf:
    return halfToFloat(static_cast<uint16_t>(bits_));
  case FloatKindFixed:
    return fixedToFloat(static_cast<uint16_t>(bits_));
  }
  internalError(FatalInternal);
}

void ConstantValue::setSign(bool negative) {
  switch (kind_) {
  case FloatKindDouble:
    if (((bits_ >> 63) != 0) != negative)
      bits_ ^= uint64_t(1) << 63;
    break;
  case FloatKindFloat:
    if (((bits_ >> 31) != 0) != negative)
      bits_ ^= uint64_t(1) << 31;
    break;
  case FloatKindHalf:
    bits_ = negative ? (bits_ | 0x8000) : (bits_ & 0x7FFF);
    break;
  // Two's complement has no separate sign bit, so the whole pattern is negated. Zero stays zero,
  // and 0x200 is its own negation.
  case FloatKindFixed:
    if (((bits_ & 0x200) != 0) != negative)
      bits_ = (0u - static_cast<uint32_t>(bits_)) & 0x3FF;
    break;
  }
}

void ConstantValue::requireSameKind(const ConstantValue &other) const {
  if (kind_ != other.kind_)
    internalError(FatalInternal);
}

// Compares values, not patterns: zeros of either sign are equal, and a NaN differs even from
// itself.
bool ConstantValue::equals(const ConstantValue &other) const {
  requireSameKind(other);
  return toDouble() == other.toDouble();
}

bool ConstantValue::differs(const ConstantValue &other) const {
  requireSameKind(other);
  return toDouble() != other.toDouble();
}

bool ConstantValue::lessThan(const ConstantValue &other) const {
  requireSameKind(other);
  return toDouble() < other.toDouble();
}

bool ConstantValue::greaterThan(const ConstantValue &other) const {
  requireSameKind(other);
  return toDouble() > other.toDouble();
}

bool ConstantValue::lessOrEqual(const ConstantValue &other) const {
  requireSameKind(other);
  return toDouble() <= other.toDouble();
}

bool ConstantValue::greaterOrEqual(const ConstantValue &other) const {
  requireSameKind(other);
  return toDouble() >= other.toDouble();
}

ConstantValue ConstantValue::add(const ConstantValue &other) const {
  requireSameKind(other);
  return fromDouble(kind_, toDouble() + other.toDouble());
}

ConstantValue ConstantValue::subtract(const ConstantValue &other) const {
  requireSameKind(other);
  return fromDouble(kind_, toDouble() - other.toDouble());
}

ConstantValue ConstantValue::multiply(const ConstantValue &other) const {
  requireSameKind(other);
  return fromDouble(kind_, toDouble() * other.toDouble());
}

ConstantValue ConstantValue::divide(const ConstantValue &other) const {
  requireSameKind(other);
  return fromDouble(kind_, toDouble() / other.toDouble());
}

ConstantValue ConstantValue::remainder(const ConstantValue &other) const {
  requireSameKind(other);
  return fromDouble(kind_, std::fmod(toDouble(), other.toDouble()));
}

void ConstantValue::toString(CharBuffer &buffer) const {
  double x = toDouble();
  double magnitude = std::fabs(x);
  // Zero needs its own test because it is below 1e-6, and a NaN because it fails both comparisons.
  bool plain = magnitude == 0 || std::isnan(x) || (magnitude >= 1e-6 && magnitude <= 1e6);
  // to_chars formats as printf does in the "C" locale, whatever the
  // process's locale is.
  char text[256];
  std::to_chars_result formatted =
      std::to_chars(text, text + sizeof text, x,
                    plain ? std::chars_format::fixed : std::chars_format::scientific, 6);
  if (formatted.ec != std::errc())
    internalError(FatalInternal);
  size_t length = static_cast<size_t>(formatted.ptr - text);

  // Splits off the exponent so that zeros are trimmed from the mantissa alone: 1.000000e+07 is cut
  // to "1.", gets a 0 back and then its "e+07".
  const char *exponent = static_cast<const char *>(std::memchr(text, 'e', length));
  size_t mantissaLength = exponent ? static_cast<size_t>(exponent - text) : length;
  size_t exponentLength = length - mantissaLength;

  buffer.clear();
  if (std::memchr(text, '.', mantissaLength)) {
    // The point found above stops this loop, so it cannot run off the front.
    while (text[mantissaLength - 1] == '0')
      --mantissaLength;
    buffer.appendBytes(text, mantissaLength);
    if (text[mantissaLength - 1] == '.')
      buffer.appendChar('0');
  } else {
    // Six decimals always give a finite value a point, so infinities and NaN end here; infinity
    // reads "inf.0".
    buffer.appendBytes(text, mantissaLength);
    buffer.appendString(".0");
  }
  // Located from the end of the text, because mantissaLength may have shrunk by now.
  buffer.appendBytes(text + length - exponentLength, exponentLength);
  buffer.appendChar('\0');
}

} // namespace shadelint

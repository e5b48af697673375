/*
 * Computes on integers of 1 to 32 bits, held in a uint32_t whose bits above the width are zero.
 * The setters mask what they store, and the arithmetic operators hand a raw 32-bit result to
 * withValue, which copies the left operand's width and sign and masks again. Where sign changes
 * the outcome, signExtended supplies the signed reading. Operands that differ in width, or for
 * comparison and division in sign, end in internalError, so callers convert them first.
 */
#include "support/FixedInt.h"

#include "support/CharBuffer.h"
#include "support/ConstantValue.h"
#include "support/FatalError.h"

#include <bit>
#include <cmath>

namespace shadelint {

unsigned countLeadingZeros(uint32_t value) { return std::countl_zero(value); }

uint32_t roundUpToPowerOfTwo(uint32_t n) {
  // std::bit_ceil is undefined when its result does not fit, and it gives 1 for 0, so both cases
  // are settled without it.
  if (n > (uint32_t(1) << 31))
    return 0;
  return n == 0 ? 0 : std::bit_ceil(n);
}

uint32_t FixedInt::mask() const {
  // Shifting a 32-bit value by 32 is undefined, so full width takes its own path; width 5 gives
  // 31.
  if (width_ == 0 || width_ >= 32)
    return 0xFFFFFFFFu;
  return (uint32_t(1) << width_) - 1;
}

void FixedInt::set(unsigned width, uint32_t value) {
  isSigned_ = false;
  if (width > 32) {
    width_ = 0;
    value_ = 0;
    internalError(FatalInternal);
  }
  width_ = static_cast<uint16_t>(width);
  // mask() reads width_, so the width has to be stored first.
  value_ = value & mask();
}

void FixedInt::setUnsigned(unsigned width, uint32_t value) { set(width, value); }

void FixedInt::setSigned(unsigned width, uint32_t value) {
  set(width, value);
  isSigned_ = true;
}

FixedInt FixedInt::copyWithSign(const FixedInt &other, bool isSigned) {
  FixedInt result = other;
  result.isSigned_ = isSigned;
  return result;
}

FixedInt FixedInt::fromChar(char c) {
  FixedInt result;
  result.setSigned(8, static_cast<unsigned char>(c));
  return result;
}

FixedInt FixedInt::fromBool(uint8_t b) {
  FixedInt result;
  result.setUnsigned(1, b & 1u);
  return result;
}

// The low 32 bits of trunc(x), computed exactly for every finite double
// rather than through a conversion that overflows for large values.
static uint32_t lowBitsOfTruncated(double x) {
  if (!std::isfinite(x))
    return 0;
  double whole = std::trunc(x);
  double wrapped = std::fmod(whole, 4294967296.0); // exact; sign of whole
  // -1.0 becomes 4294967295, its two's complement pattern; the cast below needs a value from 0 up
  // to but not including 2^32.
  if (wrapped < 0)
    wrapped += 4294967296.0;
  return static_cast<uint32_t>(wrapped);
}

FixedInt FixedInt::fromConstant(unsigned width, const ConstantValue &constant) {
  FixedInt result;
  result.setSigned(width, lowBitsOfTruncated(constant.toDouble()));
  return result;
}

int32_t FixedInt::signExtended() const {
  if (width_ == 0 || width_ >= 32)
    return static_cast<int32_t>(value_);
  uint32_t signBit = uint32_t(1) << (width_ - 1);
  // Flipping the sign bit and then subtracting it borrows through the upper bits: at width 4, 15
  // becomes 7, then -1, while 5 becomes 13, then 5.
  return static_cast<int32_t>((value_ ^ signBit) - signBit);
}

void FixedInt::truncate() { value_ &= mask(); }

bool FixedInt::isNegative() const {
  return isSigned_ && width_ != 0 && ((value_ >> (width_ - 1)) & 1u);
}

unsigned FixedInt::leadingZeros() const {
  if (width_ == 0)
    return 0;
  // The value's top bit moves to bit 31 before counting. A zero value would count 32, hence the
  // cap: at width 8, 0x10 gives 3 and 0 gives 8.
  unsigned topBits = countLeadingZeros(value_ << (32 - width_));
  return topBits < width_ ? topBits : width_;
}

unsigned FixedInt::leadingOnes() const {
  if (width_ == 0)
    return 0;
  // Complementing after the shift turns the vacated low bits into ones, which end the count: 0xE0
  // at width 8 gives 3.
  unsigned topBits = countLeadingZeros(~(value_ << (32 - width_)));
  return topBits < width_ ? topBits : width_;
}

void FixedInt::toString(CharBuffer &buffer, unsigned base, bool asSigned, bool clear) const {
  if (base != 2 && base != 8 && base != 10 && base != 16)
    internalError(FatalInternal);
  if (clear)
    buffer.clear();
  uint32_t magnitude = value_;
  if (asSigned && signExtended() < 0) {
    buffer.appendChar('-');
    // Unsigned negation also handles -2^31, whose magnitude does not fit an int32_t.
    magnitude = 0u - static_cast<uint32_t>(signExtended());
  }
  static const char kDigits[] = "0123456789ABCDEF";
  char reversed[32];
  size_t count = 0;
  // Digits come out lowest first; running the body before the test makes 0 print as one digit.
  do {
    reversed[count++] = kDigits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  while (count != 0)
    buffer.appendChar(reversed[--count]);
  buffer.appendChar('\0');
}

FixedInt FixedInt::withValue(uint32_t value) const {
  FixedInt result = *this;
  result.value_ = value & mask();
  return result;
}

void FixedInt::requireSameWidth(const FixedInt &other) const {
  if (width_ != other.width_)
    internalError(FatalInternal);
}

void FixedInt::requireSameKind(const FixedInt &other) const {
  if (width_ != other.width_ || isSigned_ != other.isSigned_)
    internalError(FatalInternal);
}

FixedInt FixedInt::bitNot() const { return withValue(~value_); }
FixedInt FixedInt::negate() const { return withValue(0u - value_); }
FixedInt FixedInt::logicalNot() const { return withValue(value_ == 0 ? 1 : 0); }

FixedInt FixedInt::add(const FixedInt &other) const {
  requireSameWidth(other);
  return withValue(value_ + other.value_);
}

FixedInt FixedInt::subtract(const FixedInt &other) const {
  requireSameWidth(other);
  return withValue(value_ - other.value_);
}

// The low bits of a product are the same for signed and unsigned operands: at width 8, 0xFF * 0xFF
// keeps 0x01, which is also -1 * -1.
FixedInt FixedInt::multiply(const FixedInt &other) const {
  requireSameWidth(other);
  return withValue(value_ * other.value_);
}

FixedInt FixedInt::bitAnd(const FixedInt &other) const {
  requireSameWidth(other);
  return withValue(value_ & other.value_);
}

FixedInt FixedInt::bitOr(const FixedInt &other) const {
  requireSameWidth(other);
  return withValue(value_ | other.value_);
}

FixedInt FixedInt::bitXor(const FixedInt &other) const {
  requireSameWidth(other);
  return withValue(value_ ^ other.value_);
}

// Shifting a 32-bit value by 32 or more is undefined in C++. At width 32, 1 shifted left by 40
// therefore gives 0x80000000.
static unsigned shiftCount(uint32_t count) { return count >= 32 ? 31 : count; }

FixedInt FixedInt::shiftLeft(const FixedInt &count) const {
  requireSameWidth(count);
  return withValue(value_ << shiftCount(count.value_));
}

FixedInt FixedInt::shiftRight(const FixedInt &count) const {
  requireSameWidth(count);
  return withValue(value_ >> shiftCount(count.value_));
}

bool FixedInt::lessThan(const FixedInt &other) const {
  requireSameKind(other);
  if (isSigned_)
    return signExtended() < other.signExtended();
  return value_ < other.value_;
}

bool FixedInt::greaterThan(const FixedInt &other) const { return other.lessThan(*this); }
bool FixedInt::lessOrEqual(const FixedInt &other) const { return !other.lessThan(*this); }
bool FixedInt::greaterOrEqual(const FixedInt &other) const { return !lessThan(other); }

FixedInt FixedInt::divide(const FixedInt &other) const {
  requireSameKind(other);
  if (other.value_ == 0)
    internalError(FatalInternal);
  if (!isSigned_)
    return withValue(value_ / other.value_);
  int32_t dividend = signExtended();
  int32_t divisor = other.signExtended();
  if (divisor == -1) // avoids the one quotient that overflows
    return negate();
  return withValue(static_cast<uint32_t>(dividend / divisor));
}

FixedInt FixedInt::remainder(const FixedInt &other) const {
  requireSameKind(other);
  if (other.value_ == 0)
    internalError(FatalInternal);
  if (!isSigned_)
    return withValue(value_ % other.value_);
  int32_t divisor = other.signExtended();
  // INT32_MIN % -1 is undefined in C++, although the remainder is mathematically 0.
  if (divisor == -1)
    return withValue(0);
  return withValue(static_cast<uint32_t>(signExtended() % divisor));
}

} // namespace shadelint

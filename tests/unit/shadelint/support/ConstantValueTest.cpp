#include "support/ConstantValue.h"
#include "support/CharBuffer.h"
#include "support/FatalError.h"
#include "support/FixedInt.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <bit>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

// Working from bit patterns gives access to NaN payloads and to single steps between floats, which
// decimal literals cannot express conveniently.
float floatFromBits(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

const float kInf = std::numeric_limits<float>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Nearest half with ties away from zero, computed on exact doubles rather
// than on bit fields.
uint16_t referenceHalf(float x) {
  // Each float is exact as a double and ldexp only moves the exponent, so the floor of value + 0.5
  // is the rounding step, and it sends ties upward in magnitude.
  double magnitude = std::fabs(static_cast<double>(x));
  // 65520 is midway between the largest half, 65504, and 65536, so the tie goes to infinity. A NaN
  // would fail this test and reach the integer casts below, so callers must keep NaNs out.
  if (magnitude >= 65520.0)
    return std::signbit(x) ? 0xFC00 : 0x7C00;
  uint32_t pattern;
  if (magnitude < std::ldexp(1.0, -14)) {
    // Below 2^-14 the pattern is simply the count of 2^-24 units. Rounding up to 1024 units gives
    // 0x0400, the smallest normal half, without a special case.
    pattern = static_cast<uint32_t>(std::floor(std::ldexp(magnitude, 24) + 0.5));
  } else {
    int exponent;
    std::frexp(magnitude, &exponent); // magnitude = m * 2^exponent, m in [0.5, 1)
    // Scaling by 2^(11 - exponent) brings the magnitude into 1024 to 2048, the 11 significant bits
    // of a normal half.
    double units = std::floor(std::ldexp(magnitude, 11 - exponent) + 0.5);
    // For 1.0, frexp gives exponent 1 and units is 1024, so the pattern is 15 << 10 = 0x3C00. When
    // units rounds up to 2048, the extra 1024 carries into the exponent: 2 - 2^-12 becomes 0x4000.
    pattern = (uint32_t(exponent + 14) << 10) + static_cast<uint32_t>(units) - 1024;
  }
  // Zero loses its sign here, whether the input was -0.0 or a negative value too small to round to
  // one unit.
  if (pattern == 0)
    return 0;
  return static_cast<uint16_t>((std::signbit(x) ? 0x8000 : 0) | pattern);
}

// The NaN rows follow from dropping the low 13 mantissa bits. 0x7F802000 keeps a payload of 1, but
// 0x7F800001 would be left with 0, which is the pattern of infinity, so a payload of 1 is expected
// there instead.
TEST(HalfConversion, Limits) {
  struct Case {
    float x;
    uint16_t half;
  } cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF}, // largest half
      {65520.0f, 0x7C00}, // halfway past it rounds to infinity
      {std::nextafter(65520.0f, 0.0f), 0x7BFF},
      {1e10f, 0x7C00},
      {-1e10f, 0xFC00},
      {kInf, 0x7C00},
      {-kInf, 0xFC00},
      {0.0f, 0x0000},
      {-0.0f, 0x0000},                    // the sign of zero is lost
      {std::ldexp(1.0f, -14), 0x0400},    // smallest normal
      {std::ldexp(1.0f, -24), 0x0001},    // smallest subnormal
      {std::ldexp(1023.0f, -24), 0x03FF}, // largest subnormal
      {-std::ldexp(3.0f, -24), 0x8003},   // subnormals keep their sign
      {std::ldexp(1.0f, -25), 0x0001},    // a tie rounds away from zero
      {std::nextafter(std::ldexp(1.0f, -25), 0.0f), 0x0000},
      {-std::ldexp(1.0f, -25), 0x8001},
      {std::ldexp(1.0f, -26), 0x0000},
      {-std::ldexp(1.0f, -26), 0x0000},
      {std::ldexp(5.0f, -25), 0x0003},        // 2.5 units: away, not to even
      {std::ldexp(2047.0f, -25), 0x0400},     // rounds up into the normal range
      {1.0f + std::ldexp(1.0f, -11), 0x3C01}, // 1 + half an ulp: away
      {-(1.0f + std::ldexp(1.0f, -11)), 0xBC01},
      {std::nextafter(1.0f + std::ldexp(1.0f, -11), 0.0f), 0x3C00},
      {2.0f - std::ldexp(1.0f, -12), 0x4000}, // carries into the exponent
      {std::numeric_limits<float>::denorm_min(), 0x0000},
      {floatFromBits(0x7FC00000), 0x7E00}, // NaN keeps its top payload bits
      {floatFromBits(0xFFC00000), 0xFE00},
      {floatFromBits(0x7F800001), 0x7C01}, // payload lost: still a NaN
      {floatFromBits(0x7F802000), 0x7C01},
  };
  for (const Case &c : cases)
    EXPECT_EQ(floatToHalf(c.x), c.half) << std::hexfloat << c.x;
}

TEST(HalfConversion, EveryHalfWidensExactlyAndNarrowsBack) {
  // The counter is wider than a half because a 16-bit one would wrap at 0xFFFF and the loop would
  // not end.
  for (uint32_t half = 0; half <= 0xFFFF; ++half) {
    float widened = halfToFloat(static_cast<uint16_t>(half));
    uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FF;
    bool negative = (half & 0x8000) != 0;
    if (exponent == 31 && mantissa != 0) {
      ASSERT_TRUE(std::isnan(widened)) << half;
      // NaNs never compare equal, so the bits are compared: the payload moves up by 13 places and
      // the sign is kept.
      ASSERT_EQ(bitsOf(widened), (negative ? 0x80000000u : 0) | 0x7F800000u | (mantissa << 13))
          << half;
    } else {
      // A normal half is (1024 + mantissa) * 2^(exponent - 25). For 0x3C00 the exponent field is
      // 15, which gives 1024 * 2^-10 = 1.0.
      double expected = exponent == 31  ? kInf
                        : exponent == 0 ? std::ldexp(double(mantissa), -24)
                                        : std::ldexp(double(mantissa + 1024), int(exponent) - 25);
      ASSERT_EQ(double(widened), negative ? -expected : expected) << half;
      ASSERT_EQ(std::signbit(widened), negative) << half; // -0.0 included
    }
    // Negative zero is the one pattern that does not survive the round trip, since narrowing drops
    // its sign. NaN patterns do come back unchanged.
    uint16_t expectedBack = half == 0x8000 ? 0 : static_cast<uint16_t>(half);
    ASSERT_EQ(floatToHalf(widened), expectedBack) << half;
  }
}

TEST(HalfConversion, NarrowingMatchesTheNearestHalf) {
  // Every tie between neighbouring halves and the floats either side of it.
  for (uint32_t half = 0; half < 0x7BFF; ++half) {
    // Neighbouring halves have at most 11 significant bits, so their midpoint needs 12 and is
    // exact in a float. The loop stops before 0x7BFF because the pattern after it is infinity,
    // which has no midpoint.
    float midpoint = (halfToFloat(uint16_t(half)) + halfToFloat(uint16_t(half + 1))) / 2;
    for (float x : {midpoint, std::nextafter(midpoint, 0.0f), std::nextafter(midpoint, kInf)}) {
      ASSERT_EQ(floatToHalf(x), referenceHalf(x)) << std::hexfloat << x;
      ASSERT_EQ(floatToHalf(-x), referenceHalf(-x)) << std::hexfloat << -x;
    }
  }
  // A sweep over the finite floats.
  for (uint64_t bits = 0; bits < 0x100000000ull; bits += 4093) {
    // The odd step makes the samples differ in their low mantissa bits as well as in exponent and
    // sign. The 64-bit counter lets the loop pass the last 32-bit pattern and end.
    float x = floatFromBits(static_cast<uint32_t>(bits));
    if (!std::isnan(x)) {
      ASSERT_EQ(floatToHalf(x), referenceHalf(x)) << std::hexfloat << x;
    }
  }
}

// A fixed value is a 10-bit two's complement count of 1/255 units. 1.0 is 255 and -1.0 is 1024 -
// 255 = 769; the clamp at 2.0 gives 510, and at -2.0 it gives 514. Finite values out of range are
// clamped, but infinities and NaN become 0.
TEST(FixedConversion, Limits) {
  struct Case {
    float x;
    uint16_t fixed;
  } cases[] = {
      {1.0f, 255},
      {-1.0f, 769},
      {0.5f, 128}, // 127.5 rounds to even
      {-0.5f, 0x380},
      {1.5f, 382}, // 382.5 rounds to even
      {2.0f, 510},
      {3.0f, 510}, // clamped to 2.0
      {-3.0f, 514},
      {1e30f, 510},
      {std::nextafter(2.0f, 0.0f), 510},
      {1.0f / 255, 1},
      {-1.0f / 255, 1023},
      {0.0f, 0},
      {-0.0f, 0},
      {kInf, 0},
      {-kInf, 0},
      {floatFromBits(0x7FC00000), 0},
      {std::numeric_limits<float>::denorm_min(), 0},
      {floatFromBits(0x3B008087), 0}, // just below where x * 255 rounds to 1
      {floatFromBits(0x3B008088), 1},
      {floatFromBits(0xBB008088), 1023},
      {std::ldexp(1.0f, -9), 0}, // 0.498 units
      {std::nextafter(std::ldexp(1.0f, -8), 0.0f), 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(floatToFixed(c.x), c.fixed) << std::hexfloat << c.x;
}

TEST(FixedConversion, EveryPatternWidensToTheNearestFloat) {
  for (uint16_t pattern = 0; pattern < 1024; ++pattern) {
    float widened = fixedToFloat(pattern);
    // 0x200 reads as -0.0.
    int magnitude = pattern & 0x200 ? (pattern == 0x200 ? 0 : 1024 - int(pattern)) : int(pattern);
    // Bit 9 is the sign. Pattern 769 has it set and a magnitude of 1024 - 769 = 255, so it widens
    // to -1.0. Checking the sign bit rather than the value also covers the -0.0 case.
    EXPECT_EQ(std::signbit(widened), (pattern & 0x200) != 0) << pattern;
    // widened * 255 is exact in double, so the nearest float is the one
    // whose product is closest to the integer.
    double error = std::fabs(std::fabs(double(widened)) * 255 - magnitude);
    // Both neighbours must be strictly worse, which makes the widened value the single nearest
    // float and not one of two equal choices.
    for (float neighbour : {std::nextafter(widened, -kInf), std::nextafter(widened, kInf)}) {
      double other = std::fabs(std::fabs(double(neighbour)) * 255 - magnitude);
      EXPECT_LT(error, other) << pattern;
    }
    // Back again, except where the range ends: -0.0 and the two values
    // beyond 2.0 in magnitude.
    uint16_t expected = pattern == 0x200   ? 0
                        : pattern == 0x1FF ? 510
                        : pattern == 0x201 ? 514
                                           : pattern;
    // 0x1FF is 511 units, a little over 2.0, so narrowing clamps it to 510; 0x201 is the same
    // magnitude below zero and comes back as 514.
    EXPECT_EQ(floatToFixed(widened), expected) << pattern;
  }
  EXPECT_EQ(fixedToFloat(255), 1.0f);
  EXPECT_EQ(fixedToFloat(769), -1.0f);
  EXPECT_EQ(fixedToFloat(510), 2.0f);
}

TEST(FixedConversion, NarrowingMatchesRoundingHalfToEven) {
  // The conversion computes x * 255 with a truncated product, so compare it
  // with exact rounding; only the band just above the cut-off differs.
  auto reference = [](float x) -> uint16_t {
    double scaled = std::fabs(double(x)) * 255; // exact
    // nearbyint follows the current rounding mode, which by default sends ties to even: 127.5
    // becomes 128 and 382.5 becomes 382.
    uint32_t magnitude = scaled >= 510 ? 510 : static_cast<uint32_t>(std::nearbyint(scaled));
    // Negation is done modulo 1024, so a magnitude of 255 becomes 769.
    return static_cast<uint16_t>(std::signbit(x) ? (0u - magnitude) & 0x3FF : magnitude);
  };
  // The sweep runs from the smallest normal float to just under 2.0, so clamping plays no part in
  // it.
  for (uint32_t bits = 0x00800000; bits < 0x40000000; bits += 251) {
    for (uint32_t sign : {0u, 0x80000000u}) {
      float x = floatFromBits(bits | sign);
      uint32_t magnitudeBits = bits & 0x3FFFFFFF;
      // 0x3B008081 is the first pattern whose product with 255 exceeds 0.5, so exact rounding
      // would give 1 throughout this band. The conversion gives 1 only from 0x3B008088 on.
      if (magnitudeBits > 0x3B008080 && magnitudeBits <= 0x3B008087) {
        ASSERT_EQ(floatToFixed(x), 0) << std::hexfloat << x;
      } else {
        ASSERT_EQ(floatToFixed(x), reference(x)) << std::hexfloat << x;
      }
    }
  }
}

TEST(RoundToFloat, RoundsToNearestAndSaturatesToInfinity) {
  const float largest = std::numeric_limits<float>::max();
  struct Case {
    double x;
    float expected;
  } cases[] = {
      {0.1, 0.1f},
      {-0.1, -0.1f},
      {double(largest), largest},
      {0x1.fffffefp127, largest}, // below half an ulp past the largest float
      {0x1.ffffffp127, kInf},     // exactly half an ulp: ties to even
      {1e300, kInf},
      {-1e300, -kInf},
      {double(kInf), kInf},
      {1e-310, 0.0f},
      {-1e-310, -0.0f},
  };
  for (const Case &c : cases) {
    float rounded = roundToFloat(c.x);
    // Comparing bits tells -0.0 from 0.0, so the row with -1e-310 also proves that underflow keeps
    // the sign.
    EXPECT_EQ(bitsOf(rounded), bitsOf(c.expected)) << std::hexfloat << c.x;
  }
  EXPECT_EQ(bitsOf(roundToFloat(kNaN)), 0x7FC00000u);
  EXPECT_EQ(bitsOf(roundToFloat(-kNaN)), 0xFFC00000u);
}

TEST(ConstantValue, DefaultIsFloatZero) {
  ConstantValue value;
  EXPECT_EQ(value.kind(), FloatKindFloat);
  EXPECT_EQ(value.toDouble(), 0.0);
  // -0.0 equals 0.0, so the comparison above could not detect a negative zero.
  EXPECT_FALSE(std::signbit(value.toDouble()));
}

TEST(ConstantValue, FromDoubleStoresEachFormat) {
  struct Case {
    uint32_t kind;
    double x;
    uint64_t bits;
    double back;
  } cases[] = {
      {FloatKindDouble, 0.1, std::bit_cast<uint64_t>(0.1), 0.1},
      {FloatKindFloat, 0.1, 0x3DCCCCCD, double(0.1f)},
      {FloatKindFloat, 1e300, 0x7F800000, double(kInf)},
      {FloatKindHalf, 1.0, 0x3C00, 1.0},
      {FloatKindHalf, 65520.0, 0x7C00, double(kInf)},
      {FloatKindHalf, -0.0, 0x0000, 0.0},
      {FloatKindFixed, 1.0, 255, 1.0},
      {FloatKindFixed, -1.0, 769, -1.0},
      {FloatKindFixed, 3.0, 510, 2.0},
      // Rounded to float first, so this lands on a half tie and rounds away;
      // rounded straight to half it would give 0x3C00.
      {FloatKindHalf, 1.0 + 0x1p-11 - 0x1p-40, 0x3C01, 1.0 + 0x1p-10},
  };
  for (const Case &c : cases) {
    ConstantValue value = ConstantValue::fromDouble(c.kind, c.x);
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " x " << c.x);
    EXPECT_EQ(value.kind(), c.kind);
    // The pattern sits in the low bits with zeros above it: a half 1.0 reads as 0x3C00 in the full
    // 64 bits.
    EXPECT_EQ(value.bits(), c.bits);
    EXPECT_EQ(value.toDouble(), c.back);
  }
  // 4 is not one of the kinds, and it is refused instead of falling back to some default.
  EXPECT_EQ(fatalCodeOf([] { (void)ConstantValue::fromDouble(4, 1.0); }), FatalInternal);
}

TEST(ConstantValue, ConversionsBetweenKinds) {
  FixedInt minusOne;
  minusOne.setSigned(8, 0xFF);
  FixedInt allOnes;
  allOnes.setUnsigned(32, 0xFFFFFFFFu);
  EXPECT_EQ(ConstantValue::fromFixedInt(FloatKindDouble, minusOne).toDouble(), -1.0);
  // The same eight bits are read through the integer's sign flag: 0xFF is -1 when signed and 255
  // when unsigned.
  EXPECT_EQ(ConstantValue::fromFixedInt(FloatKindDouble, FixedInt::copyWithSign(minusOne, false))
                .toDouble(),
            255.0);
  EXPECT_EQ(ConstantValue::fromFixedInt(FloatKindDouble, allOnes).toDouble(), 4294967295.0);
  // 2^32 - 1 needs 32 significant bits and a float has 24, so it rounds up to 2^32.
  EXPECT_EQ(ConstantValue::fromFixedInt(FloatKindFloat, allOnes).toDouble(), 4294967296.0);
  EXPECT_EQ(ConstantValue::fromFixedInt(FloatKindHalf, allOnes).bits(), 0x7C00u);
  EXPECT_EQ(ConstantValue::fromFixedInt(FloatKindFixed, minusOne).bits(), 769u);

  ConstantValue value = ConstantValue::fromDouble(FloatKindDouble, 1e300);
  EXPECT_EQ(value.toFloat(), kInf);
  value.assignConverted(FloatKindHalf, ConstantValue::fromDouble(FloatKindDouble, 1.0));
  EXPECT_EQ(value.kind(), FloatKindHalf);
  EXPECT_EQ(value.bits(), 0x3C00u);
  // The value is its own source here, so its old kind and bits must be read before either is
  // overwritten. Otherwise 0x3C00 would be taken for a fixed pattern.
  value.assignConverted(FloatKindFixed, value);
  EXPECT_EQ(value.kind(), FloatKindFixed);
  EXPECT_EQ(value.bits(), 255u);
  EXPECT_EQ(value.toFloat(), 1.0f);
}

// Fitting is judged by range before any rounding: 65504.01 is refused as a half although it would
// round to 65504. The limits themselves are included. Infinity and NaN are refused for float and
// NaN for half and fixed, while double accepts both.
TEST(ConstantValue, FitsFloatKind) {
  const double largestFloat = std::numeric_limits<float>::max();
  struct Case {
    uint32_t kind;
    double x;
    bool fits;
  } cases[] = {
      {FloatKindDouble, 1e300, true},
      {FloatKindDouble, kNaN, true},
      {FloatKindDouble, double(kInf), true},
      {FloatKindFloat, largestFloat, true},
      {FloatKindFloat, -largestFloat, true},
      {FloatKindFloat, std::nextafter(largestFloat, 1e300), false},
      {FloatKindFloat, double(kInf), false},
      {FloatKindFloat, kNaN, false},
      {FloatKindHalf, 65504.0, true},
      {FloatKindHalf, -65504.0, true},
      {FloatKindHalf, 65504.01, false},
      {FloatKindHalf, kNaN, false},
      {FloatKindFixed, 2.0, true},
      {FloatKindFixed, -2.0, true},
      {FloatKindFixed, 2.0000001, false},
      {FloatKindFixed, kNaN, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fitsFloatKind(c.kind, c.x), c.fits) << "kind " << c.kind << " x " << c.x;
  EXPECT_EQ(fatalCodeOf([] { (void)fitsFloatKind(4, 0.0); }), FatalInternal);
}

// setSign imposes a sign and does not flip it, so -1.0 stays -1.0 when negative is requested. For
// half it can produce 0x8000, a negative zero that fromDouble does not give. Fixed has no sign bit
// to set on its own: the count is negated, turning 510 into 1024 - 510 = 514.
TEST(ConstantValue, SetSign) {
  struct Case {
    uint32_t kind;
    double x;
    bool negative;
    uint64_t bits;
  } cases[] = {
      {FloatKindDouble, 1.0, true, std::bit_cast<uint64_t>(-1.0)},
      {FloatKindDouble, -1.0, true, std::bit_cast<uint64_t>(-1.0)},
      {FloatKindDouble, 0.0, true, std::bit_cast<uint64_t>(-0.0)},
      {FloatKindFloat, -2.0, false, bitsOf(2.0f)},
      {FloatKindFloat, 2.0, false, bitsOf(2.0f)},
      {FloatKindFloat, 0.0, true, 0x80000000u},
      {FloatKindHalf, 1.0, true, 0xBC00},
      {FloatKindHalf, -1.0, true, 0xBC00},
      {FloatKindHalf, -1.0, false, 0x3C00},
      {FloatKindHalf, 0.0, true, 0x8000},
      {FloatKindFixed, 1.0, true, 769},
      {FloatKindFixed, -1.0, true, 769},
      {FloatKindFixed, -1.0, false, 255},
      {FloatKindFixed, 2.0, true, 514},
      {FloatKindFixed, 0.0, true, 0}, // negating 0 leaves 0
  };
  for (const Case &c : cases) {
    ConstantValue value = ConstantValue::fromDouble(c.kind, c.x);
    value.setSign(c.negative);
    EXPECT_EQ(value.bits(), c.bits) << "kind " << c.kind << " x " << c.x;
    EXPECT_EQ(value.kind(), c.kind);
  }
}

TEST(ConstantValue, ComparisonsUseTheStoredValue) {
  auto f = [](double x) { return ConstantValue::fromDouble(FloatKindFloat, x); };
  auto h = [](double x) { return ConstantValue::fromDouble(FloatKindHalf, x); };
  // Both operands round to the same float when stored, so the difference between the original
  // doubles is gone before the comparison.
  EXPECT_TRUE(f(0.1).equals(f(double(0.1f))));
  EXPECT_FALSE(f(0.1).differs(f(double(0.1f))));
  EXPECT_TRUE(h(1.0).equals(h(1.0 + 0x1p-12))); // the same half
  EXPECT_TRUE(h(1.0).lessThan(h(2.0)));
  EXPECT_TRUE(h(-1.0).lessThan(h(0.0)));
  EXPECT_TRUE(h(2.0).greaterThan(h(1.0)));
  EXPECT_TRUE(h(2.0).greaterOrEqual(h(2.0)));
  EXPECT_TRUE(h(2.0).lessOrEqual(h(2.0)));
  EXPECT_FALSE(h(3.0).lessOrEqual(h(2.0)));
  EXPECT_TRUE(ConstantValue::fromDouble(FloatKindFixed, 0.0)
                  .equals(ConstantValue::fromDouble(FloatKindFixed, -0.0)));

  ConstantValue nan = ConstantValue::fromDouble(FloatKindDouble, kNaN);
  // Comparing the object with itself rules out a shortcut on identity or equal bits: a NaN differs
  // even from itself, and the other comparisons are false.
  EXPECT_TRUE(nan.differs(nan));
  EXPECT_FALSE(nan.equals(nan));
  EXPECT_FALSE(nan.lessThan(nan));
  EXPECT_FALSE(nan.greaterThan(nan));
  EXPECT_FALSE(nan.lessOrEqual(nan));
  EXPECT_FALSE(nan.greaterOrEqual(nan));
}

TEST(ConstantValue, ArithmeticRoundsIntoTheOperandsKind) {
  auto d = [](double x) { return ConstantValue::fromDouble(FloatKindDouble, x); };
  auto f = [](double x) { return ConstantValue::fromDouble(FloatKindFloat, x); };
  auto h = [](double x) { return ConstantValue::fromDouble(FloatKindHalf, x); };
  auto x = [](double v) { return ConstantValue::fromDouble(FloatKindFixed, v); };

  EXPECT_EQ(d(0.1).add(d(0.2)).toDouble(), 0.1 + 0.2);
  // The expected sum is formed in double from the stored floats and rounded once at the end.
  EXPECT_EQ(f(0.1).add(f(0.2)).toDouble(), double(float(double(0.1f) + double(0.2f))));
  EXPECT_EQ(f(0.1).add(f(0.2)).kind(), FloatKindFloat);
  // 65504 + 16 is 65520, the tie that rounds away to infinity.
  EXPECT_EQ(h(65504).add(h(16)).bits(), 0x7C00u); // overflows to infinity
  EXPECT_EQ(h(1.0).subtract(h(3.0)).toDouble(), -2.0);
  EXPECT_EQ(x(1.5).add(x(1.5)).bits(), 510u); // clamps at 2.0
  EXPECT_EQ(x(1.0).multiply(x(-1.0)).bits(), 769u);
  EXPECT_EQ(d(1e200).multiply(d(1e200)).toDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f(1e20).multiply(f(1e20)).toDouble(), double(kInf));
  EXPECT_EQ(f(1.0).divide(f(0.0)).toDouble(), double(kInf));
  EXPECT_EQ(f(-1.0).divide(f(0.0)).toDouble(), -double(kInf));
  EXPECT_TRUE(std::isnan(f(0.0).divide(f(0.0)).toDouble()));
  // 1/3 is 1.333 * 2^-2, so the exponent field is 13 and the mantissa is 341.33 rounded to 341,
  // giving 0x3400 + 0x155.
  EXPECT_EQ(h(1.0).divide(h(3.0)).bits(), 0x3555u);
  // The remainder takes the sign of the dividend, as fmod does, whatever the sign of the divisor.
  EXPECT_EQ(d(-7.5).remainder(d(2.0)).toDouble(), -1.5);
  EXPECT_EQ(d(7.5).remainder(d(-2.0)).toDouble(), 1.5);
  // The double 0.1 lies slightly above one tenth, so it fits only four times into 0.5 and the
  // remainder is just under 0.1, not 0.
  EXPECT_EQ(d(0.5).remainder(d(0.1)).toDouble(), std::fmod(0.5, 0.1));
  // A zero divisor gives NaN here and is no fatal error, unlike division in FixedInt.
  EXPECT_TRUE(std::isnan(f(1.0).remainder(f(0.0)).toDouble()));

  // Each misuse has its own callable because a fatal error ends the call that raised it. The kinds
  // must be identical: even float with double is refused, although widening would lose nothing.
  std::function<void()> misuses[] = {
      [&] { (void)f(1).add(h(1)); },
      [&] { (void)f(1).subtract(d(1)); },
      [&] { (void)f(1).multiply(x(1)); },
      [&] { (void)f(1).divide(h(1)); },
      [&] { (void)f(1).remainder(h(1)); },
      [&] { (void)f(1).equals(h(1)); },
      [&] { (void)f(1).differs(h(1)); },
      [&] { (void)f(1).lessThan(h(1)); },
      [&] { (void)f(1).greaterThan(h(1)); },
      [&] { (void)f(1).lessOrEqual(h(1)); },
      [&] { (void)f(1).greaterOrEqual(h(1)); },
  };
  int index = 0;
  for (const auto &misuse : misuses)
    EXPECT_EQ(fatalCodeOf(misuse), FatalInternal) << "misuse " << index++;
}

std::string textOf(const ConstantValue &value) {
  CharBuffer buffer;
  // Text left here on purpose shows whether toString replaces the contents or appends to them.
  buffer.appendString("old contents");
  value.toString(buffer);
  std::string text(buffer.data(), buffer.length());
  // The NUL is part of the contents; nothing of the old text remains.
  EXPECT_FALSE(text.empty());
  // A failed EXPECT does not stop the function, and back() on an empty string is undefined, so the
  // check is repeated as a condition.
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
  }
  return text;
}

// Magnitudes from 1e-6 to 1e6, and zero, print in plain form, others with an exponent. Both forms
// round to six decimals and then drop trailing zeros down to one digit after the point. The form
// is picked before rounding: 999999.9999999 stays plain although it prints as 1000000.0, and
// 1000000.5 takes an exponent although its digits round to 1.0.
TEST(ConstantValue, ToStringAcrossMagnitudes) {
  struct Case {
    double x;
    const char *text;
  } cases[] = {
      {100.25, "100.25"},
      {1e-7, "1.0e-07"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {1e7, "1.0e+07"},
      {-1e7, "-1.0e+07"},
      {1e6, "1000000.0"},     // the top of the plain range
      {1000000.5, "1.0e+06"}, // just beyond it
      {999999.9999999, "1000000.0"},
      {1e-6, "0.000001"}, // the bottom of the plain range
      {9.9e-7, "9.9e-07"},
      {1.5e-6, "0.000002"},
      {1234567.0, "1.234567e+06"},
      {12345678.0, "1.234568e+07"}, // six decimals, rounded
      {123.456789, "123.456789"},
      {123.4567891, "123.456789"},
      {0.1234565, "0.123456"}, // the double lies below the tie
      {1.5e300, "1.5e+300"},
      {1e-300, "1.0e-300"},
      {-1.25e-100, "-1.25e-100"},
      {std::numeric_limits<double>::denorm_min(), "4.940656e-324"},
      // The forms of the text carry over to the special values.
      {std::numeric_limits<double>::infinity(), "inf.0"},
      {-std::numeric_limits<double>::infinity(), "-inf.0"},
      {kNaN, "nan.0"},
      {-kNaN, "-nan.0"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindDouble, c.x)), c.text) << c.x;
}

TEST(ConstantValue, ToStringPrintsTheStoredValueOfEachKind) {
  EXPECT_EQ(textOf(ConstantValue()), "0.0");
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindFloat, 0.1)), "0.1");
  // The float nearest to 1e-6 is slightly smaller than it, which puts the stored value outside the
  // plain range.
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindFloat, 1e-6)), "1.0e-06"); // just below
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindFloat, 1e39)), "inf.0");
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindHalf, 65504)), "65504.0");
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindHalf, 0.1)), "0.099976");
  // 1e-7 is about 1.68 units of 2^-24 and is stored as 2, so the text shows 2^-23.
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindHalf, 1e-7)), "1.192093e-07");
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindFixed, 1.0)), "1.0");
  // -0.5 is stored as -128 units, and 128 / 255 is 0.501961.
  EXPECT_EQ(textOf(ConstantValue::fromDouble(FloatKindFixed, -0.5)), "-0.501961");
}

TEST(ConstantValue, ToStringIgnoresTheLocale) {
  // With this facet in use, 12345.5 would print as 12.345,5, so both the decimal point and the
  // digit grouping are put to the test.
  struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
    char do_thousands_sep() const override { return '.'; }
  };
  // The new locale takes ownership of the facet and deletes it with its last reference, so there
  // is no delete here.
  std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  std::string text = textOf(ConstantValue::fromDouble(FloatKindDouble, 12345.5));
  std::string exponent = textOf(ConstantValue::fromDouble(FloatKindDouble, 2.5e9));
  // The texts are taken while the comma locale is global and compared only after the old one is
  // back, so other tests and gtest's own output do not run under it.
  std::locale::global(saved);
  EXPECT_EQ(text, "12345.5");
  EXPECT_EQ(exponent, "2.5e+09");
}

} // namespace

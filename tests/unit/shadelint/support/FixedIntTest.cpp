/*
 * Covers FixedInt, an integer of 0 to 32 bits that carries its width and a sign flag, along with
 * two bit helpers. Values are stored as raw bits masked to the width, and results wrap to the
 * width of the left operand. Binary operations need equal widths; ordering and division also need
 * equal signedness, since there the flag changes the answer. Most tests are tables whose rows go
 * through makeInt, and breaches are caught with fatalCodeOf. The last tests check the text that
 * toString writes into a CharBuffer.
 */
#include "support/FixedInt.h"
#include "support/CharBuffer.h"
#include "support/ConstantValue.h"
#include "support/FatalError.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace shadelint;

namespace {

using shadelint::testutil::fatalCodeOf;

// The value is a bit pattern, not a number: makeInt(8, 0xFF, true) stands for -1, and the same
// bits with false for 255.
FixedInt makeInt(unsigned width, uint32_t value, bool isSigned) {
  FixedInt result;
  if (isSigned)
    result.setSigned(width, value);
  else
    result.setUnsigned(width, value);
  return result;
}

// Zero has a defined answer of 32, which a raw compiler builtin need not give. For 0x00010000 the
// top set bit is bit 16, leaving 31 - 16 = 15 zeros.
TEST(BitHelpers, CountLeadingZeros) {
  struct Case {
    uint32_t value;
    unsigned expected;
  } cases[] = {{0, 32}, {1, 31}, {0x80000000u, 0}, {0x00010000u, 15}, {0xFFFFFFFFu, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(countLeadingZeros(c.value), c.expected) << c.value;
}

// Exact powers are kept and other values go up, 1000 to 1024. A result of 0 is ambiguous to a
// caller: it comes from 0 itself and from inputs above 0x80000000.
TEST(BitHelpers, RoundUpToPowerOfTwo) {
  struct Case {
    uint32_t n;
    uint32_t expected;
  } cases[] = {
      {0, 0},
      {1, 1},
      {2, 2},
      {3, 4},
      {5, 8},
      {1000, 1024},
      {4096, 4096},
      {0x80000000u, 0x80000000u},
      // No 32-bit power of two is large enough: defined as 0.
      {0x80000001u, 0},
      {0xFFFFFFFFu, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(roundUpToPowerOfTwo(c.n), c.expected) << c.n;
}

TEST(FixedInt, DefaultIsAnEmptyUnsignedValue) {
  FixedInt value;
  EXPECT_EQ(value.width(), 0u);
  EXPECT_EQ(value.value(), 0u);
  EXPECT_FALSE(value.isSigned());
}

// Width 0 is the exception to masking: the value is stored whole, as the 0xDEADBEEF row shows.
TEST(FixedInt, SetMasksToTheWidthAndClearsTheSign) {
  struct Case {
    unsigned width;
    uint32_t value;
    uint32_t expected;
  } cases[] = {
      {8, 0x1FF, 0xFF},
      {1, 3, 1},
      {16, 0x12345, 0x2345},
      {31, 0xFFFFFFFFu, 0x7FFFFFFFu},
      {32, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {0, 0xDEADBEEFu, 0xDEADBEEFu},
  };
  for (const Case &c : cases) {
    FixedInt value;
    // Starting from a signed value lets the test see that set clears the flag.
    value.setSigned(4, 1);
    value.set(c.width, c.value);
    EXPECT_EQ(value.width(), c.width);
    EXPECT_EQ(value.value(), c.expected) << c.width;
    EXPECT_FALSE(value.isSigned());
  }
}

TEST(FixedInt, WidthAboveThirtyTwoIsAnInternalErrorAndLeavesZero) {
  for (unsigned width : {33u, 64u, 0x10000u}) {
    FixedInt value;
    // A nonzero start proves that the failed call resets the width and value instead of keeping
    // the old 8 and 5.
    value.setSigned(8, 5);
    EXPECT_EQ(fatalCodeOf([&] { value.set(width, 7); }), FatalInternal) << width;
    EXPECT_EQ(value.width(), 0u);
    EXPECT_EQ(value.value(), 0u);
  }
}

TEST(FixedInt, Factories) {
  FixedInt c = FixedInt::fromChar('\xFF');
  EXPECT_EQ(c.width(), 8u);
  EXPECT_TRUE(c.isSigned());
  EXPECT_EQ(c.value(), 0xFFu);
  EXPECT_EQ(c.signExtended(), -1);
  EXPECT_EQ(FixedInt::fromChar('A').value(), 65u);

  // fromBool keeps just the lowest bit and does not test for nonzero: 3 gives 1, but 2 gives 0.
  FixedInt b = FixedInt::fromBool(3);
  EXPECT_EQ(b.width(), 1u);
  EXPECT_FALSE(b.isSigned());
  EXPECT_EQ(b.value(), 1u);
  EXPECT_EQ(FixedInt::fromBool(2).value(), 0u);

  FixedInt copied = FixedInt::copyWithSign(makeInt(16, 0x8001, false), true);
  EXPECT_EQ(copied.width(), 16u);
  EXPECT_EQ(copied.value(), 0x8001u);
  EXPECT_TRUE(copied.isSigned());
  EXPECT_FALSE(FixedInt::copyWithSign(copied, false).isSigned());
}

TEST(FixedInt, FromConstantKeepsTheLowBitsOfTheTruncatedValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    uint32_t expected;
  } cases[] = {
      {3.9, 3},
      {-3.9, 0xFFFFFFFDu},
      {-1.0, 0xFFFFFFFFu},
      {2147483648.0, 0x80000000u},
      {4294967301.0, 5}, // 2^32 + 5 wraps
      {-4294967301.0, 0xFFFFFFFBu},
      {1099511627783.0, 7}, // 2^40 + 7
      {1e20, 0x63100000u},
      {-1e20, 0x9CF00000u},
      {9223372036854775808.0, 0}, // 2^63
      {1e300, 0},
      // Not representable as an integer at all: defined as 0.
      {nan, 0},
      {inf, 0},
      {-inf, 0},
  };
  for (const Case &c : cases) {
    FixedInt value = FixedInt::fromConstant(32, ConstantValue::fromDouble(FloatKindDouble, c.x));
    EXPECT_EQ(value.value(), c.expected) << c.x;
    EXPECT_EQ(value.width(), 32u);
    EXPECT_TRUE(value.isSigned());
  }
  // A float constant goes through its double value; a narrow width masks.
  EXPECT_EQ(FixedInt::fromConstant(32, ConstantValue::fromDouble(FloatKindFloat, 2.75)).value(),
            2u);
  // 70000 - 65536 = 4464 is what remains in 16 bits.
  EXPECT_EQ(FixedInt::fromConstant(16, ConstantValue::fromDouble(FloatKindDouble, 70000)).value(),
            4464u);
}

// signExtended ignores the sign flag, so 0xFF at width 8 gives -1 even when unsigned, while
// isNegative needs both the flag and the top bit. Leading bits are counted within the width: 0x01
// has 7 leading zeros at width 8, not 31.
TEST(FixedInt, BitQueries) {
  struct Case {
    unsigned width;
    uint32_t value;
    bool isSigned;
    int32_t signExtended;
    bool isNegative;
    unsigned leadingZeros;
    unsigned leadingOnes;
  } cases[] = {
      {8, 0xFF, true, -1, true, 0, 8},
      {8, 0xFF, false, -1, false, 0, 8},
      {8, 0x7F, true, 127, false, 1, 0},
      {8, 0x01, true, 1, false, 7, 0},
      {8, 0xF0, true, -16, true, 0, 4},
      {8, 0x00, true, 0, false, 8, 0},
      {1, 1, true, -1, true, 0, 1},
      {16, 0x8000, true, -32768, true, 0, 1},
      {16, 0x00F0, false, 0xF0, false, 8, 0},
      {32, 0x80000000u, true, std::numeric_limits<int32_t>::min(), true, 0, 1},
      {32, 0, false, 0, false, 32, 0},
      {32, 0xFFFFFFFFu, true, -1, true, 0, 32},
      // Width 0 has no bits: nothing to extend, count or test.
      {0, 0xFFFFFFFFu, true, -1, false, 0, 0},
  };
  for (const Case &c : cases) {
    FixedInt value = makeInt(c.width, c.value, c.isSigned);
    SCOPED_TRACE(testing::Message() << "width " << c.width << " value " << c.value);
    EXPECT_EQ(value.signExtended(), c.signExtended);
    EXPECT_EQ(value.isNegative(), c.isNegative);
    EXPECT_EQ(value.leadingZeros(), c.leadingZeros);
    EXPECT_EQ(value.leadingOnes(), c.leadingOnes);
  }
}

enum class Op { Add, Subtract, Multiply, And, Or, Xor, ShiftLeft, ShiftRight };

FixedInt apply(Op op, const FixedInt &a, const FixedInt &b) {
  switch (op) {
  case Op::Add:
    return a.add(b);
  case Op::Subtract:
    return a.subtract(b);
  case Op::Multiply:
    return a.multiply(b);
  case Op::And:
    return a.bitAnd(b);
  case Op::Or:
    return a.bitOr(b);
  case Op::Xor:
    return a.bitXor(b);
  case Op::ShiftLeft:
    return a.shiftLeft(b);
  case Op::ShiftRight:
    return a.shiftRight(b);
  }
  // Reached only if op holds none of the listed values; it gives the function a result on that
  // path too.
  return a;
}

// A shift count of 32 or more acts as 31, whatever the width, and the result is masked afterwards.
// So 1 shifted left by 40 is 0x80000000 at width 32, while at width 8 a shift by 8 moves the bit
// out and leaves 0.
TEST(FixedInt, BinaryArithmeticWrapsToTheWidth) {
  struct Case {
    Op op;
    unsigned width;
    bool isSigned;
    uint32_t a, b, expected;
  } cases[] = {
      {Op::Add, 8, false, 0xFF, 1, 0},
      {Op::Add, 32, true, 0x7FFFFFFFu, 1, 0x80000000u},
      {Op::Add, 32, false, 0xFFFFFFFFu, 2, 1},
      {Op::Subtract, 8, true, 0, 1, 0xFF},
      {Op::Subtract, 32, false, 0, 1, 0xFFFFFFFFu},
      {Op::Multiply, 16, false, 0x100, 0x100, 0},
      {Op::Multiply, 32, false, 0x10000, 0x10000, 0},
      {Op::Multiply, 8, true, 0xFF, 0xFF, 1}, // -1 * -1
      {Op::Multiply, 32, true, 0xFFFFFFFFu, 7, 0xFFFFFFF9u},
      {Op::And, 8, false, 0xF0, 0x3C, 0x30},
      {Op::Or, 8, false, 0xF0, 0x0F, 0xFF},
      {Op::Xor, 8, false, 0xFF, 0x0F, 0xF0},
      {Op::ShiftLeft, 32, false, 1, 40, 0x80000000u}, // 32 or more shifts by 31
      {Op::ShiftLeft, 32, false, 1, 0xFFFFFFFFu, 0x80000000u},
      {Op::ShiftLeft, 8, false, 1, 7, 0x80},
      {Op::ShiftLeft, 8, true, 1, 8, 0},
      {Op::ShiftLeft, 16, false, 0xFFFF, 4, 0xFFF0},
      {Op::ShiftRight, 32, true, 0x80000000u, 31, 1}, // logical for signed too
      {Op::ShiftRight, 8, true, 0x80, 1, 0x40},
      {Op::ShiftRight, 32, false, 0xFFFFFFFFu, 32, 1},
      {Op::ShiftRight, 32, false, 0xF0, 4, 0x0F},
  };
  for (const Case &c : cases) {
    // The right operand is unsigned even in signed rows, so these rows also show that mixed
    // signedness is accepted here.
    FixedInt result = apply(c.op, makeInt(c.width, c.a, c.isSigned), makeInt(c.width, c.b, false));
    SCOPED_TRACE(testing::Message() << "op " << int(c.op) << " a " << c.a << " b " << c.b);
    EXPECT_EQ(result.value(), c.expected);
    // The result takes the left operand's width and signedness.
    EXPECT_EQ(result.width(), c.width);
    EXPECT_EQ(result.isSigned(), c.isSigned);
  }
}

TEST(FixedInt, UnaryArithmetic) {
  FixedInt one = makeInt(8, 1, true);
  EXPECT_EQ(one.negate().value(), 0xFFu);
  EXPECT_TRUE(one.negate().isSigned());
  // The most negative value has no positive counterpart in its width, so negation wraps back to
  // it.
  EXPECT_EQ(makeInt(32, 0x80000000u, true).negate().value(), 0x80000000u);
  EXPECT_EQ(makeInt(16, 0, false).negate().value(), 0u);
  // The complement is masked to four bits, giving 0xA rather than 0xFFFFFFFA.
  EXPECT_EQ(makeInt(4, 0x5, false).bitNot().value(), 0xAu);
  EXPECT_EQ(makeInt(32, 0, false).bitNot().value(), 0xFFFFFFFFu);
  EXPECT_EQ(makeInt(8, 0, true).logicalNot().value(), 1u);
  EXPECT_EQ(makeInt(8, 0x80, true).logicalNot().value(), 0u);
  // The answer is 0 or 1 but keeps the width of the operand, so it does not shrink to a 1-bit
  // value.
  EXPECT_EQ(makeInt(8, 0x80, true).logicalNot().width(), 8u);
}

// The sign flag alone decides the order: the same bits 0xFFFF and 1 compare one way as -1 and 1,
// the other way as 65535 and 1.
TEST(FixedInt, Comparisons) {
  struct Case {
    unsigned width;
    bool isSigned;
    uint32_t a, b;
    bool lt, gt, le, ge;
  } cases[] = {
      {16, true, 0xFFFF, 1, true, false, true, false},  // -1 < 1
      {16, false, 0xFFFF, 1, false, true, false, true}, // 65535 > 1
      {32, true, 0x80000000u, 0x7FFFFFFFu, true, false, true, false},
      {32, false, 0x80000000u, 0x7FFFFFFFu, false, true, false, true},
      {8, true, 0x80, 0xFF, true, false, true, false}, // -128 < -1
      {8, true, 5, 5, false, false, true, true},
      {1, true, 1, 0, true, false, true, false}, // a 1-bit signed 1 is -1
  };
  for (const Case &c : cases) {
    FixedInt a = makeInt(c.width, c.a, c.isSigned);
    FixedInt b = makeInt(c.width, c.b, c.isSigned);
    SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b << " signed " << c.isSigned);
    EXPECT_EQ(a.lessThan(b), c.lt);
    EXPECT_EQ(a.greaterThan(b), c.gt);
    EXPECT_EQ(a.lessOrEqual(b), c.le);
    EXPECT_EQ(a.greaterOrEqual(b), c.ge);
  }
}

// The remainder follows the dividend's sign, so that quotient * divisor + remainder gives the
// dividend back: -3 * 2 - 1 = -7. The smallest value divided by -1 has a quotient one past the
// range; in plain C++ that overflow is undefined, but here it must wrap with remainder 0.
TEST(FixedInt, DivisionTruncatesTowardZero) {
  const uint32_t minInt = 0x80000000u;
  struct Case {
    unsigned width;
    bool isSigned;
    uint32_t a, b, quotient, remainder;
  } cases[] = {
      {32, false, 7, 2, 3, 1},
      {32, true, uint32_t(-7), 2, uint32_t(-3), uint32_t(-1)},
      {32, true, 7, uint32_t(-2), uint32_t(-3), 1},
      {32, true, uint32_t(-7), uint32_t(-2), 3, uint32_t(-1)},
      {16, true, 0xFFF9, 2, 0xFFFD, 0xFFFF}, // -7 / 2 at width 16
      {16, false, 0xFFF9, 2, 0x7FFC, 1},
      {32, false, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0}, // unsigned: not -1
      {32, false, 0xFFFFFFFFu, 16, 0x0FFFFFFFu, 15},
      // The one overflowing quotient wraps to itself.
      {32, true, minInt, uint32_t(-1), minInt, 0},
      {8, true, 0x80, 0xFF, 0x80, 0},
      {32, true, minInt, 2, 0xC0000000u, 0},
  };
  for (const Case &c : cases) {
    FixedInt a = makeInt(c.width, c.a, c.isSigned);
    FixedInt b = makeInt(c.width, c.b, c.isSigned);
    SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b << " signed " << c.isSigned);
    EXPECT_EQ(a.divide(b).value(), c.quotient);
    EXPECT_EQ(a.remainder(b).value(), c.remainder);
    EXPECT_EQ(a.divide(b).isSigned(), c.isSigned);
  }
}

TEST(FixedInt, MisuseIsAnInternalError) {
  // b16 differs from a8 in width and u8 only in signedness, while zero matches a8 in both. Each
  // misuse below therefore breaks a single rule.
  FixedInt a8 = makeInt(8, 1, true);
  FixedInt b16 = makeInt(16, 1, true);
  FixedInt u8 = makeInt(8, 1, false);
  FixedInt zero = makeInt(8, 0, true);
  std::function<void()> misuses[] = {
      [&] { (void)a8.add(b16); },
      [&] { (void)a8.subtract(b16); },
      [&] { (void)a8.multiply(b16); },
      [&] { (void)a8.bitAnd(b16); },
      [&] { (void)a8.bitOr(b16); },
      [&] { (void)a8.bitXor(b16); },
      [&] { (void)a8.shiftLeft(b16); },
      [&] { (void)a8.shiftRight(b16); },
      [&] { (void)a8.lessThan(b16); },
      // Signedness must agree for the signed-aware operations.
      [&] { (void)a8.lessThan(u8); },
      [&] { (void)a8.greaterThan(u8); },
      [&] { (void)a8.lessOrEqual(u8); },
      [&] { (void)a8.greaterOrEqual(u8); },
      [&] { (void)a8.divide(u8); },
      [&] { (void)a8.remainder(u8); },
      // Callers check the divisor; a zero one is a broken contract.
      [&] { (void)a8.divide(zero); },
      [&] { (void)a8.remainder(zero); },
  };
  int index = 0;
  for (const auto &misuse : misuses)
    EXPECT_EQ(fatalCodeOf(misuse), FatalInternal) << "misuse " << index++;
  // Arithmetic does not care about signedness.
  EXPECT_EQ(a8.add(u8).value(), 2u);
}

// Uses the stored length, so NULs inside the contents take part in the comparison.
std::string contents(const CharBuffer &buffer) {
  return std::string(buffer.data(), buffer.length());
}

// A signed negative prints as a minus sign and its magnitude in any base, so 0x8000 at width 16 is
// "-8000" in hex, not a two's complement pattern.
TEST(FixedInt, ToStringInEveryBase) {
  using namespace std::string_literals;
  struct Case {
    unsigned width;
    uint32_t value;
    unsigned base;
    bool asSigned;
    std::string text;
  } cases[] = {
      {32, 0x80000000u, 10, true, "-2147483648"},
      {32, 0x80000000u, 10, false, "2147483648"},
      {32, 0x7FFFFFFFu, 10, true, "2147483647"},
      {32, 0xFFFFFFFFu, 10, false, "4294967295"},
      {32, 0xFFFFFFFFu, 10, true, "-1"},
      {8, 0xFF, 10, true, "-1"}, // sign-extended from the width
      {8, 0xFF, 10, false, "255"},
      {8, 0x7F, 10, true, "127"},
      {16, 0x8000, 16, true, "-8000"},
      {32, 255, 16, false, "FF"},
      {32, 0xABCDEF, 16, false, "ABCDEF"},
      {32, 0xFFFFFFFFu, 16, false, "FFFFFFFF"},
      {32, 0xFFFFFFFFu, 8, false, "37777777777"},
      {32, 8, 8, false, "10"},
      {32, 5, 2, false, "101"},
      {32, 0xFFFFFFFFu, 2, false, std::string(32, '1')},
      {32, 0x80000000u, 2, true, "-1" + std::string(31, '0')},
      {32, 0, 2, false, "0"},
      {32, 0, 10, true, "0"},
      {1, 1, 10, true, "-1"},
      {1, 1, 10, false, "1"},
  };
  for (const Case &c : cases) {
    FixedInt value;
    // The stored flag is signed in every row, yet 0xFF prints as both -1 and 255: the asSigned
    // argument decides, not the flag.
    value.setSigned(c.width, c.value);
    CharBuffer buffer;
    value.toString(buffer, c.base, c.asSigned, true);
    // The s suffix keeps the NUL as a character; appending a plain "\0" literal would add nothing.
    EXPECT_EQ(contents(buffer), c.text + "\0"s)
        << "value " << c.value << " base " << c.base << " signed " << c.asSigned;
  }
}

TEST(FixedInt, ToStringAppendsUnlessCleared) {
  using namespace std::string_literals;
  FixedInt twelve;
  twelve.setUnsigned(32, 12);
  CharBuffer buffer;
  buffer.appendString("x=");
  // With false as the last argument the text goes after what the buffer already holds; with true,
  // as in the final call, the buffer is emptied first.
  twelve.toString(buffer, 10, false, false);
  twelve.toString(buffer, 16, false, false);
  // Each text keeps its NUL inside the contents.
  EXPECT_EQ(contents(buffer), "x=12\0C\0"s);
  twelve.toString(buffer, 2, false, true);
  EXPECT_EQ(contents(buffer), "1100\0"s);
}

TEST(FixedInt, ToStringRejectsOtherBasesBeforeTouchingTheBuffer) {
  FixedInt value;
  value.setUnsigned(32, 7);
  for (unsigned base : {0u, 1u, 3u, 7u, 12u, 36u}) {
    CharBuffer buffer;
    buffer.appendString("kept");
    // Clearing is requested here, so finding "kept" afterwards proves that the base is checked
    // before the buffer is emptied.
    EXPECT_EQ(fatalCodeOf([&] { value.toString(buffer, base, false, true); }), FatalInternal)
        << base;
    EXPECT_EQ(contents(buffer), "kept");
  }
}

} // namespace

/*
 * Builds integer, float, splat and special constants in one module and compares the pointers that
 * come back, since equal requests are expected to share one object. The ints and floats helpers of
 * the fixture, with halves added here, make the expected values, so many checks rest on pointer
 * identity and not on reading components. Other tests cover the printed text, misuse that has to
 * end in FatalInternal, and component-wise comparison, which is looser than identity.
 */
#include "ir/Constant.h"

#include "IrTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace shadelint;
using shadelint::irtest::IrFixture;
using shadelint::irtest::printed;
using shadelint::testutil::fatalCodeOf;

namespace {

class ConstantTest : public IrFixture {
protected:
  // Callers pass at most four values, the size of the local array. For {1, 1, 1} n ends at 3, and
  // only those three components are handed on.
  Constant *halves(std::initializer_list<double> values) {
    ConstantValue components[4];
    uint32_t n = 0;
    for (double v : values)
      components[n++] = ConstantValue::fromDouble(FloatKindHalf, v);
    return getFloatConstant(module.get(), components, n);
  }
};

TEST_F(ConstantTest, EqualRequestsShareOneObjectOfTheRightType) {
  Constant *a = ints({1, 2});
  EXPECT_EQ(a, ints({1, 2}));
  // Signedness is part of the identity: the same 1, 2 asked for as unsigned is a second object
  // with its own type.
  Constant *unsignedA = ints({1, 2}, 32, false);
  EXPECT_NE(a, unsignedA);
  EXPECT_EQ(a->type(), vec(ElementInt32, 2));
  EXPECT_EQ(unsignedA->type(), vec(ElementUint32, 2));
  // The component count is part of the identity too, so a shared prefix is not enough.
  EXPECT_NE(a, ints({1, 2, 0}));
  EXPECT_EQ(ints({5}, 1, false)->type(), vec(ElementBool, 1));
  EXPECT_EQ(ints({-3}, 16)->type(), vec(ElementInt16, 1));

  EXPECT_EQ(floats({1.0, 0.5}), floats({1.0, 0.5}));
  EXPECT_NE(floats({1.0, 0.5}), halves({1.0, 0.5}));
  EXPECT_EQ(halves({1.0})->type(), vec(ElementFp16, 1));
  double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is not equal to itself, so the second request does not find the first object.
  EXPECT_NE(floats({nan}), floats({nan}));
  // The hash sees the sign of zero, so the two zeros never meet.
  EXPECT_NE(floats({0.0}), floats({-0.0}));

  EXPECT_LT(a->id(), unsignedA->id()); // each constant takes the next value id
  EXPECT_EQ(a->module(), module.get());
}

TEST_F(ConstantTest, TextForms) {
  EXPECT_EQ(printed(ints({1, 2})), "int32{1, 2}");
  EXPECT_EQ(printed(ints({-1})), "int32{-1}");
  // With 32 bits set, -1 reads as 2^32 - 1 = 4294967295 once the type is unsigned.
  EXPECT_EQ(printed(ints({-1}, 32, false)), "uint32{4294967295}");
  EXPECT_EQ(printed(ints({1}, 1, false)), "bool{1}");
  EXPECT_EQ(printed(floats({1.0, 0.5})), "fp32{1.0, 0.5}");
  EXPECT_EQ(printed(halves({-2.0})), "fp16{-2.0}");
}

TEST_F(ConstantTest, MisuseIsAnInternalError) {
  FixedInt mixed[2];
  // Both components hold 1 in 32 bits and differ only in signedness, which is enough for the mix
  // to be refused.
  mixed[0].setSigned(32, 1);
  mixed[1].setUnsigned(32, 1);
  EXPECT_EQ(fatalCodeOf([&] { getIntConstant(module.get(), mixed, 2); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { getIntConstant(module.get(), mixed, 0); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { getIntConstant(module.get(), nullptr, 1); }), FatalInternal);
  ConstantValue kinds[2] = {ConstantValue::fromDouble(FloatKindFloat, 1),
                            ConstantValue::fromDouble(FloatKindHalf, 1)};
  EXPECT_EQ(fatalCodeOf([&] { getFloatConstant(module.get(), kinds, 2); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { getSplatConstantFromInt(module.get(), vec(ElementInt64, 1), 1); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { getSplatConstantFromInt(module.get(), vec(ElementInvalid, 1), 1); }),
            FatalInternal);
  // Codes 6 and 9 are forced in by a cast. Building from such a code and querying a component with
  // one both end in FatalInternal.
  EXPECT_EQ(fatalCodeOf([&] { getSpecialConstant(module.get(), fp32(1), SpecialConstant(6)); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([&] { ints({1})->isSpecialComponent(0, SpecialConstant(9)); }),
            FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { scalarTypeForWidth(12, false); }), FatalInternal);
  EXPECT_EQ(fatalCodeOf([] { scalarTypeForWidth(1, true); }), FatalInternal);
}

TEST_F(ConstantTest, SplatsAndSpecialValues) {
  EXPECT_EQ(getSplatConstantFromInt(module.get(), vec(ElementFp16, 3), 1), halves({1, 1, 1}));
  EXPECT_EQ(getSplatConstantFromInt(module.get(), vec(ElementInt8, 2), -1), ints({-1, -1}, 8));
  // The 3 becomes 1. Keeping the lowest bit and testing for non-zero would both give that, so this
  // case does not tell the two apart.
  EXPECT_EQ(getSplatConstantFromInt(module.get(), vec(ElementBool, 1), 3), ints({1}, 1, false));
  // Conversion cuts towards zero: -2.75 gives -2, where rounding down would give -3.
  EXPECT_EQ(getSplatConstantFromDouble(module.get(), vec(ElementInt32, 2), -2.75), ints({-2, -2}));
  EXPECT_EQ(getSplatConstantFromDouble(module.get(), fp32(1), 2.75), floats({2.75}));
  // A real outside every integer still gives a defined value.
  EXPECT_NE(getSplatConstantFromDouble(module.get(), vec(ElementUint8, 1), 1e300), nullptr);
  EXPECT_EQ(getSplatConstantFromDouble(module.get(), vec(ElementInt32, 1), NAN), ints({0}));

  struct Case {
    SpecialConstant code;
    const Type *type;
    Constant *expected;
  } cases[] = {
      {SpecialZero, fp32(2), floats({0, 0})},
      {SpecialOne, vec(ElementInt32, 1), ints({1})},
      {Special255, vec(ElementUint8, 1), ints({255}, 8, false)},
      {Special65535, vec(ElementUint16, 1), ints({65535}, 16, false)},
      {Special127, vec(ElementInt8, 1), ints({127}, 8)},
      {Special32767, fp32(1), floats({32767})},
  };
  // Each code is checked three ways: the result is the object built by hand, it matches its own
  // code, and it does not match another one. Zero is contrasted with one, the other codes with
  // zero.
  for (const Case &c : cases) {
    Constant *special = getSpecialConstant(module.get(), c.type, c.code);
    EXPECT_EQ(special, c.expected) << c.code;
    EXPECT_TRUE(special->allComponentsAre(c.code)) << c.code;
    EXPECT_FALSE(special->allComponentsAre(c.code == SpecialZero ? SpecialOne : SpecialZero))
        << c.code;
  }
  EXPECT_TRUE(ints({1, 1})->isSpecialComponent(1, SpecialOne));
  EXPECT_FALSE(ints({1, 0})->allComponentsAre(SpecialOne));
}

// Equality here goes by value over the first n components. {1, 2} and {1, 3} agree for n = 1 and
// differ for n = 2, and an integer may equal a float.
TEST_F(ConstantTest, ComponentEqualityAndAllOnes) {
  struct Equal {
    Constant *a;
    Constant *b;
    uint32_t n;
    bool equal;
  } cases[] = {
      {ints({-1}), floats({-1.0}), 1, true},
      {ints({1}), floats({1.5}), 1, false},
      {ints({1, 2}), ints({1, 3}), 1, true},
      {ints({1, 2}), ints({1, 3}), 2, false},
      {ints({1, 2}), ints({1}), 2, false}, // the limits differ
      {ints({1, 2}), ints({1, 9, 9}), 1, true},
      {ints({255}, 8, false), ints({255}, 32), 1, true}, // widths are not compared
      {floats({0.0}), floats({-0.0}), 1, true},
      {floats({NAN}), floats({NAN}), 1, false},
      {ints({255}, 8, false), floats({-1.0}), 1, true}, // sign-extended from 8 bits: -1
      {ints({255}, 8, false), floats({255.0}), 1, false},
  };
  for (const Equal &c : cases)
    EXPECT_EQ(constantComponentsEqual(c.a, c.b, c.n), c.equal) << printed(c.a) << printed(c.b);
  // One object compared with itself counts as equal even though it holds NaN, while the two
  // separate NaN constants in the table do not.
  Constant *nan = floats({NAN});
  EXPECT_TRUE(constantComponentsEqual(nan, nan, 1));

  // All-ones is judged at the constant's own width: 255 fills 8 bits and 1 fills a bool, but 127
  // leaves the top bit of an int8 clear. One zero component is enough to fail.
  struct Ones {
    Constant *constant;
    bool allOnes;
  } ones[] = {
      {ints({255, 255}, 8, false), true},
      {ints({-1}, 16), true},
      {ints({1}, 1, false), true},
      {ints({-1, 0}), false},
      {ints({127}, 8), false},
  };
  // The cast is valid only because the table is filled from ints; a float constant must not be
  // added to it.
  for (const Ones &c : ones)
    EXPECT_EQ(static_cast<IntConstant *>(c.constant)->isAllOnes(), c.allOnes)
        << printed(c.constant);
}

} // namespace

/*
 * Scales a value by a constant, converts the product to an integer vector, and checks when the
 * inserting pass puts a barrier intrinsic between the value and the multiply. Where it does, the
 * cleanup pass must then restore the block to its former instructions. Every row of the table is
 * built in a fresh module.
 */
#include "BlockFixture.h"

#include "ir/Function.h"

#include <gtest/gtest.h>

#include <string>

namespace shadelint::passtest {
namespace {

class ExpressionBarriersTest : public BlockFixture {
protected:
  // Calls the pass directly, without a manager, so the factory must yield a function pass. The
  // graph is checked after each run, and a failed ASSERT leaves this helper but not the calling
  // test.
  void runFunctionPass(PassRef (*factory)(const PassArguments &)) {
    PassRef pass = factory({});
    static_cast<FunctionPass &>(*pass).runOnFunction(*function);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }
};

// CONV(MUL(x, K)) to an integer vector; the barrier, when there is one, has
// the intrinsic index given and stands between x and the MUL.
TEST_F(ExpressionBarriersTest, AScaledNormalizedValueIsWrappedThenFreed) {
  struct Case {
    const char *name;
    ElementType x;
    uint32_t count;
    ElementType result;
    double k;
    bool constantFirst = false;
    bool secondUse = false;
    bool constantX = false;
    // Zero means that no barrier is expected, so rows for rejected shapes can leave it out.
    uint32_t barrier = 0;
  };
  // The scale has to be the largest value of the result type, such as 255 for uchar or 32767 for
  // short. The index follows the type and width of x, not the result: in these rows it is 136 plus
  // the count for fp32 and 132 plus the count for fp16, so float4 gives 140 for both uchar4 and
  // ushort4.
  const Case cases[] = {
      {"uchar4 of float4 * 255", ElementFp32, 4, ElementUint8, 255, false, false, false, 140},
      {"scale first", ElementFp32, 1, ElementUint8, 255, true, false, false, 137},
      {"uchar2 of half2 * 255", ElementFp16, 2, ElementUint8, 255, false, false, false, 134},
      {"ushort4 of float4 * 65535", ElementFp32, 4, ElementUint16, 65535, false, false, false, 140},
      {"char3 of half3 * 127", ElementFp16, 3, ElementInt8, 127, false, false, false, 135},
      {"short of float * 32767", ElementFp32, 1, ElementInt16, 32767, false, false, false, 137},
      {"256 is no scale", ElementFp32, 4, ElementUint8, 256},
      {"127 is not the uchar scale", ElementFp32, 4, ElementUint8, 127},
      {"an int32 result", ElementFp32, 4, ElementInt32, 255},
      {"x read twice", ElementFp32, 4, ElementUint8, 255, false, true},
      {"two constants", ElementFp32, 4, ElementUint8, 255, false, false, true},
      {"a fixed-point x has no barrier", ElementFx10, 4, ElementUint8, 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The framework calls each of these once per test, so this order keeps the pairs balanced
    // across rows.
    TearDown();
    SetUp();
    const Type *type = vec(c.x, c.count);
    Value *x = c.constantX ? getSplatConstantFromDouble(module.get(), type, 0.5)
                           : static_cast<Value *>(input("x", type));
    Value *k = getSplatConstantFromDouble(module.get(), type, c.k);
    Instruction *product = c.constantFirst ? at().binary(OpMul, type, k, x, SourceLocation{})
                                           : at().binary(OpMul, type, x, k, SourceLocation{});
    Value *converted = at().convert(vec(c.result, c.count), product, SourceLocation{});
    // Converts x a second time and adds the two, which gives x a reader besides the multiply.
    if (c.secondUse)
      converted =
          at().binary(OpAdd, converted->type(), converted,
                      at().convert(converted->type(), x, SourceLocation{}), SourceLocation{});
    output(converted);
    uint32_t xSlot = c.constantFirst ? 1 : 0;

    runFunctionPass(createInsertExpressionBarriersPass);
    auto *barrier = asIntrinsicInstruction(product->operand(xSlot));
    if (!c.barrier) {
      EXPECT_EQ(barrier, nullptr);
      EXPECT_EQ(product->operand(xSlot), x);
      continue;
    }
    ASSERT_NE(barrier, nullptr);
    EXPECT_EQ(barrier->intrinsicIndex(), c.barrier);
    EXPECT_EQ(barrier->operand(0), x);
    EXPECT_EQ(barrier->type(), type);
    EXPECT_EQ(barrier->next(), product);
    // The barrier took over the only use of x, so the multiply no longer reads it directly.
    EXPECT_EQ(x->useCount(), 1u);

    runFunctionPass(createCleanupExpressionBarriersPass);
    EXPECT_EQ(product->operand(xSlot), x);
    EXPECT_EQ(opcodes(), "LD MUL CONV ST RET");
  }
}

} // namespace
} // namespace shadelint::passtest

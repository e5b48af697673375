/*
 * Checks that the pass replaces vector accesses through a variable index with chains of
 * conditional moves. Each test builds one access, evaluates it for every index in range before and
 * after the pass, then compares the printed shape of the result. The evaluation guards the meaning
 * and the shape guards the exact form.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace shadelint::passtest {
namespace {

class LegalizeCoefficientDynamicAccessPassTest : public BlockFixture {
protected:
  // The result for every index in range, before and after the pass.
  void expectSameResults(std::map<std::string, Components> inputs, uint32_t count,
                         const std::function<void()> &pass) {
    // The old results must be collected before pass() runs, because it rewrites the function that
    // evaluate() reads.
    std::vector<Components> before;
    for (uint32_t k = 0; k < count; ++k) {
      inputs["i"] = {double(k)};
      before.push_back(evaluate(inputs));
    }
    pass();
    for (uint32_t k = 0; k < count; ++k) {
      inputs["i"] = {double(k)};
      EXPECT_EQ(evaluate(inputs), before[k]) << "index " << k;
    }
  }
};

TEST_F(LegalizeCoefficientDynamicAccessPassTest, AReadBecomesACondMoveChainOverTheComponents) {
  struct Case {
    uint32_t count;
    ElementType indexElement;
    const char *shape;
  };
  const Case cases[] = {
      {4, ElementFp32,
       "CMOV.eq(i, fp32{3.0}, SHUF(v).w, CMOV.eq(i, fp32{2.0}, SHUF(v).z, CMOV.eq(i, fp32{1.0}, "
       "SHUF(v).y, SHUF(v).x)))"},
      {2, ElementFp32, "CMOV.eq(i, fp32{1.0}, SHUF(v).y, SHUF(v).x)"},
      // An integer index is compared in the vector's element type.
      {2, ElementInt32, "CMOV.eq(CONV(i), fp32{1.0}, SHUF(v).y, SHUF(v).x)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " components");
    // Each case needs a fresh function, or the inputs and output of the previous one would still
    // be there.
    TearDown();
    SetUp();
    Value *v = input("v", fp32(c.count));
    Value *i = input("i", vec(c.indexElement, 1));
    output(at().extractCoeff(fp32(1), v, i, SourceLocation{}));
    // With i = 2 and four components the test against 3 fails and the one against 2 selects z,
    // giving 12. Component 0 needs no test, being what remains.
    expectSameResults({{"v", {10, 11, 12, 13}}}, c.count,
                      [&] { runPass(createLegalizeCoefficientDynamicAccessPass); });
    EXPECT_EQ(resultShape(), c.shape);
  }
}

TEST_F(LegalizeCoefficientDynamicAccessPassTest, AWriteSelectsAmongRebuiltVectors) {
  Value *v = input("v", fp32(4));
  Value *x = input("x", fp32(1));
  Value *i = input("i", vec(ElementInt32, 1));
  output(at().insertCoeff(fp32(4), v, x, i, SourceLocation{}));
  // For i = 2 the expected vector is {10, 11, -1, 13}. The index is converted and spread over four
  // components so that one comparison selects a whole vector.
  expectSameResults({{"v", {10, 11, 12, 13}}, {"x", {-1}}}, 4,
                    [&] { runPass(createLegalizeCoefficientDynamicAccessPass); });
  // The vector with x in component 0 is the fallback.
  EXPECT_EQ(resultShape(),
            "CMOV.eq(SHUF(CONV(i)).xxxx, fp32{3.0, 3.0, 3.0, 3.0}, SHUF(v, x)[0x 0y 0z 1x], "
            "CMOV.eq(SHUF(CONV(i)).xxxx, fp32{2.0, 2.0, 2.0, 2.0}, SHUF(v, x)[0x 0y 1x 0w], "
            "CMOV.eq(SHUF(CONV(i)).xxxx, fp32{1.0, 1.0, 1.0, 1.0}, SHUF(v, x)[0x 1x 0z 0w], "
            "SHUF(x, v)[0x 1y 1z 1w])))");
}

} // namespace
} // namespace shadelint::passtest

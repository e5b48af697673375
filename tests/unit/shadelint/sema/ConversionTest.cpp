/*
 * Pins the ranks of scalar kinds and the outcome of implicit conversions: whether a pair of types
 * is accepted, which result flags are set and which message a refusal gives. A table of type pairs
 * goes through the checker twice, first reporting and then quiet, and both runs must reach the
 * same verdict. Types come from the context that the fixture builds afresh for each test. Messages
 * pile up in the shared recorder, so they are cleared before each run of a row.
 */
#include "SemaObjectFixture.h"
#include "ast/ASTContext.h"
#include "diagnostics/LanguageMode.h"
#include "sema/Sema.h"

#include <gtest/gtest.h>

namespace shadelint {
namespace {

class ConversionTest : public testsupport::SemaObjectFixture {
protected:
  // The reference is good only until TearDown resets ast_, so types taken from it must not outlive
  // the test.
  TypeContext &types() { return ast_->types(); }
};

TEST(ConversionRankTest, RanksFollowTheWidthOfEachKind) {
  // Kinds that hold no value rank below bool, which starts the scale at 0.
  EXPECT_EQ(conversionRank(ScalarInvalid), -1);
  EXPECT_EQ(conversionRank(ScalarVoid), -1);
  EXPECT_EQ(conversionRank(ScalarBool), 0);
  EXPECT_LT(conversionRank(ScalarChar), conversionRank(ScalarUnsignedChar));
  EXPECT_LT(conversionRank(ScalarUnsignedShort), conversionRank(ScalarInt));
  EXPECT_EQ(conversionRank(ScalarInt), conversionRank(ScalarCint));
  EXPECT_EQ(conversionRank(ScalarUnsignedInt), conversionRank(ScalarUnsignedCint));
  EXPECT_LT(conversionRank(ScalarDword), conversionRank(ScalarLong));
  EXPECT_LT(conversionRank(ScalarUnsignedLong), conversionRank(ScalarFixed));
  EXPECT_LT(conversionRank(ScalarFixed), conversionRank(ScalarHalf));
  EXPECT_LT(conversionRank(ScalarHalf), conversionRank(ScalarFloat));
  EXPECT_EQ(conversionRank(ScalarFloat), conversionRank(ScalarCfloat));
  // An exact number catches what the comparisons miss: a rank added or removed further down would
  // keep their order but move this one.
  EXPECT_EQ(conversionRank(ScalarDouble), 22);
}

TEST_F(ConversionTest, OutputsByShape) {
  // Expected flags count only when ok is true, so refused rows leave them empty. For example,
  // float4 to float2 needs a conversion and loses components, yet truncates stays false: in this
  // table only a vector or matrix going to a scalar sets it. Widens goes with a step to a higher
  // rank, as in half4 to float4.
  struct Case {
    const AstType *from;
    const AstType *to;
    bool ok;
    ConversionResult expected;
    uint32_t message; // 0 for none
  };
  TypeContext &t = types();
  const AstType *f = t.getScalar(ScalarFloat);
  const AstType *h = t.getScalar(ScalarHalf);
  const AstType *i = t.getScalar(ScalarInt);
  const AstType *f2 = t.getVector(ScalarFloat, 2);
  const AstType *f4 = t.getVector(ScalarFloat, 4);
  const AstType *h4 = t.getVector(ScalarHalf, 4);
  // A 2x2 matrix and a float4 convert both ways because 2 * 2 = 4 components match; the 3x3 matrix
  // has 9 and is refused with 5425.
  const AstType *m22 = t.getMatrix(ScalarFloat, 2, 2);
  // Differs from m22 only in its layout, which must not count as needing a conversion.
  const AstType *m22c = t.getMatrix(ScalarFloat, 2, 2, MatrixColumnMajor);
  const AstType *m33 = t.getMatrix(ScalarFloat, 3, 3);
  const AstType *v = t.getScalar(ScalarVoid);
  const AstType *s2d = t.getSampler(Sampler2D, nullptr);
  const AstType *s = t.getSampler(SamplerGeneric, nullptr);
  const AstType *is = t.getSampler(SamplerKind(SamplerGeneric + 10), nullptr);
  const AstType *s3d = t.getSampler(Sampler3D, nullptr);
  // The third argument tells whether a size is given: arr3 has three elements, while arr is
  // unsized and its 0 is no length.
  const AstType *arr3 = t.getArray(f, false, true, 3);
  const AstType *arr = t.getArray(f, false, false, 0);
  const AstType *tex = t.getTexture(Texture2D);
  const AstType *str = t.getString();
  const AstType *fref = t.functionReferenceType();

  //                     needs  keeps  widens truncates
  const std::vector<Case> cases = {
      {f4, f2, true, {true, false, false, false}, 0},
      {f2, f4, false, {}, 5424},
      {f, f4, true, {true, true, false, false}, 0},
      {h4, f4, true, {true, true, true, false}, 0},
      {f4, h4, true, {true, true, false, false}, 0},
      {f4, f, true, {true, false, false, true}, 0},
      {m22, f4, true, {true, false, false, false}, 0},
      {m33, f4, false, {}, 5425},
      {f4, m22, true, {true, false, false, false}, 0},
      {f2, m22, false, {}, 5425},
      {m33, m22, true, {true, false, false, false}, 0},
      {m22, m33, false, {}, 5481},
      {m22, m22c, true, {false, true, false, false}, 0},
      {m22, f, true, {true, false, false, true}, 0},
      {i, t.getScalar(ScalarCint), true, {false, true, false, false}, 0},
      {i, f, true, {true, true, true, false}, 0},
      {h, i, true, {true, true, false, false}, 0},
      {v, f, false, {}, 5500},
      {f, v, false, {}, 5500},
      {s2d, s, true, {true, true, false, false}, 0},
      {s, s2d, true, {true, true, false, false}, 0},
      {s2d, is, false, {}, 5472},
      {s2d, s3d, false, {}, 5472},
      {s2d, s2d, true, {false, true, false, false}, 0},
      {arr3, arr3, true, {false, true, false, false}, 0},
      {arr3, arr, false, {}, 5451},
      {f, arr, false, {}, 5451},
      {tex, tex, true, {false, true, false, false}, 0},
      {tex, f, false, {}, 5451},
      {str, f, false, {}, 5515},
      {fref, f, false, {}, 5505},
  };
  for (const Case &c : cases) {
    clearMessages();
    ConversionResult result;
    bool ok = sema_->checkImplicitConversion(c.from, c.to, nullptr, {}, result, false);
    std::string name = std::string(sema_->typeText(c.from, 0)) + " -> " + sema_->typeText(c.to, 1);
    EXPECT_EQ(ok, c.ok) << name;
    // Comparing the whole list also catches a second message, or one on a pair that is accepted.
    EXPECT_EQ(numbers(), c.message ? std::vector<uint32_t>{c.message} : std::vector<uint32_t>{})
        << name;
    if (!c.ok)
      continue;
    EXPECT_EQ(result.needsConversion, c.expected.needsConversion) << name;
    EXPECT_EQ(result.keepsAllComponents, c.expected.keepsAllComponents) << name;
    EXPECT_EQ(result.widens, c.expected.widens) << name;
    EXPECT_EQ(result.truncates, c.expected.truncates) << name;

    // Quiet checks give the same answer without a word.
    clearMessages();
    ConversionResult quiet;
    EXPECT_EQ(sema_->checkImplicitConversion(c.from, c.to, nullptr, {}, quiet, true), c.ok);
    EXPECT_TRUE(messages().empty()) << name;
  }
}

TEST_F(ConversionTest, MessagesNameBothTypes) {
  ConversionResult result;
  // The two types differ in both kind and size, so names swapped in the text would show.
  sema_->checkImplicitConversion(types().getVector(ScalarFloat, 2),
                                 types().getVector(ScalarHalf, 4), nullptr, {}, result, false);
  // Must stop the test on failure, since the next check indexes the first message.
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text,
            "can't cast from 'float2' to 'half4'. Please use swizzles to widen vectors");
}

} // namespace
} // namespace shadelint

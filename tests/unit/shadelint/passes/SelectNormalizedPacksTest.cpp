/*
 * Checks that a converted 8-bit or 16-bit integer times a constant becomes a scaling intrinsic,
 * with whatever is left of the constant kept as a factor, and that lookalike products are left
 * alone. A case supplies a builder, whose value becomes the output; the function is evaluated
 * before and after the pass rewrites it in place. The shape shows what the output reads, while the
 * intrinsic list shows what the body block holds, so the two can differ.
 */
#include "BlockFixture.h"

#include "ir/Storage.h"
#include "target/IntrinsicRecord.h"

#include <functional>
#include <span>

namespace shadelint::passtest {
namespace {

// The builder is stored, not run at once, because its values belong to the function that exists
// when it is called, and that function is replaced between cases.
struct PackCase {
  const char *name;
  std::function<Value *()> build;
  std::string shape;
  std::vector<uint32_t> intrinsics;
};

// Products of a converted normalised integer and a constant, run through the
// pass; the interpreter gives the same result before and after.
class SelectNormalizedPacksTest : public BlockFixture {
protected:
  Value *convert(Value *value, const Type *type) {
    return at().convert(type, value, SourceLocation{});
  }
  Value *mul(Value *a, Value *b) { return at().binary(OpMul, a->type(), a, b, SourceLocation{}); }
  Constant *halves(std::initializer_list<double> values) {
    ConstantValue components[4];
    uint32_t n = 0;
    for (double v : values)
      components[n++] = ConstantValue::fromDouble(FloatKindHalf, v);
    return getFloatConstant(module.get(), components, n);
  }
  // A failed ASSERT_EQ leaves this function but not its caller, so a case still goes on to its
  // comparisons after a broken graph has been reported.
  void runPass(std::vector<int32_t> fastMath = {1}) {
    PassRef pass = createSelectNormalizedPacksPass({nullptr, nullptr, std::move(fastMath)});
    static_cast<FunctionPass &>(*pass).runOnFunction(*function);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }
  // Builds each case, runs the pass and compares the shape, the intrinsics
  // made and the interpreter's results.
  void runCases(std::span<const PackCase> cases, const std::map<std::string, Components> &inputs,
                std::vector<int32_t> fastMath = {1});
  // The indexes of the body's intrinsics, in order.
  std::vector<uint32_t> intrinsics() const {
    std::vector<uint32_t> indexes;
    for (Instruction *instruction : body->instructions())
      if (IntrinsicInstruction *intrinsic = asIntrinsicInstruction(instruction))
        indexes.push_back(intrinsic->intrinsicIndex());
    return indexes;
  }
};

void SelectNormalizedPacksTest::runCases(std::span<const PackCase> cases,
                                         const std::map<std::string, Components> &inputs,
                                         std::vector<int32_t> fastMath) {
  for (const PackCase &c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp once, so the fixture is torn down first. Both calls must precede
    // build(), which adds to the current function.
    TearDown();
    SetUp();
    output(c.build());
    Components before = evaluate(inputs);
    runPass(fastMath);
    EXPECT_EQ(resultShape(), c.shape);
    EXPECT_EQ(intrinsics(), c.intrinsics);
    expectNear(evaluate(inputs), before, 1e-3);
  }
}

TEST_F(SelectNormalizedPacksTest, ScaledConversionsBecomeScalingIntrinsics) {
  const PackCase cases[] = {
      {"uchar4 times 1/255",
       [this]() {
         Value *c = convert(input("c", vec(ElementUint8, 4)), fp32(4));
         // The intrinsic already divides by 255, so 255 x 1/255 = 1 is left and no multiplication
         // remains. The index is the one-component intrinsic plus the component count minus one: +
         // 3 for four components.
         double k = 1.0 / 255.0;
         return mul(c, floats({k, k, k, k}));
       },
       "INTRIN(c)",
       {IntrinsicU8ToFloatScale + 3}},
      {"uchar4 times 2/255 keeps the 2",
       [this]() {
         Value *c = convert(input("c", vec(ElementUint8, 4)), fp32(4));
         double k = 2.0 / 255.0;
         return mul(c, floats({k, k, k, k}));
       },
       "MUL(fp32{2.0, 2.0, 2.0, 2.0}, INTRIN(c))",
       {IntrinsicU8ToFloatScale + 3}},
      {"short2 in half, the factor first",
       [this]() {
         Value *s = convert(input("s", vec(ElementInt16, 2)), vec(ElementFp16, 2));
         double k = 1.0 / 32767.0;
         return mul(halves({k, k}), s);
       },
       "INTRIN(s)",
       {IntrinsicS16ToHalfScale + 1}},
      {"ushort3 times the reciprocal of 65535/3",
       [this]() {
         Value *u = convert(input("u", vec(ElementUint16, 3)), fp32(3));
         // r is 21845, so 65535/21845 = 3 is left. The constant reaches the product through an
         // RCP, which the pass has to see through.
         double r = 65535.0 / 3.0;
         Value *k = at().unary(OpRcp, fp32(3), floats({r, r, r}), SourceLocation{});
         return mul(u, k);
       },
       "MUL(fp32{3.0, 3.0, 3.0}, INTRIN(u))",
       {IntrinsicU16ToFloatScale + 2}},
      {"a char inside a longer product",
       [this]() {
         Value *c = convert(input("c", vec(ElementInt8, 1)), fp32(1));
         Value *x = input("x", fp32(1));
         // The constant is in the outer product and the conversion in the inner one, so they are
         // matched across the nesting. 127 x 1/127 = 1 leaves just x.
         return mul(mul(c, x), floats({1.0 / 127.0}));
       },
       "MUL(x, INTRIN(c))",
       {IntrinsicS8ToFloatScale}},
      // About 1000 x 255 is beyond a half: a half factor would be infinite
      // and make 0 a NaN and 51 an infinity, so the product is made in float.
      {"a half factor too large for a half",
       [this]() {
         // For the input 51 the float product is 51/255 x 255000 = 51000, which is below the half
         // maximum of 65504 and survives the final CONV.
         Value *c = convert(input("c", vec(ElementUint8, 2)), vec(ElementFp16, 2));
         return mul(c, halves({1000.0, 1000.0}));
       },
       "CONV(MUL(INTRIN(c), fp32{254999.984375, 254999.984375}))",
       {IntrinsicU8ToFloatScale + 1}},
      {"a CONV to half of a float scaling",
       [this]() {
         Value *c = input("c", vec(ElementUint8, 4));
         // The scaling is already an intrinsic here. The output reads the half version, but the
         // float one stays in the block, so the expected list names both.
         Value *scaled =
             at().intrinsic(IntrinsicU8ToFloatScale + 3, fp32(4), {c}, SourceLocation{});
         return convert(scaled, vec(ElementFp16, 4));
       },
       "INTRIN(c)",
       {IntrinsicU8ToFloatScale + 3, IntrinsicU8ToHalfScale + 3}},
  };
  const std::map<std::string, Components> inputs = {
      {"c", {0, 51, 127, 255}}, {"s", {-32767, 16384}}, {"u", {0, 1, 65535}}, {"x", {0.25}}};
  runCases(cases, inputs);
}

TEST_F(SelectNormalizedPacksTest, OtherProductsStay) {
  const std::pair<const char *, std::function<Value *()>> cases[] = {
      {"a 32-bit integer",
       [this]() {
         Value *i = convert(input("i", vec(ElementInt32, 1)), fp32(1));
         return mul(i, floats({1.0 / 255.0}));
       }},
      {"a conversion read twice",
       [this]() {
         Value *c = convert(input("c", vec(ElementUint8, 1)), fp32(1));
         // The ADD reads the conversion as well, so a scaling intrinsic for the product would not
         // make the conversion go away.
         return at().binary(OpAdd, c->type(), mul(c, floats({1.0 / 255.0})), c, SourceLocation{});
       }},
      {"no constant factor",
       [this]() {
         Value *c = convert(input("c", vec(ElementUint8, 1)), fp32(1));
         return mul(c, input("x", fp32(1)));
       }},
      {"a reinterpreting conversion",
       [this]() {
         // A reinterpretation keeps the bits, not the number, so scaling the integer would give a
         // different value.
         Value *c = at().reinterpret(fp32(1), input("c", vec(ElementUint32, 1)), SourceLocation{});
         return mul(c, floats({1.0 / 65535.0}));
       }},
  };
  for (const auto &[name, build] : cases) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    output(build());
    std::string before = opcodes();
    // Runs with the default fast-math setting of 1, so these products do not stay merely because
    // fast math is off.
    runPass();
    EXPECT_EQ(opcodes(), before);
  }
}

// Without fast math the product's other factors keep their grouping: a
// chain keeps its order around the scaling conversion, and a product
// grouped otherwise is left as it is.
TEST_F(SelectNormalizedPacksTest, WithoutFastMathOtherFactorsKeepTheirGrouping) {
  const PackCase cases[] = {
      {"one chain",
       [this]() {
         Value *c = convert(input("c", vec(ElementInt8, 1)), fp32(1));
         // Reads ((c * x) * 1/127) * y. The constant is absorbed into the scaling of c, and x and
         // y still follow in that order: -127 gives -1, then -0.25, then -0.75.
         Value *product = mul(mul(c, input("x", fp32(1))), floats({1.0 / 127.0}));
         return mul(product, input("y", fp32(1)));
       },
       "MUL(MUL(INTRIN(c), x), y)",
       {IntrinsicS8ToFloatScale}},
      {"grouped otherwise",
       [this]() {
         Value *c = convert(input("c", vec(ElementInt8, 1)), fp32(1));
         // This nests to the right, x * (y * (c * 1/127)), where starting a chain from the
         // conversion would regroup x and y.
         Value *scaled = mul(input("y", fp32(1)), mul(c, floats({1.0 / 127.0})));
         return mul(input("x", fp32(1)), scaled);
       },
       "MUL(x, MUL(y, MUL(CONV(c), fp32{0.007874})))",
       {}},
  };
  const std::map<std::string, Components> inputs = {{"c", {-127}}, {"x", {0.25}}, {"y", {3}}};
  runCases(cases, inputs, {0});
  // Made without its fast-math argument, the pass runs without fast math.
  runCases(cases, inputs, {});
}

} // namespace
} // namespace shadelint::passtest

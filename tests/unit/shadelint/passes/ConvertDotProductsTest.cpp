#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace shadelint::passtest {
namespace {

class ConvertDotProductsTest : public BlockFixture {
public:
  // Visible to the cases' lambdas.
  using BlockFixture::at;
  using BlockFixture::input;
  using IrFixture::floats;
  using IrFixture::fp32;
  using IrFixture::ints;
  using IrFixture::vec;

  // Component j of v as a scalar.
  Value *c(Value *v, uint32_t j) {
    return at().splat(vec(vectorElement(v->type()), 1), {v, j}, SourceLocation{});
  }
  Value *mul(Value *a, Value *b) { return at().binary(OpMul, a->type(), a, b, SourceLocation{}); }
  Value *add(Value *a, Value *b) { return at().binary(OpAdd, a->type(), a, b, SourceLocation{}); }
  // a.j * b.j, the factors made in that order.
  Value *term(Value *a, Value *b, uint32_t j) {
    Value *x = c(a, j);
    return mul(x, c(b, j));
  }
};

TEST_F(ConvertDotProductsTest, SumsOfMatchingProductsBecomeDotProducts) {
  struct Case {
    const char *name;
    std::function<Value *(ConvertDotProductsTest &, Value *a, Value *b, Value *d)> build;
    const char *shape;
  };
  const Case cases[] = {
      {"a.x*b.x + a.y*b.y",
       [](auto &t, Value *a, Value *b, Value *) { return t.add(t.term(a, b, 0), t.term(a, b, 1)); },
       "DOT2(b, a)"},
      {"a.y*b.y + a.x*b.x",
       [](auto &t, Value *a, Value *b, Value *) { return t.add(t.term(a, b, 1), t.term(a, b, 0)); },
       "DOT2(b, a)"},
      {"xyzw",
       [](auto &t, Value *a, Value *b, Value *) {
         return t.add(t.add(t.term(a, b, 0), t.term(a, b, 1)),
                      t.add(t.term(a, b, 2), t.term(a, b, 3)));
       },
       "DOT4(b, a)"},
      {"plus d.z*d.z",
       [](auto &t, Value *a, Value *b, Value *d) {
         return t.add(t.add(t.term(a, b, 0), t.term(a, b, 1)), t.term(d, d, 2));
       },
       "ADD(MUL(SHUF(d).z, SHUF(d).z), DOT2(b, a))"},
      {"plus a plain value",
       [](auto &t, Value *a, Value *b, Value *d) {
         return t.add(t.c(d, 3), t.add(t.term(a, b, 0), t.term(a, b, 1)));
       },
       "ADD(SHUF(d).w, DOT2(b, a))"},
      // Two groups: the longer goes first, the next round takes the other.
      {"a.xy*b.xy + d.xyz*d.xyz",
       [](auto &t, Value *a, Value *b, Value *d) {
         Value *first = t.add(t.term(a, b, 0), t.term(a, b, 1));
         Value *second = t.add(t.add(t.term(d, d, 0), t.term(d, d, 1)), t.term(d, d, 2));
         return t.add(first, second);
       },
       "ADD(DOT3(d, d), DOT2(b, a))"},
      {"no x term",
       [](auto &t, Value *a, Value *b, Value *) { return t.add(t.term(a, b, 1), t.term(a, b, 2)); },
       "ADD(MUL(SHUF(a).y, SHUF(b).y), MUL(SHUF(a).z, SHUF(b).z))"},
      {"a.x*b.y",
       [](auto &t, Value *a, Value *b, Value *) {
         return t.add(t.mul(t.c(a, 0), t.c(b, 1)), t.mul(t.c(a, 1), t.c(b, 0)));
       },
       "ADD(MUL(SHUF(a).x, SHUF(b).y), MUL(SHUF(a).y, SHUF(b).x))"},
      {"other sources",
       [](auto &t, Value *a, Value *b, Value *d) {
         return t.add(t.term(a, b, 0), t.term(a, d, 1));
       },
       "ADD(MUL(SHUF(a).x, SHUF(b).x), MUL(SHUF(a).y, SHUF(d).y))"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    Value *a = input("a", fp32(4));
    Value *b = input("b", fp32(4));
    Value *d = input("d", fp32(4));
    output(k.build(*this, a, b, d));
    std::map<std::string, Components> inputs = {
        {"a", {1, -2, 3, 0.5}}, {"b", {4, 5, -6, 2}}, {"d", {7, 0.25, -1, 3}}};
    Components before = evaluate(inputs);
    runPass(createConvertDotProductsPass, {1});
    EXPECT_EQ(resultShape(), k.shape);
    expectNear(evaluate(inputs), before, 1e-12);
  }
}

TEST_F(ConvertDotProductsTest, OnlyTheRootOfAScalarSumIsRewritten) {
  Value *a = input("a", fp32(2));
  Value *b = input("b", fp32(2));
  // A vector sum of products is no dot product.
  Value *vector = add(mul(a, b), mul(a, b));
  Value *p = term(a, b, 0);
  Value *inner = add(p, term(a, b, 1));
  Value *outer = add(inner, c(a, 0));
  output(add(outer, c(vector, 1)));
  PassRef pass = createConvertDotProductsPass({nullptr, nullptr, {1}});
  // The inner ADD's only user is an ADD: the sum is rebuilt once, from its
  // root, around one DOT2.
  static_cast<BlockPass &>(*pass).runOnBlock(*body);
  EXPECT_EQ(resultShape(), "ADD(ADD(SHUF(ADD(MUL(a, b), MUL(a, b))).y, SHUF(a).x), DOT2(b, a))");
}

// A sum of fixed point clamps to +-2 after each term, a dot product only at
// the end: 1.5 + 1.5 - 1.5 is 0.5, not 1.5. It stays a sum.
TEST_F(ConvertDotProductsTest, AFixedPointSumStaysASum) {
  Value *a = input("a", vec(ElementFx10, 3));
  Value *b = input("b", vec(ElementFx10, 3));
  output(add(add(term(a, b, 0), term(a, b, 1)), term(a, b, 2)));
  std::string shape = resultShape();
  std::map<std::string, Components> inputs = {{"a", {1.5, 1.5, -1.5}}, {"b", {1, 1, 1}}};
  Components before = evaluate(inputs);
  runPass(createConvertDotProductsPass, {1});
  EXPECT_EQ(resultShape(), shape);
  EXPECT_EQ(evaluate(inputs), before);
}

// A dot product rounds once where the sum of products rounds after every
// product and sum: without fast math every sum stays as written, also one
// whose products come first and in component order.
TEST_F(ConvertDotProductsTest, WithoutFastMathSumsStaySums) {
  Value *a = input("a", fp32(3));
  Value *b = input("b", fp32(3));
  output(add(add(term(a, b, 0), term(a, b, 1)), term(a, b, 2)));
  std::string shape = resultShape();
  runPass(createConvertDotProductsPass, {0});
  EXPECT_EQ(resultShape(), shape);
  // Made without its fast-math argument, the pass runs without fast math.
  runPass(createConvertDotProductsPass);
  EXPECT_EQ(resultShape(), shape);
}

} // namespace
} // namespace shadelint::passtest

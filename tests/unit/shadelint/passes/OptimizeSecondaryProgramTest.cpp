#include "BlockFixture.h"

#include "ir/Storage.h"

#include <functional>
#include <span>

namespace shadelint::passtest {
namespace {

struct ChainCase;

// Chains over the varyings "a", "b" and the uniforms "u", "w", "t", run
// through the pass; the interpreter gives the same result before and after.
class OptimizeSecondaryProgramTest : public BlockFixture {
protected:
  void expectExactShapes(std::span<const ChainCase> cases,
                         const std::map<std::string, Components> &inputs,
                         std::vector<int32_t> fastMath = {1});
  Value *uniform(const char *name) {
    if (!buffer)
      buffer = ConstantBuffer::create(module.get(), BufferDefault, 2, 0, false, false);
    ConstantVariable *member = ConstantVariable::create(buffer, ptr(fp32(4), AddressSpaceConstant),
                                                        name, SourceLocation{});
    return at().load(fp32(4), member, SourceLocation{});
  }
  Value *varying(const char *name) { return input(name, fp32(4)); }
  Value *op(Opcode opcode, Value *a, Value *b) {
    return at().binary(opcode, a->type(), a, b, SourceLocation{});
  }
  void runPass(std::vector<int32_t> fastMath = {1}) {
    PassRef pass = createOptimizeSecondaryProgramPass({nullptr, nullptr, std::move(fastMath)});
    static_cast<FunctionPass &>(*pass).runOnFunction(*function);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }

  ConstantBuffer *buffer = nullptr;
};

struct ChainCase {
  const char *name;
  std::function<Value *()> build;
  // Empty: the chain stays as built.
  std::string shape;
};

// Each case through the pass: its shape after it (the very root where it
// stays), and the very same results.
void OptimizeSecondaryProgramTest::expectExactShapes(
    std::span<const ChainCase> cases, const std::map<std::string, Components> &inputs,
    std::vector<int32_t> fastMath) {
  for (const ChainCase &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    buffer = nullptr;
    SetUp();
    output(c.build());
    std::string shapeBefore = resultShape();
    Value *rootBefore = result->operand(0);
    Components before = evaluate(inputs);
    runPass(fastMath);
    if (c.shape.empty()) {
      EXPECT_EQ(result->operand(0), rootBefore);
    }
    EXPECT_EQ(resultShape(), c.shape.empty() ? shapeBefore : c.shape);
    EXPECT_EQ(evaluate(inputs), before);
  }
}

TEST_F(OptimizeSecondaryProgramTest, UniformOperandsComeFirst) {
  const ChainCase cases[] = {
      {"an ADD chain with the uniforms last",
       [this]() {
         Value *sum = op(OpAdd, varying("a"), varying("b"));
         return op(OpAdd, op(OpAdd, sum, uniform("u")), uniform("w"));
       },
       "ADD(ADD(ADD(u, w), a), b)"},
      {"an ADD chain with the uniforms apart",
       [this]() {
         Value *sum = op(OpAdd, uniform("u"), varying("a"));
         return op(OpAdd, op(OpAdd, sum, uniform("w")), varying("b"));
       },
       "ADD(ADD(ADD(u, w), a), b)"},
      {"a MIN chain",
       [this]() {
         Value *low = op(OpMin, varying("a"), uniform("u"));
         return op(OpMin, op(OpMin, low, varying("b")), uniform("w"));
       },
       "MIN(MIN(MIN(u, w), a), b)"},
      // Operands of another opcode are leaves, classified by what they read;
      // the varying ADD is a chain of its own.
      {"uniform and varying sub-expressions",
       [this]() {
         Value *varyingSum = op(OpAdd, varying("a"), uniform("u"));
         Value *uniformSum = op(OpAdd, uniform("w"), floats({1, 2, 3, 4}));
         return op(OpMul, varyingSum,
                   at().unary(OpAbs, uniformSum->type(), uniformSum, SourceLocation{}));
       },
       "MUL(ABS(ADD(w, fp32{1.0, 2.0, 3.0, 4.0})), ADD(u, a))"},
      {"uniforms already first",
       [this]() {
         Value *sum = op(OpAdd, uniform("u"), uniform("w"));
         return op(OpAdd, op(OpAdd, sum, varying("a")), varying("b"));
       },
       ""},
      {"uniforms only",
       [this]() { return op(OpMul, op(OpMul, uniform("u"), uniform("w")), uniform("t")); }, ""},
      {"varyings only", [this]() { return op(OpMax, varying("a"), varying("b")); }, ""},
      {"a SUB chain",
       [this]() {
         Value *difference = op(OpSub, varying("a"), varying("b"));
         return op(OpSub, op(OpSub, difference, uniform("u")), uniform("w"));
       },
       ""},
      {"a DIV chain",
       [this]() { return op(OpDiv, op(OpDiv, varying("a"), uniform("u")), uniform("w")); }, ""},
  };
  const std::map<std::string, Components> inputs = {{"a", {1, -2, 3, 0.5}},
                                                    {"b", {4, 8, -1, 2}},
                                                    {"u", {0.25, 3, 7, -5}},
                                                    {"w", {2, -6, 0.5, 9}},
                                                    {"t", {1, 2, 3, 4}}};
  expectExactShapes(cases, inputs);
}

// A sum or product of fixed point clamps to +-2 at every step: with a and b
// -1.5, a + b + 1 is -1 and 1 + a + b would be -2; a * b * 0.5 is 1 and
// 0.5 * a * b would be 1.13. A minimum does not clamp and is reordered.
TEST_F(OptimizeSecondaryProgramTest, FixedPointSumsKeepTheirOrder) {
  // Types and constants belong to each case's module: made when it is built.
  auto chain = [this](Opcode opcode, double constant) {
    return [this, opcode, constant]() {
      const Type *fixed = vec(ElementFx10, 1);
      Value *first = op(opcode, input("a", fixed), input("b", fixed));
      return op(opcode, first, floats({constant}, FloatKindFixed));
    };
  };
  const ChainCase cases[] = {
      {"a sum", chain(OpAdd, 1), ""},
      {"a product", chain(OpMul, 0.5), ""},
      {"a minimum", chain(OpMin, 1), "MIN(MIN(fx10{1.0}, a), b)"},
  };
  const std::map<std::string, Components> inputs = {{"a", {-1.5}}, {"b", {-1.5}}};
  expectExactShapes(cases, inputs);
}

// Without fast math a floating-point sum or product keeps its grouping too:
// it rounds at every step, and a + 0.1 + u + 0.7 regrouped as
// (0.1 + u) + 0.7 + a moved frac(1e6 * it) by a whole step. An integer chain
// is exact in any order and is reordered; so is a minimum.
TEST_F(OptimizeSecondaryProgramTest, WithoutFastMathFloatingPointChainsKeepTheirOrder) {
  const ChainCase cases[] = {
      {"a sum",
       [this]() {
         Value *sum = op(OpAdd, varying("a"), floats({0.1, 0.1, 0.1, 0.1}));
         return op(OpAdd, op(OpAdd, sum, uniform("u")), floats({0.7, 0.7, 0.7, 0.7}));
       },
       ""},
      {"a product",
       [this]() { return op(OpMul, op(OpMul, varying("a"), varying("b")), uniform("u")); }, ""},
      {"a minimum",
       [this]() { return op(OpMin, op(OpMin, varying("a"), varying("b")), uniform("u")); },
       "MIN(MIN(u, a), b)"},
      {"an integer sum",
       [this]() {
         const Type *integer = vec(ElementInt32, 1);
         Value *sum = op(OpAdd, input("i", integer), input("j", integer));
         Value *k = at().convert(integer, at().shuffle(fp32(1), {uniform("u")}, {}), {});
         return op(OpAdd, sum, k);
       },
       "ADD(ADD(CONV(SHUF(u).x), i), j)"},
  };
  const std::map<std::string, Components> inputs = {
      {"a", {0.5, 1, 2, 3}}, {"b", {2, 3, 4, 5}}, {"u", {7, 8, 9, 10}}, {"i", {1}}, {"j", {2}}};
  expectExactShapes(cases, inputs, {0});
  // Made without its fast-math argument, the pass runs without fast math.
  expectExactShapes(cases, inputs, {});
}

} // namespace
} // namespace shadelint::passtest

/*
 * Checks the peephole rewrites of the common patterns pass by comparing the printed expression
 * that is left and, where inputs are given, the interpreter's results before and after. Most tests
 * are tables of small expressions passed to runCases, which builds each one in a fresh fixture,
 * evaluates it, runs the pass and evaluates it again. The cases that stay unchanged matter as much
 * as the rewritten ones, since they mark where a rewrite would alter a result. Signed division and
 * the PHI test have their own loops and checks, because they need many dividends or more than one
 * block.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace shadelint::passtest {
namespace {

// The helpers are public because the case lambdas reach them through an OptimizeCommonPatternsTest
// reference. TEST_F puts each test body in a subclass, and C++ lets a subclass use protected
// members only through its own type, not through a reference to the base.
class OptimizeCommonPatternsTest : public BlockFixture {
public:
  // Visible to the cases' lambdas.
  using BlockFixture::at;
  using BlockFixture::input;
  using IrFixture::floats;
  using IrFixture::fp32;
  using IrFixture::ints;
  using IrFixture::vec;

  using Build = std::function<Value *(OptimizeCommonPatternsTest &)>;
  // An empty inputs map means that just the shape is compared. That suits cases whose value is not
  // worth computing or, like a division by zero, has no useful result.
  struct Case {
    const char *name;
    Build build;
    const char *shape;
    std::map<std::string, Components> inputs;
  };

  Instruction *un(Opcode opcode, Value *x) {
    return at().unary(opcode, x->type(), x, SourceLocation{});
  }
  // A dot product's result is one component.
  Instruction *dot(Opcode opcode, Value *a, Value *b) {
    return at().binary(opcode, fp32(1), a, b, SourceLocation{});
  }
  // Takes the result type from the operand that is not a constant, so 0 + x and x + 0 are both
  // typed after x. With two constants the second one decides.
  Instruction *bin(Opcode opcode, Value *a, Value *b) {
    const Value *typed = dynCast<Constant>(a) ? b : a;
    return at().binary(opcode, typed->type(), a, b, SourceLocation{});
  }
  // Creates the input under the fixed name that the inputs map uses as its key. A case that
  // squares x keeps the returned value and passes it twice, so that both operands are the same
  // Value.
  Value *x(uint32_t n = 1) { return input("x", fp32(n)); }
  Value *y(uint32_t n = 1) { return input("y", fp32(n)); }
  Value *i32(const char *name) { return input(name, vec(ElementInt32, 1)); }
  Value *u32(const char *name) { return input(name, vec(ElementUint32, 1)); }
  Constant *uints(std::initializer_list<int32_t> values) { return ints(values, 32, false); }

  // Builds each case, runs the pass with the shift flag and fast math set,
  // compares its shape and, where inputs are given, the interpreter's
  // results.
  void runCases(const std::vector<Case> &cases, std::vector<int32_t> flag = {1, 1}) {
    // The first flag enables the shift rewrite and the second fast math. The fixture is rebuilt
    // before a case and not after it, so once the loop ends the last case's block is still there
    // for further checks.
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      output(c.build(*this));
      Components before;
      // Evaluated before the pass runs, because the pass changes this same block and the original
      // expression is gone afterwards.
      if (!c.inputs.empty())
        before = evaluate(c.inputs);
      runPass(createOptimizeCommonPatternsPass, flag);
      EXPECT_EQ(resultShape(), c.shape);
      // Compared with a tolerance, since a rewrite may round differently: exp2(2 * log2(x)) and x
      // * x need not agree to the last bit.
      if (!c.inputs.empty())
        expectNear(evaluate(c.inputs), before, 1e-9);
    }
  }
};

// An identity holds for a vector when each component of the constant fits, so a factor of (1, 2)
// blocks the rewrite. Subtraction works from one side only, as 0 - x is the negation of x. For
// integers -1 has all bits set, which makes it neutral for AND and the whole result for OR.
TEST_F(OptimizeCommonPatternsTest, IdentitiesGiveTheOperandOrTheZeroConstant) {
  std::map<std::string, Components> at3 = {{"x", {3}}};
  runCases({
      {"x + 0", [](auto &t) { return t.bin(OpAdd, t.x(), t.floats({0})); }, "x", at3},
      {"0 + x", [](auto &t) { return t.bin(OpAdd, t.floats({0}), t.x()); }, "x", at3},
      {"x - 0", [](auto &t) { return t.bin(OpSub, t.x(), t.floats({0})); }, "x", at3},
      {"0 - x stays", [](auto &t) { return t.bin(OpSub, t.floats({0}), t.x()); },
       "SUB(fp32{0.0}, x)", at3},
      {"x * 1", [](auto &t) { return t.bin(OpMul, t.x(), t.floats({1})); }, "x", at3},
      {"1 * x", [](auto &t) { return t.bin(OpMul, t.floats({1}), t.x()); }, "x", at3},
      {"x * 0",
       [](auto &t) {
         return t.bin(OpMul, t.x(2), t.floats({0, 0}));
       },
       "fp32{0.0, 0.0}",
       {{"x", {3, 4}}}},
      {"x * (1, 2) stays",
       [](auto &t) {
         return t.bin(OpMul, t.x(2), t.floats({1, 2}));
       },
       "MUL(x, fp32{1.0, 2.0})",
       {{"x", {3, 4}}}},
      {"i << 0", [](auto &t) { return t.bin(OpShl, t.i32("x"), t.ints({0})); }, "x", {}},
      {"i >> 0", [](auto &t) { return t.bin(OpShr, t.i32("x"), t.ints({0})); }, "x", {}},
      {"i & 0", [](auto &t) { return t.bin(OpAnd, t.i32("x"), t.ints({0})); }, "int32{0}", {}},
      {"i & ~0", [](auto &t) { return t.bin(OpAnd, t.ints({-1}), t.i32("x")); }, "x", {}},
      {"i | 0", [](auto &t) { return t.bin(OpOr, t.i32("x"), t.ints({0})); }, "x", {}},
      {"i | ~0", [](auto &t) { return t.bin(OpOr, t.i32("x"), t.ints({-1})); }, "int32{-1}", {}},
      {"frc(frc x)",
       [](auto &t) { return t.un(OpFrc, t.un(OpFrc, t.x())); },
       "FRC(x)",
       {{"x", {-2.75}}}},
      {"flr(flr x)",
       [](auto &t) { return t.un(OpFlr, t.un(OpFlr, t.x())); },
       "FLR(x)",
       {{"x", {-2.75}}}},
      {"rcp(rcp x)", [](auto &t) { return t.un(OpRcp, t.un(OpRcp, t.x())); }, "x", {{"x", {0.25}}}},
      {"1 / x",
       [](auto &t) { return t.bin(OpDiv, t.floats({1}), t.x()); },
       "RCP(x)",
       {{"x", {0.25}}}},
      {"x / 1 stays", [](auto &t) { return t.bin(OpDiv, t.x(), t.floats({1})); },
       "DIV(x, fp32{1.0})", at3},
      {"|x| * |x|",
       [](auto &t) {
         // One ABS feeds both factors. Dropping it is correct because the signs cancel: for x = -3
         // both forms give 9.
         Value *a = t.un(OpAbs, t.x());
         return t.bin(OpMul, a, a);
       },
       "MUL(x, x)",
       {{"x", {-3}}}},
  });
  // The ABS of the last case went with its last user.
  EXPECT_EQ(opcodes(), "LD MUL ST RET");
}

// Two facts are at work here. An ABS can go when its operand is never negative, as for a square,
// an RSQ, a maximum with 0, or a sum of such terms; a NaN does no harm there, since its absolute
// value is a NaN too. A maximum with 0 can go only if the operand is also never a NaN, which a
// float square does not guarantee.
TEST_F(OptimizeCommonPatternsTest, AnAbsOfANonNegativeValueGoes) {
  runCases({
      {"abs(x * x)",
       [](auto &t) {
         Value *x = t.x();
         return t.un(OpAbs, t.bin(OpMul, x, x));
       },
       "MUL(x, x)",
       {{"x", {-3}}}},
      {"abs(rsq(y))",
       [](auto &t) { return t.un(OpAbs, t.un(OpRsq, t.y())); },
       "RSQ(y)",
       {{"y", {4}}}},
      {"abs(max(z, 0))",
       [](auto &t) { return t.un(OpAbs, t.bin(OpMax, t.x(), t.floats({0}))); },
       "MAX(x, fp32{0.0})",
       {{"x", {-3}}}},
      {"abs(a*a + |b|)",
       [](auto &t) {
         Value *a = t.x();
         return t.un(OpAbs, t.bin(OpAdd, t.bin(OpMul, a, a), t.un(OpAbs, t.y())));
       },
       "ADD(MUL(x, x), ABS(y))",
       {{"x", {-3}}, {"y", {-2}}}},
      {"abs(x * y) stays",
       [](auto &t) { return t.un(OpAbs, t.bin(OpMul, t.x(), t.y())); },
       "ABS(MUL(x, y))",
       {{"x", {-3}}, {"y", {2}}}},
      // A NaN square is a NaN, which the maximum turns into 0.
      {"max(x * x, 0) stays",
       [](auto &t) {
         Value *a = t.x();
         return t.bin(OpMax, t.floats({0}), t.bin(OpMul, a, a));
       },
       "MAX(fp32{0.0}, MUL(x, x))",
       {{"x", {std::nan("")}}}},
      {"max(max(x, 0) + max(y, 0), 0)",
       [](auto &t) {
         // Each inner maximum turns a NaN into 0, so the sum is neither negative nor a NaN and the
         // outer maximum is redundant. With x a NaN and y = 2 both forms give 0 + 2 = 2.
         Value *low = t.bin(OpMax, t.x(), t.floats({0}));
         Value *high = t.bin(OpMax, t.y(), t.floats({0}));
         return t.bin(OpMax, t.bin(OpAdd, low, high), t.floats({0}));
       },
       "ADD(MAX(x, fp32{0.0}), MAX(y, fp32{0.0}))",
       {{"x", {std::nan("")}}, {"y", {2}}}},
      {"max(x, 0) stays",
       [](auto &t) { return t.bin(OpMax, t.x(), t.floats({0})); },
       "MAX(x, fp32{0.0})",
       {{"x", {-3}}}},
      // An integer square wraps: 46341 * 46341 is negative in 32 bits.
      {"integer max(i * i, 0) stays",
       [](auto &t) {
         Value *i = t.i32("x");
         return t.bin(OpMax, t.bin(OpMul, i, i), t.ints({0}));
       },
       "MAX(MUL(x, x), int32{0})",
       {}},
  });
}

// Relies on exp2(c * log2(x)) being x to the power c: 1.5 gives 2.25 for c = 2 and 3.375 for c =
// 3. The exponent has to be the same in each component, because a single product replaces the
// whole vector; (2, 3) therefore stays.
TEST_F(OptimizeCommonPatternsTest, AnExponentOfALogarithmTimesTwoOrThreeIsAProduct) {
  // The closure copies the initializer_list but not the array behind it, which lasts until the end
  // of the full expression. Call power inside the runCases argument, as below, and do not keep its
  // result in a variable.
  auto power = [](std::initializer_list<double> exponent, bool logFirst) {
    return [exponent, logFirst](OptimizeCommonPatternsTest &t) -> Value * {
      Value *x = t.x(uint32_t(exponent.size()));
      Value *log = t.un(OpLog2, x);
      Value *c = t.floats(exponent);
      return t.un(OpExp2, logFirst ? t.bin(OpMul, log, c) : t.bin(OpMul, c, log));
    };
  };
  runCases({
      {"2.0", power({2}, true), "MUL(x, x)", {{"x", {1.5}}}},
      {"2.0 first", power({2}, false), "MUL(x, x)", {{"x", {1.5}}}},
      {"3.0", power({3, 3}, true), "MUL(MUL(x, x), x)", {{"x", {1.5, 0.5}}}},
      {"2.5", power({2.5}, true), "EXP2(MUL(LOG2(x), fp32{2.5}))", {{"x", {1.5}}}},
      {"components differ",
       power({2, 3}, true),
       "EXP2(MUL(LOG2(x), fp32{2.0, 3.0}))",
       {{"x", {1.5, 2}}}},
  });
  // Without fast math: log2 rounds, and of a negative x it is a NaN.
  runCases({{"2.0", power({2}, true), "EXP2(MUL(LOG2(x), fp32{2.0}))", {{"x", {1.5}}}}}, {1, 0});
  // Made without its fast-math argument, the pass runs without fast math.
  runCases({{"2.0", power({2}, true), "EXP2(MUL(LOG2(x), fp32{2.0}))", {{"x", {1.5}}}}}, {1});
}

// The negation goes to the first factor, or cancels one already present on either factor: -(3 *
// -2) becomes 3 * 2 = 6. A reciprocal passes it on to its operand, since -(1 / 4) equals 1 / -4. A
// sum keeps its NEG, as both terms would have to be negated.
TEST_F(OptimizeCommonPatternsTest, ANegationMovesIntoASingleUseProductAndCancels) {
  runCases({
      {"-(a * b)",
       [](auto &t) { return t.un(OpNeg, t.bin(OpMul, t.x(), t.y())); },
       "MUL(NEG(x), y)",
       {{"x", {3}}, {"y", {2}}}},
      {"-(a * -b)",
       [](auto &t) { return t.un(OpNeg, t.bin(OpMul, t.x(), t.un(OpNeg, t.y()))); },
       "MUL(x, y)",
       {{"x", {3}}, {"y", {2}}}},
      {"-(-a * b)",
       [](auto &t) { return t.un(OpNeg, t.bin(OpMul, t.un(OpNeg, t.x()), t.y())); },
       "MUL(x, y)",
       {{"x", {3}}, {"y", {2}}}},
      {"-rcp(a)",
       [](auto &t) { return t.un(OpNeg, t.un(OpRcp, t.x())); },
       "RCP(NEG(x))",
       {{"x", {4}}}},
      {"-(-a)", [](auto &t) { return t.un(OpNeg, t.un(OpNeg, t.x())); }, "x", {{"x", {4}}}},
      {"abs(-a)", [](auto &t) { return t.un(OpAbs, t.un(OpNeg, t.x())); }, "ABS(x)", {{"x", {4}}}},
      {"-(a * b) with a second use of the product",
       [](auto &t) {
         // The product is read by the NEG and by the ADD. Negating a factor in place would change
         // what the ADD reads too, so the NEG has to stay outside.
         Value *p = t.bin(OpMul, t.x(), t.y());
         return t.bin(OpAdd, t.un(OpNeg, p), p);
       },
       "ADD(NEG(MUL(x, y)), MUL(x, y))",
       {{"x", {3}}, {"y", {2}}}},
      {"-(a + b) stays",
       [](auto &t) { return t.un(OpNeg, t.bin(OpAdd, t.x(), t.y())); },
       "NEG(ADD(x, y))",
       {{"x", {3}}, {"y", {2}}}},
  });
}

// A shift by log2 of the divisor truncates, which matches division when the dividend cannot be
// negative: 29 / 8 and 29 >> 3 are both 3. That covers unsigned values, a maximum with 0 and a
// widened uint16. For vectors each component gets its own shift, 0 and 2 for (1, 4). Divisors such
// as 6, 0 and -4 are not positive powers of two and keep the DIV.
TEST_F(OptimizeCommonPatternsTest, IntegerDivisionByAPowerOfTwoBecomesAShift) {
  runCases({
      {"u / 8",
       [](auto &t) { return t.bin(OpDiv, t.u32("x"), t.uints({8})); },
       "SHR(x, uint32{3})",
       {{"x", {29}}}},
      {"u / (1, 4)",
       [](auto &t) {
         return t.bin(OpDiv, t.input("x", t.vec(ElementUint32, 2)), t.uints({1, 4}));
       },
       "SHR(x, uint32{0, 2})",
       {{"x", {29, 29}}}},
      {"u / 6",
       [](auto &t) { return t.bin(OpDiv, t.u32("x"), t.uints({6})); },
       "DIV(x, uint32{6})",
       {{"x", {29}}}},
      {"u / 0",
       [](auto &t) { return t.bin(OpDiv, t.u32("x"), t.uints({0})); },
       "DIV(x, uint32{0})",
       {}},
      {"i / 1", [](auto &t) { return t.bin(OpDiv, t.i32("x"), t.ints({1})); }, "x", {{"x", {-7}}}},
      {"i / -4",
       [](auto &t) { return t.bin(OpDiv, t.i32("x"), t.ints({-4})); },
       "DIV(x, int32{-4})",
       {{"x", {-7}}}},
      {"max(i, 0) / 4",
       [](auto &t) { return t.bin(OpDiv, t.bin(OpMax, t.i32("x"), t.ints({0})), t.ints({4})); },
       "SHR(MAX(x, int32{0}), int32{2})",
       {{"x", {29}}}},
      {"(int)u16 / 4",
       [](auto &t) {
         Value *narrow = t.input("x", t.vec(ElementUint16, 1));
         // The conversion zero-extends, so the signed dividend lies between 0 and 65535 and needs
         // no rounding bias; 65535 >> 2 is 16383.
         Value *wide = t.at().convert(t.vec(ElementInt32, 1), narrow, SourceLocation{});
         return t.bin(OpDiv, wide, t.ints({4}));
       },
       "SHR(CONV(x), int32{2})",
       {{"x", {65535}}}},
  });
}

// A plain shift of a negative dividend is no quotient (-7 >> 3 is -1, or a
// huge number when the shift is logical): a dividend not known to be
// non-negative takes the rounding bias first, and the result is the one of
// C's division for every sign, INT_MIN included.
TEST_F(OptimizeCommonPatternsTest, SignedDivisionByAPowerOfTwoRoundsTowardZero) {
  // Each entry is tried with every one of its dividends. They are doubles because the
  // interpreter's components are, and a double holds each 32-bit integer exactly.
  struct Divisor {
    const char *name;
    ElementType element;
    std::vector<int32_t> divisor; // one or two components
    std::vector<double> dividends;
  };
  const double intMin = -2147483648.0;
  // Covers both sides of a multiple of 8 as well as the ends of the range. For instance, -9 / 8
  // has to give -1, while a bare arithmetic shift gives -2; adding 7 first makes it -2 >> 3, which
  // is -1.
  const std::vector<double> dividends32 = {-7, -8, 7, 8, -9, 9, 0, -1, intMin, 2147483647};
  const Divisor divisors[] = {
      {"int / 8", ElementInt32, {8}, dividends32},
      {"int / 2", ElementInt32, {2}, dividends32},
      {"int / 2^30", ElementInt32, {1 << 30}, dividends32},
      {"int2 / (1, 8)", ElementInt32, {1, 8}, dividends32},
      {"int16 / 4", ElementInt16, {4}, {-7, -8, 7, 8, -32768, 32767}},
  };
  for (const Divisor &d : divisors) {
    uint32_t n = uint32_t(d.divisor.size());
    // The constant is built with the width of the dividend's element, so the int16 entry divides
    // by a 16-bit 4.
    unsigned bits = integerElementBits(d.element);
    for (double dividend : d.dividends) {
      SCOPED_TRACE(std::string(d.name) + " of " + std::to_string(int64_t(dividend)));
      TearDown();
      SetUp();
      Value *x = input("x", vec(d.element, n));
      // The helper takes a braced list rather than a vector, hence one branch per component count;
      // a divisor of three components would need another.
      Constant *divisor =
          n == 1 ? ints({d.divisor[0]}, bits) : ints({d.divisor[0], d.divisor[1]}, bits);
      output(bin(OpDiv, x, divisor));
      runPass(createOptimizeCommonPatternsPass, {1});
      // Looks just for a remaining DIV and leaves the exact replacement open, so the sequence of
      // bias and shift may change without breaking this test.
      EXPECT_EQ(resultShape().find("DIV"), std::string::npos) << resultShape();
      Components quotient = evaluate({{"x", Components(n, dividend)}});
      // Stops the test on a size mismatch, because the loop below indexes quotient by component.
      ASSERT_EQ(quotient.size(), n);
      // The expected value is computed here by truncating the real quotient, independently of the
      // interpreter's DIV. For -7 / 8 that is -0.0, which compares equal to 0.
      for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(quotient[i], std::trunc(dividend / d.divisor[i])) << "component " << i;
    }
  }
}

// With the shift flag at 0, even the simplest unsigned case keeps its DIV.
TEST_F(OptimizeCommonPatternsTest, WithoutTheFlagIntegerDivisionStays) {
  runCases({{"u / 8",
             [](auto &t) { return t.bin(OpDiv, t.u32("x"), t.uints({8})); },
             "DIV(x, uint32{8})",
             {{"x", {29}}}}},
           {0});
}

// Terms multiplied by a known zero add nothing. One term left gives a swizzle if its factor is 1
// and a MUL otherwise, none left gives the constant 0, and a DOT4 whose w term vanishes becomes a
// DOT3. A DOT3 with two live terms stays as it is.
TEST_F(OptimizeCommonPatternsTest, DotProductTermsWithAKnownZeroDropOut) {
  // float4(v.xyz, 0): a vector whose w is known to be zero.
  auto withZeroW = [](OptimizeCommonPatternsTest &t, Value *v) -> Value * {
    // The zero reaches the DOT through component 3 of a SHUF, not as a constant operand, so the
    // pass has to look through the selections to find it.
    ShuffleInstruction *s = t.at().shuffle(t.fp32(4), {v, t.floats({0})}, SourceLocation{});
    for (uint32_t j = 0; j < 3; ++j)
      s->setSelection(j, {0, j});
    s->setSelection(3, {1, 0});
    return s;
  };
  // One map serves the whole table, so it has four components even where x is narrower, and y even
  // where it is not read. For dot(a, b.xyz0) the result is 2 - 8 - 3 = -9, without the 5 * 7 of
  // the w components.
  std::map<std::string, Components> inputs = {{"x", {1, -2, 3, 5}}, {"y", {2, 4, -1, 7}}};
  runCases({
      {"dot(v, (1, 0, 0, 0))",
       [](auto &t) {
         return t.dot(OpDot4, t.x(4), t.floats({1, 0, 0, 0}));
       },
       "SHUF(x).x", inputs},
      {"dot((0, 0, 1, 0), v)",
       [](auto &t) {
         return t.dot(OpDot4, t.floats({0, 0, 1, 0}), t.x(4));
       },
       "SHUF(x).z", inputs},
      {"dot(v, (0, 2, 0))",
       [](auto &t) {
         return t.dot(OpDot3, t.x(3), t.floats({0, 2, 0}));
       },
       "MUL(SHUF(x).y, SHUF(fp32{0.0, 2.0, 0.0}).y)", inputs},
      {"dot(v, 0)",
       [](auto &t) {
         return t.dot(OpDot2, t.x(2), t.floats({0, 0}));
       },
       "fp32{0.0}", inputs},
      {"dot(a, b.xyz0)",
       [withZeroW](auto &t) { return t.dot(OpDot4, t.x(4), withZeroW(t, t.y(4))); },
       "DOT3(x, SHUF(y, fp32{0.0})[0x 0y 0z 1x])", inputs},
      {"dot3 with one zero term stays",
       [](auto &t) {
         return t.dot(OpDot3, t.x(3), t.floats({1, 0, 2}));
       },
       "DOT3(x, fp32{1.0, 0.0, 2.0})", inputs},
      {"dot(a, b) stays", [](auto &t) { return t.dot(OpDot4, t.x(4), t.y(4)); }, "DOT4(x, y)",
       inputs},
  });
}

// A fixed-point instruction clamps what it reads to +-2, where the half
// result of rsqrt(x) may lie beyond it: an identity of fixed point is not one
// for what reads it in half, and neither are the rewrites that trade an
// operation in fixed point for one in half or back. Those that keep the
// clamps apply.
TEST_F(OptimizeCommonPatternsTest, FixedPointKeepsItsClamps) {
  auto fixed = [](OptimizeCommonPatternsTest &t, uint32_t n = 1) {
    return t.input("x", t.vec(ElementFx10, n));
  };
  // The helper types the RSQ as fx10 like its operand, so the type alone does not show that the
  // value can pass the clamp. For the input 0.125 it is about 2.83, and an instruction reading it
  // in fixed point sees 2.
  auto root = [fixed](OptimizeCommonPatternsTest &t) { return t.un(OpRsq, fixed(t)); };
  auto fixeds = [](OptimizeCommonPatternsTest &t, std::initializer_list<double> values) {
    return t.floats(values, FloatKindFixed);
  };
  const std::map<std::string, Components> small = {{"x", {0.125}}};
  runCases({
      {"rsqrt(x) + 0 stays", [=](auto &t) { return t.bin(OpAdd, root(t), fixeds(t, {0})); },
       "ADD(RSQ(x), fx10{0.0})", small},
      {"rsqrt(x) - 0 stays", [=](auto &t) { return t.bin(OpSub, root(t), fixeds(t, {0})); },
       "SUB(RSQ(x), fx10{0.0})", small},
      {"rsqrt(x) * 1 stays", [=](auto &t) { return t.bin(OpMul, root(t), fixeds(t, {1})); },
       "MUL(RSQ(x), fx10{1.0})", small},
      {"abs(rsqrt(x)) stays", [=](auto &t) { return t.un(OpAbs, root(t)); }, "ABS(RSQ(x))", small},
      {"max(0, rsqrt(x)) stays", [=](auto &t) { return t.bin(OpMax, fixeds(t, {0}), root(t)); },
       "MAX(fx10{0.0}, RSQ(x))", small},
      {"-(-rsqrt(x)) stays", [=](auto &t) { return t.un(OpNeg, t.un(OpNeg, root(t))); },
       "NEG(NEG(RSQ(x)))", small},
      {"1 / x stays a division", [=](auto &t) { return t.bin(OpDiv, fixeds(t, {1}), fixed(t)); },
       "DIV(fx10{1.0}, x)", small},
      {"dot with one live term stays",
       [=](auto &t) {
         // Built directly because the dot helper types its result as fp32, and this case needs a
         // fixed-point one.
         return t.at().binary(OpDot2, t.vec(ElementFx10, 1), fixed(t, 2), fixeds(t, {0, 1.5}),
                              SourceLocation{});
       },
       "DOT2(x, fx10{0.0, 1.498039})",
       {{"x", {0.125, 0.5}}}},
      {"rsqrt(x) * 0 is 0", [=](auto &t) { return t.bin(OpMul, root(t), fixeds(t, {0})); },
       "fx10{0.0}", small},
      {"frac(frac(x)) is frac(x)", [=](auto &t) { return t.un(OpFrc, t.un(OpFrc, fixed(t))); },
       "FRC(x)", small},
  });
}

// A PHI whose operands are the same value can be replaced by it, while one with different operands
// has to stay. The ADD reads one of each, so its two operands show what the pass did.
TEST_F(OptimizeCommonPatternsTest, APhiOfOneValueIsThatValue) {
  // entry -> body -> {left, right} -> join -> exit, built by hand.
  BasicBlock *left = newBlock("left");
  BasicBlock *right = newBlock("right");
  BasicBlock *join = newBlock("join");
  // The fixture's body leads straight to the exit; that edge has to go before the two arms are
  // added, or body would keep a third successor.
  removeEdge(body, function->exitBlock());
  Value *x = input("x", fp32(1));
  Value *y = input("y", fp32(1));
  // Computed in body, ahead of the branch, so it is available on both arms and in join. That is
  // what allows the PHI to be replaced by it there.
  Instruction *sum = at().binary(OpAdd, fp32(1), x, y, SourceLocation{});
  at().condBranch(at().compare(CondLt, x, y, SourceLocation{}), SourceLocation{});
  addEdge(body, left);
  addEdge(body, right);
  IRBuilder::atEnd(left).branch(SourceLocation{});
  IRBuilder::atEnd(right).branch(SourceLocation{});
  addEdge(left, join);
  addEdge(right, join);
  addEdge(join, function->exitBlock());
  PhiInstruction *same = IRBuilder::atEnd(join).phi(fp32(1), {sum, sum}, SourceLocation{});
  PhiInstruction *mixed = IRBuilder::atEnd(join).phi(fp32(1), {sum, x}, SourceLocation{});
  Instruction *both = IRBuilder::atEnd(join).binary(OpAdd, fp32(1), same, mixed, SourceLocation{});
  IRBuilder::atEnd(join).ret(nullptr, SourceLocation{});
  PassRef pass = createOptimizeCommonPatternsPass({nullptr, nullptr, {1}});
  // Calls the pass on join alone, the block that holds the PHIs, instead of going through the
  // fixture's runPass.
  static_cast<BlockPass &>(*pass).runOnBlock(*join);
  EXPECT_EQ(both->operand(0), sum);
  EXPECT_EQ(both->operand(1), mixed);
  // A null result means that no fault was found: the graph has to be consistent after the
  // hand-made edges and the replaced PHI.
  EXPECT_EQ(checkFunctionGraph(function, nullptr), nullptr);
}

} // namespace
} // namespace shadelint::passtest

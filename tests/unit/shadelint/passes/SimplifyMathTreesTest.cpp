/*
 * Checks how sums, products and other associative operations are rebuilt: constants folded,
 * inverses cancelled, common factors pulled out, and what must stay put. A case is a lambda that
 * builds an expression on the fixture it is handed, plus the printed shape the result should have.
 * The case runner resets the fixture, loads the inputs, makes the expression the output and
 * evaluates it before and after the pass, so a rewrite has to give both the expected shape and the
 * same number. The last test works without the runner, reads a constant buffer and compares the
 * shape alone.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace shadelint::passtest {
namespace {

// These members are public because the cases call them through a SimplifyMathTreesTest reference.
// TEST_F puts the lambdas in a derived class, which may not use protected members through a
// reference to its base.
class SimplifyMathTreesTest : public BlockFixture {
public:
  using BlockFixture::at;
  using BlockFixture::input;
  using IrFixture::floats;
  using IrFixture::fp32;
  using IrFixture::ints;
  using IrFixture::vec;

  using Build = std::function<Value *(SimplifyMathTreesTest &)>;
  struct Case {
    const char *name;
    Build build;
    const char *shape;
  };

  Instruction *un(Opcode opcode, Value *x) {
    return at().unary(opcode, x->type(), x, SourceLocation{});
  }
  Instruction *bin(Opcode opcode, Value *a, Value *b) {
    // Takes the type from the operand that is not a constant, so a constant can stand on either
    // side; with two constants it is b's.
    const Value *typed = dynCast<Constant>(a) ? b : a;
    return at().binary(opcode, typed->type(), a, b, SourceLocation{});
  }
  // Inputs are loaded once each, in the order first asked for.
  Value *in(const char *name) {
    Value *&loaded = inputs_[name];
    if (!loaded)
      loaded = input(name, vec(element_, 1));
    return loaded;
  }
  Value *x() { return in("x"); }
  Value *y() { return in("y"); }
  Value *z() { return in("z"); }
  Value *w() { return in("w"); }

  void runPass() {
    PassRef pass = createSimplifyMathTreesPass({nullptr, nullptr, {0}});
    static_cast<FunctionPass &>(*pass).runOnFunction(*function);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }

  // Builds each case with inputs of that element type, runs the pass,
  // compares the result's shape and what the interpreter computes before and
  // after.
  void runCases(const std::vector<Case> &cases, ElementType element = ElementFp32,
                const std::map<std::string, Components> &values = {
                    {"x", {3}}, {"y", {5}}, {"z", {-7}}, {"w", {11}}}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      // The cached loads belong to the function that TearDown discarded, so they go before the
      // next in(). element_ is set before it too, because in() reads it when it loads.
      inputs_.clear();
      element_ = element;
      // Loads the four inputs in a fixed order. C++ leaves the evaluation order of the arguments
      // in t.bin(op, t.x(), t.y()) open, so loading on demand could change the instruction order.
      for (const char *name : {"x", "y", "z", "w"})
        in(name);
      output(c.build(*this));
      Components before = evaluate(values);
      runPass();
      EXPECT_EQ(resultShape(), c.shape);
      expectNear(evaluate(values), before, 1e-9);
    }
  }

private:
  std::map<std::string, Value *> inputs_;
  ElementType element_ = ElementFp32;
};

TEST_F(SimplifyMathTreesTest, ConstantsFoldAndIdentitiesGo) {
  runCases({
      {"(x + 1) + 2",
       [](auto &t) { return t.bin(OpAdd, t.bin(OpAdd, t.x(), t.floats({1})), t.floats({2})); },
       "ADD(x, fp32{3.0})"},
      {"2 * (x * 3)",
       [](auto &t) { return t.bin(OpMul, t.floats({2}), t.bin(OpMul, t.x(), t.floats({3}))); },
       "MUL(x, fp32{6.0})"},
      {"x - 4", [](auto &t) { return t.bin(OpSub, t.x(), t.floats({4})); }, "ADD(x, fp32{-4.0})"},
      {"x * 0", [](auto &t) { return t.bin(OpMul, t.bin(OpAdd, t.x(), t.y()), t.floats({0})); },
       "fp32{0.0}"},
      {"(x + y) * 1",
       [](auto &t) { return t.bin(OpMul, t.bin(OpAdd, t.x(), t.y()), t.floats({1})); },
       "ADD(x, y)"},
      {"(x + 2) + -2",
       [](auto &t) { return t.bin(OpAdd, t.bin(OpAdd, t.x(), t.floats({2})), t.floats({-2})); },
       "x"},
      {"1 + (x + (2 + y))",
       [](auto &t) {
         // The constants sit at different depths, 1 outside and 2 innermost, and still meet: 1 + 2
         // = 3.
         Value *inner = t.bin(OpAdd, t.floats({2}), t.y());
         return t.bin(OpAdd, t.floats({1}), t.bin(OpAdd, t.x(), inner));
       },
       "ADD(ADD(x, y), fp32{3.0})"},
  });
}

TEST_F(SimplifyMathTreesTest, InversesCancelPairwise) {
  runCases({
      {"x + y + -x",
       [](auto &t) { return t.bin(OpAdd, t.bin(OpAdd, t.x(), t.y()), t.un(OpNeg, t.x())); }, "y"},
      {"x + -x gives a converted integer 0",
       [](auto &t) { return t.bin(OpAdd, t.x(), t.un(OpNeg, t.x())); }, "CONV(int32{0})"},
      {"x * rcp(x) gives a converted integer 1",
       [](auto &t) { return t.bin(OpMul, t.x(), t.un(OpRcp, t.x())); }, "CONV(int32{1})"},
      {"x * x * rcp(x)",
       [](auto &t) { return t.bin(OpMul, t.bin(OpMul, t.x(), t.x()), t.un(OpRcp, t.x())); }, "x"},
      {"one rcp cancels one x",
       [](auto &t) {
         // r is one instruction read twice, so the product holds RCP(x) twice and x once. One pair
         // cancels and one RCP(x) is left: with x = 3 and y = 5, 5/3 before and after.
         Value *r = t.un(OpRcp, t.x());
         Value *ry = t.bin(OpMul, r, t.y());
         Value *rx = t.bin(OpMul, r, t.x());
         return t.bin(OpMul, ry, rx);
       },
       "MUL(y, RCP(x))"},
      {"x - y + y: the SUB joins the sum",
       [](auto &t) { return t.bin(OpAdd, t.bin(OpSub, t.x(), t.y()), t.y()); }, "x"},
  });
}

TEST_F(SimplifyMathTreesTest, RepeatsAndCommonFactors) {
  runCases({
      {"x + x stays", [](auto &t) { return t.bin(OpAdd, t.x(), t.x()); }, "ADD(x, x)"},
      {"x + x + x", [](auto &t) { return t.bin(OpAdd, t.bin(OpAdd, t.x(), t.x()), t.x()); },
       "MUL(x, fp32{3.0})"},
      {"y + x + x + x + y",
       [](auto &t) {
         // Repeats are counted over the whole sum: x three times becomes 3x, y twice stays y + y.
         // With the default inputs that is 10 + 9 = 19.
         Value *sum = t.bin(OpAdd, t.y(), t.x());
         sum = t.bin(OpAdd, sum, t.x());
         sum = t.bin(OpAdd, sum, t.x());
         return t.bin(OpAdd, sum, t.y());
       },
       "ADD(ADD(y, y), MUL(x, fp32{3.0}))"},
      {"x*y + x*z + w",
       [](auto &t) {
         Value *xy = t.bin(OpMul, t.x(), t.y());
         Value *xz = t.bin(OpMul, t.x(), t.z());
         return t.bin(OpAdd, t.bin(OpAdd, xy, xz), t.w());
       },
       "ADD(w, MUL(x, ADD(y, z)))"},
      {"x*y*z + z*x + w*z: z is in three products",
       [](auto &t) {
         // z is in three products and x in two, so z is pulled out: -7 * (3 + 11 + 15) = -203. x
         // stays inside, in two places.
         Value *xyz = t.bin(OpMul, t.bin(OpMul, t.x(), t.y()), t.z());
         Value *zx = t.bin(OpMul, t.z(), t.x());
         Value *wz = t.bin(OpMul, t.w(), t.z());
         return t.bin(OpAdd, t.bin(OpAdd, xyz, zx), wz);
       },
       "MUL(z, ADD(ADD(x, w), MUL(y, x)))"},
  });
}

TEST_F(SimplifyMathTreesTest, DuplicatesGoFromMinMaxAndOrButNotXor) {
  runCases({
      {"max(max(x, y), x)", [](auto &t) { return t.bin(OpMax, t.bin(OpMax, t.x(), t.y()), t.x()); },
       "MAX(x, y)"},
      {"min(x, min(x, x))", [](auto &t) { return t.bin(OpMin, t.x(), t.bin(OpMin, t.x(), t.x())); },
       "x"},
  });
  // and(3, 5) is 1 and a further 5 keeps it at 1, so the repeat can go. xor(x, x) is 0, so
  // dropping one x there would give x instead.
  runCases(
      {
          {"and(and(x, y), y)",
           [](auto &t) { return t.bin(OpAnd, t.bin(OpAnd, t.x(), t.y()), t.y()); }, "AND(x, y)"},
          {"xor(x, x) stays", [](auto &t) { return t.bin(OpXor, t.x(), t.x()); }, "XOR(x, x)"},
      },
      ElementInt32);
}

// Fixed point clamps every sum and product to +-2: each of these rewrites
// would change the value (x = 1.5, y = -1, z = 2), so none is made.
TEST_F(SimplifyMathTreesTest, FixedPointSumsAndProductsKeepTheirGrouping) {
  auto fixed = [](auto &t, double v) { return t.floats({v}, FloatKindFixed); };
  // Grouping changes the clamped value. y + x + x is 0.5, then 2, but x + x first gives 3 clamped
  // to 2, then 1. x + 1 - 1 is 2.5 clamped to 2, then 1, but folding the constants would give 1.5.
  runCases(
      {
          {"y + x + x is not sorted",
           [](auto &t) { return t.bin(OpAdd, t.bin(OpAdd, t.y(), t.x()), t.x()); },
           "ADD(ADD(y, x), x)"},
          {"(x + 1) + -1 keeps its constants apart",
           [&](auto &t) { return t.bin(OpAdd, t.bin(OpAdd, t.x(), fixed(t, 1)), fixed(t, -1)); },
           "ADD(ADD(x, fx10{1.0}), fx10{-1.0})"},
          {"y + x + -x does not cancel",
           [](auto &t) { return t.bin(OpAdd, t.bin(OpAdd, t.x(), t.x()), t.un(OpNeg, t.x())); },
           "ADD(ADD(x, x), NEG(x))"},
          {"z * y + z * z keeps its products",
           [](auto &t) {
             // z * y is -2 and z * z is 4 clamped to 2, so the sum is 0; z * (y + z) would give 2
             // * 1 = 2.
             return t.bin(OpAdd, t.bin(OpMul, t.z(), t.y()), t.bin(OpMul, t.z(), t.z()));
           },
           "ADD(MUL(z, y), MUL(z, z))"},
          {"x - y is no sum of a negation",
           [](auto &t) { return t.bin(OpAdd, t.bin(OpSub, t.x(), t.y()), t.x()); },
           "ADD(SUB(x, y), x)"},
      },
      ElementFx10, {{"x", {1.5}}, {"y", {-1}}, {"z", {2}}, {"w", {0.5}}});
}

// Every link of the chain is an operand of the next with one use: the
// local rules walk it without recursing once per link.
TEST_F(SimplifyMathTreesTest, ALongChainOfConstantAdditionsFoldsIntoOne) {
  runCases({{"x + 1 + 1 + ... (20000 times)",
             [](auto &t) {
               Value *sum = t.x();
               for (int i = 0; i < 20000; ++i)
                 sum = t.bin(OpAdd, sum, t.floats({1}));
               return sum;
             },
             "ADD(x, fp32{20000.0})"}});
}

// The local rules distribute (u + v) * w over its uniform and varying
// parts, and the tree rebuild then finds w in both products and pulls it out
// again: the two forms end alike.
TEST_F(SimplifyMathTreesTest, ADistributedProductIsFactoredAgain) {
  // u comes from the constant address space, which makes it the uniform part, while v and w are
  // ordinary inputs.
  ConstantBuffer *buffer = ConstantBuffer::create(module.get(), BufferDefault, 2, 0, false, false);
  ConstantVariable *uniform = ConstantVariable::create(
      buffer, getPointerType(fp32(1), AddressSpaceConstant, 0), "u", SourceLocation{});
  Value *u = at().load(fp32(1), uniform, SourceLocation{});
  Value *v = in("v");
  Value *w = in("w");
  Value *sum = bin(OpAdd, u, v);
  output(bin(OpMul, sum, w));
  runPass();
  EXPECT_EQ(resultShape(), "MUL(w, ADD(u, v))");
}

} // namespace
} // namespace shadelint::passtest

/*
 * Checks that boolean values made by a CMOV of 1 and 0 and then tested against zero fold back into
 * the comparison they came from. The fold is tried in two places: in a CMP, whose outcome is read
 * through the combined predicate of a second CMP, and in another CMOV, whose result can be
 * evaluated before and after the pass. Further tests cover a CMOV with constant operands and a
 * SHUF that takes one component of a vector CMOV. Each table is matched with cases that must stay
 * as built.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace shadelint::passtest {
namespace {

class OptimizeLogicalOperationsTest : public BlockFixture {
public:
  // Visible to the cases' lambdas.
  using BlockFixture::at;
  using BlockFixture::input;
  using IrFixture::floats;
  using IrFixture::fp32;
  using IrFixture::ints;
  using IrFixture::vec;

  // The two inputs belong to the module the base SetUp makes, so they are created after it, and
  // anew each time a loop resets the fixture. A pointer kept from an earlier case would be stale.
  void SetUp() override {
    BlockFixture::SetUp();
    a = input("a", fp32(1));
    b = input("b", fp32(1));
  }
  // The result type is that of ifTrue, so ifFalse has to have the same one.
  Instruction *select(CompareCondition condition, Value *x, Value *y, Value *ifTrue,
                      Value *ifFalse) {
    return at().condMove(ifTrue->type(), condition, x, y, ifTrue, ifFalse, SourceLocation{});
  }
  // a < b ? 1 : 0, as floats or as integers.
  Instruction *boolean(CompareCondition condition = CondLt, bool integer = false) {
    Value *one = integer ? ints({1}) : floats({1});
    Value *zero = integer ? ints({0}) : floats({0});
    return select(condition, a, b, one, zero);
  }
  // A CMP of the value against zero, read as the combined predicate of an
  // unused CMP so that it has a user.
  CompareInstruction *testAgainstZero(Value *value, CompareCondition condition = CondNe) {
    // Made in the value's own type, so an integer select is compared with int32{0} and a float one
    // with fp32{0.0}.
    Value *zero = getSpecialConstant(module.get(), value->type(), SpecialZero);
    CompareInstruction *test = at().compare(condition, value, zero, SourceLocation{});
    // The comparison of a with itself is a mere carrier. When the pass replaces the test, the
    // reader's operand 2 holds the replacement, while the pointer returned here still names the
    // old CMP.
    reader = at().compare(CondEq, a, a, SourceLocation{});
    reader->setCombinedPredicate(test, CombineAnd);
    return test;
  }
  // Follows the chain of combined predicates from the reader and prints it in order, as in "lt(a,
  // b) and gt(b, a)". Call it only after testAgainstZero() has set the reader; every link must be
  // a CMP.
  std::string predicateShape() const {
    std::string text;
    for (Value *p = reader->operand(2); p;) {
      auto *compare = asCompareInstruction(p);
      text += std::string(conditionName(compare->condition())) + "(" + shape(compare->operand(0)) +
              ", " + shape(compare->operand(1)) + ")";
      // A CMP with a third operand is combined with a further predicate, and its own operator
      // joins the two; two operands end the chain.
      p = compare->operandCount() == 3 ? compare->operand(2) : nullptr;
      if (p)
        text += compare->combineOperator() == CombineAnd ? " and " : " or ";
    }
    return text;
  }
  void run() { runPass(createOptimizeLogicalOperationsPass); }

  Value *a = nullptr;
  Value *b = nullptr;
  CompareInstruction *reader = nullptr;
};

TEST_F(OptimizeLogicalOperationsTest, ATestOfASelectAgainstZeroIsItsComparison) {
  struct Case {
    const char *name;
    // Takes the fixture as a parameter, so a and b are read when the case runs, after SetUp has
    // replaced them.
    std::function<Value *(OptimizeLogicalOperationsTest &)> tested;
    CompareCondition condition;
    const char *predicate;
  };
  const Case cases[] = {
      {"(a < b ? 1 : 0) != 0", [](auto &t) { return t.boolean(); }, CondNe, "lt(a, b)"},
      {"integer select", [](auto &t) { return t.boolean(CondGe, true); }, CondNe, "ge(a, b)"},
      {"== 0 stays", [](auto &t) { return t.boolean(); }, CondEq,
       "eq(CMOV.lt(a, b, "
       "fp32{1.0}, fp32{0.0}), "
       "fp32{0.0})"},
      // "Is 1" is exact: this select is never zero, its test always true.
      {"c ? 1.5 : 0.25",
       [](auto &t) { return t.select(CondLt, t.a, t.b, t.floats({1.5}), t.floats({0.25})); },
       CondNe, "ne(CMOV.lt(a, b, fp32{1.5}, fp32{0.25}), fp32{0.0})"},
      {"AND of two selects",
       [](auto &t) {
         // Both sides are 1 or 0, so the AND is non-zero exactly when both comparisons hold, and
         // the test splits into two predicates joined by "and".
         return t.at().binary(OpAnd, t.ints({0})->type(), t.boolean(CondLt, true),
                              t.select(CondGt, t.b, t.a, t.ints({1}), t.ints({0})),
                              SourceLocation{});
       },
       CondNe, "lt(a, b) and gt(b, a)"},
      {"OR of three selects",
       [](auto &t) {
         // The nested OR is opened as well, so its three leaves become one flat chain in their
         // original order.
         Instruction *two = t.at().binary(OpOr, t.ints({0})->type(), t.boolean(CondLt, true),
                                          t.boolean(CondEq, true), SourceLocation{});
         return t.at().binary(OpOr, two->type(), two, t.boolean(CondGe, true), SourceLocation{});
       },
       CondNe, "lt(a, b) or eq(a, b) or ge(a, b)"},
      {"a leaf that is no select",
       [](auto &t) {
         // An arbitrary integer cannot stand for a condition: with i = 2, a bitwise AND of 1 and 2
         // is 0 though both are non-zero.
         return t.at().binary(OpAnd, t.ints({0})->type(), t.boolean(CondLt, true),
                              t.input("i", t.vec(ElementInt32, 1)), SourceLocation{});
       },
       CondNe, "ne(AND(CMOV.lt(a, b, int32{1}, int32{0}), i), int32{0})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    testAgainstZero(c.tested(*this), c.condition);
    // The block's result is just a; the predicate is not part of it, so the outcome is read
    // through predicateShape() rather than resultShape().
    output(a);
    run();
    EXPECT_EQ(predicateShape(), c.predicate);
  }
}

// Replacing such a CMP would drop the predicate it is already combined with.
TEST_F(OptimizeLogicalOperationsTest, ACombinedTestIsLeftAlone) {
  CompareInstruction *earlier = at().compare(CondGt, a, b, SourceLocation{});
  CompareInstruction *test = testAgainstZero(boolean());
  test->setCombinedPredicate(earlier, CombineOr);
  output(a);
  run();
  // Compares the nodes themselves, not their text, so a replacement that prints the same would
  // fail too.
  EXPECT_EQ(reader->operand(2), test);
  EXPECT_EQ(test->operand(2), earlier);
}

TEST_F(OptimizeLogicalOperationsTest, SelectsOnASelectTestAndConstantSelectsFold) {
  struct Case {
    const char *name;
    std::function<Value *(OptimizeLogicalOperationsTest &)> build;
    const char *shape;
  };
  const Case cases[] = {
      {"(a < b ? 1 : 0) != 0 ? 2 : 3",
       [](auto &t) {
         return t.select(CondNe, t.boolean(), t.floats({0}), t.floats({2}), t.floats({3}));
       },
       "CMOV.lt(a, b, fp32{2.0}, fp32{3.0})"},
      {"0 != (a < b ? 1 : 0) ? a : b",
       [](auto &t) { return t.select(CondNe, t.floats({0}), t.boolean(), t.a, t.b); },
       "CMOV.lt(a, b, a, b)"},
      {"== 0 stays", [](auto &t) { return t.select(CondEq, t.boolean(), t.floats({0}), t.a, t.b); },
       "CMOV.eq(CMOV.lt(a, b, fp32{1.0}, fp32{0.0}), fp32{0.0}, a, b)"},
      {"1.5 / 0.25 select stays",
       [](auto &t) {
         // Both constants are non-zero, so the outer CMOV picks a whatever the inner one gives.
         // For a = 2 and b = 1 a fold to the inner comparison would pick b, 1 instead of 2.
         Value *s = t.select(CondLt, t.a, t.b, t.floats({1.5}), t.floats({0.25}));
         return t.select(CondNe, s, t.floats({0}), t.a, t.b);
       },
       "CMOV.ne(CMOV.lt(a, b, fp32{1.5}, fp32{0.25}), fp32{0.0}, a, b)"},
      {"constant operands",
       [](auto &t) { return t.select(CondLt, t.floats({1}), t.floats({2}), t.floats({5}), t.a); },
       "fp32{5.0}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    output(c.build(*this));
    // The first pair makes a < b true and the second makes it false, so both arms of each select
    // are evaluated.
    std::map<std::string, Components> inputs[] = {{{"a", {1}}, {"b", {2}}},
                                                  {{"a", {2}}, {"b", {1}}}};
    Components before[] = {evaluate(inputs[0]), evaluate(inputs[1])};
    run();
    EXPECT_EQ(resultShape(), c.shape);
    for (int i = 0; i < 2; ++i)
      expectNear(evaluate(inputs[i]), before[i], 0);
  }
}

TEST_F(OptimizeLogicalOperationsTest, OneComponentOfAVectorSelectIsAScalarSelect) {
  Value *u = input("u", fp32(4));
  Value *v = input("v", fp32(4));
  // With the inputs below, u < v holds except in y, so the select gives (1, 4, 3, 4), the 4 in y
  // coming from v.
  Instruction *move = select(CondLt, u, v, floats({1, 2, 3, 4}), v);
  Value *y = at().splat(fp32(1), {move, 1}, SourceLocation{});
  // Two components, or a SHUF of no CMOV, are left.
  Value *xy = at().splat(fp32(2), {move, 0}, SourceLocation{});
  Value *plain = at().splat(fp32(1), {u, 2}, SourceLocation{});
  // Reads a component of the two-component SHUF, not of the CMOV itself, so it keeps the vector
  // select alive. The whole sum is 4 + 1 + 3 = 8.
  Value *sum = at().binary(OpAdd, fp32(1), y, at().splat(fp32(1), {xy, 1}, SourceLocation{}),
                           SourceLocation{});
  output(at().binary(OpAdd, fp32(1), sum, plain, SourceLocation{}));
  std::map<std::string, Components> inputs = {{"u", {1, 5, 3, 0}}, {"v", {2, 4, 6, 8}}};
  Components before = evaluate(inputs);
  run();
  EXPECT_EQ(resultShape(), "ADD(ADD(CMOV.lt(SHUF(u).y, SHUF(v).y, fp32{2.0}, SHUF(v).y), "
                           "SHUF(SHUF(CMOV.lt(u, v, fp32{1.0, 2.0, 3.0, 4.0}, v)).xx).y), "
                           "SHUF(u).z)");
  expectNear(evaluate(inputs), before, 0);
}

} // namespace
} // namespace shadelint::passtest

/*
 * Runs the shuffle coalescing pass on one small body per table row and checks the expression left
 * behind the stored result. Each row builds its value from a four-component v, a scalar x and a
 * run-time index i. The body is evaluated before and after the pass, so a row fails on a changed
 * value as well as on an unexpected shape. Rows with an index outside the vector are checked by
 * shape alone.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace shadelint::passtest {
namespace {

class CoalesceShuffleCombinePassTest : public BlockFixture {
protected:
  // Builds a one-operand SHUF as wide as the list: component j of the result reads component
  // components[j] of v, so {1, 0, 3, 3} gives v.yxww.
  ShuffleInstruction *shuffle(Value *v, std::initializer_list<uint32_t> components) {
    const Type *type = fp32(uint32_t(components.size()));
    ShuffleInstruction *s = at().shuffle(type, {v}, SourceLocation{});
    uint32_t j = 0;
    for (uint32_t c : components)
      s->setSelection(j++, {0, c});
    return s;
  }
  Value *extract(Value *v, Value *index) {
    return at().extractCoeff(fp32(1), v, index, SourceLocation{});
  }
};

TEST_F(CoalesceShuffleCombinePassTest, ConvertsAccessesAndCollapsesShuffleChains) {
  using Build = std::function<Value *(Value * v, Value * x, Value * i)>;
  struct Case {
    const char *name;
    // Passed to the pass as its only number. When set, constant extracts are still converted but
    // chains of shuffles stay as built.
    bool extractInsertOnly;
    Build build;
    const char *shape;
  };
  const Case cases[] = {
      {"constant extract", false, [&](Value *v, Value *, Value *) { return extract(v, ints({2})); },
       "SHUF(v).z"},
      // The float index is truncated toward zero.
      {"float-indexed extract", false,
       [&](Value *v, Value *, Value *) { return extract(v, floats({2.7})); }, "SHUF(v).z"},
      {"run-time extract", false, [&](Value *v, Value *, Value *i) { return extract(v, i); },
       "EXTRCOEFF(v, i)"},
      // Indexes outside the vector (-1 included) can sit in a branch that
      // never runs: the access stays rather than failing.
      {"extract at -1", false, [&](Value *v, Value *, Value *) { return extract(v, ints({-1})); },
       "EXTRCOEFF(v, int32{-1})"},
      {"extract at 4", false, [&](Value *v, Value *, Value *) { return extract(v, ints({4})); },
       "EXTRCOEFF(v, int32{4})"},
      {"extract from one component", false,
       [&](Value *, Value *x, Value *) { return extract(x, ints({0})); }, "x"},
      {"extract from a splat", false,
       [&](Value *v, Value *, Value *i) {
         // The index is unknown, but all four components of the splat are v.y, so whichever one it
         // picks is the same and the splat itself can stand in for the extract.
         return at().binary(OpAdd, fp32(1), extract(shuffle(v, {1, 1, 1, 1}), i),
                            extract(shuffle(v, {1, 1, 1, 1}), i), SourceLocation{});
       },
       "ADD(SHUF(v).yyyy, SHUF(v).yyyy)"},
      {"constant insert", false,
       [&](Value *v, Value *x, Value *) {
         // In the expected text each pair is operand and component: 0x and 0z come from v, read
         // through the inner shuffle, and 1x is x placed at index 1.
         return at().insertCoeff(fp32(3), shuffle(v, {0, 1, 2}), x, ints({1}), SourceLocation{});
       },
       "SHUF(v, x)[0x 1x 0z]"},
      {"run-time insert", true,
       [&](Value *v, Value *x, Value *i) {
         // Without a constant index there is no fixed selection to write, so the INSCOEFF stays.
         return at().insertCoeff(fp32(4), v, x, i, SourceLocation{});
       },
       "INSCOEFF(v, x, i)"},
      {"two-level identity", false,
       [&](Value *v, Value *, Value *) {
         // Swapping x and y twice restores the order: component 0 reads inner component 1, which
         // reads v.x. The result is v itself, with no SHUF left.
         Value *twice = shuffle(shuffle(v, {1, 0, 2, 3}), {1, 0, 2, 3});
         return at().binary(OpAdd, fp32(4), twice, v, SourceLocation{});
       },
       "ADD(v, v)"},
      // Stores pass nothing through: the outer SHUF is simplified in the
      // walk, and the inner one, its only operand, waits for it.
      {"a chain read by a store", false,
       [&](Value *v, Value *, Value *) {
         // Traced through the inner swap, outer selections 1, 0, 3, 3 read v's components 0, 1, 3,
         // 3, hence xyww.
         return shuffle(shuffle(v, {1, 0, 2, 3}), {1, 0, 3, 3});
       },
       "SHUF(v).xyww"},
      {"a DOT3 reads three components", false,
       [&](Value *v, Value *, Value *) {
         // The fourth selection is x instead of w, but DOT3 never reads it, so the shuffle counts
         // as an identity here.
         return at().binary(OpDot3, fp32(1), shuffle(v, {0, 1, 2, 0}), v, SourceLocation{});
       },
       "DOT3(v, v)"},
      {"inserts and extracts only", true,
       [&](Value *v, Value *, Value *) {
         Value *twice = shuffle(shuffle(v, {1, 0, 2, 3}), {1, 0, 2, 3});
         return at().binary(OpAdd, fp32(1), twice, extract(v, ints({3})), SourceLocation{});
       },
       "ADD(SHUF(SHUF(v).yxzw).yxzw, SHUF(v).w)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row a fresh function. The framework's own SetUp and TearDown around the test keep
    // the calls paired.
    TearDown();
    SetUp();
    Value *v = input("v", fp32(4));
    Value *x = input("x", fp32(1));
    Value *i = input("i", vec(ElementInt32, 1));
    output(c.build(v, x, i));
    std::map<std::string, Components> inputs = {{"v", {1, 2, 3, 4}}, {"x", {-1}}, {"i", {1}}};
    // An index outside the vector has no value to compare.
    bool inRange = std::string(c.name).find("extract at") == std::string::npos;
    Components before = inRange ? evaluate(inputs) : Components{};
    runPass(createCoalesceShuffleCombinePass, {c.extractInsertOnly});
    EXPECT_EQ(resultShape(), c.shape);
    if (inRange) {
      EXPECT_EQ(evaluate(inputs), before);
    }
    // No SHUF is left that nothing reads.
    if (!c.extractInsertOnly) {
      // Shuffles bypassed by the rewrite must be erased as well; comparing the result's shape
      // would not reveal them, as it follows operands only.
      for (const Instruction *instruction : body->instructions())
        EXPECT_TRUE(!instruction->isShuffle() || instruction->firstUse());
    }
  }
}

} // namespace
} // namespace shadelint::passtest

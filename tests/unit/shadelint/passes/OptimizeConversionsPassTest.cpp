/*
 * Builds small instruction trees by hand, runs the conversion pass on them and checks two things:
 * the text of the resulting expression and the value it computes. The tables of cases go through
 * check(), which gives each case its own module, evaluates it, runs the pass and evaluates it
 * again; the last test drives the pass directly and looks at the opcodes left. Cases that expect a
 * rewrite sit beside close relatives that expect none, often with inputs where rounding,
 * truncation, wrapping or overflow would expose a wrong rewrite. A case's keep32BitIntegers flag
 * reaches the pass as its one option, 1 or 0.
 */
#include "BlockFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace shadelint::passtest {
namespace {

class OptimizeConversionsPassTest : public BlockFixture {
protected:
  const VectorType *fp16(uint32_t count) { return vec(ElementFp16, count); }
  const VectorType *int32(uint32_t count) { return vec(ElementInt32, count); }
  Instruction *conv(const Type *type, Value *x) { return at().convert(type, x, SourceLocation{}); }
  Instruction *unary(Opcode opcode, Value *x) {
    return at().unary(opcode, x->type(), x, SourceLocation{});
  }
  // The result takes the type of a, and b is not checked against it here, so callers pass two
  // operands of one type.
  Instruction *binary(Opcode opcode, Value *a, Value *b) {
    return at().binary(opcode, a->type(), a, b, SourceLocation{});
  }
  // A SHUF of the type over the values, one selection "<operand><xyzw>" a
  // component.
  Instruction *shuf(const Type *type, OperandList operands, const char *selections) {
    ShuffleInstruction *shuffle = at().shuffle(type, operands, SourceLocation{});
    // Each component takes two characters, an operand digit and a letter, and the end of the
    // string stops the loop: "1x0x" gives component 0 the selection {1, 0} and component 1 the
    // selection {0, 0}. The string needs an even length, one pair per component of the type, and
    // one-digit operand numbers.
    for (uint32_t j = 0; selections[2 * j]; ++j)
      shuffle->setSelection(j, {uint32_t(selections[2 * j] - '0'),
                                uint32_t(std::string("xyzw").find(selections[2 * j + 1]))});
    return shuffle;
  }

  // One row of a table: name labels a failure, shape is the exact text expected after the pass,
  // and inputs gives the named inputs their components for the interpreter.
  struct Case {
    const char *name;
    bool keep32BitIntegers;
    // Called by check() only once the module has been remade; instructions built any earlier would
    // belong to a module that is gone.
    std::function<Value *()> build;
    const char *shape;
    std::map<std::string, Components> inputs;
  };
  // Builds each case in a fresh module, runs the pass and compares the
  // shape and what the interpreter computes before and after.
  void check(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The framework has already run SetUp for the test, so the fixture is torn down before it is
      // set up again. The last SetUp is left to the framework's own TearDown.
      TearDown();
      SetUp();
      output(c.build());
      // Taken before the pass rewrites the block, since the unoptimized form cannot be evaluated
      // afterwards.
      Components before = evaluate(c.inputs);
      runPass(createOptimizeConversionsPass, {c.keep32BitIntegers ? 1 : 0});
      EXPECT_EQ(resultShape(), c.shape);
      // Compared without a tolerance, so even a lost rounding in the last bits fails the case.
      EXPECT_EQ(evaluate(c.inputs), before);
    }
  }
};

// An int32 between two floats becomes f - FRC(f): for -1.5 that is -1.5 - (-0.5) = -1, the value
// the integer would have held. 70000 is beyond 65504, the largest finite half, so the pair through
// half must stay to keep the overflow, while 255 fits in half's 11 significant bits and the byte
// can go straight to float.
TEST_F(OptimizeConversionsPassTest, ChainsCollapse) {
  check({
      {"half through float is the half",
       true,
       [&] { return conv(fp16(1), conv(fp32(1), input("h", fp16(1)))); },
       "h",
       {{"h", {0.5}}}},
      // CONV to an integer truncates: -1.5 gives -1, which FLR would not.
      {"float through int truncates",
       true,
       [&] { return conv(fp32(1), conv(int32(1), input("f", fp32(1)))); },
       "SUB(f, FRC(f))",
       {{"f", {-1.5}}}},
      {"a whole float needs no truncation",
       true,
       [&] { return conv(fp32(1), conv(int32(1), unary(OpFlr, input("f", fp32(1))))); },
       "FLR(f)",
       {{"f", {-1.5}}}},
      {"float at one end and int32 at the other is kept",
       true,
       [&] { return conv(int32(1), conv(fp16(1), input("f", fp32(1)))); },
       "CONV(CONV(f))",
       {{"f", {2.5}}}},
      // Half rounds 2047.75 to 2048.
      {"a narrowing to half between stays without the setting too",
       false,
       [&] { return conv(int32(1), conv(fp16(1), input("f", fp32(1)))); },
       "CONV(CONV(f))",
       {{"f", {2047.75}}}},
      {"float through half to float keeps the rounding and the overflow",
       true,
       [&] { return conv(fp32(2), conv(fp16(2), input("f", fp32(2)))); },
       "CONV(CONV(f))",
       {{"f", {0.1, 70000}}}},
      {"a byte through half is exact",
       true,
       [&] { return conv(fp32(1), conv(fp16(1), input("c", vec(ElementUint8, 1)))); },
       "CONV(c)",
       {{"c", {255}}}},
      // Truncated first: half would round 2047.75 up to 2048.
      {"float through int to half truncates before narrowing",
       true,
       [&] { return conv(fp16(1), conv(vec(ElementInt32, 1), input("f", fp32(1)))); },
       "CONV(SUB(f, FRC(f)))",
       {{"f", {2047.75}}}},
      // An integer narrower than 32 bits wraps: (short)40000.0 is -25536.
      {"float through a short stays",
       true,
       [&] { return conv(fp16(1), conv(vec(ElementInt16, 1), input("f", fp32(1)))); },
       "CONV(CONV(f))",
       {{"f", {40000}}}},
      {"int through a byte stays",
       true,
       [&] {
         // 300 does not fit in eight bits: the byte holds 300 - 256 = 44, and dropping the pair
         // would give 300 back.
         return conv(vec(ElementInt32, 1),
                     conv(vec(ElementUint8, 1), input("i", vec(ElementInt32, 1))));
       },
       "CONV(CONV(i))",
       {{"i", {300}}}},
      {"int32 through float is the int32 whatever the setting",
       true,
       [&] { return conv(int32(1), conv(fp32(1), input("i", int32(1)))); },
       "i",
       {{"i", {-7}}}},
      {"a dropped component stays dropped",
       true,
       [&] { return conv(fp16(2), conv(fp32(3), input("h", fp16(4)))); },
       "CONV(h)",
       {{"h", {1, 2, 3, 4}}}},
  });
}

TEST_F(OptimizeConversionsPassTest, ConversionsMoveThroughShufflesAndSelects) {
  check({
      {"a shuffle of widened halves is a shuffle of the halves",
       true,
       [&] {
         // Widening half to float is exact, so both conversions and the final narrowing cancel.
         // The selections take b first: the result is (-2, 0.5) either way.
         Value *a = conv(fp32(1), input("a", fp16(1)));
         Value *b = conv(fp32(1), input("b", fp16(1)));
         return conv(fp16(2), shuf(fp32(2), {a, b}, "1x0x"));
       },
       "SHUF(a, b)[1x 0x]",
       {{"a", {0.5}}, {"b", {-2}}}},
      // Half holds 0.1 only roughly: the float shuffled is not the half.
      {"a shuffle of narrowed floats keeps the narrowing",
       true,
       [&] {
         // The inner conversion rounds 0.1 and overflows 70000, so it has to stay below the SHUF.
         // Shuffling f directly would return the unrounded values.
         Value *narrow = conv(fp16(2), input("f", fp32(2)));
         return conv(fp32(4), shuf(fp16(4), {narrow}, "0y0y0x0x"));
       },
       "CONV(SHUF(CONV(f)).yyxx)",
       {{"f", {0.1, 70000}}}},
      // Found first from the conversions into the shuffle, as a web.
      {"a shuffle of floats taken through ints is truncated",
       true,
       [&] {
         // The truncation moves onto each operand of the SHUF, giving (-1, 2) from -1.5 and 2.75
         // without an integer in between.
         Value *a = conv(int32(1), input("a", fp32(1)));
         Value *b = conv(int32(1), input("b", fp32(1)));
         return conv(fp32(2), shuf(int32(2), {a, b}, "0x1x"));
       },
       "SHUF(SUB(a, FRC(a)), SUB(b, FRC(b)))[0x 1x]",
       {{"a", {-1.5}}, {"b", {2.75}}}},
      // A narrowing exit is no web exit: the shuffle rule takes it.
      {"one component of such a shuffle is truncated",
       true,
       [&] {
         // Only component 0 is read, which is a, so b vanishes from the shape and the truncation
         // is applied after the selection: -1.5 gives -1.
         Value *a = conv(int32(1), input("a", fp32(1)));
         Value *b = conv(int32(1), input("b", fp32(1)));
         return conv(fp32(1), shuf(int32(2), {a, b}, "0x1x"));
       },
       "SUB(SHUF(a).x, FRC(SHUF(a).x))",
       {{"a", {-1.5}}, {"b", {2.75}}}},
      {"a CMOV of constants selects converted constants",
       true,
       [&] {
         // Only the two selected constants change type; the compared x and its zero stay float, or
         // 0.25 > 0 would turn into 0 > 0 and select the other arm.
         Value *x = input("x", fp32(1));
         return conv(int32(1), at().condMove(fp32(1), CondGt, x, floats({0}), floats({1}),
                                             floats({0}), SourceLocation{}));
       },
       "CMOV.gt(x, fp32{0.0}, int32{1}, int32{0})",
       {{"x", {0.25}}}},
  });
}

// The scale has to be the largest value of the integer result, 255 for eight bits, and the narrow
// format has to hold it. With h = 0.5 the product is 127.5 in half as in float, so the conversion
// to a byte gives the same result. 254 would fit in half too, yet it is left in float.
TEST_F(OptimizeConversionsPassTest, ANormalizedMultiplyIsDoneInTheNarrowFormatWhenExact) {
  // Types belong to each case's module: made when the case is built.
  auto scaled = [&](ElementType narrow, double k, ElementType result) {
    // Captured by value because the lambda runs inside check(), long after the parameters of
    // scaled are gone.
    return [=, this] {
      Value *h = input("h", vec(narrow, 1));
      return conv(vec(result, 1), binary(OpMul, floats({k}), conv(fp32(1), h)));
    };
  };
  check({
      {"255 in half",
       true,
       scaled(ElementFp16, 255, ElementUint8),
       "CONV(MUL(h, fp16{255.0}))",
       {{"h", {0.5}}}},
      {"254 does not qualify",
       true,
       scaled(ElementFp16, 254, ElementUint8),
       "CONV(MUL(fp32{254.0}, CONV(h)))",
       {{"h", {0.5}}}},
      // 65535 rounds to infinity in half; fixed point holds neither scale.
      {"65535 is not a half",
       true,
       scaled(ElementFp16, 65535, ElementUint16),
       "CONV(MUL(fp32{65535.0}, CONV(h)))",
       {{"h", {0.5}}}},
      {"255 is not a fixed-point value",
       true,
       scaled(ElementFx10, 255, ElementUint8),
       "CONV(MUL(fp32{255.0}, CONV(h)))",
       {{"h", {0.5}}}},
  });
}

TEST_F(OptimizeConversionsPassTest, ComponentsAlreadyInTheTargetFormatAreReused) {
  check({
      {"the half component is reused, the float one converted",
       true,
       [&] {
         // Component 0 is h.y, which was half before it was widened, so it is read from h itself.
         // Only f still needs converting, and the result is (1.5, 3).
         Value *wide = conv(fp32(2), input("h", fp16(2)));
         return conv(fp16(2), shuf(fp32(2), {wide, input("f", fp32(1))}, "0y1x"));
       },
       "SHUF(h, CONV(SHUF(f).x))[0y 1x]",
       {{"h", {0.5, 1.5}}, {"f", {3}}}},
      // x.x went through an int: reusing x would drop the truncation.
      {"a float taken through an int is not reused",
       true,
       [&] {
         // The int32 holds -1 for x.x = -1.5, so the result is (-1, 3). Matching on the float
         // source alone would give -1.5.
         Value *n = conv(int32(2), input("x", fp32(2)));
         return conv(fp32(2), shuf(int32(2), {n, input("i", int32(1))}, "0x1x"));
       },
       "CONV(SHUF(CONV(x), i)[0x 1x])",
       {{"x", {-1.5, 4}}, {"i", {3}}}},
      {"a float taken through half is not reused",
       true,
       [&] {
         // Half holds 0.1 only rounded, and that rounded value is what the float result must show,
         // although x is already in the target format.
         Value *narrow = conv(fp16(2), input("x", fp32(2)));
         return conv(fp32(2), shuf(fp16(2), {narrow, input("h", fp16(1))}, "0x1x"));
       },
       "CONV(SHUF(CONV(x), h)[0x 1x])",
       {{"x", {0.1, 4}}, {"h", {3}}}},
  });
}

TEST_F(OptimizeConversionsPassTest, WebsOfSignRoundingAndShuffleAreRetyped) {
  check({
      {"negated absolute value in half",
       true,
       [&] {
         // NEG and ABS only touch the sign, so they give the same value in half as in float and
         // the whole web can change type: -0.75 becomes 0.75 and then -0.75.
         Value *wide = conv(fp32(1), input("h", fp16(1)));
         return conv(fp16(1), unary(OpNeg, unary(OpAbs, wide)));
       },
       "NEG(ABS(h))",
       {{"h", {-0.75}}}},
      {"a shuffle web between float and int ends truncates",
       true,
       [&] {
         // The web enters from float and leaves to float, so its int32 middle reduces to a
         // truncation at the entry: (-1.5, 2.75) becomes (-1, 2), then (2, -1) after the swap.
         Value *n = conv(int32(2), input("f", fp32(2)));
         return conv(fp32(2), shuf(int32(2), {n}, "0y0x"));
       },
       "SHUF(SUB(f, FRC(f))).yx",
       {{"f", {-1.5, 2.75}}}},
      {"a user outside the web keeps it",
       true,
       [&] {
         // The ADD reads the negated value as a float, so retyping the web to half would leave
         // that user without its operand. The sum is -0.75 + 0.5625 = -0.1875.
         Value *negated = unary(OpNeg, unary(OpAbs, conv(fp32(1), input("h", fp16(1)))));
         Value *narrow = conv(fp16(1), negated);
         return binary(OpAdd, negated, conv(fp32(1), binary(OpMul, narrow, narrow)));
       },
       "ADD(NEG(ABS(CONV(h))), CONV(MUL(CONV(NEG(ABS(CONV(h)))), CONV(NEG(ABS(CONV(h)))))))",
       {{"h", {-0.75}}}},
      {"a web from an int32 to a float end is kept",
       true,
       [&] {
         // With the setting on, an int32 entry is not converted straight to half. The next case
         // builds the same tree with the setting off and expects the float step to go.
         Value *n = conv(fp32(2), input("i", int32(2)));
         return conv(fp16(2), shuf(fp32(2), {n}, "0y0x"));
       },
       "CONV(SHUF(CONV(i)).yx)",
       {{"i", {-1, 3}}}},
      {"without the setting it goes",
       false,
       [&] {
         Value *n = conv(fp32(2), input("i", int32(2)));
         return conv(fp16(2), shuf(fp32(2), {n}, "0y0x"));
       },
       "SHUF(CONV(i)).yx",
       {{"i", {-1, 3}}}},
      // Half holds no 4097.
      {"an entry that narrows to half is kept whatever the setting",
       false,
       [&] {
         // 4097 needs 13 significant bits and half has 11, so the entry gives 4096; converting
         // straight to float would give 4097.
         Value *n = conv(fp16(2), input("i", int32(2)));
         return conv(fp32(2), shuf(fp16(2), {n}, "0y0x"));
       },
       "CONV(SHUF(CONV(i)).yx)",
       {{"i", {4097, 3}}}},
      // Half rounds 0.33531 below the point between two fixed-point steps.
      {"an entry that narrows to half before fixed point is kept",
       true,
       [&] {
         // Rounding twice is not rounding once: the half step can carry a value across the
         // midpoint, so the fixed-point step then picks another neighbour than it would from the
         // float.
         Value *n = conv(fp16(2), input("f", fp32(2)));
         return conv(vec(ElementFx10, 2), shuf(fp16(2), {n}, "0y0x"));
       },
       "CONV(SHUF(CONV(f)).yx)",
       {{"f", {0.33531, 1.001}}}},
      // Taken from a float, the floor of 1.999 is 1; taken from its fixed
      // point form, 2.0, it is 2.
      {"a floor of a float is not retyped to fixed point",
       true,
       [&] {
         Value *wide = conv(fp32(1), input("h", fp16(1)));
         return conv(vec(ElementFx10, 1), unary(OpFlr, wide));
       },
       "CONV(FLR(CONV(h)))",
       {{"h", {1.999}}}},
      {"a sign change of a float is retyped to fixed point",
       true,
       [&] {
         // Unlike a floor, a sign change gives the same result before or after the conversion, so
         // one conversion at the entry is enough and the final one goes.
         Value *wide = conv(fp32(1), input("h", fp16(1)));
         return conv(vec(ElementFx10, 1), unary(OpNeg, unary(OpAbs, wide)));
       },
       "NEG(ABS(CONV(h)))",
       {{"h", {-3.5}}}},
  });
}

TEST_F(OptimizeConversionsPassTest, UnusedAndIdentityConversionsGo) {
  Value *x = input("x", fp32(2));
  // Nothing reads this conversion, so the shape of the result cannot tell whether it is gone; the
  // opcode list at the end can.
  conv(fp16(2), x);
  output(binary(OpAdd, conv(fp32(2), x), x));
  runPass(createOptimizeConversionsPass, {1});
  EXPECT_EQ(resultShape(), "ADD(x, x)");
  EXPECT_EQ(opcodes(), "LD ADD ST RET");
}

} // namespace
} // namespace shadelint::passtest

/*
 * Runs the value legalization over small modules and checks both its diagnostics and its rewrites
 * for one target profile. The first tests declare samplers, variables, buffers or operations and
 * compare the messages with the pass's result. The middle ones look at arithmetic that is
 * rewritten: integer min, max and abs become selects, and fixed-point operations run in half with
 * conversions around them. These evaluate the program before and after the pass or against
 * computed values, because a matching shape alone would not show where a value is clamped. The
 * last ones check the literal arguments of blend intrinsics.
 */
#include "TargetFixture.h"

#include "EngineFixture.h"

#include "diagnostics/SourceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shadelint::passtest {
namespace {

class LegalizeValuesTest : public TargetFixture {
protected:
  bool legalize() { return runModulePass(createLegalizeValuesPass); }
};

TEST_F(LegalizeValuesTest, ImplicitSamplersTakeTheFreeUnitsInOrder) {
  Sampler *bound = sampler("a", {2});
  Sampler *first = sampler("b", {TextureUnitBinding::kImplicit});
  Sampler *dead = sampler("c", {TextureUnitBinding::kImplicit});
  // A dead entry is passed over: it keeps its implicit unit and uses none up, so the next sampler
  // gets unit 1 rather than 2.
  entry(dead)->setDead(true);
  Sampler *second = sampler("d", {TextureUnitBinding::kImplicit, TextureUnitBinding::kImplicit});
  output(input("x", fp32(4)));
  ASSERT_TRUE(legalize()) << testing::PrintToString(messages());
  EXPECT_EQ(entry(bound)->unit(), 2);
  EXPECT_EQ(entry(first)->unit(), 0);
  EXPECT_EQ(entry(dead)->unit(), TextureUnitBinding::kImplicit);
  // Unit 2 is taken explicitly and unit 0 went to b, which leaves 1 and 3. The entries of one
  // sampler array are assigned one by one and need not be adjacent.
  EXPECT_EQ(entry(second, 0)->unit(), 1);
  EXPECT_EQ(entry(second, 1)->unit(), 3);
  EXPECT_TRUE(messages().empty());
}

TEST_F(LegalizeValuesTest, SamplerBindingErrors) {
  struct Case {
    const char *name;
    // The outer vector holds the samplers in order of declaration, the inner one the texture unit
    // of each array entry.
    std::vector<std::vector<int32_t>> samplers;
    SamplerDimension dimension;
    Lines expected;
  };
  const std::vector<int32_t> implicit{TextureUnitBinding::kImplicit};
  const Case cases[] = {
      {"sixteen implicit fit", std::vector<std::vector<int32_t>>(16, implicit), SamplerDim2D, {}},
      {"the seventeenth implicit",
       std::vector<std::vector<int32_t>>(17, implicit),
       SamplerDim2D,
       {"D7422: too many samplers for profile 'orv_fp_hxt4'. Maximum is 16"}},
      {"an explicit unit leaves fifteen",
       [&] {
         // The explicit unit is declared last but still counts against the implicit ones: with 15
         // taken, units 0 to 14 remain for sixteen samplers, and one is left without.
         std::vector<std::vector<int32_t>> all(16, implicit);
         all.push_back({15});
         return all;
       }(),
       SamplerDim2D,
       {"D7422: too many samplers for profile 'orv_fp_hxt4'. Maximum is 16"}},
      {"unit 16",
       {{16}},
       SamplerDim2D,
       {"D7414: 's' cannot be bound to texture unit 16. Maximum for profile 'orv_fp_hxt4' is 15"}},
      {"unit 15", {{15}}, SamplerDim2D, {}},
      {"a unit claimed twice",
       {{3}, {3}},
       SamplerDim2D,
       {"D7401: sampler 's' cannot be bound to texture unit 3 as it has already been claimed",
        "D1005: clashing variable 's' was declared here"}},
      {"3D", {{0}}, SamplerDim3D, {"D7423: profile 'orv_fp_hxt4' does not support '3D' samplers"}},
      {"rect",
       {{0}},
       SamplerDimRect,
       {"D7423: profile 'orv_fp_hxt4' does not support 'rect' samplers"}},
      {"1D", {{0}}, SamplerDim1D, {}},
      {"cube", {{0}}, SamplerDimCube, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the module and clears the collected messages, so that neither samplers nor
    // diagnostics carry over from the case before. GoogleTest has already run SetUp() once, hence
    // the TearDown() first.
    TearDown();
    SetUp();
    for (const std::vector<int32_t> &units : c.samplers)
      sampler("s", units, c.dimension);
    output(input("x", fp32(4)));
    // The diagnostics expected here make the run fail, so an empty list and a true result go
    // together.
    EXPECT_EQ(legalize(), c.expected.empty());
    EXPECT_EQ(messages(), c.expected);
  }
}

TEST_F(LegalizeValuesTest, ClashNoteNamesTheHolder) {
  Sampler *holder = sampler("first", {3});
  holder->setPosition(makeFileLocation(
      sources_->addRootBuffer(testsupport::makeBuffer("a\nb\n"), true, false), 2, engine_.get()));
  sampler("second", {3});
  output(input("x", fp32(4)));
  EXPECT_FALSE(legalize());
  EXPECT_EQ(messages(),
            (Lines{"D7401: sampler 'second' cannot be bound to texture unit 3 as it has already "
                   "been claimed",
                   "D1005: clashing variable 'first' was declared here"}));
  // Stops the test before the index below would run past the end of the list.
  ASSERT_EQ(consumer_.messages.size(), 2u);
  EXPECT_EQ(consumer_.messages[1].line, 2u);
}

TEST_F(LegalizeValuesTest, ValueTypesByPlace) {
  struct Case {
    const char *name;
    ElementType element;
    uint32_t count;
    // Chooses between a constant buffer member and a temporary. The place matters: fixed4 is
    // accepted as a local but refused as a uniform, and the two places have different error
    // numbers.
    bool inBuffer;
    Lines expected;
  };
  const Case cases[] = {
      {"double local",
       ElementFp64,
       1,
       false,
       {"D7415: profile 'orv_fp_hxt4' does not support type 'double'"}},
      {"unsigned long uniform",
       ElementUint64,
       2,
       true,
       {"D8418: profile 'orv_fp_hxt4' does not permit uniforms to be declared as 'unsigned "
        "long2'"}},
      {"fixed uniform",
       ElementFx10,
       4,
       true,
       {"D8418: profile 'orv_fp_hxt4' does not permit uniforms to be declared as 'fixed4'"}},
      {"fixed local", ElementFx10, 4, false, {}},
      {"half uniform", ElementFp16, 3, true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const Type *type = vec(c.element, c.count);
    if (c.inBuffer) {
      // Uniforms go into the default buffer that the module already has; the pointer is checked
      // because create() is handed it next.
      ConstantBuffer *buffer = module->findConstantBuffer(BufferDefault);
      ASSERT_NE(buffer, nullptr);
      ConstantVariable::create(buffer, ptr(type, AddressSpaceConstant), "u", {});
    } else {
      Temp::create(module.get(), ptr(type), "t", {});
    }
    output(input("x", fp32(4)));
    EXPECT_EQ(legalize(), c.expected.empty());
    EXPECT_EQ(messages(), c.expected);
  }
}

TEST_F(LegalizeValuesTest, TextureResultFormats) {
  struct Case {
    ElementType element;
    Lines expected;
  };
  const Case cases[] = {
      {ElementFx10, {"D7427: profile 'orv_fp_hxt4' does not support result format 'fixed4'"}},
      {ElementBool, {"D7427: profile 'orv_fp_hxt4' does not support result format 'bool4'"}},
      {ElementFp16, {}},
      {ElementUint8, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(elementTypeName(c.element));
    TearDown();
    SetUp();
    // Unit 0 is explicit and within range, so any message must come from the result format.
    Sampler *storage = sampler("s", {0});
    Value *handle = at().load(getSamplerType(SamplerDim2D), storage, {});
    Value *read = at().textureLoad(OpTexld, vec(c.element, 4), false, false,
                                   {handle, input("uv", fp32(2))}, {});
    output(read);
    EXPECT_EQ(legalize(), c.expected.empty());
    EXPECT_EQ(messages(), c.expected);
  }
}

// One unsupported type is enough to fail the run, yet the pass goes on to the next temporary. The
// messages follow the order of creation.
TEST_F(LegalizeValuesTest, EveryTemporaryIsReportedBeforeTheRunFails) {
  Temp::create(module.get(), ptr(vec(ElementFp64, 1)), "a", {});
  Temp::create(module.get(), ptr(vec(ElementInt64, 2)), "b", {});
  output(input("x", fp32(4)));
  EXPECT_FALSE(legalize());
  EXPECT_EQ(messages(), (Lines{"D7415: profile 'orv_fp_hxt4' does not support type 'double'",
                               "D7415: profile 'orv_fp_hxt4' does not support type 'long2'"}));
}

TEST_F(LegalizeValuesTest, ConstantBufferChecks) {
  struct Case {
    int32_t index;
    int32_t registerClass;
    int32_t readwrite;
    // Whether the buffer gets a variable. The same index 14 is an error with one and passes
    // without.
    bool member;
    Lines expected;
  };
  const Case cases[] = {
      {13, 2, 0, true, {}},
      {14,
       2,
       0,
       true,
       {"D7446: constant buffer index 14 out of bounds for profile 'orv_fp_hxt4'. Maximum is 13"}},
      // An empty buffer is never looked at.
      {14, 2, 0, false, {}},
      {3, 2, 1, true, {}},
      {3,
       1,
       1,
       true,
       {"D7464: buffer index 3 is can't be declared read/write and in-register, read/write "
        "buffers must be located in memory"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    TearDown();
    SetUp();
    // Read/write is accepted with register class 2 and refused with class 1, so the error depends
    // on the two arguments together. Index 13 is the last one in bounds.
    ConstantBuffer *buffer =
        ConstantBuffer::create(module.get(), c.index, c.registerClass, c.readwrite, true, true);
    if (c.member)
      ConstantVariable::create(buffer, ptr(fp32(4), AddressSpaceConstant), "u", {});
    output(input("x", fp32(4)));
    EXPECT_EQ(legalize(), c.expected.empty());
    EXPECT_EQ(messages(), c.expected);
  }
}

TEST_F(LegalizeValuesTest, IntegerDivisionIsRefusedAndFloatingDivisionPasses) {
  struct Case {
    Opcode opcode;
    ElementType element;
    bool legal;
  };
  for (const Case &c : {Case{OpDiv, ElementInt32, false}, Case{OpMod, ElementUint16, false},
                        Case{OpDiv, ElementFp32, true}, Case{OpMod, ElementFp16, true}}) {
    SCOPED_TRACE(opcodeName(c.opcode));
    TearDown();
    SetUp();
    Value *a = input("a", vec(c.element, 2));
    // The divisor is an input, not a literal, so nothing is known about its value when the pass
    // runs.
    Value *b = input("b", vec(c.element, 2));
    output(at().binary(c.opcode, a->type(), a, b, {}));
    EXPECT_EQ(legalize(), c.legal);
    EXPECT_EQ(messages(),
              c.legal ? Lines{}
                      : Lines{"D8411: profile 'orv_fp_hxt4' does not support integer divides "
                              "with arbitrary denominators. Please use floating point arithmetic "
                              "instead"});
  }
}

// CMOV.lt(a, b, a, b) compares its first two operands and yields the third when the condition
// holds, else the fourth. For min, a = -7 and b = 2 give -7. For abs, -7 > 7 fails and the negated
// value 7 is taken; 0 > 0 fails as well and gives 0 again.
TEST_F(LegalizeValuesTest, IntegerAbsMinAndMaxBecomeSelects) {
  struct Case {
    Opcode opcode;
    ElementType element;
    const char *shape;
  };
  const Case cases[] = {
      {OpMin, ElementInt32, "CMOV.lt(a, b, a, b)"},
      {OpMax, ElementInt16, "CMOV.gt(a, b, a, b)"},
      {OpAbs, ElementInt32, "CMOV.gt(a, NEG(a), a, NEG(a))"},
      {OpMin, ElementUint16, "CMOV.lt(a, b, a, b)"},
      // The GPU has these forms.
      {OpMin, ElementFp16, "MIN(a, b)"},
      {OpMax, ElementFx10, "MAX(a, b)"},
      {OpMin, ElementUint8, "MIN(a, b)"},
      {OpAbs, ElementFp32, "ABS(a)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(opcodeName(c.opcode)) + " " + elementTypeName(c.element));
    TearDown();
    SetUp();
    const Type *type = vec(c.element, 3);
    Value *a = input("a", type);
    Value *b = input("b", type);
    output(c.opcode == OpAbs ? static_cast<Value *>(at().unary(OpAbs, type, a, {}))
                             : at().binary(c.opcode, type, a, b, {}));
    // The three components cover a below, equal to and above b, so a select with its arms swapped
    // would give another result.
    std::map<std::string, Components> inputs{{"a", {-7, 3, 0}}, {"b", {2, 3, -1}}};
    // Unsigned integers get inputs without negative values. They still cover above, equal and
    // below.
    if (!isFloatElement(c.element) && !isSignedElement(c.element))
      inputs = {{"a", {7, 3, 0}}, {"b", {2, 3, 1}}};
    // Evaluated ahead of the pass, which rewrites the program in place.
    Components before = evaluate(inputs);
    ASSERT_TRUE(legalize());
    EXPECT_EQ(resultShape(), c.shape);
    EXPECT_EQ(evaluate(inputs), before);
  }
}

// The inner conversions take the operands from fixed point to half and the outer one brings the
// result back, so the operation itself changes type while its readers still see fixed point.
TEST_F(LegalizeValuesTest, FixedPointOperationsRunInHalf) {
  struct Case {
    Opcode opcode;
    uint32_t count;
    const char *shape;
  };
  const Case cases[] = {
      {OpDot3, 1, "CONV(DOT3(CONV(a), CONV(b)))"},
      {OpDot2, 1, "CONV(DOT2(CONV(a), CONV(b)))"},
      {OpRcp, 3, "CONV(RCP(CONV(a)))"},
      {OpDdx, 3, "CONV(DDX(CONV(a)))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(opcodeName(c.opcode));
    TearDown();
    SetUp();
    const Type *operandType = vec(ElementFx10, 3);
    const Type *type = vec(ElementFx10, c.count);
    Value *a = input("a", operandType);
    Value *b = input("b", operandType);
    // dotWidth() is zero for an opcode that is not a dot product, which here means one with a
    // single operand.
    Instruction *operation = dotWidth(c.opcode)
                                 ? static_cast<Instruction *>(at().binary(c.opcode, type, a, b, {}))
                                 : at().unary(c.opcode, type, a, {});
    output(operation);
    ASSERT_TRUE(legalize());
    EXPECT_EQ(resultShape(), c.shape);
    EXPECT_EQ(operation->type(), vec(ElementFp16, c.count));
    EXPECT_EQ(result->operand(0)->type(), type);
    // A dot product reads as many components as its width, whatever its operands have: DOT2 on
    // these three-component inputs must get two-component halves. The other operations work per
    // component and keep the count.
    uint32_t width = dotWidth(c.opcode) ? dotWidth(c.opcode) : c.count;
    for (uint32_t i = 0; i < operation->operandCount(); ++i)
      EXPECT_EQ(operation->operand(i)->type(), vec(ElementFp16, width));
  }
}

// An operand is converted to half once. A conversion to fixed point that
// the shader wrote clamps (3.0 becomes 2.0) even where its operand is a half.
TEST_F(LegalizeValuesTest, HalfOperandsAreConvertedOnceAndWrittenNarrowingsClamp) {
  const Type *fixed3 = vec(ElementFx10, 3);
  Value *h = input("h", vec(ElementFp16, 3));
  Value *x = input("x", fixed3);
  Value *narrowed = at().convert(fixed3, h, {});
  Instruction *square = at().binary(OpDot3, vec(ElementFx10, 1), x, x, {});
  Instruction *mixed = at().binary(OpDot3, vec(ElementFx10, 1), narrowed, x, {});
  output(at().binary(OpAdd, vec(ElementFx10, 1), square, mixed, {}));
  // The first component of h is clamped from 3.0 to about 2, so mixed is about 2 * 0.5 + 0.25 *
  // 0.5 + 1 * 0.25 = 1.375, and with square = 0.5625 the sum is about 1.94. Without the clamp
  // mixed would be 1.875 and the sum would run into the fixed limit, a difference far above the
  // tolerance.
  std::map<std::string, Components> inputs = {{"h", {3.0, 0.25, 1}}, {"x", {0.5, 0.5, 0.25}}};
  Components before = evaluate(inputs);
  ASSERT_TRUE(legalize());
  // In CONV(CONV(h)) the inner conversion is the written narrowing and the outer one widens again
  // for the dot product. Folding the pair to h would lose the clamp.
  EXPECT_EQ(resultShape(), "ADD(CONV(DOT3(CONV(x), CONV(x))), CONV(DOT3(CONV(CONV(h)), CONV(x))))");
  // Both operands are the same instruction, which the printed shape alone cannot show.
  EXPECT_EQ(square->operand(0), square->operand(1));
  expectNear(evaluate(inputs), before, 2e-3);
}

// What one operation moved to half hands another is read in half, unclamped:
// the reciprocal of a square root is the root, also where the square root
// itself is beyond the fixed range.
TEST_F(LegalizeValuesTest, AnOperationInHalfReadsAnotherOnesHalfResult) {
  Value *x = input("x", vec(ElementFx10, 2));
  Instruction *root = at().unary(OpRsq, x->type(), x, {});
  output(at().unary(OpRcp, x->type(), root, {}));
  ASSERT_TRUE(legalize());
  EXPECT_EQ(resultShape(), "CONV(RCP(RSQ(CONV(x))))");
  // The two inputs lie on either side of the limit: rsqrt(0.125) is 2.83, beyond the fixed range,
  // while rsqrt(1.5) is 0.82 and fits.
  expectNear(evaluate({{"x", {0.125, 1.5}}}), {std::sqrt(0.125), std::sqrt(1.5)}, 4e-3);
}

// Wherever the shader keeps a half result on the way, moved into another
// vector, chosen or taken apart again, the next operation reads it in half:
// the reciprocal of a square root beyond the fixed range (rsqrt(0.125) is
// 2.83) is the root, 0.354, not 1 / 2. What reaches it plain reads the same
// widened. An absolute value is fixed point's own operation, made a select
// here, and clamps.
TEST_F(LegalizeValuesTest, HalfResultsAreReadUnclampedWhereverTheyAreMoved) {
  enum Shape { Swizzled, BesideAPlainValue, InsertedAndExtracted, Chosen, AbsoluteValue };
  const double root = std::sqrt(0.125);
  const std::pair<Shape, Components> cases[] = {
      {Swizzled, {root, root}}, {BesideAPlainValue, {root, 1.0}}, {InsertedAndExtracted, {root}},
      {Chosen, {root}},         {AbsoluteValue, {255.0 / 511.0}},
  };
  for (const auto &[shape, expected] : cases) {
    SCOPED_TRACE(shape);
    TearDown();
    SetUp();
    const Type *fixed1 = vec(ElementFx10, 1);
    const Type *fixed2 = vec(ElementFx10, 2);
    Value *x = input("x", fixed1);
    Value *w = input("w", fixed1);
    Value *kept = nullptr;
    switch (shape) {
    case Swizzled: {
      Value *pair = at().unary(OpRsq, fixed2, at().shuffle(fixed2, {x}, {}), {});
      ShuffleInstruction *swizzle = at().shuffle(fixed2, {pair}, {});
      // Result component 0 now reads component 1 of operand 0, which makes this a real swizzle and
      // not a plain copy. Both components of pair hold the same value, so the expected result is
      // the root twice.
      swizzle->setSelection(0, {0, 1});
      kept = swizzle;
      break;
    }
    case BesideAPlainValue: {
      ShuffleInstruction *pair = at().shuffle(fixed2, {at().unary(OpRsq, fixed1, x, {}), w}, {});
      // Result component 1 takes component 0 of operand 1, the plain w. One vector thus mixes a
      // half result with a fixed-point value: 1 / 2.83 gives the root and 1 / 1.0 stays 1.
      pair->setSelection(1, {1, 0});
      kept = pair;
      break;
    }
    case InsertedAndExtracted: {
      // Starts from w in both components and puts the square root's result in component 1, the one
      // extracted below. Reading the wrong component would give 1 / w = 1.
      Value *vector = at().insertCoeff(fixed2, at().shuffle(fixed2, {w}, {}),
                                       at().unary(OpRsq, fixed1, x, {}), ints({1}), {});
      kept = at().extractCoeff(fixed1, vector, ints({1}), {});
      break;
    }
    case Chosen:
      // With x = 0.125 and w = 1.0 the condition x < w holds, so the reciprocal square root is
      // chosen. Both arms are operations that run in half.
      kept = at().condMove(fixed1, CondLt, x, w, at().unary(OpRsq, fixed1, x, {}),
                           at().unary(OpExp2, fixed1, w, {}), {});
      break;
    case AbsoluteValue:
      // The absolute value stays in fixed point, so 2.83 is clamped close to 2 before the
      // reciprocal, and the result is 255 / 511, about 0.499, instead of 0.354.
      kept = at().unary(OpAbs, fixed1, at().unary(OpRsq, fixed1, x, {}), {});
      break;
    }
    output(at().unary(OpRcp, kept->type(), kept, {}));
    ASSERT_TRUE(legalize());
    expectNear(evaluate({{"x", {0.125}}, {"w", {1.0}}}), expected, 4e-3);
  }
}

// Nor has fixed point a reciprocal: a quotient or remainder is computed in
// half and clamps once, as folding it does. Taken through a fixed-point
// reciprocal, 0.1 / 0.25 was 0.1 * 2 and 1.9 % 0.3 was 0.3.
TEST_F(LegalizeValuesTest, FixedPointQuotientsRunInHalfAndClampOnce) {
  // The pairs give quotients of about 2, 0.4 and 6.3, so one is near the limit, one well inside
  // and one clamped. The remainder of the last pair is about 0.1.
  const Components xs = {0.5, 0.1, 1.9}, ys = {0.25, 0.25, 0.3};
  // Rounds a double to what fixed point can hold, so that the expected values start from the
  // operands the program really reads.
  auto fixed = [](double v) { return ConstantValue::fromDouble(FloatKindFixed, v).toDouble(); };
  struct Case {
    Opcode opcode;
    double (*exact)(double, double);
  };
  const Case cases[] = {
      {OpDiv, [](double x, double y) { return std::min(x / y, 2.0); }},
      {OpMod, [](double x, double y) { return std::fmod(x, y); }},
  };
  const std::map<std::string, Components> inputs = {{"x", xs}, {"y", ys}};
  for (const Case &c : cases) {
    SCOPED_TRACE(opcodeName(c.opcode));
    Components expected;
    for (size_t i = 0; i < xs.size(); ++i)
      expected.push_back(c.exact(fixed(xs[i]), fixed(ys[i])));
    TearDown();
    SetUp();
    const Type *fixed3 = vec(ElementFx10, 3);
    output(at().binary(c.opcode, fixed3, input("x", fixed3), input("y", fixed3), {}));
    Components before = evaluate(inputs);
    ASSERT_TRUE(legalize());
    // The operation must be gone from the whole program, not just from the final value.
    EXPECT_EQ(opcodes().find(opcodeName(c.opcode)), std::string::npos) << opcodes();
    EXPECT_EQ(result->operand(0)->type(), fixed3);
    auto *back = asConvertInstruction(result->operand(0));
    ASSERT_NE(back, nullptr);
    // The conversion to fixed point is the last step and its operand is a half, so the clamp
    // happens once, after the complete computation.
    EXPECT_EQ(back->operand(0)->type(), vec(ElementFp16, 3));
    Components after = evaluate(inputs);
    expectNear(after, before, 4e-3);
    expectNear(after, expected, 1e-2);
  }
  // A fresh module for a check of the shape alone: the quotient is a multiplication by the
  // reciprocal, both in half, with one narrowing around them.
  TearDown();
  SetUp();
  const Type *fixed1 = vec(ElementFx10, 1);
  Value *x = input("x", fixed1);
  output(at().binary(OpDiv, fixed1, x, x, {}));
  ASSERT_TRUE(legalize());
  EXPECT_EQ(resultShape(), "CONV(MUL(CONV(x), RCP(CONV(x))))");
}

// The quotient reads what another operation computed in half as it is, so
// 1 / rsqrt(x) is the root of x below 0.25 too; what reads the quotient
// reads it clamped, as where the division folds: rsqrt(1 / 0.25) is
// rsqrt(2).
TEST_F(LegalizeValuesTest, AQuotientReadsHalfResultsAndIsReadClamped) {
  const Type *fixed1 = vec(ElementFx10, 1);
  Value *x = input("x", fixed1);
  // Reads a half result through the quotient: rsqrt(0.25) is 2 and its reciprocal 0.5. At 0.125
  // the divisor is 2.83, which must arrive unclamped to give 0.354.
  Instruction *root = at().binary(OpDiv, fixed1, floats({1.0}, FloatKindFixed),
                                  at().unary(OpRsq, fixed1, x, {}), {});
  // Here the quotient is the one being read: 1 / 0.25 = 4 is clamped to about 2 before the square
  // root, giving 0.707 and not 0.5.
  Instruction *inverse = at().unary(
      OpRsq, fixed1, at().binary(OpDiv, fixed1, floats({1.0}, FloatKindFixed), x, {}), {});
  output(at().binary(OpAdd, fixed1, root, inverse, {}));
  Components before = evaluate({{"x", {0.25}}});
  ASSERT_TRUE(legalize());
  // RSQ feeds RCP directly, while the quotient passes through two conversions on its way to the
  // second RSQ. The inner of those narrows to fixed point and so does the clamping.
  EXPECT_EQ(resultShape(), "ADD(CONV(MUL(CONV(fx10{1.0}), RCP(RSQ(CONV(x))))), "
                           "CONV(RSQ(CONV(CONV(MUL(CONV(fx10{1.0}), RCP(CONV(x))))))))");
  expectNear(evaluate({{"x", {0.25}}}), before, 4e-3);
  // Compared with computed values rather than with an earlier evaluation: 0.354 + 0.707 is about
  // 1.06. The second term is the same as at 0.25, because 1 / 0.125 = 8 clamps to the same limit.
  expectNear(evaluate({{"x", {0.125}}}), {std::sqrt(0.125) + 1 / std::sqrt(2.0)}, 1e-2);
}

// Builds one blend intrinsic from an index and a list of literals, so that a case can vary the
// arguments without spelling out the eight operands. The index alone decides the colour type, the
// component count and whether the form has a write mask.
class FastBlendTest : public LegalizeValuesTest {
protected:
  // A blend of that intrinsic index with the literal arguments after the
  // two colours; a missing literal leaves a computed value in its place.
  void blend(uint32_t index, std::vector<std::optional<int32_t>> arguments) {
    // Even forms blend unsigned bytes, odd ones fixed point, in one to four
    // components.
    const Type *colour = vec(index % 2 ? ElementFx10 : ElementUint8, index % 8 / 2 + 1);
    Value *source = input("s", colour);
    Value *computed = input("k", vec(ElementUint32, 1));
    std::vector<Value *> operands{source, source};
    // An empty optional becomes the computed input, which the pass cannot read as a literal.
    for (const std::optional<int32_t> &argument : arguments)
      operands.push_back(argument ? ints({*argument}, 32, false) : computed);
    // The write mask's own mask and last argument.
    if (index >= 8)
      operands.push_back(source);
    // A plain form has two colours and six arguments, so nothing is added. A write mask form has
    // two colours, four arguments and the mask, which leaves one operand to fill.
    while (operands.size() < 8)
      operands.push_back(ints({2}, 32, false));
    output(at().intrinsic(index, colour, operands, {}));
  }
};

TEST_F(FastBlendTest, ArgumentsAreCheckedInOrder) {
  constexpr int32_t kAdd = 1, kMin = 3, kMax = 4, kZero = 1, kOne = 2, kSrc1 = 3, kSrc2Alpha = 9;
  // Left empty on purpose: blend() puts a computed value wherever this appears.
  const std::optional<int32_t> computed;
  struct Case {
    const char *name;
    uint32_t index;
    // A plain form lists the color operation and its two factors, then the same three for alpha. A
    // write mask form has one pair of factors and ends with the alpha operation.
    std::vector<std::optional<int32_t>> arguments;
    // Kept apart from the numbers, because warnings such as 7456 leave the run successful.
    bool legal;
    std::vector<uint32_t> numbers;
  };
  // Factor src1 is accepted for color but refused for alpha. In contrast to the temporaries above,
  // checking stops at the first error, so a call with several bad arguments reports just the color
  // operation. Min and max warn when a factor other than one is given. In a write mask form the
  // two operations share the factors, so color max with alpha min yields the color warning alone.
  const Case cases[] = {
      {"add", 0, {kAdd, kOne, kZero, kAdd, kOne, kZero}, true, {}},
      {"max ignores factors", 0, {kMax, kSrc1, kOne, kAdd, kOne, kOne}, true, {7456}},
      {"both ignore", 6, {kMin, kOne, kZero, kMax, kZero, kOne}, true, {7456, 7457}},
      {"min with ones", 1, {kMin, kOne, kOne, kMin, kOne, kOne}, true, {}},
      {"color operation 0", 0, {0, kOne, kOne, kAdd, kOne, kOne}, false, {7444}},
      {"color operation 5", 0, {5, kOne, kOne, kAdd, kOne, kOne}, false, {7444}},
      {"color factor 11", 0, {kAdd, kOne, 11, kAdd, kOne, kOne}, false, {7443}},
      {"alpha operation 5", 0, {kAdd, kOne, kOne, 5, kOne, kOne}, false, {7445}},
      {"alpha factor src1", 0, {kAdd, kOne, kOne, kAdd, kSrc1, kOne}, false, {7442}},
      {"alpha factor src2 alpha", 0, {kAdd, kOne, kOne, kAdd, kOne, kSrc2Alpha}, true, {}},
      {"the first failing check wins", 0, {0, 11, kOne, 5, kSrc1, kOne}, false, {7444}},
      {"computed color operation", 0, {computed, kOne, kOne, kAdd, kOne, kOne}, false, {7444}},
      {"computed color factor", 0, {kAdd, computed, kOne, kAdd, kOne, kOne}, false, {7443}},
      {"computed alpha operation", 0, {kAdd, kOne, kOne, computed, kOne, kOne}, false, {7445}},
      {"computed alpha factor", 0, {kAdd, kOne, kOne, kAdd, kOne, computed}, false, {7442}},
      {"write mask", 8, {kAdd, kOne, kZero, kAdd}, true, {}},
      {"write mask color max", 8, {kMax, kSrc1, kOne, kMin}, true, {7458}},
      {"write mask alpha min", 9, {kAdd, kSrc1, kOne, kMin}, true, {7459}},
      {"write mask factors of one", 15, {kMax, kOne, kOne, kMin}, true, {}},
      {"write mask color operation", 8, {7, kOne, kOne, kAdd}, false, {7444}},
      {"write mask factor", 8, {kAdd, kOne, 0, kAdd}, false, {7443}},
      {"write mask alpha operation", 8, {kAdd, kOne, kOne, computed}, false, {7445}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    blend(c.index, c.arguments);
    EXPECT_EQ(legalize(), c.legal);
    // Compares the numbers in order, which also catches a second message after an error.
    EXPECT_EQ(consumer_.numbers(), c.numbers);
  }
}

TEST_F(FastBlendTest, WarningTexts) {
  // Color max with factors 3 and 2, alpha min with factors 1 and 2. Each pair has a factor other
  // than one, whose value is 2, so both warnings appear, color first.
  blend(0, {4, 3, 2, 3, 1, 2});
  EXPECT_TRUE(legalize());
  EXPECT_EQ(messages(),
            (Lines{"D7456: When calling __fastblend with 'colorBlendOperation' set to "
                   "'__BLEND_OP_MIN' or '__BLEND_OP_MAX', colorFactor1 and colorFactor2 other "
                   "than '__BLEND_FACTOR_ONE' are ignored.",
                   "D7457: When calling __fastblend with 'alphaBlendOperation' set to "
                   "'__BLEND_OP_MIN' or '__BLEND_OP_MAX', alphaFactor1 and alphaFactor2 other "
                   "than '__BLEND_FACTOR_ONE' are ignored."}));
}

} // namespace
} // namespace shadelint::passtest

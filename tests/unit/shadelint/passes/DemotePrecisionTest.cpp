/*
 * Checks when floating-point work whose result is converted to a narrower type is done in that
 * type from the start. Most tests build one block, run the pass on it directly and compare the
 * printed expression, the value types and sometimes the evaluated results. The printed shape
 * carries no types, so a separate type check tells a narrowed operation from a wide one. The last
 * test builds a branching graph and runs it through the interpreter, because it is about where
 * conversions go among PHIs.
 */
#include "BlockFixture.h"
#include "CfgFixture.h"
#include "IrInterpreter.h"
#include "TestSupport.h"

#include "ir/Annotation.h"
#include "ir/GraphCheck.h"

#include <gtest/gtest.h>

namespace shadelint::passtest {
namespace {

// The case table for entry arguments shows what the two settings do: the first lets fragment
// inputs be narrowed, the second vertex attributes. The tests that pass none run with the first on
// and the second off.
void runDemotePrecision(Function *function, std::vector<int32_t> settings = {1, 0}) {
  PassRef pass = createDemotePrecisionPass({nullptr, nullptr, std::move(settings)});
  static_cast<FunctionPass &>(*pass).runOnFunction(*function);
  const Value *culprit = nullptr;
  const char *problem = checkFunctionGraph(function, &culprit);
  ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
}

class DemotePrecisionTest : public BlockFixture {
protected:
  const VectorType *fp16(uint32_t count) { return vec(ElementFp16, count); }
  // Keeps the component count and changes only the element type. This conversion is what gives the
  // pass a reason to narrow the value.
  ConvertInstruction *toHalf(Value *value) {
    return at().convert(fp16(Type::asVector(value->type())->count()), value, SourceLocation{});
  }
};

TEST_F(DemotePrecisionTest, ArithmeticConvertedToHalfIsDoneInHalfOverConvertedInputs) {
  Value *a = input("a", fp32(4));
  Value *b = input("b", fp32(4));
  Value *d = input("d", fp32(4));
  Instruction *product = at().binary(OpMul, fp32(4), a, b, SourceLocation{});
  Instruction *sum = at().binary(OpAdd, fp32(4), product, d, SourceLocation{});
  output(toHalf(sum));
  std::map<std::string, Components> values = {
      {"a", {1, 2, 3, 4}}, {"b", {0.5, -1, 2, 8}}, {"d", {10, 20, 30, 40}}};
  Components before = evaluate(values);
  runDemotePrecision(function);
  // The inputs' pointers are no entry varyings: their loads stay wide.
  EXPECT_EQ(resultShape(), "ADD(MUL(CONV(a), CONV(b)), CONV(d))");
  // The narrowing CONV is left without uses, for dead-code removal.
  EXPECT_EQ(opcodes(), "LD LD LD CONV CONV MUL CONV ADD CONV ST RET");
  // The instruction is retyped in place, so the pointer taken before the pass still refers to the
  // sum in the result.
  EXPECT_EQ(irtest::printed(sum->type()), "4/fp16");
  // The components are 10.5, 18, 36 and 72, all exact in half precision, so the tight tolerance
  // holds whether or not the evaluation rounds to half.
  expectNear(evaluate(values), before, 1e-9);
}

TEST_F(DemotePrecisionTest, AValueWithAWideUserStaysWide) {
  Value *a = input("a", fp32(2));
  // The product has two users: the conversion to half and the fp32 addition. Narrowing it would
  // cost the addition its precision, so one wide user is enough to keep it at fp32.
  Instruction *product = at().binary(OpMul, fp32(2), a, a, SourceLocation{});
  ConvertInstruction *narrow = toHalf(product);
  Instruction *wide = at().binary(OpAdd, fp32(2), product, a, SourceLocation{});
  // Widening the half value again lets both users reach the single output, so neither of them is
  // dead.
  Instruction *back = at().convert(fp32(2), narrow, SourceLocation{});
  output(at().binary(OpAdd, fp32(2), back, wide, SourceLocation{}));
  runDemotePrecision(function);
  EXPECT_EQ(irtest::printed(product->type()), "2/fp32");
  // The product is printed twice because the shape is a tree; in the function it is one shared
  // instruction.
  EXPECT_EQ(resultShape(), "ADD(CONV(CONV(MUL(a, a))), ADD(MUL(a, a), a))");
}

TEST_F(DemotePrecisionTest, TranscendentalsAndDivisionsStayWide) {
  // Each opcode gets a freshly built function. The CONV has to stay outside the operation, with
  // the operand left unconverted as well.
  for (Opcode opcode : {OpSin, OpCos, OpExp2, OpLog2, OpRcp, OpRsq}) {
    SCOPED_TRACE(opcodeName(opcode));
    TearDown();
    SetUp();
    Value *a = input("a", fp32(1));
    output(toHalf(at().unary(opcode, fp32(1), a, SourceLocation{})));
    runDemotePrecision(function);
    EXPECT_EQ(resultShape(), std::string("CONV(") + opcodeName(opcode) + "(a))");
  }
  for (Opcode opcode : {OpDiv, OpMod}) {
    SCOPED_TRACE(opcodeName(opcode));
    TearDown();
    SetUp();
    Value *a = input("a", fp32(1));
    output(toHalf(at().binary(opcode, fp32(1), a, a, SourceLocation{})));
    runDemotePrecision(function);
    EXPECT_EQ(resultShape(), std::string("CONV(") + opcodeName(opcode) + "(a, a))");
  }
}

TEST_F(DemotePrecisionTest, Fp64NarrowsToFp32ByTheSameRules) {
  Value *a = input("a", vec(ElementFp64, 2));
  Instruction *sum = at().binary(OpAdd, vec(ElementFp64, 2), a, a, SourceLocation{});
  // Here the narrow type is fp32, so the sum moves down one step and not all the way to half.
  output(at().convert(fp32(2), sum, SourceLocation{}));
  std::map<std::string, Components> values = {{"a", {1.5, -2}}};
  Components before = evaluate(values);
  runDemotePrecision(function);
  EXPECT_EQ(resultShape(), "ADD(CONV(a), CONV(a))");
  EXPECT_EQ(irtest::printed(sum->type()), "2/fp32");
  expectNear(evaluate(values), before, 1e-9);
}

// A CONV from fp64 to fp32 read by a value demoted to half hands its uses to
// its operand, which is only fp32: the half user reads it through a CONV.
TEST_F(DemotePrecisionTest, AnFp32StepUnderAHalfUserIsConvertedToHalf) {
  Value *a = input("a", vec(ElementFp64, 1));
  Value *b = input("b", fp32(1));
  // 1.5 + 1.5 = 3, and 3 * -2 = -6. The sum is only asked for in fp32 and the product in half, so
  // the two end up in different types.
  Instruction *sum = at().binary(OpAdd, vec(ElementFp64, 1), a, a, SourceLocation{});
  Instruction *single = at().convert(fp32(1), sum, SourceLocation{});
  Instruction *product = at().binary(OpMul, fp32(1), single, b, SourceLocation{});
  output(toHalf(product));
  std::map<std::string, Components> values = {{"a", {1.5}}, {"b", {-2}}};
  Components before = evaluate(values);
  runDemotePrecision(function);
  // The inner CONVs take a from fp64 to fp32; the one around ADD takes the fp32 sum to half for
  // the product.
  EXPECT_EQ(resultShape(), "MUL(CONV(ADD(CONV(a), CONV(a))), CONV(b))");
  EXPECT_EQ(irtest::printed(sum->type()), "1/fp32");
  EXPECT_EQ(irtest::printed(product->type()), "1/fp16");
  expectNear(evaluate(values), before, 1e-9);
}

// An entry in-argument only converted to half is narrowed itself where the
// profile and the settings allow it.
TEST_F(DemotePrecisionTest, EntryArgumentsAreNarrowedWhereTheSettingsAllow) {
  enum class Binding { Texcoord, Color, Position, Attribute };
  struct Case {
    const char *name;
    bool vertex;
    Binding binding;
    std::vector<int32_t> settings;
    bool narrowed;
  };
  // The same pair of settings has opposite effects on the two profiles: {1, 0} narrows a fragment
  // texcoord but not a vertex attribute, and {0, 1} the reverse. The position stays wide even with
  // the fragment setting on.
  const Case cases[] = {
      {"fragment texcoord", false, Binding::Texcoord, {1, 0}, true},
      {"fragment color", false, Binding::Color, {1, 0}, true},
      {"fragment position", false, Binding::Position, {1, 0}, false},
      {"fragment texcoord, setting off", false, Binding::Texcoord, {0, 1}, false},
      {"vertex attribute with the pipeline's settings", true, Binding::Attribute, {1, 0}, false},
      {"vertex attribute, setting on", true, Binding::Attribute, {0, 1}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // The profile is chosen before SetUp rebuilds the function for this case.
    profile = c.vertex ? vertexProfile() : fragmentProfile();
    SetUp();
    Argument *t = Argument::create(function, ptr(fp32(4)), "t", ArgumentIn, SourceLocation{});
    if (c.binding == Binding::Attribute) {
      AttributeBinding::create(BindingAnnotation::create(t, BindingAttribute), 15, 0, 0,
                               SourceLocation{}, "t", SourceLocation{});
    } else {
      // Attribute took the branch above, so the final 5 is left for Position.
      int32_t semantic = c.binding == Binding::Texcoord ? 7 : c.binding == Binding::Color ? 3 : 5;
      VaryingBinding::create(BindingAnnotation::create(t, BindingVarying), semantic, 0, 0,
                             SourceLocation{}, false, false, "t", SourceLocation{});
    }
    ConvertInstruction *narrow = toHalf(at().load(fp32(4), t, SourceLocation{}));
    output(narrow);
    runDemotePrecision(function, c.settings);
    // Narrowing an argument changes the type it points to. The load then yields half directly,
    // which is why the expected shape is t with no CONV around it.
    const VectorType *pointee = Type::asVector(Type::asPointer(t->type())->pointee());
    EXPECT_EQ(pointee->element(), c.narrowed ? ElementFp16 : ElementFp32);
    EXPECT_EQ(resultShape(), c.narrowed ? "t" : "CONV(t)");
    // Once the load is half, the output reads it directly and the conversion loses its only use.
    // Otherwise the output still goes through the conversion.
    EXPECT_EQ(narrow->firstUse() == nullptr, c.narrowed);
  }
  // The last case leaves the vertex profile set, so the fragment one is put back before the test
  // ends.
  profile = fragmentProfile();
}

class DemotePrecisionPhiTest : public CfgFixture {};

// A PHI operand that stays wide is converted after its definition; when
// that is itself a PHI, after the last PHI of its block, so PHIs still lead.
TEST_F(DemotePrecisionPhiTest, AWidePhiOperandIsConvertedAfterTheLastPhi) {
  declare({"top", "left", "right", "join", "then", "else", "end"});
  edges({{"entry", "top"},
         {"top", "left"},
         {"top", "right"},
         {"left", "join"},
         {"right", "join"},
         {"join", "then"},
         {"join", "else"},
         {"then", "end"},
         {"else", "end"},
         {"end", "exit"}});
  Argument *a = Argument::create(function, ptr(fp32(1)), "a", ArgumentIn, SourceLocation{});
  Argument *b = Argument::create(function, ptr(fp32(1)), "b", ArgumentIn, SourceLocation{});
  Argument *r =
      Argument::create(function, ptr(vec(ElementFp16, 1)), "r", ArgumentOut, SourceLocation{});
  // A wide slot whose only purpose is to give high an fp32 user.
  InstaInstruction *spill = slot(block("top"), fp32(1));
  Value *x = load(block("top"), a);
  Value *y = load(block("top"), b);
  branchOn(block("top"), compare(block("top"), CondGt, x, y));
  IRBuilder::atEnd(block("left")).branch(SourceLocation{});
  IRBuilder::atEnd(block("right")).branch(SourceLocation{});

  IRBuilder join = IRBuilder::atEnd(block("join"));
  // Control comes from left when a > b and from right otherwise, so high is the larger input and
  // low the smaller.
  PhiInstruction *high = join.phi(fp32(1), {x, y}, SourceLocation{});
  PhiInstruction *low = join.phi(fp32(1), {y, x}, SourceLocation{});
  join.store(high, spill, SourceLocation{});
  // The comparison is a wide user of both PHIs, so neither can be narrowed, although the PHI in
  // end wants them in half.
  join.condBranch(join.compare(CondGt, high, low, SourceLocation{}), SourceLocation{});
  IRBuilder::atEnd(block("then")).branch(SourceLocation{});
  IRBuilder::atEnd(block("else")).branch(SourceLocation{});

  IRBuilder end = IRBuilder::atEnd(block("end"));
  // The only user of picked is the conversion to half, so it can be narrowed, and its two operands
  // then have to arrive in half too.
  PhiInstruction *picked = end.phi(fp32(1), {high, low}, SourceLocation{});
  end.store(end.convert(vec(ElementFp16, 1), picked, SourceLocation{}), r, SourceLocation{});
  end.ret(nullptr, SourceLocation{});

  // The two inputs enter join from different sides, and both should store 5.
  const std::map<std::string, std::vector<double>> inputs[] = {{{"a", {3}}, {"b", {5}}},
                                                               {{"a", {5}}, {"b", {3}}}};
  // The pass changes the function in place, so the expected results have to be collected first.
  std::vector<std::vector<double>> before;
  for (const auto &values : inputs)
    before.push_back(irtest::IrInterpreter().run(*function, values));
  runDemotePrecision(function);

  EXPECT_EQ(irtest::printed(picked->type()), "1/fp16");
  std::string opcodes;
  for (Instruction *instruction : block("join")->instructions())
    opcodes += std::string(opcodes.empty() ? "" : " ") + opcodeName(instruction->opcode());
  // Both conversions come after the second PHI. Placed right after its own definition, the one for
  // high would separate the two PHIs.
  EXPECT_EQ(opcodes, "PHI PHI CONV CONV ST CMP BRC");
  for (size_t i = 0; i < std::size(inputs); ++i)
    EXPECT_EQ(irtest::IrInterpreter().run(*function, inputs[i]), before[i]);
}

} // namespace
} // namespace shadelint::passtest

/*
 * Tests the pass that narrows vector operations to the components their SHUF users read. Most
 * cases build a small graph on the inputs a and b, evaluate it, run the pass, and then compare
 * both the printed shape and the evaluated result. The shape shows that the width changed or
 * stayed, and the evaluation shows that renumbering the components kept the values. Two tests
 * stand outside that table: one checks only the shape, and one only the opcodes left.
 */
#include "BlockFixture.h"

#include "ir/Function.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace shadelint::passtest {
namespace {

class ReduceOperationVectorWidthTest : public BlockFixture {
public:
  using BlockFixture::at;
  using BlockFixture::input;
  using IrFixture::floats;
  using IrFixture::fp32;
  using IrFixture::vec;

  using Build = std::function<Value *(ReduceOperationVectorWidthTest &)>;
  // The shape is the text widthShape gives for the stored value after the pass has run.
  struct Case {
    const char *name;
    Build build;
    const char *shape;
  };

  // The names "a" and "b" must match the keys of the input map in runCases, which supplies their
  // values for evaluation.
  Value *a() { return input("a", fp32(4)); }
  Value *b() { return input("b", fp32(4)); }
  // Dot opcodes yield one component whatever the width of their operands; other opcodes take the
  // type of x, so x sets the width.
  Instruction *bin(Opcode opcode, Value *x, Value *y) {
    return at().binary(opcode, dotWidth(opcode) ? fp32(1) : x->type(), x, y, SourceLocation{});
  }
  // A SHUF of the value with the components listed ("wy").
  ShuffleInstruction *swizzle(Value *value, const char *components) {
    // The result is as wide as the text: "wy" gives two components that select 3 and 1 of the
    // single source. Only the letters x, y, z and w have an index here.
    static const std::string kLetters = "xyzw";
    std::string text = components;
    ShuffleInstruction *shuffle =
        at().shuffle(vec(Type::asVector(value->type())->element(), uint32_t(text.size())), {value},
                     SourceLocation{});
    for (uint32_t j = 0; j < text.size(); ++j)
      shuffle->setSelection(j, {0, uint32_t(kLetters.find(text[j]))});
    return shuffle;
  }

  // The shape, with the width of every operation wider than one component
  // ("MUL(a, b)/2").
  static std::string widthShape(const Value *value) {
    // Recurses through the operands, so a value with two users is printed twice. A SHUF shows its
    // selected components in place of a width, and a one-component result has no suffix.
    static const char kComponents[] = "xyzw";
    const auto *instruction = dynCast<Instruction>(value);
    if (!instruction || instruction->isLoad())
      return shape(value);
    std::string text = opcodeName(instruction->opcode());
    if (const auto *move = dynCast<CondMoveInstruction>(instruction))
      text += std::string(".") + conditionName(move->condition());
    text += "(";
    for (uint32_t i = 0; i < instruction->operandCount(); ++i)
      text += (i ? ", " : "") + widthShape(instruction->operand(i));
    text += ")";
    uint32_t count = Type::asVector(instruction->type())->count();
    if (const auto *shuffle = dynCast<ShuffleInstruction>(instruction)) {
      text += ".";
      for (uint32_t j = 0; j < count; ++j)
        text += kComponents[shuffle->selection(j).component & 3];
    } else if (count > 1) {
      text += "/" + std::to_string(count);
    }
    return text;
  }

  // Calls the pass directly on the function without a manager, then checks the graph's
  // consistency. A failed assertion returns from this helper only, so the caller goes on to its
  // own checks.
  void runReduce() {
    PassRef pass = createReduceOperationVectorWidthPass({});
    static_cast<FunctionPass &>(*pass).runOnFunction(*function);
    const Value *culprit = nullptr;
    const char *problem = checkFunctionGraph(function, &culprit);
    ASSERT_EQ(problem, nullptr) << problem << ": " << (culprit ? irtest::printed(culprit) : "");
  }

  void runCases(const std::vector<Case> &cases) {
    // The components of each input differ, so a SHUF that picks the wrong one is likely to change
    // the evaluated result.
    const std::map<std::string, Components> inputs = {{"a", {1.5, -2, 3, 4.25}},
                                                      {"b", {0.5, 6, -7, 8}}};
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Each case needs an empty function, so the fixture is rebuilt by hand inside the one test.
      TearDown();
      SetUp();
      output(c.build(*this));
      // Must be evaluated before the pass runs, since the pass rewrites the graph in place.
      Components before = evaluate(inputs);
      runReduce();
      EXPECT_EQ(widthShape(result->operand(0)), c.shape);
      expectNear(evaluate(inputs), before, 1e-9);
    }
  }
};

TEST_F(ReduceOperationVectorWidthTest, OperationsNarrowToTheComponentsTheirShufflesRead) {
  runCases({
      // The operands' SHUFs read .yw; the user's .wy is renumbered to .yx.
      {"a MUL read as .wy", [](auto &t) { return t.swizzle(t.bin(OpMul, t.a(), t.b()), "wy"); },
       "SHUF(MUL(SHUF(a).yw, SHUF(b).yw)/2).yx"},
      // The renumbered SHUF and the operands' SHUFs pass values through and
      // go: the MUL reads the leading two components of a and b.
      {"a MUL read as .xy", [](auto &t) { return t.swizzle(t.bin(OpMul, t.a(), t.b()), "xy"); },
       "MUL(a, b)/2"},
      {"two SHUF users read .z and .x",
       [](auto &t) {
         // The users read z and x, so the sum is packed to .xz. Old z becomes the second
         // component, which turns .zz into .yy, and .xz becomes .xy, a plain pass-through that
         // goes.
         Value *sum = t.bin(OpAdd, t.a(), t.b());
         return t.bin(OpSub, t.swizzle(sum, "zz"), t.swizzle(sum, "xz"));
       },
       "SUB(SHUF(ADD(SHUF(a).xz, SHUF(b).xz)/2).yy, ADD(SHUF(a).xz, SHUF(b).xz)/2)/2"},
      {"a chain narrows back to its loads",
       [](auto &t) {
         // Only w is read, so ABS and then ADD shrink to one component, and the SHUFs end up
         // directly on the loads.
         Value *sum = t.bin(OpAdd, t.a(), t.b());
         Value *abs = t.at().unary(OpAbs, sum->type(), sum, SourceLocation{});
         return t.swizzle(abs, "w");
       },
       "ABS(ADD(SHUF(a).w, SHUF(b).w))"},
      {"a CMOV narrows its compared operands too",
       [](auto &t) {
         // With the inputs used, a < b is false in z (3 and -7) and true in y (-2 and 6), so the
         // two components read take different arms.
         Value *x = t.a(), *y = t.b();
         return t.swizzle(t.at().condMove(x->type(), CondLt, x, y, y, x, SourceLocation{}), "zy");
       },
       "SHUF(CMOV.lt(SHUF(a).yz, SHUF(b).yz, SHUF(b).yz, SHUF(a).yz)/2).yx"},
      {"a CONV",
       [](auto &t) {
         Value *h = t.at().convert(t.vec(ElementFp16, 4), t.a(), SourceLocation{});
         return t.at().convert(t.fp32(1), t.swizzle(h, "z"), SourceLocation{});
       },
       "CONV(CONV(SHUF(a).z))"},
  });
}

// Narrowing needs every user to be a SHUF, some component left unread, and an operation that works
// component by component. NRM and DOT3 fail the last, as their results depend on several
// components of an operand.
TEST_F(ReduceOperationVectorWidthTest, SomeOperationsKeepTheirWidth) {
  runCases({
      {"a non-SHUF user", [](auto &t) { return t.bin(OpAdd, t.a(), t.b()); }, "ADD(a, b)/4"},
      {"a non-SHUF user besides a SHUF",
       [](auto &t) {
         // The second operand uses the sum directly and needs all four components, although the
         // SHUF reads only x.
         Value *sum = t.bin(OpAdd, t.a(), t.b());
         return t.bin(OpMul, t.swizzle(sum, "xxxx"), sum);
       },
       "MUL(SHUF(ADD(a, b)/4).xxxx, ADD(a, b)/4)/4"},
      {"NRM",
       [](auto &t) {
         Value *x = t.a();
         return t.swizzle(t.at().unary(OpNrm, x->type(), x, SourceLocation{}), "yx");
       },
       "SHUF(NRM(a)/4).yx"},
      {"DOT3 read through a SHUF",
       [](auto &t) { return t.swizzle(t.bin(OpDot3, t.a(), t.b()), "xx"); }, "SHUF(DOT3(a, b)).xx"},
      {"every component read",
       [](auto &t) { return t.swizzle(t.bin(OpMul, t.a(), t.b()), "wzyx"); },
       "SHUF(MUL(a, b)/4).wzyx"},
  });
}

// A single component is read, yet DDX stays four wide. Only the shape is compared here, without
// evaluating the graph.
TEST_F(ReduceOperationVectorWidthTest, DerivativesKeepTheirWidth) {
  Value *x = a();
  Value *d = at().unary(OpDdx, x->type(), x, SourceLocation{});
  output(swizzle(d, "y"));
  runReduce();
  EXPECT_EQ(widthShape(result->operand(0)), "SHUF(DDX(a)/4).y");
}

// The SHUF of the MUL has no user and the output is just a, so everything computed from b has to
// go. The one LD left is the load of a.
TEST_F(ReduceOperationVectorWidthTest, DeadVectorValuesGo) {
  Value *x = a(), *y = b();
  Value *sum = bin(OpAdd, x, y);
  swizzle(bin(OpMul, sum, y), "x");
  output(x);
  runReduce();
  // The MUL narrows to what its unused SHUF reads, which then goes; the
  // narrowing leaves more to do, so later sweeps remove the rest.
  EXPECT_EQ(opcodes(), "LD ST RET");
}

} // namespace
} // namespace shadelint::passtest

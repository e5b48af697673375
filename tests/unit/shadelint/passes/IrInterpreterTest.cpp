#include "IrInterpreter.h"
#include "IrTestSupport.h"

#include "ir/GraphCheck.h"
#include "ir/IRBuilder.h"

#include <gtest/gtest.h>

namespace shadelint::irtest {
namespace {

class IrInterpreterTest : public IrFixture {
protected:
  // SSA form, as passes leave it: r = v > 0 ? v : 0 - v through a PHI. With
  // `setOnNegative` clear, the negative path leaves the PHI's input empty, as
  // a variable set on one branch only does.
  void buildAbsoluteValue(bool setOnNegative) {
    Argument *v = Argument::create(function, ptr(fp32(1), AddressSpaceLocal), "v", ArgumentIn,
                                   SourceLocation{});
    Argument *r = Argument::create(function, ptr(fp32(1), AddressSpaceLocal), "r", ArgumentOut,
                                   SourceLocation{});
    BasicBlock *start = newBlock("start");
    BasicBlock *positive = newBlock("positive");
    BasicBlock *negative = newBlock("negative");
    BasicBlock *join = newBlock("join");
    addEdge(function->entryBlock(), start);
    addEdge(start, positive);
    addEdge(start, negative);
    addEdge(positive, join);
    addEdge(negative, join);
    addEdge(join, function->exitBlock());

    LoadInstruction *x = IRBuilder::atEnd(start).load(fp32(1), nullptr, SourceLocation{});
    x->setOperandValue(0, v);
    CompareInstruction *test =
        IRBuilder::atEnd(start).compare(CondGt, nullptr, nullptr, SourceLocation{});
    test->setOperandValue(0, x);
    test->setOperandValue(1, floats({0}));
    IRBuilder::atEnd(start).condBranch(nullptr, SourceLocation{})->setOperandValue(0, test);
    IRBuilder::atEnd(positive).branch(SourceLocation{});
    BinaryInstruction *negated =
        IRBuilder::atEnd(negative).binary(OpSub, fp32(1), nullptr, nullptr, SourceLocation{});
    negated->setOperandValue(0, floats({0}));
    negated->setOperandValue(1, x);
    IRBuilder::atEnd(negative).branch(SourceLocation{});
    PhiInstruction *phi = IRBuilder::atEnd(join).phi(fp32(1), {}, SourceLocation{});
    phi->setOperandValue(0, x);
    phi->setOperandValue(1, setOnNegative ? negated : nullptr);
    StoreInstruction *store = IRBuilder::atEnd(join).store(nullptr, nullptr, SourceLocation{});
    store->setOperandValue(0, phi);
    store->setOperandValue(1, r);
    IRBuilder::atEnd(join).ret(nullptr, SourceLocation{});
    const char *problem = checkFunctionGraph(function);
    ASSERT_EQ(problem, nullptr) << problem;
  }

  // out r = the instruction that `make` appends to the one body block.
  template <typename Make> void buildResult(const Type *type, Make make) {
    Argument *r = Argument::create(function, ptr(type, AddressSpaceLocal), "r", ArgumentOut,
                                   SourceLocation{});
    BasicBlock *body = newBlock("body");
    addEdge(function->entryBlock(), body);
    addEdge(body, function->exitBlock());
    Instruction *result = make(IRBuilder::atEnd(body));
    IRBuilder::atEnd(body).store(result, r, SourceLocation{});
    IRBuilder::atEnd(body).ret(nullptr, SourceLocation{});
    const char *problem = checkFunctionGraph(function);
    ASSERT_EQ(problem, nullptr) << problem;
  }
};

TEST_F(IrInterpreterTest, APhiTakesTheValueOfTheEdgeItWasEnteredBy) {
  buildAbsoluteValue(true);
  for (double input : {3.0, -2.0}) {
    IrInterpreter interpreter;
    EXPECT_EQ(interpreter.run(*function, {{"v", {input}}}), std::vector<double>{std::abs(input)});
  }
}

// Only the path that reaches the empty input stops, and it stops as
// unsupported, like the interpreter's other gaps, not as a crash.
TEST_F(IrInterpreterTest, APhiWithNoValueOnThePathTakenIsUnsupported) {
  buildAbsoluteValue(false);
  auto input = [](double v) { return [v](const Value *, uint32_t) { return v; }; };
  IrInterpreter::Outcome set = IrInterpreter().execute(*function, input(3.0));
  EXPECT_EQ(set.ending, IrInterpreter::Ending::Returned) << set.reason;
  EXPECT_EQ(set.outputs["r"], std::vector<double>{3.0});
  IrInterpreter::Outcome unset = IrInterpreter().execute(*function, input(-2.0));
  EXPECT_EQ(unset.ending, IrInterpreter::Ending::Unsupported);
  EXPECT_EQ(unset.reason, "an undefined operand");
}

// Integer results at or past 2^63 wrap to their width like smaller ones: the low 32
// bits of the exact value, read as the element's signedness.
TEST_F(IrInterpreterTest, AProductPast2To63WrapsToItsWidth) {
  // 0xFFFFFFFF * 0x80000800 = 2^63 + 2^43 - 2^31 - 2^11, exact in a double.
  buildResult(vec(ElementUint32, 1), [&](IRBuilder builder) {
    return builder.binary(OpMul, vec(ElementUint32, 1), ints({-1}, 32, false),
                          ints({int32_t(0x80000800u)}, 32, false), SourceLocation{});
  });
  EXPECT_EQ(IrInterpreter().run(*function, {}), std::vector<double>{2147481600.0});
}

TEST_F(IrInterpreterTest, AConversionBelowMinus2To63WrapsToItsWidth) {
  // -(2^63 + 2^33 + 2^12) as int32: the low bits of 2^64 minus it.
  ConstantValue low = ConstantValue::fromDouble(FloatKindDouble, -(0x1p63 + 0x1p33 + 0x1p12));
  Value *operand = getFloatConstant(module.get(), &low, 1);
  buildResult(vec(ElementInt32, 1), [&](IRBuilder builder) {
    return builder.convert(vec(ElementInt32, 1), operand, SourceLocation{});
  });
  EXPECT_EQ(IrInterpreter().run(*function, {}), std::vector<double>{-4096.0});
}

} // namespace
} // namespace shadelint::irtest

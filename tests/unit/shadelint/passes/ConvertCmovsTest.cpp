/*
 * Checks when the pass keeps a CMOV, when it turns one into branches and PHIs, and how it brings
 * mixed float formats to one format. Each table row builds the same small function around a single
 * CMOV, runs the pass with two flags, then counts opcodes and blocks. Where the interpreter can
 * run the CMOV, the results before and after must be equal.
 */
#include "CfgFixture.h"
#include "IrInterpreter.h"

#include "ir/GraphCheck.h"
#include "passes/PassFactories.h"
#include "passes/legalize/ConvertCmovsPass.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

using Inputs = std::map<std::string, irtest::IrInterpreter::Components>;

// entry -> a -> exit; a: r = CMOV.gt (v, w) t f, every operand loaded from an
// argument of that name.
class ConvertCmovsTest : public CfgFixture {
protected:
  // Picks t where v > w and f elsewhere, component by component. With inEntry the loads and the
  // CMOV go into the entry block, while the store and RET stay in "a". A given constantFalse
  // replaces the load of f, and then no argument "f" exists.
  CondMoveInstruction *build(const VectorType *compared, const VectorType *selected,
                             bool inEntry = false, Value *constantFalse = nullptr) {
    edges({{"entry", "a"}, {"a", "exit"}});
    BasicBlock *at = inEntry ? function->entryBlock() : block("a");
    auto argument = [&](const char *name, const Type *type, uint32_t flags) {
      return Argument::create(function, ptr(type), name, flags, SourceLocation{});
    };
    Value *v = load(at, argument("v", compared, ArgumentIn));
    Value *w = load(at, argument("w", compared, ArgumentIn));
    Value *t = load(at, argument("t", selected, ArgumentIn));
    Value *f = constantFalse ? constantFalse : load(at, argument("f", selected, ArgumentIn));
    Argument *r = argument("r", selected, ArgumentOut);
    CondMoveInstruction *move =
        IRBuilder::atEnd(at).condMove(selected, CondGt, v, w, t, f, SourceLocation{});
    IRBuilder::atEnd(block("a")).store(move, r, SourceLocation{});
    IRBuilder::atEnd(block("a")).ret(nullptr, SourceLocation{});
    return move;
  }

  void convert(bool lowerToBranches, bool unifyFormats) {
    // The pass reads its numbers by position: lowering to branches first, unifying formats second.
    PassRef pass = createConvertCmovsPass(
        PassArguments{nullptr, nullptr, {int32_t(lowerToBranches), int32_t(unifyFormats)}});
    ASSERT_NE(static_cast<ConvertCmovsPass &>(*pass).runOnFunction(*function), PassResult::Failed);
    verifyFunctionGraph(function);
  }

  // Counts over all blocks, as lowering spreads the code out. Looking up an opcode that does not
  // occur gives 0.
  std::map<Opcode, uint32_t> opcodeCounts() {
    std::map<Opcode, uint32_t> counts;
    for (BasicBlock *block : function->blocks())
      for (Instruction *instruction : block->instructions())
        ++counts[instruction->opcode()];
    return counts;
  }

  // Uses a new interpreter for each input set, so no state carries over between runs.
  std::vector<irtest::IrInterpreter::Components> results(const std::vector<Inputs> &inputs) {
    std::vector<irtest::IrInterpreter::Components> out;
    for (const Inputs &input : inputs)
      out.push_back(irtest::IrInterpreter().run(*function, input));
    return out;
  }
};

TEST_F(ConvertCmovsTest, OnlyFloatCmovsStayWhenLoweringIsOn) {
  struct Case {
    const char *name;
    ElementType compared;
    ElementType selected;
    uint32_t count;
    bool lower;
    bool inEntry;
    // PHIs made: one per component lowered.
    uint32_t phis;
  };
  // With lowering on, a CMOV stays when both its compared and its selected values are fp16, fp32
  // or fp64, even if the two differ. An fx10 comparison or an int or bool result is enough to
  // lower it, unless it sits in the entry block.
  const Case cases[] = {
      {"fp32", ElementFp32, ElementFp32, 1, true, false, 0},
      {"fp16SelectsFp64", ElementFp16, ElementFp64, 1, true, false, 0},
      {"intResults", ElementFp32, ElementInt32, 1, true, false, 1},
      {"intResultsFlagClear", ElementFp32, ElementInt32, 1, false, false, 0},
      {"fx10Compared", ElementFx10, ElementFp32, 1, true, false, 1},
      {"bool3Results", ElementFp32, ElementBool, 3, true, false, 3},
      {"inTheEntryBlock", ElementFp32, ElementInt32, 1, true, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    build(vec(c.compared, c.count), vec(c.selected, c.count), c.inEntry);
    // The sets cover greater, less and equal. In the three-component row the first gives 1, 0, 1:
    // 3 > 0 picks t, while -1 and the equal pair 0, 0 pick f. In the second, 5 against 5 must pick
    // f again, since the comparison is strict.
    const std::vector<Inputs> inputs = {
        {{"v", {3, -1, 0}}, {"w", {0, 0, 0}}, {"t", {1, 1, 0}}, {"f", {0, 0, 1}}},
        {{"v", {-3, 2, 5}}, {"w", {0, 0, 5}}, {"t", {1, 0, 1}}, {"f", {0, 1, 0}}},
    };
    const auto before = c.inEntry ? decltype(results(inputs)){} : results(inputs);
    convert(c.lower, false);
    auto counts = opcodeCounts();
    EXPECT_EQ(counts[OpPhi], c.phis);
    // Lowering is all or nothing: no CMOV remains for part of the components.
    EXPECT_EQ(counts[OpCmov], c.phis ? 0u : 1u);
    // Each lowered component splits its block and adds the two arms.
    EXPECT_EQ(function->blockCount(), 3 + 3 * c.phis);
    // The interpreter starts after the entry block.
    if (!c.inEntry) {
      EXPECT_EQ(results(inputs), before);
    }
  }
}

TEST_F(ConvertCmovsTest, UnifyingFormatsComparesAndSelectsInTheWiderFormat) {
  struct Case {
    const char *name;
    ElementType compared;
    ElementType selected;
    bool unify;
    // The CMOV left and the conversions around it.
    ElementType moveFormat;
    uint32_t conversions;
  };
  const Case cases[] = {
      // The pipeline's flags leave it alone.
      {"flagClear", ElementFp32, ElementFp16, false, ElementFp16, 0},
      // The results go to fp32 (the constant one folded), the CMOV's back.
      {"narrowResults", ElementFp32, ElementFp16, true, ElementFp32, 2},
      // The compared values go to fp32.
      {"narrowCompared", ElementFp16, ElementFp32, true, ElementFp32, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The constant must have the selected format, so both are prepared. 0.5 is exact in either, so
    // converting it loses nothing.
    ConstantValue half = ConstantValue::fromDouble(FloatKindHalf, 0.5);
    ConstantValue single = ConstantValue::fromDouble(FloatKindFloat, 0.5);
    Value *constant =
        getFloatConstant(module.get(), c.selected == ElementFp16 ? &half : &single, 1);
    build(vec(c.compared, 1), vec(c.selected, 1), false, constant);
    // No "f" is needed, as the constant takes its place: the first set gives 2 and the second 0.5.
    const std::vector<Inputs> inputs = {{{"v", {3}}, {"w", {0}}, {"t", {2}}},
                                        {{"v", {-3}}, {"w", {0}}, {"t", {2}}}};
    const auto before = results(inputs);
    // Lowering is on in all rows, yet no PHI may appear, because the formats here are all float.
    convert(true, c.unify);
    auto counts = opcodeCounts();
    EXPECT_EQ(counts[OpPhi], 0u);
    // For narrowResults the two are t going up to fp32 and the CMOV's result coming back; for
    // narrowCompared they are v and w, and the result already has its format.
    EXPECT_EQ(counts[OpConv], c.conversions);
    CondMoveInstruction *move = nullptr;
    for (Instruction *instruction : block("a")->instructions())
      if (auto *found = asCondMoveInstruction(instruction))
        move = found;
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(Type::asVector(move->type())->element(), c.moveFormat);
    // Operand 0 is a compared value. Without unifying it keeps its own format, which may differ
    // from that of the result.
    EXPECT_EQ(Type::asVector(move->operand(0)->type())->element(),
              c.unify ? ElementFp32 : c.compared);
    EXPECT_EQ(results(inputs), before);
  }
}

} // namespace

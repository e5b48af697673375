/*
 * Checks how operators, casts, constructors and conditional expressions are lowered to IR. Shader
 * text goes through the fixture's parser, analyser and driver, and the resulting module stays in
 * module_, which the helpers here read, so they may be called only after a generation that
 * succeeded. Two table tests cover breadth: one runs the graph check over the generated functions,
 * the other interprets the entry function and compares its output with known numbers. The
 * remaining tests look at particular opcodes, edges and types, and the last lowers a cast node
 * built by hand through the driver that generation left behind.
 */
#include "IrGenFixture.h"
#include "IrInterpreter.h"

#include "ast/ExprNode.h"
#include "ir/BasicBlock.h"
#include "ir/Constant.h"
#include "ir/GraphCheck.h"
#include "ir/Instruction.h"

#include <cmath>
#include <map>
#include <vector>

namespace shadelint::irgentest {
namespace {

// Adds ways to look at the entry function's IR. None of the const helpers check module_ for null,
// so a test asserts that generation gave a module before it uses them.
class OperatorLoweringTest : public IrGenFixture {
protected:
  // An internal error fails the case instead of ending the whole table.
  Module *generateOrFail(const std::string &text) {
    try {
      return generate(text);
    } catch (const FatalError &error) {
      // ADD_FAILURE records the failure without leaving the function, so the null return is what
      // tells the caller there is no module to examine.
      ADD_FAILURE() << "internal error " << error.code();
      return nullptr;
    }
  }

  // The module printer needs a target, which the fixture does not give.
  std::string entryDump() const {
    StringOutputStream stream;
    module_->entryFunction()->print(stream, 0, false);
    return stream.text();
  }

  // The entry function's instructions in block order.
  std::vector<Instruction *> entryInstructions() const {
    // The order matters to callers: within one block, a lower index means the instruction runs
    // earlier, which the "&&" test relies on to compare positions.
    std::vector<Instruction *> list;
    for (BasicBlock *block : module_->entryFunction()->blocks())
      for (Instruction *instruction : block->instructions())
        list.push_back(instruction);
    return list;
  }

  std::vector<Instruction *> withOpcode(Opcode opcode) const {
    // Keeps the order of entryInstructions, so when one result feeds another in the same block,
    // the producer comes first in the list.
    std::vector<Instruction *> list;
    for (Instruction *instruction : entryInstructions())
      if (instruction->opcode() == opcode)
        list.push_back(instruction);
    return list;
  }

  static std::string typeText(const Value *value) {
    // Spells a type as component count and element type, such as "4/fp32" or "1/int32", so that
    // tests can compare types as text instead of by pointer.
    StringOutputStream stream;
    value->type()->print(stream);
    return stream.text();
  }
};

// Each form must give IR that the passes accept: every instruction verifies,
// edges agree and every operand is dominated by its definition.
TEST_F(OperatorLoweringTest, EveryFormLowersToASoundGraph) {
  struct Case {
    const char *name;
    const char *body;
  };
  // Each body is pasted into a main that has float4 v, int2 i and struct S in scope, and must end
  // with its own return. Only the shape of the graph is tested here, so no expected values are
  // given.
  const Case cases[] = {
      {"unary", "bool3 n = !v.xyz; float3 m = -v.xyz; int2 c = ~i; float k = +v.x;"
                "return float4(m, c.x) + float4(n, 1);"},
      {"arithmetic", "int2 a = i * 3 + i / 2 - i % 5; int2 b = (a << 1) >> 2 & a ^ a | 4;"
                     "return v * 2 - v / 3 + float4(b, b);"},
      {"comparisons", "bool2 l = i < 2; bool2 e = i == i; bool2 g = i >= 1;"
                      "return float4(l && e, g || l);"},
      {"comma", "float a = (v.x, v.y); return float4(a, a, a, a);"},
      {"compound", "half h = 1; h += v.x; float4 r = v; r *= 2; r -= v; return r + h;"},
      {"scalar conditional", "float4 r = v.x > 0 ? v : -v; return r;"},
      {"nested conditional", "return v.x > 0 ? (v.y > 0 ? v : -v) : v.z > 0 ? v * 2 : v;"},
      {"vector conditional", "bool4 c = v > 0; return c ? v : -v;"},
      {"conversions", "float3 s = v.x; float2 f = i; float3 t = v; half4 h = v;"
                      "return float4(s + t, f.x) + h;"},
      {"matrices", "float4x4 m = v.x; float3x3 n = (float3x3)m; float2x2 b = (float2x2)v;"
                   "float4 r = (float4)b; return r + n[1].xyzz;"},
      {"struct cast", "S s = (S)v.x; return float4(s.a, s.b, 0);"},
      {"constructors", "float3x2 m = float3x2(v, v.xy); float4 a = float4(v.xy, v.z, 1);"
                       "S s = S(1, int2(2, 3)); float2 arr[2] = {v.xy, v.zw};"
                       "return a + float4(m[2], s.b) + arr[1].xyxy;"},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    std::string text =
        std::string("struct S { float a; int2 b; };\n"
                    "float4 main(float4 v : TEXCOORD0, int2 i : TEXCOORD1) : COLOR {") +
        test.body + "}";
    Module *module = generateOrFail(text);
    ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
    // Walks the module's functions rather than just the entry, so a broken helper function would
    // be caught as well.
    for (Function *function : module->functions()) {
      const char *problem = checkFunctionGraph(function);
      // A null problem means the graph is sound. The message is streamed only when the check
      // fails, so problem is never printed while null. The dump shows the entry function even if
      // the problem lies in another one.
      EXPECT_EQ(problem, nullptr) << problem << "\n" << entryDump();
    }
  }
}

// What each form computes, run on known inputs: v = (1, 2, 3, 4), f = -2.5.
TEST_F(OperatorLoweringTest, FormsComputeTheirValues) {
  struct Case {
    const char *name;
    const char *body;
    std::vector<double> expected;
  };
  // Results are often returned in a different order from the input, so a misplaced row shows. For
  // "vector to matrix", v fills rows (1, 2) and (3, 4), and returning m[1] before m[0] gives 3, 4,
  // 1, 2. In "struct from a scalar", -2.5 stays as it is in the float member but truncates toward
  // zero to -2 in the int members. In "logical not", the operand (0, 1, 0, -2.5) negates to (true,
  // false, true, false), which picks 1, 0, 3, 0.
  const Case cases[] = {
      // Every row of a matrix made from a wider vector is written.
      {"vector to matrix", "float2x2 m = (float2x2)v; return float4(m[1], m[0]);", {3, 4, 1, 2}},
      {"vector to matrix by constructor",
       "float2x2 m = float2x2(v); return float4(m[1], m[0]);",
       {3, 4, 1, 2}},
      {"column-major vector to matrix",
       "column_major float2x2 m = (float2x2)v; return float4(m[1], m[0]);",
       {3, 4, 1, 2}},
      {"column-major constructor",
       "column_major float2x2 m = float2x2(v.x, v.y, v.z, v.w); return float4(m[0], m[1]);",
       {1, 2, 3, 4}},
      {"scalar to matrix", "float2x2 m = f; return float4(m[0], m[1]);", {-2.5, -2.5, -2.5, -2.5}},
      {"matrix to vector", "float2x2 m = float2x2(v.wzyx); return (float4)m;", {4, 3, 2, 1}},
      {"truncated matrix",
       "float4x4 m = float4x4(v, v * 2, v * 3, v * 4); float3x3 t = (float3x3)m;"
       "return float4(t[2], t[1].z);",
       {3, 6, 9, 6}},
      {"column-major truncated matrix",
       "column_major float4x4 m = float4x4(v, v * 2, v * 3, v * 4); column_major float3x3 t = "
       "(float3x3)m;"
       "return float4(t[2], t[1].z);",
       {3, 6, 9, 6}},
      {"rows from a float4 and a float2",
       "float3x2 m = float3x2(v, v.zx); return float4(m[1], m[2]);",
       {3, 4, 3, 1}},
      {"gathered float4", "return float4(v.yx, f, v.w);", {2, 1, -2.5, 4}},
      {"splat and narrowing",
       "float3 s = f; float3 n = v; return float4(s.x, n);",
       {-2.5, 1, 2, 3}},
      {"int conversion",
       "int2 i = int2(v.xy) * 3; float2 g = i; return float4(g, f, 0);",
       {3, 6, -2.5, 0}},
      {"struct from a scalar", "S s = (S)f; return float4(s.a, s.b, 0);", {-2.5, -2, -2, 0}},
      {"struct constructor", "S s = S(v.y, int2(v.zw)); return float4(s.a, s.b, 1);", {2, 3, 4, 1}},
      {"array initializer", "float2 a[2] = {v.wz, v.xy}; return float4(a[1], a[0]);", {1, 2, 4, 3}},
      {"negation and comparison",
       "float4 n = -v; bool4 c = n < -2; return c ? v : n;",
       {-1, -2, 3, 4}},
      {"logical not", "bool4 n = !float4(0, v.x, 0, f); return n ? v : 0;", {1, 0, 3, 0}},
      {"scalar conditional", "return f > 0 ? v : -v;", {-1, -2, -3, -4}},
      {"compound assignment", "float4 r = v; r += f; r *= 2; return r;", {-3, -1, 1, 3}},
  };
  // Column-major storage is an extension; its error is not under test.
  engine_->overrides()->suppress(5100);
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    std::string text = std::string("struct S { float a; int2 b; };\n"
                                   "float4 main(float4 v : TEXCOORD0, float f : TEXCOORD1) : "
                                   "COLOR {") +
                       test.body + "}";
    Module *module = generateOrFail(text);
    ASSERT_NE(module, nullptr) << testing::PrintToString(messages());
    irtest::IrInterpreter interpreter;
    // Inputs are matched by parameter name, so the keys must stay the same as the names in the
    // shader text above.
    std::vector<double> result =
        interpreter.run(*module->entryFunction(), {{"v", {1, 2, 3, 4}}, {"f", {-2.5}}});
    // Exact comparison works because the inputs and expected values are small integers or -2.5,
    // which floating point holds without rounding. New cases should keep to such values.
    EXPECT_EQ(result, test.expected) << entryDump();
  }
}

// A scalar condition becomes a diamond: the block with the branch leads to one block per arm, and
// both arms lead to a common join.
TEST_F(OperatorLoweringTest, ScalarConditionalBranchesToThreeNewBlocks) {
  ASSERT_NE(generate("float4 main(float4 v : TEXCOORD0) : COLOR {"
                     " return v.x > 0 ? v : -v; }"),
            nullptr);
  std::vector<Instruction *> branches = withOpcode(OpBrc);
  ASSERT_EQ(branches.size(), 1u);
  BasicBlock *start = branches[0]->parent();
  ASSERT_EQ(start->successorCount(), 2u);
  // Successor 0 is the side taken when the condition holds. The negation checks further down would
  // fail if the two were swapped.
  BasicBlock *whenTrue = start->successor(0);
  BasicBlock *whenFalse = start->successor(1);
  ASSERT_EQ(whenTrue->successorCount(), 1u);
  ASSERT_EQ(whenFalse->successorCount(), 1u);
  BasicBlock *join = whenTrue->successor(0);
  EXPECT_EQ(whenFalse->successor(0), join);
  // Exactly two predecessors means that the join is entered from the arms alone, with no edge
  // straight from the branch.
  EXPECT_EQ(join->predecessorCount(), 2u);
  // Only the false side negates.
  auto negates = [](BasicBlock *block) {
    for (Instruction *instruction : block->instructions())
      if (instruction->opcode() == OpNeg)
        return true;
    return false;
  };
  EXPECT_FALSE(negates(whenTrue));
  EXPECT_TRUE(negates(whenFalse));
  // The condition tests the bool against one-bit false.
  Instruction *compare = dynCast<Instruction>(branches[0]->operand(0));
  ASSERT_NE(compare, nullptr);
  EXPECT_EQ(compare->opcode(), OpCmp);
  EXPECT_EQ(static_cast<CompareInstruction *>(compare)->condition(), CondNe);
  EXPECT_EQ(typeText(compare->operand(1)), typeText(compare->operand(0)));
}

// Each component of a bool4 may choose a different side, which one branch cannot express, so both
// v and -v are computed and a select picks per component.
TEST_F(OperatorLoweringTest, VectorConditionSelectsWithoutBranching) {
  ASSERT_NE(generate("float4 main(float4 v : TEXCOORD0) : COLOR {"
                     " bool4 c = v > 0; return c ? v : -v; }"),
            nullptr);
  EXPECT_TRUE(withOpcode(OpBrc).empty());
  EXPECT_TRUE(withOpcode(OpCmp).empty());
  // The comparison and the selection: both CMOVs, the selection on ne.
  std::vector<Instruction *> moves = withOpcode(OpCmov);
  ASSERT_EQ(moves.size(), 2u);
  // The comparison produces the condition that the selection consumes, so it comes first and the
  // selection is moves[1].
  auto *select = static_cast<CondMoveInstruction *>(moves[1]);
  EXPECT_EQ(select->condition(), CondNe);
  EXPECT_EQ(typeText(select), "4/fp32");
  EXPECT_EQ(typeText(select->operand(0)), "4/bool");
}

// The right side of "&&" runs even when the left is false: no branch, the
// call before the AND.
TEST_F(OperatorLoweringTest, LogicalOperatorsEvaluateBothSides) {
  ASSERT_NE(generate("bool check(float x) { return x > 1; }\n"
                     "float4 main(float4 v : TEXCOORD0) : COLOR {"
                     " bool b = v.x > 0 && check(v.y); return b ? v : -v; }"),
            nullptr);
  std::vector<Instruction *> all = entryInstructions();
  // all.size() stands for "not found", since no valid index can equal it. The ASSERT_LT checks
  // after the loop depend on this.
  size_t call = all.size(), conjunction = all.size();
  for (size_t k = 0; k < all.size(); ++k) {
    // The second test keeps the first call found, while the AND index below is overwritten by
    // later matches and so ends at the last one.
    if (all[k]->opcode() == OpCall && call == all.size())
      call = k;
    if (all[k]->opcode() == OpAnd)
      conjunction = k;
  }
  ASSERT_LT(call, all.size()) << entryDump();
  ASSERT_LT(conjunction, all.size()) << entryDump();
  EXPECT_LT(call, conjunction);
  // Sharing a block shows that no branch separates the call from the AND, so nothing can skip the
  // call when v.x > 0 is false.
  EXPECT_EQ(all[call]->parent(), all[conjunction]->parent());
}

// A bit_cast cannot be written without extension keywords, so the node is
// built by hand and lowered inside the generated entry.
TEST_F(OperatorLoweringTest, BitCastReinterpretsTheFirstLeaf) {
  ASSERT_NE(generate("float4 main(float4 v : TEXCOORD0) : COLOR { return v; }"), nullptr);
  Function *entry = module_->entryFunction();
  // Makes the entry the driver's current function again, so that currentBlock and lowerExpression
  // have somewhere to work. It is paired with popFunction at the end.
  driver_->pushFunction(entry, {});
  // Must be read after generate, which replaces ast_ with a new context. The nodes built below
  // belong to that same context.
  TypeContext &types = ast_->types();
  SourceLocation here = place("x");
  ConstantValue one = ConstantValue::fromDouble(1, 1.5);
  auto *literal = createFloatLiteralExpr(*ast_, types.getScalar(ScalarFloat), here, 0, one);
  NamedCastExpr::Locations locations{here, here, here, here, here, here};

  struct Case {
    const AstType *to;
    bool reinterpreted;
  };
  // The operand is a float, so a cast to int has to reinterpret its bits, while a cast to float
  // changes nothing and should add no conversion.
  const Case cases[] = {{types.getScalar(ScalarInt), true}, {types.getScalar(ScalarFloat), false}};
  for (const Case &test : cases) {
    auto *cast = createNamedCastExpr(*ast_, test.to, true, locations, here, literal);
    // Starts as true so that the EXPECT_FALSE below proves that lowering cleared it, not that it
    // was merely left alone.
    bool sideEffects = true;
    BasicBlock *block = driver_->currentBlock();
    // The block may already hold instructions from the generated shader or from the previous case.
    // Counting them first lets the loop below skip them and collect only conversions added by this
    // cast.
    size_t before = block->instructionCount();
    AccessPathRef path = driver_->lowerExpression(cast, nullptr, sideEffects);
    ASSERT_TRUE(path);
    EXPECT_FALSE(sideEffects);
    std::vector<ConvertInstruction *> conversions;
    size_t k = 0;
    for (Instruction *instruction : block->instructions())
      if (k++ >= before)
        if (auto *conv = asConvertInstruction(instruction))
          conversions.push_back(conv);
    if (!test.reinterpreted) {
      EXPECT_TRUE(conversions.empty());
      continue;
    }
    ASSERT_EQ(conversions.size(), 1u);
    // The flag separates a bit cast from a numeric conversion: 1.5 would convert to the int 1,
    // whereas its bits, 0x3FC00000, read as an int give 1069547520.
    EXPECT_TRUE(conversions[0]->isReinterpret());
    EXPECT_EQ(typeText(conversions[0]), "1/int32");
    EXPECT_EQ(typeText(conversions[0]->operand(0)), "1/fp32");
  }
  driver_->popFunction();
}

} // namespace
} // namespace shadelint::irgentest

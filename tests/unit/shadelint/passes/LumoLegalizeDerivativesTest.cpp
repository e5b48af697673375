/*
 * Checks when the pass pulls the arithmetic that feeds a derivative out of a conditional block and
 * into the block that branches to it. Each test calls build for the graph, adds instructions to
 * `then`, and calls derive to finish the blocks before runPasses runs the pass over the module.
 * The outcome is read from the parent of the instructions and from the opcode lists of the blocks.
 */
#include "ManagedCfgFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// entry -> top; top branches on a varying to then or join; then -> join ->
// exit. With `inEntry` the branch sits in the entry block itself.
class LumoLegalizeDerivativesTest : public ManagedCfgFixture {
protected:
  void build(bool inEntry = false) {
    top = inEntry ? function->entryBlock() : block("top");
    if (!inEntry)
      edges({{"entry", "top"}});
    then = block("then");
    join = block("join");
    addEdge(top, then);
    addEdge(top, join);
    edges({{"then", "join"}, {"join", "exit"}});
    // Loaded in `top`, which dominates `then`, so arithmetic moved up to `top` can still read it.
    v = load(top, boundVarying(fp32(2), kTexcoord, "v"));
    branchOn(top, compare(top, CondGt, v, floats({0, 0})));
  }
  // Takes the derivative in `then`, stores it and ends the blocks.
  Instruction *derive(Value *source) {
    // Call this after the operands are in place: it appends BR to `then`, and instructions added
    // later would follow the terminator.
    Instruction *derivative = IRBuilder::atEnd(then).unary(OpDdx, source->type(), source, {});
    IRBuilder::atEnd(then).store(derivative, output(source->type()), {});
    IRBuilder::atEnd(then).branch({});
    IRBuilder::atEnd(join).ret(nullptr, {});
    return derivative;
  }

  BasicBlock *top = nullptr;
  BasicBlock *then = nullptr;
  BasicBlock *join = nullptr;
  Value *v = nullptr;
};

TEST_F(LumoLegalizeDerivativesTest, ArithmeticOnVaryingsMovesOutOfTheBranch) {
  build();
  Instruction *square = binary(then, OpMul, v, v);
  Instruction *sum = binary(then, OpAdd, square, v);
  derive(sum);
  ASSERT_TRUE(runPasses({"lumo legalize derivatives"}));
  EXPECT_EQ(square->parent(), top);
  EXPECT_EQ(sum->parent(), top);
  // The moved pair lands after the LD that defines `v` and before the BRC, with MUL first because
  // ADD reads it.
  EXPECT_EQ(opcodes(top), "LD CMP MUL ADD BRC");
  EXPECT_EQ(opcodes(then), "DDX ST BR");
}

TEST_F(LumoLegalizeDerivativesTest, NothingMovesWhenItCannot) {
  struct Case {
    const char *what;
    bool inEntry;
    bool texture;
    bool vertex;
  } cases[] = {
      {"a texture read takes part", false, true, false},
      {"the dominator outside is the entry block", true, false, false},
      {"a vertex program", false, false, true},
  };
  for (const Case &c : cases) {
    // gtest has already run SetUp for the first round, so each round tears the standing graph down
    // and rebuilds it under its own profile.
    TearDown();
    profile = c.vertex ? vertexProfile() : fragmentProfile();
    SetUp();
    build(c.inEntry);
    Value *operand = v;
    if (c.texture) {
      Value *sampler = samplerIn(then, SamplerDim2D);
      Value *texel =
          IRBuilder::atEnd(then).textureLoad(OpTexld, fp32(4), false, false, {sampler, v}, {});
      operand = IRBuilder::atEnd(then).convert(fp32(2), texel, {});
    }
    Instruction *square = binary(then, OpMul, operand, v);
    derive(square);
    std::string before = opcodes(then);
    // A branch in the entry block breaks the graph's rules; the pass must
    // still leave it alone.
    ASSERT_TRUE(runPasses({"lumo legalize derivatives"}, {}, !c.inEntry)) << c.what;
    EXPECT_EQ(square->parent(), then) << c.what;
    EXPECT_EQ(opcodes(then), before) << c.what;
  }
  profile = fragmentProfile();
}

TEST_F(LumoLegalizeDerivativesTest, SharedChainIsHoistedOnce) {
  build();
  // Forty self-multiplications: walking shared operands again costs 2^40.
  Instruction *power = binary(then, OpMul, v, v);
  Instruction *first = power;
  // With the product above this makes forty, each later one reading its predecessor in both
  // operands.
  for (int i = 0; i < 39; ++i)
    power = binary(then, OpMul, power, power);
  derive(power);
  ASSERT_TRUE(runPasses({"lumo legalize derivatives"}));
  EXPECT_EQ(first->parent(), top);
  EXPECT_EQ(power->parent(), top);
  EXPECT_EQ(opcodes(then), "DDX ST BR");
}

} // namespace

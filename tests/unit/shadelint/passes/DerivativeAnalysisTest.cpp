/*
 * Puts two questions to the derivative analysis: which operand an instruction takes derivatives
 * of, with how many components, and whether a value is quad uniform. Each test finishes its graph
 * first, then calls run(), which has the manager compute the analysis, and compares the answers
 * with a table or with single expectations. The functions are never executed.
 */
#include "ManagedCfgFixture.h"

#include "passes/analysis/DerivativeAnalysis.h"

#include <gtest/gtest.h>

#include <string>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// Asks through a pass that requires the analysis, so that the manager puts
// the divergence and dominance analyses in front of it.
class DerivativeAnalysisTest : public ManagedCfgFixture {
protected:
  DerivativeAnalysis &run() {
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    // A pass that changes nothing and exists only to require the analysis. It declares that it
    // keeps all analyses, so the result can still be fetched through it after the run.
    struct User final : ModulePass {
      User() : ModulePass("user") {}
      void getAnalysisNeeds(AnalysisNeeds &needs) const override {
        needs.keepAll = true;
        needs.required = {AnalysisId::Derivative};
      }
      PassResult runOnModule(Module &) override { return PassResult::Unchanged; }
    };
    passes.push_back(PassRef(new User));
    manager->addPass(passes.back());
    // The graphs below leave some blocks without a terminator, such as join, so both checks are
    // switched off.
    manager->setVerifyEachPass(false);
    manager->setVerifyAtEnd(false);
    manager->finalize();
    EXPECT_TRUE(manager->run(module));
    return *getDerivativeAnalysis(*passes.back());
  }
};

TEST_F(DerivativeAnalysisTest, DerivativeSourceByOpcode) {
  edges({{"entry", "a"}, {"a", "exit"}});
  BasicBlock *a = block("a");
  Value *v3 = load(a, boundVarying(fp32(3), kTexcoord, "v"));
  // The coordinate has four components for each sampler, so the expected count has to come from
  // the sampler's dimension: 2 for 2D, 3 for cube and 3D.
  Value *uvw = load(a, boundVarying(fp32(4), kTexcoord, "t"));
  IRBuilder at = IRBuilder::atEnd(a);
  struct Case {
    const char *what;
    Instruction *instruction;
    Value *source;
    uint32_t count;
  } cases[] = {
      {"DDX of a float3", at.unary(OpDdx, fp32(3), v3, {}), v3, 3},
      {"DDY of a float3", at.unary(OpDdy, fp32(3), v3, {}), v3, 3},
      {"TEXLD 2D",
       at.textureLoad(OpTexld, fp32(4), false, false, {samplerIn(a, SamplerDim2D), uvw}, {}), uvw,
       2},
      {"TEXLD cube",
       at.textureLoad(OpTexld, fp32(4), false, false, {samplerIn(a, SamplerDimCube), uvw}, {}), uvw,
       3},
      {"TEXLD 3D",
       at.textureLoad(OpTexld, fp32(4), false, false, {samplerIn(a, SamplerDim3D), uvw}, {}), uvw,
       3},
      {"TEXLDB",
       at.textureLoad(OpTexldb, fp32(4), false, false, {samplerIn(a, SamplerDim2D), uvw}, {}),
       nullptr, 0},
      {"MUL", at.binary(OpMul, fp32(3), v3, v3, {}), nullptr, 0},
  };
  DerivativeAnalysis &analysis = run();
  for (const Case &c : cases) {
    // For an instruction without a source the call returns false, and the pair is expected to read
    // null and 0.
    Value *source = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(analysis.derivativeSource(c.instruction, source, count), c.source != nullptr)
        << c.what;
    EXPECT_EQ(source, c.source) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
  }
}

// entry -> top; top branches on a varying to then or join; then -> join; a
// loop header with a PHI of a uniform and itself.
TEST_F(DerivativeAnalysisTest, WhichValuesAreQuadUniform) {
  declare({"top", "then", "join"});
  edges({{"entry", "top"}, {"top", "then"}, {"top", "join"}, {"then", "join"}, {"join", "exit"}});
  BasicBlock *top = block("top");
  BasicBlock *then = block("then");
  Value *varying = load(top, boundVarying(fp32(1), kTexcoord, "v"));
  Value *uniform = load(top, uniformInput(fp32(1)));
  // Has the same type as the varying but no binding, which alone turns the expected answer to
  // false.
  Argument *unbound = Argument::create(function, ptr(fp32(1)), "plain", ArgumentIn, {});
  Value *plain = load(top, unbound);
  Value *temp = load(top, Temp::create(module.get(), ptr(fp32(1)), "g", {}));
  auto *texture = IRBuilder::atEnd(top).textureLoad(OpTexld, fp32(4), false, false,
                                                    {samplerIn(top, SamplerDim2D), varying}, {});
  Value *sum = binary(top, OpAdd, varying, uniform);
  // Has the same operands as sum, but then is reached only on a varying condition. The block, not
  // the operands, makes this one false.
  Value *inBranch = binary(then, OpAdd, varying, uniform);
  // Forty squarings: without remembering answers 2^40 visits.
  Value *power = binary(top, OpMul, sum, sum);
  for (int i = 0; i < 39; ++i)
    power = binary(top, OpMul, power, power);
  // One operand that is not quad uniform is enough to spoil the sum.
  Value *withTemp = binary(top, OpAdd, sum, temp);
  branchOn(top, compare(top, CondGt, varying, floats({0})));

  DerivativeAnalysis &analysis = run();
  struct Case {
    const char *what;
    Value *value;
    bool quadUniform;
  } cases[] = {
      {"constant", floats({1}), true},       {"varying load", varying, true},
      {"buffer member load", uniform, true}, {"varying plus uniform", sum, true},
      {"forty squarings", power, true},      {"the same in a divergent block", inBranch, false},
      {"texture result", texture, false},    {"argument without a varying binding", plain, false},
      {"module temp", temp, false},          {"sum with a temp", withTemp, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(analysis.isQuadUniform(c.value), c.quadUniform) << c.what;
}

// entry -> pre -> head; head -> body -> head (the back edge), head -> exit.
TEST_F(DerivativeAnalysisTest, LoopCarriedPhiOfUniformInputsIsQuadUniform) {
  declare({"pre", "head", "body"});
  edges({{"entry", "pre"}, {"pre", "head"}, {"head", "body"}, {"body", "head"}, {"head", "exit"}});
  Value *uniform = load(block("pre"), uniformInput(fp32(1)));
  // The second operand stays null until the loop body has produced its value. Index 1 is the edge
  // from body, because the edge from pre was added first.
  PhiInstruction *phi = IRBuilder::atEnd(block("head")).phi(fp32(1), {uniform, nullptr}, {});
  Value *step = binary(block("body"), OpAdd, phi, floats({1}));
  phi->setOperandValue(1, step);
  // Starts from the same uniform as phi, but its back-edge value is multiplied by a module temp,
  // so the loop brings in a value that is not quad uniform.
  PhiInstruction *mixed = IRBuilder::atEnd(block("head")).phi(fp32(1), {uniform, nullptr}, {});
  Value *mixedStep = binary(block("body"), OpMul, mixed,
                            load(block("body"), Temp::create(module.get(), ptr(fp32(1)), "g", {})));
  mixed->setOperandValue(1, mixedStep);
  branchOn(block("head"), compare(block("head"), CondLt, phi, floats({4})));

  DerivativeAnalysis &analysis = run();
  // phi and step depend on each other, so the analysis has to get through the cycle without
  // counting it against them; their other inputs are a uniform and a constant.
  EXPECT_TRUE(analysis.isQuadUniform(phi));
  EXPECT_TRUE(analysis.isQuadUniform(step));
  EXPECT_FALSE(analysis.isQuadUniform(mixed));
}

} // namespace

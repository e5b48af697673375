/*
 * Builds small control-flow graphs by hand, runs the divergence analysis over them through a pass
 * manager and checks which values, branches and blocks it holds to be divergent. A test lays out
 * its edges and branches first, then calls run(), then queries the analysis that run() returns.
 * The two string helpers reach the same analysis through the user pass kept in the fixture, so
 * they work only after run(). Values may still be created after that: the first test asks about
 * some that did not exist when the analysis ran.
 */
#include "CfgFixture.h"
#include "ir/IRBuilder.h"

#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/analysis/DivergenceAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace shadelint;
using namespace shadelint::passtest;

namespace {

// Runs the divergence analysis through a manager, which puts the dominance
// analysis in front of it.
class DivergenceAnalysisTest : public CfgFixture {
protected:
  // The order matters: analyses are registered before the pass that needs one is added, and
  // finalize() comes before the run. A failed run is an EXPECT, since an ASSERT cannot be used in
  // a function that returns a value.
  DivergenceAnalysis &run() {
    manager = PassManager::create(PassControlRef(new PassControl), nullptr);
    registerAnalyses(*manager);
    // Does no work of its own. Its stated need is what makes the manager run the divergence
    // analysis, and it is the pass through which the result is looked up afterwards.
    struct User final : ModulePass {
      User() : ModulePass("user") {}
      void getAnalysisNeeds(AnalysisNeeds &needs) const override {
        needs.required = {AnalysisId::Divergence};
      }
      PassResult runOnModule(Module &) override { return PassResult::Unchanged; }
    };
    user = PassRef(new User);
    manager->addPass(user);
    // The hand-built graphs carry no terminators or operands they do not need.
    manager->setVerifyEachPass(false);
    manager->setVerifyAtEnd(false);
    manager->finalize();
    EXPECT_TRUE(manager->run(module));
    return *getDivergenceAnalysis(*user);
  }
  void TearDown() override {
    // The pass and its manager are let go while the base fixture's module still stands.
    user.reset();
    manager.reset();
    CfgFixture::TearDown();
  }
  std::string divergentBlocks() { return names(getDivergenceAnalysis(*user)->divergentBlocks()); }
  std::string divergentBranches() {
    return names(getDivergenceAnalysis(*user)->divergentBranches());
  }

  PassManagerRef manager;
  PassRef user;
};

TEST_F(DivergenceAnalysisTest, WhichValuesAreUniform) {
  edges({{"entry", "a"}, {"a", "exit"}});
  BasicBlock *a = block("a");
  const Type *float4 = fp32(4);
  Value *uniform = load(a, uniformInput(float4));
  Value *varying = load(a, varyingInput(float4));
  // Neither of these has a varying operand: the texture load is given none and the derivative
  // reads a uniform. Both must still come out as not uniform, so the opcode counts as well as the
  // operands.
  auto *texture = IRBuilder::atEnd(a).textureLoad(OpTexld, float4, false, false, {}, {});
  auto *derivative = IRBuilder::atEnd(a).unary(OpDdx, float4, nullptr, {});
  derivative->setOperandValue(0, uniform);
  // The second operand stays null, and one absent operand is enough to lose uniformity although
  // the first is uniform.
  auto *missing = IRBuilder::atEnd(a).binary(OpAdd, float4, nullptr, nullptr, {});
  missing->setOperandValue(0, uniform);
  DivergenceAnalysis &divergence = run();
  struct Case {
    const char *what;
    Value *value;
    bool uniform;
  } cases[] = {
      {"constant", floats({1, 2, 3, 4}), true},
      {"buffer member", uniform, true},
      {"sum of uniforms",
       binary(a, OpMul, binary(a, OpAdd, uniform, floats({1, 1, 1, 1})), uniform), true},
      {"compare of uniforms", compare(a, CondLt, uniform, floats({0, 0, 0, 0})), true},
      {"argument", varying, false},
      {"sum with an argument", binary(a, OpAdd, uniform, varying), false},
      {"texture load", texture, false},
      {"derivative of a uniform", derivative, false},
      {"empty operand", missing, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(divergence.isUniform(c.value), c.uniform) << c.what;
}

// A varying branch at a: its arms and what they dominate are divergent, the
// join is not, but a PHI in the join is (it is entered from a divergent
// block), so the branch on it makes j's arms divergent in a second sweep.
TEST_F(DivergenceAnalysisTest, VaryingBranchesSpreadToWhatTheyControl) {
  edges({{"entry", "a"},
         {"a", "l"},
         {"a", "r"},
         {"l", "m"},
         {"m", "j"},
         {"r", "j"},
         {"j", "p"},
         {"j", "q"},
         {"p", "k"},
         {"q", "k"},
         {"k", "exit"}});
  const Type *float1 = fp32(1);
  Value *uniform = load(block("a"), uniformInput(float1));
  Value *varying = load(block("a"), varyingInput(float1));
  branchOn(block("a"), compare(block("a"), CondLt, varying, floats({0})));
  // Loads a uniform input, yet m runs only for some invocations, so the value is not uniform
  // there.
  Value *inArm = load(block("m"), uniformInput(float1));
  auto *phi = IRBuilder::atEnd(block("j")).phi(float1, {}, SourceLocation{});
  // Both incoming values are uniform, which leaves the divergent predecessors m and r as the sole
  // reason for the PHI to diverge.
  phi->setOperandValue(0, uniform);
  phi->setOperandValue(1, floats({2}));
  branchOn(block("j"), compare(block("j"), CondLt, phi, floats({1})));
  Value *uniformBranch = compare(block("k"), CondLt, uniform, floats({0}));

  DivergenceAnalysis &divergence = run();
  EXPECT_EQ(divergentBranches(), "a j");
  EXPECT_EQ(divergentBlocks(), "l r m p q");
  EXPECT_FALSE(divergence.isUniform(inArm));
  EXPECT_FALSE(divergence.isUniform(phi));
  EXPECT_TRUE(divergence.isUniform(uniformBranch));
  EXPECT_TRUE(divergence.hasDivergentPredecessor(block("j")));
  // The predecessor of l is a, which ends in a divergent branch but is not itself a divergent
  // block.
  EXPECT_FALSE(divergence.hasDivergentPredecessor(block("l")));
  EXPECT_TRUE(divergence.isDivergentBranch(block("j")));
  EXPECT_FALSE(divergence.isDivergentBlock(block("k")));
  // One sweep to find the branch at a, one for the branch at j, and one more that finds nothing
  // new.
  EXPECT_GE(divergence.sweepCount(), 3u);
}

TEST_F(DivergenceAnalysisTest, EndlessLoopUnderAVaryingBranchIsDivergent) {
  edges({{"entry", "a"},
         {"a", "loop"},
         {"a", "j"},
         {"loop", "body"},
         {"body", "loop"},
         {"j", "exit"}});
  // The arm j dominates exit and the arm loop dominates body, so both follow their arms into the
  // divergent set.
  branchOn(block("a"),
           compare(block("a"), CondLt, load(block("a"), varyingInput(fp32(1))), floats({0})));
  run();
  // Only the invocations that skip the loop reach the exit.
  EXPECT_EQ(divergentBlocks(), "exit loop j body");
}

TEST_F(DivergenceAnalysisTest, EveryBlockOfALaterFunctionIsDivergent) {
  edges({{"entry", "a"}, {"a", "exit"}});
  Function *helper =
      Function::create(module.get(), "helper", FunctionCalled, nullptr, SourceLocation{});
  BasicBlock *h = BasicBlock::create(helper, "h", SourceLocation{});
  addEdge(helper->entryBlock(), h);
  addEdge(h, helper->exitBlock());
  addEdge(h, helper->exitBlock());
  // The condition is a constant, so h is listed for the function it stands in and not for what it
  // tests.
  branchOn(h, floats({1}));
  run();
  EXPECT_EQ(divergentBlocks(), "exit entry h");
  EXPECT_EQ(divergentBranches(), "h");
}

// Forty squarings name the previous value twice each: a walk that forgets
// what it has seen takes 2^40 steps.
TEST_F(DivergenceAnalysisTest, RepeatedSquaringIsAskedInLinearTime) {
  edges({{"entry", "a"}, {"a", "exit"}});
  Value *uniform = load(block("a"), uniformInput(fp32(1)));
  Value *varying = load(block("a"), varyingInput(fp32(1)));
  Value *squares[2] = {uniform, binary(block("a"), OpAdd, uniform, varying)};
  // The uniform chain has no early way out, and the varying value of the other lies below all
  // forty products.
  for (Value *&x : squares) {
    for (int i = 0; i < 40; ++i)
      x = binary(block("a"), OpMul, x, x);
  }
  DivergenceAnalysis &divergence = run();
  EXPECT_TRUE(divergence.isUniform(squares[0]));
  EXPECT_FALSE(divergence.isUniform(squares[1]));
}

} // namespace

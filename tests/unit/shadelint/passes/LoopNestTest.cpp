/*
 * Checks loop detection on small control flow graphs drawn as edge lists. Most tests build a
 * dominator tree, derive the loops from it and compare a loop's block lists as one string, or
 * count how often a counted loop runs its exit test; one fills a Loop by hand instead. The last
 * two tests get the nest from a pass manager, which must run the analyses ahead of the pass that
 * needs them. Wherever loops are searched for, the edges must be drawn first, as the search reads
 * the graph as it stands.
 */
#include "CfgFixture.h"

#include "ir/Annotation.h"
#include "ir/IRBuilder.h"
#include "passes/PassManager.h"
#include "passes/PassRegistry.h"
#include "passes/analysis/DominatorTree.h"
#include "passes/analysis/LoopNest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

class LoopNestTest : public CfgFixture {
protected:
  // Searches the edges drawn so far, so a test draws its whole graph before the call. Only
  // outermost loops are listed, with inner ones reached through their parents, and the loops
  // outlive the dominator tree, which dies on return.
  std::vector<LoopRef> findLoops() {
    DominatorTree tree(*function, false);
    std::vector<LoopRef> loops;
    buildLoopNest(*function, tree, loops);
    return loops;
  }
  // The loop's blocks and edges, one array after another.
  std::string describe(const Loop &loop) {
    return "own[" + names(loop.blocks()) + "] exits[" + names(loop.exitBlocks()) + "] exiting[" +
           names(loop.exitingBlocks()) + "] entering[" + names(loop.enteringBlocks()) +
           "] headers[" + names(loop.headers()) + "] latches[" + names(loop.latches()) + "]";
  }
};

// The paths that split at a meet again in j, which gives j two predecessors, but no edge leads
// back to a block that dominates its source, so there is no loop.
TEST_F(LoopNestTest, NoBackEdgeNoLoop) {
  edges({{"entry", "a"}, {"a", "l"}, {"a", "r"}, {"l", "j"}, {"r", "j"}, {"j", "exit"}});
  EXPECT_TRUE(findLoops().empty());
}

// The inner loop's body breaks out of both loops: that edge leaves the inner
// loop only, since the outer loop looks at its own blocks.
TEST_F(LoopNestTest, NestedLoopsAndABreakOutOfBoth) {
  edges({{"entry", "h1"},
         {"h1", "h2"},
         {"h1", "x"},
         {"h2", "b"},
         {"h2", "l1"},
         {"b", "h2"},
         {"b", "x"},
         {"l1", "h1"},
         {"x", "exit"}});
  std::vector<LoopRef> loops = findLoops();
  ASSERT_EQ(loops.size(), 1u);
  Loop &outer = *loops[0];
  ASSERT_EQ(outer.children().size(), 1u);
  Loop &inner = *outer.subLoop(0);
  // h2 and b belong to the inner loop, so the edge from b to x does not make b an exiting block
  // here; x is an exit because of h1's own edge to it.
  EXPECT_EQ(describe(outer),
            "own[h1 l1] exits[x] exiting[h1] entering[entry] headers[h1] latches[l1]");
  // l1 counts as an exit although the outer loop contains it: exits are judged against the inner
  // loop's blocks alone.
  EXPECT_EQ(describe(inner),
            "own[h2 b] exits[l1 x] exiting[h2 b] entering[h1] headers[h2] latches[b]");
  EXPECT_EQ(inner.parent().get(), &outer);
  EXPECT_EQ(outer.parent().get(), nullptr);
  // contains() looks into nested loops and isOwnBlock() does not, so b gets opposite answers.
  EXPECT_TRUE(outer.contains(block("b")));
  EXPECT_FALSE(outer.isOwnBlock(block("b")));
  EXPECT_FALSE(inner.contains(block("l1")));
}

// Two self-loops in a row: one block is header, latch and exiting block at once, and each loop
// names its neighbour as exit or entering block. Both are outermost, so neither becomes the
// other's child.
TEST_F(LoopNestTest, SiblingLoopsComeInDominanceOrder) {
  // q is made first, but p dominates it.
  declare({"q", "p"});
  edges({{"entry", "p"}, {"p", "p"}, {"p", "q"}, {"q", "q"}, {"q", "exit"}});
  std::vector<LoopRef> loops = findLoops();
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_EQ(describe(*loops[0]),
            "own[p] exits[q] exiting[p] entering[entry] headers[p] latches[p]");
  EXPECT_EQ(describe(*loops[1]), "own[q] exits[exit] exiting[q] entering[p] headers[q] latches[q]");
  EXPECT_TRUE(loops[0]->children().empty());
}

TEST_F(LoopNestTest, SizeEstimateHintAndBlockRules) {
  BasicBlock *head = block("h");
  BasicBlock *body = block("b");
  IRBuilder::atEnd(head).phi(fp32(4), {}, SourceLocation{});
  IRBuilder::atEnd(head).textureLoad(OpTexld, fp32(4), false, false, {}, SourceLocation{});
  IRBuilder::atEnd(head).binary(OpAdd, fp32(4), nullptr, nullptr, SourceLocation{});
  IRBuilder::atEnd(head).binary(OpMul, fp32(4), nullptr, nullptr, SourceLocation{});
  IRBuilder::atEnd(head).branch(SourceLocation{});
  auto *hint = UnrollHintAnnotation::create(body);
  hint->setHint(UnrollNever);

  LoopRef loop = createLoop();
  loop->addBlock(head);
  loop->addBlock(body);
  // The edge lists are computed from the blocks added so far. No edges were drawn here, so the
  // loop has no exits and asking for exit 0 below is fatal.
  loop->computeEdges();
  // The head's five instructions give 8, so the estimate is not a plain instruction count.
  EXPECT_EQ(loop->sizeEstimate(), 8u);
  EXPECT_EQ(loop->unrollHint(), hint);
  EXPECT_EQ(fatalCodeOf([&] { loop->addBlock(head); }), 1);
  EXPECT_EQ(fatalCodeOf([&] { (void)loop->exitBlock(0); }), 1);

  LoopRef outer = createLoop();
  outer->addChild(loop);
  loop->setParent(outer.get());
  // body already sits in the child, and an outer loop may not claim it as its own as well.
  EXPECT_EQ(fatalCodeOf([&] { outer->addBlock(body); }), 1);
  EXPECT_EQ(outer->innermostChildContaining(body).get(), loop.get());
}

// pre -> h; h tests the counter and goes on to l or leaves to x; l steps the
// counter and branches back to h.
struct TripCase {
  // Becomes part of the generated test's name, where gtest allows no spaces; the shape may have
  // them.
  const char *name;
  const char *shape; // "counting", "uniform bound", "two exits", "stuck", "nested"
  int32_t expected;
};

class TripCountTest : public LoopNestTest, public ::testing::WithParamInterface<TripCase> {};

// With bound 4 and step 1 the counter is tested as 0, 1, 2, 3 and 4, and the last test fails: five
// tests for four trips through the latch. A count that cannot be told is -1.
TEST_P(TripCountTest, CountsTheExitTests) {
  const std::string shape = GetParam().shape;
  edges({{"entry", "pre"}, {"pre", "h"}});
  if (shape == "nested") // the test's first successor heads a nested loop
    edges({{"h", "ih"}, {"ih", "ih"}, {"ih", "l"}});
  else
    edges({{"h", "l"}});
  // Drawn after the edge into the loop, so that x is h's second successor, the one taken when the
  // test fails.
  edges({{"h", "x"}, {"l", "h"}, {"x", "exit"}});
  if (shape == "two exits")
    edges({{"l", "x"}});

  const Type *int1 = vec(ElementInt32, 1);
  BasicBlock *head = block("h");
  BasicBlock *latch = block("l");
  auto *counter = IRBuilder::atEnd(head).phi(int1, {}, SourceLocation{});
  Value *bound = ints({4});
  if (shape == "uniform bound")
    bound = load(head, uniformInput(int1));
  branchOn(head, compare(head, CondLt, counter, bound));
  // With step 0 the counter stays 0 and 0 < 4 holds for ever, so the count stops at the limit of
  // 1024.
  Value *step = shape == "stuck" ? ints({0}) : ints({1});
  Instruction *next = binary(latch, OpAdd, counter, step);
  // A phi's operands go with the block's predecessors by index, so the edges must exist by now and
  // each slot is looked up.
  counter->setOperandValue(head->predecessorIndex(block("pre")), ints({0}));
  counter->setOperandValue(head->predecessorIndex(latch), next);

  std::vector<LoopRef> loops = findLoops();
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0]->tripCount(1024), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TripCountTest,
                         ::testing::Values(TripCase{"Counting", "counting", 5},
                                           TripCase{"UniformBound", "uniform bound", -1},
                                           TripCase{"TwoExitingBlocks", "two exits", -1},
                                           TripCase{"NeverLeaves", "stuck", 1024},
                                           TripCase{"FirstSuccessorInNestedLoop", "nested", 5}),
                         [](const auto &info) { return std::string(info.param.name); });

// A pass that needs the loop nest, in a manager of the real analyses; the
// dominance analysis's id is disabled, which must change nothing.
class LoopNestManagerTest : public LoopNestTest {
protected:
  // Changes nothing; it states the need for the loop analysis and later serves as the pass in
  // whose name a test asks for the nest.
  struct User final : FunctionPass {
    User() : FunctionPass("user") {}
    void getAnalysisNeeds(AnalysisNeeds &needs) const override {
      needs.required = {AnalysisId::Loop};
    }
    PassResult runOnFunction(Function &) override { return PassResult::Unchanged; }
  };

  void SetUp() override {
    LoopNestTest::SetUp();
    PassControlRef control(new PassControl);
    control->addDisabledId(passId("dominance analysis"));
    manager = PassManager::create(control, nullptr);
    registerAnalyses(*manager);
    manager->addPass(user);
    // The hand-built graphs carry no terminators or operands they do not need.
    manager->setVerifyEachPass(false);
    manager->setVerifyAtEnd(false);
    manager->finalize();
  }
  // Lets go in the reverse order of SetUp: the manager, then the pass it was given, then the
  // fixture underneath.
  void TearDown() override {
    manager.reset();
    user.reset();
    LoopNestTest::TearDown();
  }

  PassRef user{new User};
  PassManagerRef manager;
};

// Through the manager: the nest comes with the dominance analysis it needs.
TEST_F(LoopNestManagerTest, ManagerSchedulesTheRealAnalyses) {
  edges({{"entry", "h"}, {"h", "i"}, {"i", "i"}, {"i", "h"}, {"h", "exit"}});
  // Only user was added; the manager brought in both analyses and put them ahead of it.
  ASSERT_EQ(manager->passes().size(), 3u);
  EXPECT_STREQ(manager->passes()[0]->name(), "dominance analysis");
  EXPECT_STREQ(manager->passes()[1]->name(), "loop analysis");
  ASSERT_TRUE(manager->run(module));
  LoopNest *nest = getLoopNest(*user);
  // loopCount() counts outermost loops: the self-loop at i is a child of the loop at h.
  ASSERT_EQ(nest->loopCount(), 1u);
  EXPECT_EQ(nest->innermostLoopContaining(block("h")).get(), nest->loopAt(0).get());
  ASSERT_EQ(nest->loopAt(0)->children().size(), 1u);
  EXPECT_EQ(nest->innermostLoopContaining(block("i")).get(), nest->loopAt(0)->subLoop(0).get());
  EXPECT_EQ(nest->innermostLoopContaining(block("entry")).get(), nullptr);
  // The dominance analysis runs before the nest is built, and asking for the nest in its name is
  // fatal.
  EXPECT_EQ(fatalCodeOf([&] { (void)getLoopNest(*manager->passes()[0]); }), 1);
}

// One nest over three functions, the second the larger: the search's storage
// is reused, each function's blocks find their own loops, and each function
// has its own loops in order, without the nest asking any block.
TEST_F(LoopNestManagerTest, EachFunctionsBlocksFindTheirOwnLoops) {
  edges({{"entry", "h"}, {"h", "h"}, {"h", "exit"}});
  Function *other =
      Function::create(module.get(), "other", FunctionCalled, nullptr, SourceLocation{});
  auto make = [&](const char *name) { return BasicBlock::create(other, name, SourceLocation{}); };
  BasicBlock *h1 = make("h1"), *h2 = make("h2"), *l1 = make("l1");
  addEdge(other->entryBlock(), h1);
  addEdge(h1, h2);
  addEdge(h1, other->exitBlock());
  addEdge(h2, h2);
  addEdge(h2, l1);
  addEdge(l1, h1);
  Function *plain =
      Function::create(module.get(), "plain", FunctionCalled, nullptr, SourceLocation{});
  addEdge(plain->entryBlock(), plain->exitBlock());
  ASSERT_TRUE(manager->run(module));
  LoopNest *nest = getLoopNest(*user);
  // One outermost loop from function and one from other; the loop at h2 is nested, and plain adds
  // none.
  ASSERT_EQ(nest->loopCount(), 2u);
  EXPECT_EQ(describe(*nest->loopAt(0)),
            "own[h] exits[exit] exiting[h] entering[entry] headers[h] latches[h]");
  EXPECT_EQ(nest->innermostLoopContaining(block("h")).get(), nest->loopAt(0).get());
  LoopRef outer = nest->loopAt(1);
  ASSERT_EQ(outer->children().size(), 1u);
  EXPECT_EQ(describe(*outer),
            "own[h1 l1] exits[exit] exiting[h1] entering[entry] headers[h1] latches[l1]");
  EXPECT_EQ(nest->innermostLoopContaining(l1).get(), outer.get());
  EXPECT_EQ(nest->innermostLoopContaining(h2).get(), outer->subLoop(0).get());
  EXPECT_EQ(nest->innermostLoopContaining(other->entryBlock()).get(), nullptr);
  ASSERT_EQ(nest->loopsOf(*function).size(), 1u);
  EXPECT_EQ(nest->loopsOf(*function)[0].get(), nest->loopAt(0).get());
  ASSERT_EQ(nest->loopsOf(*other).size(), 1u);
  EXPECT_EQ(nest->loopsOf(*other)[0].get(), outer.get());
  EXPECT_TRUE(nest->loopsOf(*plain).empty());
}

} // namespace

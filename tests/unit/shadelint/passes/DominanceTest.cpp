/*
 * Checks dominator and post-dominator trees, dominance frontiers, control dependence and the
 * analysis that hands them out, against graphs small enough to work out by hand. A tree is a
 * snapshot of the function's edges: a later change shows only in a new tree or after compute().
 * Frontiers are derived from a tree, control dependence straight from the function. The last tests
 * change edges between runs to pin down when storage may be reused and when results that someone
 * still holds must stay as they were. Misuse is expected to end in a fatal error with code 1.
 */
#include "CfgFixture.h"

#include "passes/analysis/ControlDependence.h"
#include "passes/analysis/DominanceAnalysis.h"
#include "passes/analysis/DominanceFrontier.h"
#include "passes/analysis/DominatorTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

class DominanceTest : public CfgFixture {
protected:
  // Computed from the edges present at the call, so tests finish their graph first. With post set,
  // the tree is rooted at the exit and follows edges backwards.
  DominatorTreeRef tree(bool post = false) {
    return DominatorTreeRef(new DominatorTree(*function, post));
  }
  // "block:idom" for every listed block.
  std::string idoms(const DominatorTree &t, std::initializer_list<const char *> list) {
    // A root has no immediate dominator and is printed as null, as in "entry:null".
    std::string text;
    for (const char *name : list)
      text += std::string(text.empty() ? "" : " ") + name + ":" +
              nameOf(t.immediateDominator(block(name)));
    return text;
  }
  std::string frontierOf(const DominanceFrontier &frontier, const char *name) {
    return names(frontier.frontierOf(block(name)));
  }
  std::string breadthFirst(const DominatorTree &t) {
    std::vector<BasicBlock *> order;
    t.blocksBreadthFirst(order);
    return names(order);
  }
  // entry -> a; a branches to l and r, which join in j.
  void diamond() {
    // A later edges() call adds to this graph and replaces nothing, which is how other tests
    // extend the diamond.
    edges({{"entry", "a"}, {"a", "l"}, {"a", "r"}, {"l", "j"}, {"r", "j"}, {"j", "exit"}});
  }
};

TEST_F(DominanceTest, OneBlockDominatesOnlyItself) {
  // Without its exit the function has one block left, which must then serve as the root in both
  // directions.
  function->eraseBlock(function->exitBlock());
  BasicBlock *only = function->entryBlock();
  for (bool post : {false, true}) {
    DominatorTreeRef t = tree(post);
    EXPECT_EQ(t->root()->block, only);
    EXPECT_TRUE(t->root()->children.empty());
    EXPECT_TRUE(t->dominates(only, only));
    EXPECT_FALSE(t->strictlyDominates(only, only));
    EXPECT_EQ(t->immediateDominator(only), nullptr);
    EXPECT_TRUE(DominanceFrontier(t, post).frontierOf(only).empty());
  }
  EXPECT_TRUE(computeControlDependence(*function)->dependentsOf(only).empty());
}

TEST_F(DominanceTest, DiamondTreesFrontiersAndControlDependence) {
  diamond();
  DominatorTreeRef dom = tree();
  EXPECT_EQ(idoms(*dom, {"entry", "a", "l", "r", "j", "exit"}),
            "entry:null a:entry l:a r:a j:a exit:j");
  EXPECT_TRUE(dom->dominates(block("a"), block("exit")));
  EXPECT_FALSE(dom->dominates(block("l"), block("j")));

  DominatorTreeRef post = tree(true);
  EXPECT_EQ(idoms(*post, {"exit", "j", "l", "r", "a", "entry"}),
            "exit:null j:exit l:j r:j a:j entry:a");
  for (const char *name : {"l", "r", "a", "entry"})
    EXPECT_TRUE(post->strictlyDominates(block("j"), block(name))) << name;

  // A block's frontier is where its dominance ends. l dominates itself, a predecessor of j, but
  // not j, so j is in its frontier. a strictly dominates j, so its own frontier stays empty.
  DominanceFrontier frontier(dom, false);
  EXPECT_EQ(frontierOf(frontier, "l"), "j");
  EXPECT_EQ(frontierOf(frontier, "r"), "j");
  for (const char *name : {"entry", "a", "j", "exit"})
    EXPECT_EQ(frontierOf(frontier, name), "") << name;

  ControlDependenceRef dependence = computeControlDependence(*function);
  // l and r run only if a chooses them. j post-dominates a and is reached either way, so it
  // depends on nothing.
  EXPECT_EQ(names(dependence->dependentsOf(block("a"))), "l r");
  for (const char *name : {"entry", "l", "r", "j", "exit"})
    EXPECT_EQ(names(dependence->dependentsOf(block(name))), "") << name;
}

TEST_F(DominanceTest, LoopHeaderIsInTheFrontierOfItsLatchAndOfItself) {
  edges({{"entry", "h"}, {"h", "l"}, {"l", "h"}, {"h", "x"}, {"x", "exit"}});
  DominatorTreeRef dom = tree();
  EXPECT_TRUE(dom->dominates(block("h"), block("l")));
  EXPECT_FALSE(dom->dominates(block("l"), block("h")));
  // l branches back to h without dominating it. h dominates that latch but does not strictly
  // dominate itself, which puts h in its own frontier.
  DominanceFrontier frontier(dom, false);
  EXPECT_EQ(frontierOf(frontier, "l"), "h");
  EXPECT_EQ(frontierOf(frontier, "h"), "h");
  EXPECT_EQ(frontierOf(frontier, "x"), "");
  // The loop's body runs again only when the header's test says so.
  EXPECT_EQ(names(computeControlDependence(*function)->dependentsOf(block("h"))), "h l");
}

TEST_F(DominanceTest, InstructionOrderDecidesInsideABlock) {
  diamond();
  Instruction *first = valueOf(block("a"), fp32(1));
  Instruction *second = valueOf(block("a"), fp32(1));
  Instruction *left = valueOf(block("l"), fp32(1));
  Instruction *right = valueOf(block("r"), fp32(1));
  Instruction *join = valueOf(block("j"), fp32(1));
  DominatorTreeRef dom = tree();
  // Within one block the earlier instruction dominates, and an instruction dominates itself.
  // Across blocks the answer is that of the blocks: a dominates j, so second dominates join, while
  // l does not, so left does not.
  struct Case {
    Instruction *a;
    Instruction *b;
    bool expected;
  } cases[] = {
      {first, second, true}, {second, first, false}, {first, first, true}, {second, join, true},
      {join, second, false}, {left, join, false},    {left, right, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(dom->instructionDominates(c.a, c.b), c.expected) << c.a->id() << " " << c.b->id();
}

TEST_F(DominanceTest, ClosestCommonDominator) {
  diamond();
  // l now reaches j both directly and through m, so l dominates m but j still hangs from a.
  edges({{"l", "m"}, {"m", "j"}});
  DominatorTreeRef dom = tree();
  DominatorTreeRef post = tree(true);
  // The answer may be a member of the set, and repeats change nothing: m, l, l gives l. In the
  // post-dominator tree entry climbs through a to j, and m has j as its parent, so the two meet in
  // j.
  struct Case {
    const DominatorTree *tree;
    std::vector<const char *> set;
    const char *expected;
  } cases[] = {
      {dom.get(), {"l", "r"}, "a"},      {dom.get(), {"m", "r"}, "a"},
      {dom.get(), {"j", "a"}, "a"},      {dom.get(), {"m"}, "m"},
      {dom.get(), {"m", "l", "l"}, "l"}, {dom.get(), {"exit", "j"}, "j"},
      {post.get(), {"l", "r"}, "j"},     {post.get(), {"entry", "m"}, "j"},
      {post.get(), {"a", "entry"}, "a"},
  };
  for (const Case &c : cases) {
    std::vector<BasicBlock *> set;
    for (const char *name : c.set)
      set.push_back(block(name));
    EXPECT_EQ(nameOf(c.tree->closestCommonDominator(set)), c.expected) << names(set);
  }
  // An empty set has no common dominator and is a fatal error, not a null result.
  EXPECT_EQ(fatalCodeOf([&] { (void)dom->closestCommonDominator({}); }), 1);
}

TEST_F(DominanceTest, UnreachedBlocksAreExtraRootsOrHaveNoNode) {
  diamond();
  // u has no predecessor; w is reached only from u.
  edges({{"u", "w"}, {"w", "j"}});
  DominatorTreeRef dom = tree();
  // Having no predecessor, u becomes a root of its own, unrelated to entry in either direction. w
  // has a predecessor but no path from entry, so it gets no node. hasNode() is the question to ask
  // first, since nodeOf() and dominates() are fatal for such a block.
  EXPECT_EQ(dom->immediateDominator(block("u")), nullptr);
  EXPECT_TRUE(dom->dominates(block("u"), block("u")));
  EXPECT_FALSE(dom->dominates(block("entry"), block("u")));
  EXPECT_FALSE(dom->dominates(block("u"), block("j")));
  EXPECT_FALSE(dom->hasNode(block("w")));
  EXPECT_EQ(fatalCodeOf([&] { (void)dom->nodeOf(block("w")); }), 1);
  EXPECT_EQ(fatalCodeOf([&] { (void)dom->dominates(block("a"), block("w")); }), 1);
  // The dead edge into j moves neither its dominator nor any frontier.
  EXPECT_EQ(nameOf(dom->immediateDominator(block("j"))), "a");
  // The traversal starts at entry alone, so the extra root u is absent.
  EXPECT_EQ(breadthFirst(*dom), "entry a j r l exit");
  DominanceFrontier frontier(dom, false);
  EXPECT_EQ(frontierOf(frontier, "l"), "j");
  // A node in the tree does not promise a frontier: u has the first but not the second.
  EXPECT_EQ(fatalCodeOf([&] { (void)frontier.frontierOf(block("u")); }), 1);
}

// Children are kept in the walk's postorder, not in id or successor order.
TEST_F(DominanceTest, BreadthFirstOrderFollowsThePostorderWalk) {
  // Fixes the creation order as a, b, c, because the edges below name c before b.
  declare({"a", "b", "c"});
  edges({{"entry", "a"}, {"a", "c"}, {"a", "b"}, {"c", "exit"}, {"b", "exit"}});
  DominatorTreeRef dom = tree();
  EXPECT_EQ(breadthFirst(*dom), "entry a exit b c");
  // Computing the same graph again must replace the child lists, not append to them.
  dom->compute(*function, false);
  EXPECT_EQ(breadthFirst(*dom), "entry a exit b c");
  // The backward walk takes b before c and finishes entry, a, b, c. The children of exit are
  // therefore a, b, c, with entry one level further down.
  EXPECT_EQ(breadthFirst(*tree(true)), "exit a b c entry");
}

// An endless loop never reaches the exit: the post-dominator tree takes it to
// branch there as well, so it still depends on the branch in front of it.
TEST_F(DominanceTest, EndlessLoopStillDependsOnItsBranch) {
  edges({{"entry", "a"},
         {"a", "loop"},
         {"a", "j"},
         {"loop", "body"},
         {"body", "loop"},
         {"j", "exit"}});
  DominatorTreeRef post = tree(true);
  // Neither loop block is the parent of the other, because each is taken to have its own way to
  // the exit. That is why body depends on loop below, although loop has a single successor.
  EXPECT_EQ(idoms(*post, {"loop", "body", "a", "entry"}), "loop:exit body:exit a:exit entry:a");
  ControlDependenceRef dependence = computeControlDependence(*function);
  EXPECT_EQ(names(dependence->dependentsOf(block("a"))), "loop j");
  EXPECT_EQ(names(dependence->dependentsOf(block("loop"))), "body");
}

TEST_F(DominanceTest, DominanceOrderPutsDominatorsFirstThenLowestId) {
  // j is made before l and r, and b before its own dominator s.
  declare({"j", "l", "r", "b", "s"});
  edges({{"entry", "a"},
         {"a", "l"},
         {"a", "r"},
         {"l", "j"},
         {"r", "j"},
         {"j", "s"},
         {"s", "b"},
         {"b", "exit"}});
  DominatorTreeRef dom = tree();
  // The input order is close to the reverse of the result, and exit is left out to show that a
  // subset can be sorted. After a, the blocks j, l and r are ready and go by id. s is ready once j
  // is out but has a higher id than l and r, and b waits for s despite its lower id.
  std::vector<BasicBlock *> blocks = {block("b"), block("s"), block("r"),    block("l"),
                                      block("j"), block("a"), block("entry")};
  dom->sortByDominance(blocks);
  EXPECT_EQ(names(blocks), "entry a j l r s b");
}

// A tree keeps its storage when computed again: nothing it held before, a
// block made since or another function's graph, may leak into its answers.
TEST_F(DominanceTest, ARecomputedTreeAnswersForItsNewGraphOnly) {
  diamond();
  DominatorTree t(*function, false);
  // j keeps its direct edge to exit, so after the recomputation late and exit are both children of
  // j.
  edges({{"j", "late"}, {"late", "exit"}});
  EXPECT_FALSE(t.hasNode(block("late")));
  EXPECT_FALSE(t.isReachable(block("late")));
  EXPECT_EQ(fatalCodeOf([&] { (void)t.nodeOf(block("late")); }), 1);
  t.compute(*function, false);
  EXPECT_EQ(idoms(t, {"late", "exit"}), "late:j exit:j");

  Function *other =
      Function::create(module.get(), "other", FunctionCalled, nullptr, SourceLocation{});
  BasicBlock *middle = BasicBlock::create(other, "middle", SourceLocation{});
  // Has no edges at all, which tests a block that is cut off in both directions.
  BasicBlock *dead = BasicBlock::create(other, "dead", SourceLocation{});
  addEdge(other->entryBlock(), middle);
  addEdge(middle, other->exitBlock());
  t.compute(*other, true);
  EXPECT_EQ(t.root()->block, other->exitBlock());
  EXPECT_EQ(t.immediateDominator(other->entryBlock()), middle);
  // The dead end is taken to branch to the exit.
  EXPECT_EQ(t.immediateDominator(dead), other->exitBlock());
  EXPECT_EQ(breadthFirst(t), "exit dead middle entry");
  // block() looks in the first function, so this entry is not the one that belongs to other.
  for (const char *name : {"entry", "a", "j", "late"})
    EXPECT_FALSE(t.hasNode(block(name))) << name;
  // Forward, the block nothing leads to stands alone.
  t.compute(*other, false);
  EXPECT_EQ(breadthFirst(t), "entry middle exit");
  // Owning a node and being reachable are separate questions: an extra root has a node, but no
  // path leads to it from entry.
  EXPECT_TRUE(t.hasNode(dead));
  EXPECT_FALSE(t.isReachable(dead));
  EXPECT_FALSE(t.dominates(other->entryBlock(), dead));
}

TEST_F(DominanceTest, AnalysisRecomputesInPlaceOnlyATreeNoOneElseHolds) {
  diamond();
  DominanceAnalysis analysis;
  ASSERT_NE(analysis.runOnFunction(*function), PassResult::Failed);
  // A plain pointer on purpose: keeping a reference here would count as a holder and force a new
  // tree.
  const DominatorTree *first = analysis.getDominatorTree(*function).get();
  removeEdge(block("r"), block("j"));
  edges({{"r", "exit"}});
  ASSERT_NE(analysis.runOnFunction(*function), PassResult::Failed);
  EXPECT_EQ(analysis.getDominatorTree(*function).get(), first);
  // With r sent to exit, j is reached only through l, and exit from both j and r, which meet in a.
  EXPECT_EQ(idoms(*analysis.getDominatorTree(*function), {"j", "exit"}), "j:l exit:a");

  // A frontier still held keeps the tree it was built from as it was.
  DominanceFrontierRef frontier = analysis.getDominanceFrontier(*function);
  removeEdge(block("r"), block("exit"));
  edges({{"r", "j"}});
  ASSERT_NE(analysis.runOnFunction(*function), PassResult::Failed);
  // The held frontier keeps the first tree alive, so a different address really means a different
  // tree.
  EXPECT_NE(analysis.getDominatorTree(*function).get(), first);
  EXPECT_EQ(frontierOf(*frontier, "r"), "exit");
  EXPECT_EQ(frontierOf(*analysis.getDominanceFrontier(*function), "r"), "j");
}

TEST_F(DominanceTest, AnalysisKeepsATreePerFunctionAndDropsAStaleFrontier) {
  diamond();
  DominanceAnalysis analysis;
  // Asking for a tree before the analysis has run on the function is fatal.
  EXPECT_EQ(fatalCodeOf([&] { (void)analysis.getDominatorTree(*function); }), 1);
  ASSERT_NE(analysis.runOnFunction(*function), PassResult::Failed);
  // Holding this reference forces the second run to build a new tree.
  DominatorTreeRef first = analysis.getDominatorTree(*function);
  DominanceFrontierRef frontier = analysis.getDominanceFrontier(*function);
  // A second request gives back the same frontier as long as the tree has not been replaced.
  EXPECT_EQ(analysis.getDominanceFrontier(*function).get(), frontier.get());
  EXPECT_EQ(frontierOf(*frontier, "l"), "j");

  // Route r around the join: the new tree's frontier must say so.
  removeEdge(block("r"), block("j"));
  edges({{"r", "exit"}});
  ASSERT_NE(analysis.runOnFunction(*function), PassResult::Failed);
  EXPECT_NE(analysis.getDominatorTree(*function).get(), first.get());
  DominanceFrontierRef fresh = analysis.getDominanceFrontier(*function);
  EXPECT_NE(fresh.get(), frontier.get());
  EXPECT_EQ(frontierOf(*fresh, "r"), "exit");
  // Those who kept the old results still read them.
  EXPECT_EQ(frontierOf(*frontier, "r"), "j");
}

} // namespace

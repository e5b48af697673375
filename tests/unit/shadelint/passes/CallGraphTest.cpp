/*
 * Builds a module of four functions, runs the call graph analysis over it, and checks the nodes
 * and edges, the edits made to them, and a rebuild. SetUp runs the analysis once, so each test
 * starts from a finished graph and changes it through the graph's own add and remove calls. A test
 * that needs another call first puts the instruction into a function and then hands it to addCall.
 * Lists are mostly compared as text from edgesOf, which makes their order part of the expectation.
 * Misuse, such as removing something twice, must end in a fatal error with code 1.
 */
#include "CfgFixture.h"
#include "ir/IRBuilder.h"

#include "passes/analysis/CallGraph.h"
#include "passes/analysis/CallGraphAnalysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shadelint;
using namespace shadelint::passtest;
using shadelint::testutil::fatalCodeOf;

namespace {

// main calls helper twice; helper calls leaf; orphan is never called.
class CallGraphTest : public CfgFixture {
protected:
  void SetUp() override {
    CfgFixture::SetUp();
    // These three join the fixture's own function, which shows up as "main" in the edge texts.
    helper = Function::create(module.get(), "helper", FunctionCalled, nullptr, SourceLocation{});
    leaf = Function::create(module.get(), "leaf", FunctionCalled, nullptr, SourceLocation{});
    orphan = Function::create(module.get(), "orphan", FunctionCalled, nullptr, SourceLocation{});
    BasicBlock *body = block("body");
    first = IRBuilder::atEnd(body).call(helper, {}, SourceLocation{});
    second = IRBuilder::atEnd(body).call(helper, {}, SourceLocation{});
    inner = IRBuilder::atEnd(helper->entryBlock()).call(leaf, {}, SourceLocation{});
    analysis = PassRef(new CallGraphAnalysis);
    ASSERT_NE(static_cast<CallGraphAnalysis &>(*analysis).runOnModule(*module), PassResult::Failed);
  }
  void TearDown() override {
    // The graph's nodes and edges point at functions and call instructions of the module, so the
    // analysis is released before the base fixture is torn down.
    analysis.reset();
    CfgFixture::TearDown();
  }
  CallGraph &graph() { return static_cast<CallGraphAnalysis &>(*analysis).callGraph(); }
  // "caller>callee" per edge.
  static std::string edgesOf(const std::vector<CallGraphEdge *> &list) {
    std::string text;
    for (const CallGraphEdge *edge : list)
      text += std::string(text.empty() ? "" : " ") + edge->caller->function->name() + ">" +
              edge->callee->function->name();
    return text;
  }

  Function *helper = nullptr;
  Function *leaf = nullptr;
  Function *orphan = nullptr;
  CallInstruction *first = nullptr;
  CallInstruction *second = nullptr;
  CallInstruction *inner = nullptr;
  PassRef analysis;
};

TEST_F(CallGraphTest, OneEdgePerCall) {
  // A function gets a node even when no call touches it: orphan is the fourth.
  EXPECT_EQ(graph().nodeCount(), 4u);
  EXPECT_EQ(edgesOf(graph().edges()), "main>helper main>helper helper>leaf");
  CallGraphNode *main = graph().findNode(function);
  ASSERT_EQ(main->outgoing.size(), 2u);
  // Uses come newest first.
  EXPECT_EQ(main->outgoing[0]->call, second);
  EXPECT_EQ(main->outgoing[1]->call, first);
  EXPECT_EQ(edgesOf(graph().nodeOf(helper)->incoming), "main>helper main>helper");
  EXPECT_TRUE(graph().findNode(orphan)->incoming.empty());
  EXPECT_TRUE(graph().findNode(orphan)->outgoing.empty());
}

TEST_F(CallGraphTest, EditsKeepEveryArrayInStep) {
  CallInstruction *added = IRBuilder::atEnd(leaf->entryBlock()).call(orphan, {}, SourceLocation{});
  // The call must already stand in its function, since the edge's caller and callee are taken from
  // the instruction alone.
  CallGraphEdge *edge = graph().addCall(added);
  EXPECT_EQ(edgesOf(graph().edges()), "main>helper main>helper helper>leaf leaf>orphan");
  EXPECT_EQ(graph().findNode(orphan)->incoming.back(), edge);

  graph().removeEdge(edge);
  EXPECT_EQ(edgesOf(graph().edges()), "main>helper main>helper helper>leaf");
  EXPECT_TRUE(graph().findNode(leaf)->outgoing.empty());
  // A second removal of the same edge is fatal, not a silent no-op.
  EXPECT_EQ(fatalCodeOf([&] { graph().removeEdge(edge); }), 1);

  // Removing a function takes its edges in both directions: two from main and one to leaf, so the
  // count drops from 3 to 0 and the lists of main and leaf at the far ends are emptied too.
  graph().removeFunction(helper);
  EXPECT_EQ(graph().findNode(helper), nullptr);
  EXPECT_EQ(graph().edgeCount(), 0u);
  EXPECT_TRUE(graph().findNode(function)->outgoing.empty());
  EXPECT_TRUE(graph().findNode(leaf)->incoming.empty());
  EXPECT_EQ(fatalCodeOf([&] { graph().removeFunction(helper); }), 1);
}

TEST_F(CallGraphTest, RemovingManyAtOnceKeepsTheOthersInOrder) {
  CallInstruction *third = IRBuilder::atEnd(block("body")).call(leaf, {}, SourceLocation{});
  CallGraphEdge *toLeaf = graph().addCall(third);
  CallInstruction *recursive =
      IRBuilder::atEnd(orphan->entryBlock()).call(orphan, {}, SourceLocation{});
  graph().addCall(recursive);
  graph().addCall(IRBuilder::atEnd(orphan->entryBlock()).call(leaf, {}, SourceLocation{}));
  graph().addCall(IRBuilder::atEnd(leaf->entryBlock()).call(orphan, {}, SourceLocation{}));
  // Seven edges now: three from SetUp and the four added above. main's list holds second, first
  // and then the call to leaf, as added edges go to the back.
  CallGraphNode *main = graph().findNode(function);
  ASSERT_EQ(edgesOf(main->outgoing), "main>helper main>helper main>leaf");

  // The first call and the one to leaf; the second stays where it was.
  std::vector<CallGraphEdge *> doomed{main->outgoing[1], toLeaf};
  graph().removeEdges(doomed);
  ASSERT_EQ(main->outgoing.size(), 1u);
  EXPECT_EQ(main->outgoing[0]->call, second);
  EXPECT_EQ(edgesOf(graph().nodeOf(leaf)->incoming), "helper>leaf orphan>leaf");
  EXPECT_EQ(graph().edgeCount(), 5u);
  // Listed twice, or already gone: refused before anything changes.
  CallGraphEdge *inner = graph().nodeOf(helper)->outgoing[0];
  EXPECT_EQ(fatalCodeOf([&] { graph().removeEdges({inner, inner}); }), 1);
  // One valid edge next to a removed one: the count below stays at 5, so the valid edge was not
  // dropped before the refusal.
  EXPECT_EQ(fatalCodeOf([&] { graph().removeEdges({inner, doomed[1]}); }), 1);
  EXPECT_EQ(graph().edgeCount(), 5u);

  // Calls between the removed functions, and of one to itself, go once.
  graph().removeFunctions({orphan, leaf});
  // Of the five edges, four touch orphan or leaf: helper>leaf, orphan>orphan, orphan>leaf and
  // leaf>orphan. The recursive one is in both lists of the same node.
  EXPECT_EQ(edgesOf(graph().edges()), "main>helper");
  EXPECT_TRUE(graph().nodeOf(helper)->outgoing.empty());
  EXPECT_EQ(graph().findNode(orphan), nullptr);
  EXPECT_EQ(graph().nodeCount(), 2u);
}

// Removing a node edits only the graph; leaf and the call to it are still in the module, so a
// second run on the same analysis finds all four functions and three calls again without keeping
// old edges.
TEST_F(CallGraphTest, RebuildingStartsAfresh) {
  graph().removeFunction(leaf);
  ASSERT_NE(static_cast<CallGraphAnalysis &>(*analysis).runOnModule(*module), PassResult::Failed);
  EXPECT_EQ(edgesOf(graph().edges()), "main>helper main>helper helper>leaf");
  EXPECT_EQ(graph().nodeCount(), 4u);
}

} // namespace

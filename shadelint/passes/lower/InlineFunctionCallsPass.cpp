#include "passes/lower/InlineFunctionCallsPass.h"

#include "ir/Function.h"
#include "ir/Inliner.h"
#include "ir/Module.h"
#include "passes/PassFactories.h"
#include "passes/analysis/CallGraphAnalysis.h"
#include "passes/analysis/TrivialAliasAnalysis.h"

#include <algorithm>
#include <set>
#include <vector>

namespace shadelint {

namespace {

// One function's node while its calls are inlined.
struct InlineFrame {
  CallGraphNode *node = nullptr;
  size_t nextEdge = 0;
  bool calleeDone = false;
  std::vector<CallGraphEdge *> consumed;
  InstructionVector newCalls;
};

// The calls of a node are inlined after its callees' own calls (bottom-up),
// so a copied body needs no further inlining. Edges are consumed only once
// the node's whole edge list was walked. Its own stack: call chains of
// generated shaders may nest deeper than the thread's stack allows.
class NodeInliner {
public:
  NodeInliner(InlineFunctionCallsPass &pass, CallGraph &graph, const AliasQuery &alias)
      : pass_(pass), graph_(graph), alias_(alias), chain_(alias) {}

  bool run(CallGraphNode *root) {
    if (!enter(root))
      return true;
    while (!stack_.empty()) {
      InlineFrame &frame = stack_.back();
      if (frame.nextEdge == frame.node->outgoing.size()) {
        finish(frame);
        stack_.pop_back();
        continue;
      }
      CallGraphEdge *edge = frame.node->outgoing[frame.nextEdge];
      if (!frame.calleeDone) {
        frame.calleeDone = true;
        if (!edge->callee->outgoing.empty() && enter(edge->callee))
          continue;
      }
      if (pass_.acceptsCall(*edge->call)) {
        if (!inlineEdge(frame.node, edge, frame.newCalls))
          return false;
        frame.consumed.push_back(edge);
      } else {
        copyKeptCallArguments(edge->call, alias_);
      }
      ++frame.nextEdge;
      frame.calleeDone = false;
    }
    chain_.requireSettled();
    return true;
  }

private:
  bool enter(CallGraphNode *node) {
    if (!visited_.insert(node->function->id()).second)
      return false;
    stack_.emplace_back();
    stack_.back().node = node;
    return true;
  }

  // Whether the node's body goes whole into its only caller once its own
  // calls are inlined. Nothing adds a call of it before then: the calls
  // found meanwhile are those of its callees' bodies. And a caller accepted
  // now stays accepted, since inlining only adds kills and uses of sampler
  // variables to it.
  bool movesWhole(const CallGraphNode *node) const {
    return node->function->functionKind() == FunctionCalled && node->incoming.size() == 1 &&
           pass_.acceptsCall(*node->incoming.front()->call);
  }

  // A called function's only call takes its body whole: no copy, and the
  // emptied function goes when the node is finished.
  bool inlineEdge(const CallGraphNode *caller, CallGraphEdge *edge, InstructionVector &newCalls) {
    const CallGraphNode *callee = edge->callee;
    bool done;
    if (callee->function->functionKind() != FunctionCalled || callee->incoming.size() != 1) {
      done = chain_.copyBody(edge->call, &newCalls);
    } else {
      bool callerMovesNext = callee->outgoing.empty() && movesWhole(caller);
      done = chain_.moveBody(edge->call, &newCalls, callerMovesNext);
    }
    if (done)
      pass_.bodyInlined(*caller->function, *callee->function);
    return done;
  }

  // A called function whose last call was inlined is erased at once, so
  // that a chain of helpers never holds the copies of all below each one;
  // one whose body was handed on unrenewed goes (an entry and an exit) when
  // the chain's last move renews that body.
  void finish(InlineFrame &frame) {
    std::vector<CallGraphNode *> callees;
    for (CallGraphEdge *edge : frame.consumed)
      if (std::find(callees.begin(), callees.end(), edge->callee) == callees.end())
        callees.push_back(edge->callee);
    graph_.removeEdges(frame.consumed);
    for (Instruction *call : frame.newCalls)
      graph_.addCall(static_cast<CallInstruction *>(call));
    std::vector<Function *> dead;
    for (CallGraphNode *callee : callees)
      if (callee->function->functionKind() == FunctionCalled && callee->incoming.empty())
        dead.push_back(callee->function);
    if (dead.empty())
      return;
    graph_.removeFunctions(dead);
    std::erase_if(dead, [&](const Function *function) { return chain_.keeps(function); });
    if (!dead.empty())
      dead.front()->module()->eraseFunctions(dead);
  }

  InlineFunctionCallsPass &pass_;
  CallGraph &graph_;
  const AliasQuery &alias_;
  ChainInliner chain_;
  std::set<uint32_t> visited_;
  std::vector<InlineFrame> stack_;
};

// Adds every function reachable from the node through the graph's edges.
void markReachable(CallGraphNode *root, std::set<uint32_t> &reachable) {
  std::vector<CallGraphNode *> stack{root};
  while (!stack.empty()) {
    CallGraphNode *node = stack.back();
    stack.pop_back();
    if (!reachable.insert(node->function->id()).second)
      continue;
    // Reversed, so that callees are taken in edge order.
    for (size_t i = node->outgoing.size(); i-- > 0;)
      stack.push_back(node->outgoing[i]->callee);
  }
}

} // namespace

void InlineFunctionCallsPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.required = {AnalysisId::CallGraph, AnalysisId::TrivialAlias};
}

PassResult InlineFunctionCallsPass::runOnModule(Module &module) {
  CallGraph &graph = getCallGraphAnalysis(*this)->callGraph();
  const AliasQuery &alias = *getTrivialAliasAnalysis(*this);
  std::set<uint32_t> reachable;
  startModule(module);
  // Inlining erases callees from the module's list: walk a copy of it.
  std::vector<Function *> entries;
  for (Function *function : module.functions())
    if (function->functionKind() == FunctionEntry)
      entries.push_back(function);
  for (Function *function : entries) {
    CallGraphNode *node = graph.nodeOf(function);
    NodeInliner inliner(*this, graph, alias);
    if (!inliner.run(node))
      return PassResult::Failed;
    markReachable(node, reachable);
  }
  std::vector<Function *> unreachable;
  for (Function *function : module.functions())
    if (function->functionKind() == FunctionCalled && !reachable.count(function->id()))
      unreachable.push_back(function);
  graph.removeFunctions(unreachable);
  module.eraseFunctions(unreachable);
  return PassResult::Changed;
}

// The pipeline's rows pick the variant: 1 inlines every call, 0 only those
// that must be.
PassRef createInlineFunctionCallsPass(const PassArguments &arguments) {
  if (!arguments.numbers.empty() && arguments.numbers[0] == 0)
    return createInlineRequiredCallsPass();
  return PassRef(new InlineFunctionCallsPass());
}

} // namespace shadelint

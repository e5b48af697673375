/*
 * Keeps the calls between functions as edges owned by one list, each also reachable from the nodes
 * at both its ends. createEdge links every new edge and removeEdges unlinks removed ones, so the
 * list, the position index and the nodes' lists change together. build starts afresh from the
 * module; addCall and the remove methods then edit the result in place. Pointers to an edge or
 * node stay valid until it is removed or the graph is cleared.
 */
#include "passes/analysis/CallGraph.h"

#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <unordered_set>

namespace shadelint {

void CallGraph::clear() {
  edgePositions_.clear();
  edges_.clear();
  nodes_.clear();
}

void CallGraph::build(Module &module) {
  clear();
  for (Function *function : module.functions()) {
    CallGraphNode *callee = nodeOf(function);
    // Edges come from each callee's use list, not from walking bodies, so one function's incoming
    // edges are created together. A function passed as an ordinary call operand is refused too, as
    // the use must be the callee's.
    for (Use *use = function->firstUse(); use; use = use->next()) {
      auto *call = dynCast<CallInstruction>(static_cast<Value *>(use->user()));
      if (!call || use != &call->calleeUse() || !call->function())
        brokenInvariant("a function is used other than as a placed CALL's callee",
                        static_cast<Value *>(use->user()));
      createEdge(nodeOf(call->function()), callee, call);
    }
  }
}

CallGraphNode *CallGraph::nodeOf(Function *function) {
  auto &node = nodes_[requireNonNull(function)->id()];
  if (!node) {
    node = std::make_unique<CallGraphNode>();
    node->function = function;
  }
  return node.get();
}

CallGraphNode *CallGraph::findNode(const Function *function) const {
  auto found = nodes_.find(requireNonNull(function)->id());
  return found == nodes_.end() ? nullptr : found->second.get();
}

CallGraphEdge *CallGraph::addCall(CallInstruction *call) {
  Function *caller = requireNonNull(requireNonNull(call)->function());
  Function *callee = requireNonNull(call->getCalledFunction());
  return createEdge(nodeOf(caller), nodeOf(callee), call);
}

CallGraphEdge *CallGraph::createEdge(CallGraphNode *caller, CallGraphNode *callee,
                                     CallInstruction *call) {
  auto edge = std::make_unique<CallGraphEdge>(CallGraphEdge{caller, callee, call});
  CallGraphEdge *created = edge.get();
  caller->outgoing.push_back(created);
  callee->incoming.push_back(created);
  edges_.push_back(std::move(edge));
  edgePositions_.emplace(created, std::prev(edges_.end()));
  return created;
}

void CallGraph::removeEdge(CallGraphEdge *edge) { removeEdges({edge}); }

// Each end's list is filtered once, not searched once per edge: inlining
// removes the edges of an entry that calls thousands of helpers.
void CallGraph::removeEdges(const std::vector<CallGraphEdge *> &edges) {
  // The whole list is checked before anything is unlinked. It must not be a node's own incoming or
  // outgoing list, which the filtering below would shrink before the last loop walks it.
  std::unordered_set<const CallGraphEdge *> doomed;
  std::unordered_set<CallGraphNode *> ends;
  for (CallGraphEdge *edge : edges) {
    if (!edgePositions_.count(edge) || !doomed.insert(edge).second)
      passFault("a call graph edge to remove that is unknown or listed twice");
    ends.insert(edge->caller);
    ends.insert(edge->callee);
  }
  auto isDoomed = [&](const CallGraphEdge *edge) { return doomed.count(edge) != 0; };
  for (CallGraphNode *node : ends) {
    std::erase_if(node->outgoing, isDoomed);
    std::erase_if(node->incoming, isDoomed);
  }
  for (CallGraphEdge *edge : edges) {
    // The iterator is copied out first, since erasing the map entry destroys it; erasing from the
    // list then frees the edge.
    auto position = edgePositions_.find(edge);
    EdgeList::iterator at = position->second;
    edgePositions_.erase(position);
    edges_.erase(at);
  }
}

void CallGraph::removeFunction(Function *function) { removeFunctions({function}); }

// A function listed twice is removed once: its edges are gathered a single time and the second
// erase finds nothing.
void CallGraph::removeFunctions(const std::vector<Function *> &functions) {
  std::vector<CallGraphNode *> nodes;
  for (Function *function : functions) {
    CallGraphNode *node = findNode(function);
    if (!node)
      passFault("a function to remove that the call graph does not hold");
    nodes.push_back(node);
  }
  // An edge between two of the functions, or of one that calls itself, is
  // listed at both ends.
  std::unordered_set<const CallGraphEdge *> seen;
  std::vector<CallGraphEdge *> doomed;
  for (CallGraphNode *node : nodes)
    for (auto *list : {&node->incoming, &node->outgoing})
      for (CallGraphEdge *edge : *list)
        if (seen.insert(edge).second)
          doomed.push_back(edge);
  // Edges go first, because unlinking them still reaches the nodes at both ends, including those
  // of functions that stay.
  removeEdges(doomed);
  for (Function *function : functions)
    nodes_.erase(function->id());
}

std::vector<CallGraphEdge *> CallGraph::edges() const {
  std::vector<CallGraphEdge *> list;
  list.reserve(edges_.size());
  for (const auto &edge : edges_)
    list.push_back(edge.get());
  return list;
}

} // namespace shadelint

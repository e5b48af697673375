#include "passes/analysis/CallGraph.h"

#include "ir/BrokenInvariant.h"
#include "ir/Function.h"
#include "ir/Instruction.h"
#include "ir/Module.h"
#include "support/FatalError.h"

#include <algorithm>

namespace shadelint {

namespace {

void eraseEdge(std::vector<CallGraphEdge *> &edges, const CallGraphEdge *edge) {
  auto found = std::find(edges.begin(), edges.end(), edge);
  if (found == edges.end())
    internalError(FatalInternal);
  edges.erase(found);
}

} // namespace

void CallGraph::clear() {
  edgePositions_.clear();
  edges_.clear();
  nodes_.clear();
}

void CallGraph::build(Module &module) {
  clear();
  for (Function *function : module.functions()) {
    CallGraphNode *callee = nodeOf(function);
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

void CallGraph::removeEdge(CallGraphEdge *edge) {
  auto position = edgePositions_.find(edge);
  if (position == edgePositions_.end())
    internalError(FatalInternal);
  eraseEdge(edge->caller->outgoing, edge);
  eraseEdge(edge->callee->incoming, edge);
  EdgeList::iterator at = position->second;
  edgePositions_.erase(position);
  edges_.erase(at);
}

void CallGraph::removeFunction(Function *function) {
  auto found = nodes_.find(requireNonNull(function)->id());
  if (found == nodes_.end())
    internalError(FatalInternal);
  CallGraphNode *node = found->second.get();
  std::vector<CallGraphEdge *> doomed = node->incoming;
  doomed.insert(doomed.end(), node->outgoing.begin(), node->outgoing.end());
  // A function that calls itself lists that edge on both sides.
  for (CallGraphEdge *edge : doomed) {
    if (edgePositions_.count(edge))
      removeEdge(edge);
  }
  nodes_.erase(found);
}

std::vector<CallGraphEdge *> CallGraph::edges() const {
  std::vector<CallGraphEdge *> list;
  list.reserve(edges_.size());
  for (const auto &edge : edges_)
    list.push_back(edge.get());
  return list;
}

} // namespace shadelint

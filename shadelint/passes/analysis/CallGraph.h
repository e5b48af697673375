#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace shadelint {

class CallInstruction;
class Function;
class Module;
struct CallGraphNode;

// One CALL: from the function that holds it to the function it calls.
struct CallGraphEdge {
  CallGraphNode *caller = nullptr;
  CallGraphNode *callee = nullptr;
  CallInstruction *call = nullptr;
};

struct CallGraphNode {
  Function *function = nullptr;
  // Both in creation order.
  std::vector<CallGraphEdge *> incoming;
  std::vector<CallGraphEdge *> outgoing;
};

// Which function calls which, through which CALL; the passes that add and
// remove calls keep it up to date.
class CallGraph {
public:
  CallGraph() = default;
  CallGraph(const CallGraph &) = delete;
  CallGraph &operator=(const CallGraph &) = delete;

  // Replaces the graph with the module's: a node for every function and an
  // edge for every CALL of one. A use of a function by anything but a CALL
  // is internal error 1.
  void build(Module &module);
  void clear();

  // Created empty on first request.
  CallGraphNode *nodeOf(Function *function);
  // Null when the function has no node.
  CallGraphNode *findNode(const Function *function) const;
  // Internal error 1 for a CALL of no function or outside a function.
  CallGraphEdge *addCall(CallInstruction *call);
  // Internal error 1 for an edge the graph does not hold.
  void removeEdge(CallGraphEdge *edge);
  // As many removeEdge calls, at the cost of one walk of each end's lists;
  // an edge listed twice is internal error 1.
  void removeEdges(const std::vector<CallGraphEdge *> &edges);
  // Removes the function's node and every edge into and out of it;
  // internal error 1 when it has no node.
  void removeFunction(Function *function);
  void removeFunctions(const std::vector<Function *> &functions);

  // In creation order.
  std::vector<CallGraphEdge *> edges() const;
  size_t edgeCount() const { return edges_.size(); }
  size_t nodeCount() const { return nodes_.size(); }

private:
  CallGraphEdge *createEdge(CallGraphNode *caller, CallGraphNode *callee, CallInstruction *call);

  using EdgeList = std::list<std::unique_ptr<CallGraphEdge>>;
  EdgeList edges_;
  // Where each edge sits in the list, so that removing one scans nothing.
  std::unordered_map<const CallGraphEdge *, EdgeList::iterator> edgePositions_;
  // Keyed by the functions' value ids.
  std::map<uint32_t, std::unique_ptr<CallGraphNode>> nodes_;
};

} // namespace shadelint

/*
 * Keeps a block's store nodes alive through a list of counted references in the order they were
 * appended, and faults on an index or a removal that does not match the list.
 */
#include "passes/matrix/MatrixGraph.h"

#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <algorithm>

namespace shadelint {

Ref<MatrixGraph> createMatrixGraph() { return Ref<MatrixGraph>(new MatrixGraph); }

MatrixStoreNode *MatrixGraph::root(uint32_t i) const {
  if (i >= roots_.size())
    passFault("a matrix graph root index past its roots");
  return roots_[i].get();
}

void MatrixGraph::appendRoot(Ref<MatrixStoreNode> root) {
  requireNonNull(root.get());
  roots_.push_back(std::move(root));
}

// Roots are compared by address. The erased reference may be the last one, which destroys the
// node.
void MatrixGraph::removeRoot(const MatrixStoreNode *root) {
  auto found = std::find_if(roots_.begin(), roots_.end(),
                            [&](const Ref<MatrixStoreNode> &held) { return held.get() == root; });
  if (found == roots_.end())
    passFault("a matrix graph root to remove that is not among its roots");
  roots_.erase(found);
}

} // namespace shadelint

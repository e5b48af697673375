#pragma once

#include "passes/matrix/MatrixNode.h"
#include "support/RefCount.h"

#include <cstdint>
#include <vector>

namespace shadelint {

// The matrix operations of one block: its Store nodes, in the order in which
// their products were found.
class MatrixGraph final : public RefCounted {
public:
  uint32_t rootCount() const { return uint32_t(roots_.size()); }
  // Out of range is internal error 1.
  MatrixStoreNode *root(uint32_t i) const;
  const std::vector<Ref<MatrixStoreNode>> &roots() const { return roots_; }
  bool empty() const { return roots_.empty(); }

  void appendRoot(Ref<MatrixStoreNode> root);
  // A node that is not a root is internal error 1.
  void removeRoot(const MatrixStoreNode *root);
  void removeAllRoots() { roots_.clear(); }
  // Removes the roots the predicate takes, the others keeping their order;
  // one walk however many go.
  template <typename Predicate> void removeRootsIf(Predicate predicate) {
    std::erase_if(roots_, [&](const Ref<MatrixStoreNode> &root) { return predicate(*root); });
  }

private:
  friend Ref<MatrixGraph> createMatrixGraph();
  MatrixGraph() = default;
  ~MatrixGraph() override = default;

  std::vector<Ref<MatrixStoreNode>> roots_;
};

// An empty graph with one reference.
Ref<MatrixGraph> createMatrixGraph();

} // namespace shadelint

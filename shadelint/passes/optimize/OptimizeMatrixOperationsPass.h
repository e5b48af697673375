#pragma once

#include "passes/Pass.h"
#include "passes/matrix/MatrixGraph.h"

#include <vector>

namespace shadelint {

// Rearranges each block's matrix products before they are rewritten into
// IR: a transposed matrix times a vector becomes the vector times the
// matrix, and chains of products are rebuilt left to right with their
// constant runs multiplied first. It changes no IR.
class OptimizeMatrixOperationsPass final : public BlockPass {
public:
  OptimizeMatrixOperationsPass() : BlockPass("optimize matrix operations") {}
  void getAnalysisNeeds(AnalysisNeeds &needs) const override;
  PassResult runOnBlock(BasicBlock &block) override;
};

// The factors of one chain of products, left to right.
using MatrixFactorList = std::vector<Ref<MatrixNode>>;

// Each root's tree, root by root: both swaps, then the chains rebuilt.
void optimizeMatrixGraph(MatrixGraph &graph);

// transpose(X) · v becomes v · X, over the whole tree.
void swapTransposedLeft(MatrixNode *node);
// v · transpose(X) becomes X · v, over the whole tree.
void swapTransposedRight(MatrixNode *node);
// Rebuilds the first plain product on each path down from the node.
void reassociateProducts(MatrixNode *node);
// Appends the factors of the chain under a product; a sub-product that
// another chain also uses stays one factor.
void flattenProduct(MatrixNode *node, MatrixFactorList &factors);
// False for matrices applied to a vector, which left to right makes dearer.
bool isWorthReordering(const MatrixFactorList &factors);
// Multiplies the constant runs first, then gives the node's users the
// left-deep product of the list.
void rebuildProduct(MatrixNode *node, MatrixFactorList &factors);
// ((F0 · F1) · F2) ...; the factor itself for one, null for none.
Ref<MatrixNode> buildLeftDeepProduct(MatrixFactorList::const_iterator first,
                                     MatrixFactorList::const_iterator end,
                                     Instruction *insertionPoint);

} // namespace shadelint

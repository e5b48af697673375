#pragma once

#include "passes/Pass.h"
#include "passes/matrix/MatrixGraph.h"

#include <vector>

namespace shadelint {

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

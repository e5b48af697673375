/*
 * Rewrites, in place, the matrix graph that the MatrixOps analysis gives for a block, working down
 * from each root. Two swaps first take out transposes that stand beside a vector; then a chain of
 * plain products is flattened into a factor list and built again as new nodes, which take over the
 * old product's users. The swaps must come first because they move the vector to the other end of
 * a product, and its place decides whether a chain is rebuilt at all.
 */
#include "passes/optimize/OptimizeMatrixOperationsPass.h"

#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/MatrixOpsAnalysis.h"
#include "support/FatalError.h"

#include <map>
#include <utility>

namespace shadelint {
namespace {

// Multiplies of another variant are never swapped or flattened, though reassociateProducts still
// walks through them to their operands.
bool isPlainProduct(const MatrixNode *node) {
  return node && node->isMultiply() && node->variant() == 0;
}

bool isPlainTransposeNode(const MatrixNode *node) {
  return node && node->isTranspose() && node->variant() == 0;
}

uint32_t requireFactorWidth(const MatrixNode &node) {
  if (node.width() == 0)
    passFault("a matrix factor of width 0");
  return node.width();
}

// Puts `left` and `right` into the product's two slots at their own widths.
void setSwappedFactors(MatrixNode &product, Ref<MatrixNode> left, Ref<MatrixNode> right) {
  // Both widths are read before a slot changes, so a zero width is reported while the product
  // still has its old operands. The Ref parameters hold the factors while the slots are empty.
  uint32_t leftWidth = requireFactorWidth(*left);
  uint32_t rightWidth = requireFactorWidth(*right);
  product.setOperand(0, nullptr, 0);
  product.setOperand(1, nullptr, 0);
  product.setOperand(0, left.get(), leftWidth);
  product.setOperand(1, right.get(), rightWidth);
}

// Applies `change` to every node of the tree, a node before its operands.
template <typename Change> void forEachTreeNodeTopDown(MatrixNode *root, Change change) {
  std::vector<Ref<MatrixNode>> stack;
  if (root)
    stack.emplace_back(root);
  while (!stack.empty()) {
    Ref<MatrixNode> node = std::move(stack.back());
    stack.pop_back();
    // The operands are read after the change, so the walk follows the new ones: transpose(A) ·
    // (transpose(B) · v) becomes (transpose(B) · v) · A, then (v · B) · A. A node reached by two
    // paths is visited twice, so a change must tolerate repetition.
    change(*node);
    for (uint32_t i = node->operandCount(); i-- > 0;)
      if (MatrixNode *operand = node->operand(i))
        stack.emplace_back(operand);
  }
}

// How many paths lead from the node up through its users to a Store,
// counted up to 2. `known` keeps the answers of one walk.
uint32_t storePathsAbove(const MatrixNode *start, std::map<uint32_t, uint32_t> &known) {
  struct Frame {
    const MatrixNode *node;
    uint32_t nextUser = 0;
    uint32_t paths = 0;
  };
  std::vector<Frame> stack{{start}};
  uint32_t answer = 0;
  while (!stack.empty()) {
    Frame &frame = stack.back();
    // A user chain that ends without a Store counts 0, so such a user does not make a node look
    // shared. Adding a remembered 2 to 1 gives 3, hence the cap.
    if (frame.node->isStore() || frame.nextUser == frame.node->userCount() || frame.paths >= 2) {
      answer = frame.node->isStore() ? 1 : std::min<uint32_t>(frame.paths, 2);
      known[frame.node->identity()] = answer;
      stack.pop_back();
      if (!stack.empty())
        stack.back().paths += answer;
      continue;
    }
    const MatrixNode *user = frame.node->user(frame.nextUser++);
    if (auto found = known.find(user->identity()); found != known.end())
      frame.paths += found->second;
    else
      stack.push_back({user});
  }
  return answer;
}

} // namespace

void swapTransposedLeft(MatrixNode *root) {
  forEachTreeNodeTopDown(root, [](MatrixNode &node) {
    if (!isPlainProduct(&node))
      return;
    MatrixNode *left = node.operand(0);
    MatrixNode *right = node.operand(1);
    if (left->isVector() || !right->isVector() || !isPlainTransposeNode(left))
      return;
    setSwappedFactors(node, Ref<MatrixNode>(right), Ref<MatrixNode>(left->operand(0)));
  });
}

void swapTransposedRight(MatrixNode *root) {
  forEachTreeNodeTopDown(root, [](MatrixNode &node) {
    if (!isPlainProduct(&node))
      return;
    MatrixNode *left = node.operand(0);
    MatrixNode *right = node.operand(1);
    if (!left->isVector() || right->isVector() || !isPlainTransposeNode(right))
      return;
    setSwappedFactors(node, Ref<MatrixNode>(right->operand(0)), Ref<MatrixNode>(left));
  });
}

void reassociateProducts(MatrixNode *root) {
  std::vector<Ref<MatrixNode>> stack;
  if (root)
    stack.emplace_back(root);
  while (!stack.empty()) {
    Ref<MatrixNode> node = std::move(stack.back());
    stack.pop_back();
    // The walk ends at a plain product: its factors are not searched for further chains. The Ref
    // taken from the stack holds the node while rebuildProduct detaches it from its users.
    if (isPlainProduct(node.get())) {
      MatrixFactorList factors;
      flattenProduct(node.get(), factors);
      rebuildProduct(node.get(), factors);
    } else if (node->isMultiply()) {
      stack.emplace_back(node->operand(1));
      stack.emplace_back(node->operand(0));
    } else if (node->isStore()) {
      stack.emplace_back(node->operand(0));
    }
  }
}

void flattenProduct(MatrixNode *product, MatrixFactorList &factors) {
  struct Frame {
    MatrixNode *node;
    uint32_t nextSlot = 0;
  };
  std::map<uint32_t, uint32_t> known;
  std::vector<Frame> stack{{product}};
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.nextSlot == frame.node->operandCount()) {
      stack.pop_back();
      continue;
    }
    uint32_t slot = frame.nextSlot++;
    MatrixNode *operand = requireNonNull(frame.node->operand(slot));
    // A product read at a width other than its own stays whole. So does one with two paths to a
    // Store, even through a shared parent: if (A · B) · C feeds two Stores, A · B stays one
    // factor.
    if (isPlainProduct(operand) && requireFactorWidth(*operand) == frame.node->slotWidth(slot) &&
        storePathsAbove(operand, known) == 1)
      stack.push_back({operand});
    else
      factors.emplace_back(operand);
  }
}

bool isWorthReordering(const MatrixFactorList &factors) {
  // With 4x4 matrices, v · A · B costs 16 + 16 multiplications from left to right, while A · B · v
  // would cost 64 for A · B before the vector is reached.
  return factors.empty() || factors.front()->isVector() || !factors.back()->isVector();
}

Ref<MatrixNode> buildLeftDeepProduct(MatrixFactorList::const_iterator first,
                                     MatrixFactorList::const_iterator end,
                                     Instruction *insertionPoint) {
  if (first == end)
    return Ref<MatrixNode>();
  Ref<MatrixNode> product = *first;
  SourceLocation position = product->position();
  for (auto factor = first + 1; factor != end; ++factor) {
    Ref<MatrixNode> next = createMatrixMultiply(0, insertionPoint, position);
    uint32_t width = requireFactorWidth(**factor);
    next->setOperand(0, product.get(), requireFactorWidth(*product));
    next->setOperand(1, factor->get(), width);
    // The product takes its right factor's width, which the next round reads as the width of the
    // left slot.
    next->setWidth(width);
    product = std::move(next);
  }
  return product;
}

void rebuildProduct(MatrixNode *node, MatrixFactorList &factors) {
  if (!isWorthReordering(factors))
    return;
  Instruction *point = node->insertionPoint();
  // Replaces factors [group, end) by their product, in their place.
  auto combine = [&](size_t group, size_t end) {
    // Built before the erase, while the list still holds the factors. A run of one gives back the
    // factor itself and leaves the list as it was.
    Ref<MatrixNode> product =
        buildLeftDeepProduct(factors.begin() + group, factors.begin() + end, point);
    requireNonNull(product.get());
    factors.erase(factors.begin() + group, factors.begin() + end);
    factors.insert(factors.begin() + group, std::move(product));
  };
  // A flag beside the index rather than std::optional: GCC's -O1 takes the
  // optional's payload for uninitialised here.
  size_t group = 0;
  bool inRun = false;
  for (size_t k = 0; k < factors.size(); ++k) {
    if (factors[k]->isConstant()) {
      if (!inRun) {
        group = k;
        inRun = true;
      }
    } else if (inRun) {
      combine(group, k);
      // For M0, C1, C2, M3 with C1 and C2 constant, the run is [1, 3). Combining leaves M0, P, M3,
      // so k moves back from 3 to 2, where M3 now stands.
      k = group + 1; // the factor that ended the run
      inRun = false;
    }
  }
  // A run that reaches the end of the list has no later factor to close it.
  if (inRun)
    combine(group, factors.size());
  Ref<MatrixNode> product = buildLeftDeepProduct(factors.begin(), factors.end(), point);
  node->replaceInUsers(requireNonNull(product.get()));
}

void optimizeMatrixGraph(MatrixGraph &graph) {
  for (uint32_t i = 0; i < graph.rootCount(); ++i) {
    Ref<MatrixStoreNode> root(graph.root(i));
    swapTransposedLeft(root.get());
    // Running after the left swap clears double transposes: transpose(transpose(Y)) · v becomes v
    // · transpose(Y), then Y · v.
    swapTransposedRight(root.get());
    reassociateProducts(root.get());
  }
}

void OptimizeMatrixOperationsPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = false;
  needs.required.insert(AnalysisId::MatrixOps);
  // The result exists only in the analysis's graph, so MatrixOps must be preserved for the
  // rearrangement to outlast this pass.
  needs.preserved.insert(AnalysisId::MatrixOps);
}

PassResult OptimizeMatrixOperationsPass::runOnBlock(BasicBlock &block) {
  Ref<MatrixGraph> graph = getMatrixOpsAnalysis(*this)->graphFor(block);
  optimizeMatrixGraph(*graph);
  // Reported even when no product in the block was rearranged.
  return PassResult::Changed;
}

PassRef createOptimizeMatrixOperationsPass(const PassArguments &) {
  return PassRef(new OptimizeMatrixOperationsPass);
}

} // namespace shadelint

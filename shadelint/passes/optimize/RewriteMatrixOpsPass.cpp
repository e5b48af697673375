/*
 * Turns the matrix transposes and products found in a block into shuffles, multiplies, adds and
 * dot products. runOnBlock gets a graph whose roots are store nodes and picks each root's
 * insertion point from positions recorded before any code is added. rewriteRoot then emits a
 * root's tree from the innermost node outwards, putting load nodes of the new vectors in place of
 * each emitted node, until the root reads a load; the old vectors' users are then moved to the new
 * ones. A matrix is a list of vectors, its width passed alongside. Without the fast-math flag
 * nothing is rewritten.
 */
#include "passes/optimize/RewriteMatrixOpsPass.h"

#include "ir/BasicBlock.h"
#include "ir/IRBuilder.h"
#include "ir/Instruction.h"
#include "ir/Type.h"
#include "passes/PassFactories.h"
#include "passes/PassFault.h"
#include "passes/analysis/MatrixOpsAnalysis.h"
#include "passes/matrix/MatrixGraph.h"
#include "support/FatalError.h"

#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace shadelint {

namespace {

// Positions in the block, taken before anything is inserted: every
// insertion point and stored vector is an instruction of the original block.
using BlockOrder = std::unordered_map<uint32_t, uint32_t>;

// Where a root's new code goes: the latest insertion point of its tree, then
// back to the earliest stored vector, so that the new code precedes every
// use of the old one. Positions rather than walks along the block, since a
// chain of products is one deep tree.
Instruction *rootInsertionPoint(const MatrixStoreNode &store, const BlockOrder &order) {
  auto position = [&](const Instruction *instruction) {
    auto found = order.find(instruction->id());
    // An instruction not listed ranks after all listed ones.
    return found == order.end() ? UINT32_MAX : found->second;
  };
  Instruction *point = nullptr;
  std::vector<const MatrixNode *> stack{&store};
  std::set<uint32_t> seen;
  while (!stack.empty()) {
    const MatrixNode *node = stack.back();
    stack.pop_back();
    // Trees may share nodes; a shared one is visited once, which keeps the walk linear.
    if (!node || !seen.insert(node->identity()).second)
      continue;
    Instruction *candidate = node->insertionPoint();
    if (candidate && (!point || position(candidate) > position(point)))
      point = candidate;
    for (uint32_t i = node->operandCount(); i-- > 0;)
      stack.push_back(node->operand(i));
  }
  const MatrixValue &stored = *store.value();
  for (uint32_t j = 0; j < stored.size(); ++j) {
    auto *component = dynCast<Instruction>(stored.component(j));
    if (!component)
      passFault("a stored matrix component that is not an instruction");
    // With candidates at positions 5 and 9 the point is 9; stored vectors at 8 and 11 then pull it
    // back to 8, and 11 changes nothing.
    if (point && position(component) <= position(point))
      point = component;
  }
  if (!point)
    passFault("no place to put a matrix store's rewrite");
  return point;
}

// The sum over the right factor's components i of splat(row component i)
// times component i: one row of a product.
Value *sumOfProducts(Value *row, const MatrixValue &right, uint32_t rightWidth, Instruction *point,
                     SourceLocation position) {
  // The upper bound also keeps the loop below inside the four entries of pairs.
  if (rightWidth == 0 || rightWidth > 4)
    passFault("a row product of a width other than 1 to 4");
  const VectorType *type = getVectorType(right.elementCode(), rightWidth);
  ComponentSource pairs[4];
  Value *sum = nullptr;
  // A row (1, 2) with right vectors (3, 4) and (5, 6) gives (1, 1) * (3, 4) = (3, 4), then (2, 2)
  // * (5, 6) = (10, 12), summed to (13, 16). All of it goes before the same point, so it stands
  // there in the order made.
  for (uint32_t i = 0; i < right.size(); ++i) {
    for (uint32_t j = 0; j < rightWidth; ++j)
      pairs[j] = {row, i};
    ShuffleInstruction *splat =
        ShuffleInstruction::createBeforeFromComponents(point, type, pairs, position);
    Value *product =
        IRBuilder::before(point).binary(OpMul, type, splat, right.component(i), position);
    sum = i == 0 ? product : IRBuilder::before(point).binary(OpAdd, type, product, sum, position);
  }
  return sum;
}

} // namespace

void RewriteMatrixOpsPass::getAnalysisNeeds(AnalysisNeeds &needs) const {
  needs.keepAll = false;
  needs.required = {AnalysisId::MatrixOps};
}

PassResult RewriteMatrixOpsPass::runOnBlock(BasicBlock &block) {
  Ref<MatrixGraph> graph = getMatrixOpsAnalysis(*this)->graphFor(block);
  // Dropping the roots first means the test below ends the work on this block without touching its
  // code.
  if (!fastMath_)
    graph->removeAllRoots();
  if (graph->empty())
    return PassResult::Unchanged;
  // The map is filled once for all roots: code added for one root is not in it and does not shift
  // the positions the next root is placed by.
  BlockOrder order;
  uint32_t position = 0;
  for (const Instruction *instruction : block.instructions())
    order.emplace(instruction->id(), position++);
  for (uint32_t i = 0; i < graph->rootCount(); ++i)
    rewriteRoot(*graph->root(i), rootInsertionPoint(*graph->root(i), order));
  graph->removeAllRoots();
  return PassResult::Changed;
}

void RewriteMatrixOpsPass::rewriteRoot(MatrixStoreNode &store, Instruction *point) {
  const MatrixValue &stored = *store.value();

  // Innermost operation first: each node once its operands are Loads, then
  // its users read a Load of what it produced.
  std::vector<std::pair<MatrixNode *, uint32_t>> stack{{store.operand(0), 0}};
  while (!stack.empty()) {
    auto &[node, next] = stack.back();
    if (!node || node->isLoad()) {
      stack.pop_back();
      continue;
    }
    if (next < node->operandCount()) {
      // The index moves on while the argument is built; push_back may move the stack and leave
      // node and next dangling, so neither is used after it.
      stack.push_back({node->operand(next++), 0});
      continue;
    }
    // Held by a reference of its own, since the stack entry is popped and the loop below takes the
    // node away from every user.
    Ref<MatrixNode> emitted(node);
    stack.pop_back();
    // Stopping here leaves the root without a load, which the check after the loop reports as a
    // fault.
    if (!emitted->allOperandsAreLoads())
      break;
    MatrixResult result = emitMatrixNode(*emitted, point, emitted->position());
    // Each replacement takes one user off, so the first user is asked for until none is left. A
    // node with several users is emitted once, and each of them reads a load of the same vectors.
    while (emitted->userCount() != 0) {
      Ref<MatrixLoadNode> load = createMatrixLoad(result.value, emitted->position());
      load->setWidth(result.width);
      emitted->user(0)->replaceOperand(emitted.get(), load.get());
    }
  }

  const MatrixNode *top = store.operand(0);
  if (!top || !top->isLoad() || top->value()->size() != stored.size())
    passFault("a matrix store whose operand is not a load of its size");
  const MatrixValue &loaded = *top->value();
  // Users of the old vectors now read the new ones; the old instructions themselves are not erased
  // here.
  for (uint32_t j = 0; j < stored.size(); ++j)
    if (stored.component(j) != loaded.component(j))
      stored.component(j)->replaceAllUsesWith(loaded.component(j));
}

MatrixResult RewriteMatrixOpsPass::emitMatrixNode(const MatrixNode &node, Instruction *point,
                                                  SourceLocation position) {
  if (node.isTranspose())
    return emitTranspose(node, point, position);
  if (node.isMultiply())
    return emitMultiply(node, point, position);
  passFault("a matrix node that is neither a transpose nor a multiply");
}

MatrixResult RewriteMatrixOpsPass::emitTranspose(const MatrixNode &node, Instruction *point,
                                                 SourceLocation position) {
  const MatrixNode *operand = node.operand(0);
  if (!node.isTranspose() || node.variant() != 0 || !operand || !operand->isLoad())
    passFault("a transpose node that is not a plain transpose of a load");
  return transposeValues(*operand->value(), node.operandWidth(0), point, position);
}

MatrixResult RewriteMatrixOpsPass::transposeValues(MatrixValue &value, uint32_t width,
                                                   Instruction *point, SourceLocation position) {
  uint32_t count = value.size();
  Ref<MatrixValue> source(&value);
  if (width == 1)
    return {source, count};
  if (count == 1)
    return {source, width};
  if (count > 4)
    passFault("a transpose of more than four components");
  const VectorType *type = getVectorType(value.elementCode(), count);
  Ref<MatrixValue> result = createMatrixValue();
  ComponentSource pairs[4];
  // Vector i of the result gathers component i of each source vector: (1, 2, 3) and (4, 5, 6)
  // become (1, 4), (2, 5) and (3, 6), of width 2.
  for (uint32_t i = 0; i < width; ++i) {
    for (uint32_t k = 0; k < count; ++k)
      pairs[k] = {value.component(k), i};
    result->append(ShuffleInstruction::createBeforeFromComponents(point, type, pairs, position));
  }
  return {result, count};
}

MatrixResult RewriteMatrixOpsPass::emitMultiply(const MatrixNode &node, Instruction *point,
                                                SourceLocation position) {
  if (!node.isMultiply() || node.variant() != 0)
    passFault("a multiply node that is not a plain multiply");
  return multiplyValues(*node.operand(0)->value(), node.operandWidth(0), *node.operand(1)->value(),
                        node.operandWidth(1), point, position);
}

MatrixResult RewriteMatrixOpsPass::multiplyValues(const MatrixValue &left, uint32_t leftWidth,
                                                  const MatrixValue &right, uint32_t rightWidth,
                                                  Instruction *point, SourceLocation position) {
  // The number of vectors on each side picks the method. One vector on both sides falls through to
  // the matrix product, which faults on fewer than two.
  if (left.size() == 1 && right.size() >= 2)
    return multiplyVectorMatrix(left, leftWidth, right, rightWidth, point, position);
  if (left.size() >= 2 && right.size() == 1)
    return multiplyMatrixVector(left, leftWidth, right, rightWidth, point, position);
  return multiplyMatrixMatrix(left, leftWidth, right, rightWidth, point, position);
}

MatrixResult RewriteMatrixOpsPass::multiplyMatrixMatrix(const MatrixValue &left, uint32_t leftWidth,
                                                        const MatrixValue &right,
                                                        uint32_t rightWidth, Instruction *point,
                                                        SourceLocation position) {
  // The left width must equal the number of right vectors: 3 vectors of width 4 by 4 of width 2
  // give 3 of width 2.
  if (left.size() < 2 || right.size() < 2 || leftWidth != right.size() || !right.hasElementCode())
    passFault("matrix factors whose shapes do not multiply");
  Ref<MatrixValue> result = createMatrixValue();
  for (uint32_t r = 0; r < left.size(); ++r)
    result->append(sumOfProducts(left.component(r), right, rightWidth, point, position));
  return {result, rightWidth};
}

MatrixResult RewriteMatrixOpsPass::multiplyVectorMatrix(const MatrixValue &left, uint32_t leftWidth,
                                                        const MatrixValue &right,
                                                        uint32_t rightWidth, Instruction *point,
                                                        SourceLocation position) {
  if (left.size() != 1 || right.size() < 2 || !right.hasElementCode())
    passFault("a vector-matrix product whose shapes do not multiply");
  Ref<MatrixValue> result = createMatrixValue();
  // The left vector is treated as the single row of a product, so one call yields the whole
  // result.
  result->append(sumOfProducts(left.component(0), right, rightWidth, point, position));
  return {result, leftWidth};
}

MatrixResult RewriteMatrixOpsPass::multiplyMatrixVector(const MatrixValue &left, uint32_t leftWidth,
                                                        const MatrixValue &right,
                                                        uint32_t rightWidth, Instruction *point,
                                                        SourceLocation position) {
  static constexpr Opcode kDots[] = {OpDot2, OpDot3, OpDot4};
  // The bounds on the left width keep the index leftWidth - 2 inside kDots, and those on the left
  // size keep pairs within its four entries.
  if (left.size() < 2 || left.size() > 4 || right.size() != 1 || leftWidth < 2 || leftWidth > 4 ||
      !left.hasElementCode())
    passFault("a matrix-vector product whose shapes do not multiply");
  const VectorType *scalar = getVectorType(left.elementCode(), 1);
  ComponentSource pairs[4];
  uint32_t rows = left.size();
  // Rows (1, 2) and (3, 4) by the vector (5, 6) give the dots 17 and 39, and the shuffle gathers
  // them into (17, 39).
  for (uint32_t i = 0; i < rows; ++i) {
    Value *dot = IRBuilder::before(point).binary(kDots[leftWidth - 2], scalar, left.component(i),
                                                 right.component(0), position);
    pairs[i] = {dot, 0};
  }
  const VectorType *type = getVectorType(right.elementCode(), rows);
  Ref<MatrixValue> result = createMatrixValue();
  result->append(ShuffleInstruction::createBeforeFromComponents(point, type, pairs, position));
  return {result, rightWidth};
}

PassRef createRewriteMatrixOpsPass(const PassArguments &arguments) {
  return PassRef(new RewriteMatrixOpsPass(arguments.flag(0, false)));
}

} // namespace shadelint

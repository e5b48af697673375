/*
 * Implements the graph of matrix loads, stores, transposes and multiplies and keeps its links
 * consistent. A node holds counted references to its operands, while each operand lists its users
 * as plain pointers, so data runs from loads to stores and ownership the other way. setOperand and
 * replaceOperand update both directions together and then clear the kept shape answers. A node can
 * use another through one slot only, and a store cannot be an operand. findReadyNode and
 * latestInsertionPoint search such a graph from a given node down through its operands.
 */
#include "passes/matrix/MatrixNode.h"

#include "ir/Instruction.h"
#include "passes/PassFault.h"
#include "support/FatalError.h"

#include <algorithm>
#include <utility>

namespace shadelint {

MatrixNode::MatrixNode(MatrixNodeKind kind, uint32_t operandCount, Ref<MatrixValue> value,
                       uint32_t variant, Instruction *insertionPoint, SourceLocation position)
    : kind_(kind), operands_(operandCount), insertionPoint_(insertionPoint), position_(position),
      value_(std::move(value)), variant_(variant), identity_(takeMatrixIdentity()) {}

MatrixNode::~MatrixNode() {
  // Users hold counted references, so none is left here; an operand lists
  // this node exactly once.
  for (Operand &slot : operands_) {
    if (!slot.node)
      continue;
    // Searched by hand, because removeUser faults when the node is not listed.
    auto &users = slot.node->users_;
    if (auto found = std::find(users.begin(), users.end(), this); found != users.end())
      users.erase(found);
    // The user entry goes first: this may be the operand's last reference, and releaseRef faults
    // while users are listed.
    slot.node.reset();
  }
}

void MatrixNode::releaseRef() {
  if (refCount() == 1 && !users_.empty())
    passFault("a matrix node released while it still has users");
  RefCounted::releaseRef();
}

MatrixNode *MatrixNode::operand(uint32_t i) const {
  if (i >= operands_.size())
    passFault("a matrix node operand index past its operands");
  return operands_[i].node.get();
}

// A width of 0 is returned as it is; operandWidth faults on it instead.
uint32_t MatrixNode::slotWidth(uint32_t i) const {
  if (i >= operands_.size())
    passFault("a matrix node slot index past its operands");
  return operands_[i].width;
}

uint32_t MatrixNode::operandWidth(uint32_t i) const {
  uint32_t width = slotWidth(i);
  if (width == 0)
    passFault("a matrix node operand slot of width 0");
  return width;
}

MatrixNode &MatrixNode::requireOperand(uint32_t i) const { return *requireNonNull(operand(i)); }

MatrixNode *MatrixNode::user(uint32_t i) const {
  if (i >= users_.size())
    passFault("a matrix node user index past its users");
  return users_[i];
}

bool MatrixNode::hasUser(const MatrixNode *node) const {
  return std::find(users_.begin(), users_.end(), node) != users_.end();
}

void MatrixNode::removeUser(MatrixNode *node) {
  auto found = std::find(users_.begin(), users_.end(), node);
  if (found == users_.end())
    passFault("a matrix node user to remove that is not among its users");
  users_.erase(found);
}

// Clears the kept shape here and onwards through the users. The walk stops at a node already
// Unknown, so a user must not keep an answer that depends on such a node. Because a node is marked
// before its users are pushed, one reached by two paths is expanded once.
void MatrixNode::forgetShape() {
  if (shape_ == Shape::Unknown)
    return;
  std::vector<MatrixNode *> stack{this};
  while (!stack.empty()) {
    MatrixNode *node = stack.back();
    stack.pop_back();
    if (node->shape_ == Shape::Unknown)
      continue;
    node->shape_ = Shape::Unknown;
    stack.insert(stack.end(), node->users_.begin(), node->users_.end());
  }
}

void MatrixNode::setOperand(uint32_t i, MatrixNode *node, uint32_t width) {
  if (i >= operands_.size())
    passFault("a matrix node operand index past its operands");
  Operand &slot = operands_[i];
  // The old link is cut before the check below, so putting the same node back into its slot
  // passes; the caller must then hold a reference of its own, as this reset may drop the last one.
  if (slot.node) {
    slot.node->removeUser(this);
    slot.node.reset();
  }
  // The user list has one entry per user, so a multiply cannot take the same node for both
  // operands.
  if (node && (node->isStore() || node->hasUser(this)))
    passFault("a matrix store, or a node already using this one, set as an operand");
  slot.node = Ref<MatrixNode>(node);
  slot.width = width;
  if (node)
    node->users_.push_back(this);
  forgetShape();
}

// Swaps the node in the slot but leaves the slot's width as it was.
void MatrixNode::replaceOperand(MatrixNode *old, MatrixNode *replacement) {
  if (replacement && replacement->isStore())
    passFault("a matrix store as a replacement operand");
  bool replaced = false;
  for (Operand &slot : operands_) {
    if (slot.node.get() != old)
      continue;
    // Unlisted before the reference is given up, since releaseRef refuses the last release of a
    // node with users.
    old->removeUser(this);
    Ref<MatrixNode> keep = std::move(slot.node); // old may die with its last slot
    slot.node = Ref<MatrixNode>(replacement);
    if (replacement) {
      if (replacement->hasUser(this))
        passFault("a replacement operand that already uses the node");
      replacement->users_.push_back(this);
    }
    replaced = true;
  }
  if (!replaced)
    passFault("an operand to replace that the matrix node does not have");
  forgetShape();
}

void MatrixNode::replaceInUsers(MatrixNode *replacement) {
  // Replacing a node by itself would put each user straight back on the list, and the loop below
  // would not end.
  if (replacement == this)
    return;
  // The node may lose its last reference with its last user.
  Ref<MatrixNode> keep(this);
  // Each call takes the front user off the list: with users A and B, A is rewired first and B
  // moves to the front.
  while (!users_.empty())
    users_.front()->replaceOperand(this, replacement);
}

bool MatrixNode::allOperandsAreLoads() const {
  if (isLoad() || isStore())
    return false;
  if (operands_.empty())
    passFault("a matrix operation node without operands");
  for (const Operand &slot : operands_)
    if (!slot.node || !slot.node->isLoad())
      return false;
  return true;
}

MatrixLoadNode::MatrixLoadNode(Ref<MatrixValue> value, SourceLocation position)
    : MatrixNode(MatrixNodeKind::Load, 0, std::move(value), 0, nullptr, position) {}

bool MatrixLoadNode::isConstant() const { return value()->isConstant(); }
// A value of size 1 counts as a vector; the other node kinds derive their answer from their
// operands.
bool MatrixLoadNode::isVector() const { return value()->size() == 1; }

MatrixStoreNode::MatrixStoreNode(Ref<MatrixValue> value, SourceLocation position)
    : MatrixNode(MatrixNodeKind::Store, 1, std::move(value), 0, nullptr, position) {}

bool MatrixStoreNode::isConstant() const { return requireOperand(0).isConstant(); }
bool MatrixStoreNode::isVector() const {
  return keptVector([this] { return requireOperand(0).isVector(); });
}

MatrixTransposeNode::MatrixTransposeNode(uint32_t variant, Instruction *insertionPoint,
                                         SourceLocation position)
    : MatrixNode(MatrixNodeKind::Transpose, 1, Ref<MatrixValue>(), variant, insertionPoint,
                 position) {}

bool MatrixTransposeNode::isConstant() const { return requireOperand(0).isConstant(); }
bool MatrixTransposeNode::isVector() const {
  return keptVector([this] { return requireOperand(0).isVector(); });
}

MatrixMultiplyNode::MatrixMultiplyNode(uint32_t variant, Instruction *insertionPoint,
                                       SourceLocation position)
    : MatrixNode(MatrixNodeKind::Multiply, 2, Ref<MatrixValue>(), variant, insertionPoint,
                 position) {}

bool MatrixMultiplyNode::isConstant() const {
  return requireOperand(0).isConstant() && requireOperand(1).isConstant();
}
bool MatrixMultiplyNode::isVector() const {
  // One vector operand makes the product a vector, whereas isConstant needs both operands to be
  // constant.
  return keptVector(
      [this] { return requireOperand(0).isVector() || requireOperand(1).isVector(); });
}

Ref<MatrixLoadNode> createMatrixLoad(Ref<MatrixValue> value, SourceLocation position) {
  requireNonNull(value.get());
  return Ref<MatrixLoadNode>(new MatrixLoadNode(std::move(value), position));
}

Ref<MatrixStoreNode> createMatrixStore(Ref<MatrixValue> value, MatrixNode *operand,
                                       SourceLocation position) {
  requireNonNull(value.get());
  if (requireNonNull(operand)->width() == 0)
    passFault("a matrix store of an operand of width 0");
  Ref<MatrixStoreNode> store(new MatrixStoreNode(std::move(value), position));
  store->setOperand(0, operand, operand->width());
  return store;
}

// The operand slot starts empty, and isConstant and isVector need it filled by setOperand first;
// the same holds for both slots of a multiply.
Ref<MatrixTransposeNode> createMatrixTranspose(uint32_t variant, Instruction *insertionPoint,
                                               SourceLocation position) {
  return Ref<MatrixTransposeNode>(new MatrixTransposeNode(variant, insertionPoint, position));
}

Ref<MatrixMultiplyNode> createMatrixMultiply(uint32_t variant, Instruction *insertionPoint,
                                             SourceLocation position) {
  return Ref<MatrixMultiplyNode>(new MatrixMultiplyNode(variant, insertionPoint, position));
}

// Searches depth first, operand 0 before operand 1, hence the reversed push. For
// Multiply(Transpose(L1), L2) with loads L1 and L2, the multiply is not ready, so the transpose is
// popped next and returned. The result is null when there is no operation to find, as for a store
// fed directly by a load.
MatrixNode *findReadyNode(MatrixNode *node) {
  if (node && node->isStore())
    node = node->operand(0);
  std::vector<MatrixNode *> stack;
  if (node)
    stack.push_back(node);
  while (!stack.empty()) {
    MatrixNode *current = stack.back();
    stack.pop_back();
    if (current->allOperandsAreLoads())
      return current;
    for (uint32_t i = current->operandCount(); i-- > 0;)
      if (MatrixNode *operand = current->operand(i))
        stack.push_back(operand);
  }
  return nullptr;
}

namespace {

// Whether `target` is `from` or follows it in its block.
bool isAtOrAfterInBlock(const Instruction *from, const Instruction *target) {
  for (const Instruction *walk = from; walk; walk = walk->next())
    if (walk == target)
      return true;
  return false;
}

} // namespace

Instruction *latestInsertionPoint(const MatrixNode *node, Instruction *point) {
  std::vector<const MatrixNode *> stack;
  if (node)
    stack.push_back(node);
  while (!stack.empty()) {
    const MatrixNode *current = stack.back();
    stack.pop_back();
    Instruction *candidate = current->insertionPoint();
    // While point is null the candidate is taken even if it is null too, as it is for loads and
    // stores. After that only a candidate at or after point in the same block replaces it; earlier
    // ones and those in other blocks are ignored.
    if (!point || (candidate && isAtOrAfterInBlock(point, candidate)))
      point = candidate;
    for (uint32_t i = current->operandCount(); i-- > 0;)
      if (const MatrixNode *operand = current->operand(i))
        stack.push_back(operand);
  }
  return point;
}

} // namespace shadelint

#pragma once

#include "diagnostics/SourceLocation.h"
#include "passes/matrix/MatrixValue.h"
#include "support/RefCount.h"

#include <cstdint>
#include <set>
#include <vector>

namespace shadelint {

class Instruction;
class OutputStream;

enum class MatrixNodeKind : uint32_t { Load = 1, Store = 2, Transpose = 3, Multiply = 4 };

// The identities of the nodes a Graphviz walk has written.
using MatrixVisitedSet = std::set<uint32_t>;

// One operation on whole matrices. Operands are counted; each operand lists
// this node among its users by plain pointer, kept in step by the operand
// operations below. Every broken invariant is internal error 1.
class MatrixNode : public RefCounted {
public:
  struct Operand {
    Ref<MatrixNode> node;
    uint32_t width = 0; // as this node consumes the operand's vectors
  };

  MatrixNodeKind kind() const { return kind_; }
  bool isLoad() const { return kind_ == MatrixNodeKind::Load; }
  bool isStore() const { return kind_ == MatrixNodeKind::Store; }
  bool isTranspose() const { return kind_ == MatrixNodeKind::Transpose; }
  bool isMultiply() const { return kind_ == MatrixNodeKind::Multiply; }

  uint32_t operandCount() const { return uint32_t(operands_.size()); }
  // May be null; a slot out of range is internal error 1.
  MatrixNode *operand(uint32_t i) const;
  // Internal error 1 when the slot's width is 0.
  uint32_t operandWidth(uint32_t i) const;
  // The slot's width as it stands, 0 included.
  uint32_t slotWidth(uint32_t i) const;

  uint32_t userCount() const { return uint32_t(users_.size()); }
  MatrixNode *user(uint32_t i) const;
  bool hasUser(const MatrixNode *node) const;

  // A Store is only ever a root: taking one as an operand is internal error 1.
  void setOperand(uint32_t i, MatrixNode *node, uint32_t width);
  // Every slot holding `old` takes `replacement`, keeping its width.
  void replaceOperand(MatrixNode *old, MatrixNode *replacement);
  // Every user takes `replacement` in place of this node.
  void replaceInUsers(MatrixNode *replacement);
  void removeUser(MatrixNode *node);
  // False for a Load or Store; else whether every operand is a Load.
  bool allOperandsAreLoads() const;

  // Before which instruction the node's IR goes; null for Load and Store.
  Instruction *insertionPoint() const { return insertionPoint_; }
  SourceLocation position() const { return position_; }
  // The length of the result's vectors; 0 while not set.
  uint32_t width() const { return width_; }
  void setWidth(uint32_t width) { width_ = width; }
  // Load and Store: the loaded or stored value; null for the others.
  MatrixValue *value() const { return value_.get(); }
  // Transpose and Multiply: the variant (0 for every node built so far).
  uint32_t variant() const { return variant_; }
  uint32_t identity() const { return identity_; }

  // Writes the node's Graphviz statements, its operands first when not yet
  // in `visited`, and adds the node to it.
  virtual void writeDot(OutputStream &stream, MatrixVisitedSet &visited) const = 0;
  virtual bool isConstant() const = 0;
  // Whether the result is one vector, a row or a column. Kept from call to
  // call until an operand below changes, since a chain of products is one
  // deep tree that the optimisation asks at every level.
  virtual bool isVector() const = 0;

  // Hides RefCounted's release: dropping the last reference of a node that
  // still has users is internal error 1.
  void releaseRef();

protected:
  MatrixNode(MatrixNodeKind kind, uint32_t operandCount, Ref<MatrixValue> value, uint32_t variant,
             Instruction *insertionPoint, SourceLocation position);
  ~MatrixNode() override;

  // Operand i, which must be set (internal error 1).
  MatrixNode &requireOperand(uint32_t i) const;
  // The kept answer of isVector, else `compute`'s, kept.
  template <typename Compute> bool keptVector(Compute compute) const {
    if (shape_ == Shape::Unknown)
      shape_ = compute() ? Shape::Vector : Shape::NotVector;
    return shape_ == Shape::Vector;
  }

private:
  enum class Shape : uint8_t { Unknown, Vector, NotVector };

  // Forgets the kept shape of this node and of every node above it. A node
  // whose shape is known has operands whose shapes are known, so the walk
  // stops at a node that already forgot.
  void forgetShape();

  MatrixNodeKind kind_;
  std::vector<Operand> operands_;
  std::vector<MatrixNode *> users_;
  Instruction *insertionPoint_;
  SourceLocation position_;
  uint32_t width_ = 0;
  Ref<MatrixValue> value_;
  uint32_t variant_;
  uint32_t identity_;
  mutable Shape shape_ = Shape::Unknown;
};

class MatrixLoadNode final : public MatrixNode {
public:
  static bool classof(const MatrixNode *node) { return node->isLoad(); }
  void writeDot(OutputStream &stream, MatrixVisitedSet &visited) const override;
  bool isConstant() const override;
  bool isVector() const override;

private:
  friend Ref<MatrixLoadNode> createMatrixLoad(Ref<MatrixValue>, SourceLocation);
  MatrixLoadNode(Ref<MatrixValue> value, SourceLocation position);
};

class MatrixStoreNode final : public MatrixNode {
public:
  static bool classof(const MatrixNode *node) { return node->isStore(); }
  void writeDot(OutputStream &stream, MatrixVisitedSet &visited) const override;
  bool isConstant() const override;
  bool isVector() const override;

private:
  friend Ref<MatrixStoreNode> createMatrixStore(Ref<MatrixValue>, MatrixNode *, SourceLocation);
  MatrixStoreNode(Ref<MatrixValue> value, SourceLocation position);
};

class MatrixTransposeNode final : public MatrixNode {
public:
  static bool classof(const MatrixNode *node) { return node->isTranspose(); }
  void writeDot(OutputStream &stream, MatrixVisitedSet &visited) const override;
  bool isConstant() const override;
  bool isVector() const override;

private:
  friend Ref<MatrixTransposeNode> createMatrixTranspose(uint32_t, Instruction *, SourceLocation);
  MatrixTransposeNode(uint32_t variant, Instruction *insertionPoint, SourceLocation position);
};

class MatrixMultiplyNode final : public MatrixNode {
public:
  static bool classof(const MatrixNode *node) { return node->isMultiply(); }
  void writeDot(OutputStream &stream, MatrixVisitedSet &visited) const override;
  bool isConstant() const override;
  bool isVector() const override;

private:
  friend Ref<MatrixMultiplyNode> createMatrixMultiply(uint32_t, Instruction *, SourceLocation);
  MatrixMultiplyNode(uint32_t variant, Instruction *insertionPoint, SourceLocation position);
};

// The node as a T when it is one, else null.
template <typename T> T *matrixNodeCast(MatrixNode *node) {
  return node && T::classof(node) ? static_cast<T *>(node) : nullptr;
}
template <typename T> const T *matrixNodeCast(const MatrixNode *node) {
  return node && T::classof(node) ? static_cast<const T *>(node) : nullptr;
}

// Each returns the node with one reference.
Ref<MatrixLoadNode> createMatrixLoad(Ref<MatrixValue> value, SourceLocation position);
// Operand 0 is `operand` at the operand's own width, which must be set.
Ref<MatrixStoreNode> createMatrixStore(Ref<MatrixValue> value, MatrixNode *operand,
                                       SourceLocation position);
// Empty operand slots, width 0.
Ref<MatrixTransposeNode> createMatrixTranspose(uint32_t variant, Instruction *insertionPoint,
                                               SourceLocation position);
Ref<MatrixMultiplyNode> createMatrixMultiply(uint32_t variant, Instruction *insertionPoint,
                                             SourceLocation position);

// The first node, visiting a node before its operands and operands in slot
// order, whose operands are all Loads; on a Store the walk starts at its
// operand. Null when there is none.
MatrixNode *findReadyNode(MatrixNode *node);

// The insertion point that comes last in the block among the tree's nodes,
// starting from `point` (null: none held yet).
Instruction *latestInsertionPoint(const MatrixNode *node, Instruction *point = nullptr);

} // namespace shadelint

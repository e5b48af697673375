/*
 * Declares the statement nodes of the syntax tree and the factories that create them. Generic code
 * walks any node through childCount() and children(), which expose the child pointers as one
 * contiguous array, while typed accessors cast the same pointers back to their real classes. Leaf
 * statements have no array, small nodes expose a single field, control flow nodes keep a fixed
 * slot array, and compound statements keep theirs in front of the object. If, while, do and for
 * nodes are created first and completed afterwards, so their later children read as null in
 * between.
 */
#pragma once

#include "ast/AstNode.h"
#include "preprocessor/StatementHint.h"

#include <cstddef>
#include <cstdint>

namespace shadelint {

// ExprNode and ParenExpr are incomplete here, and a static_cast from AstNode needs the full class.
// Accessors returning them are therefore defined in the source file, while casts to StmtNode can
// stay inline.
class ASTContext;
class AstType;
class DeclNode;
class ExprNode;
class FunctionDecl;
class ParenExpr;

class StmtNode : public AstNode {
public:
  // Accepts every statement kind by asking the node itself; the derived classes compare against
  // their own kinds.
  static bool classof(const AstNode *node) { return node->isStmt(); }

protected:
  explicit StmtNode(NodeKind kind) : AstNode(kind) {}
};

// A lone ';', break and continue: one class told apart by the kind.
class SimpleStmt : public StmtNode {
public:
  SimpleStmt(NodeKind kind, SourceLocation location);
  SourceLocation location() const override { return location_; }
  unsigned childCount() const override { return 0; }
  AstNode *const *children() const override { return nullptr; }
  static bool classof(const AstNode *node) {
    return node->kind() == NodeNullStmt || node->kind() == NodeBreakStmt ||
           node->kind() == NodeContinueStmt;
  }

private:
  SourceLocation location_;
};

// Wraps a group of declarations used as a statement. It holds only the first one and reports no
// children, so a walk over children() does not reach the declarations; start from firstDecl()
// instead.
class DeclStmt : public StmtNode {
public:
  explicit DeclStmt(DeclNode *first) : StmtNode(NodeDeclStmt), first_(first) {}
  // Returns a default location, as none is stored; use the declarations themselves for a position.
  SourceLocation location() const override { return {}; }
  unsigned childCount() const override { return 0; }
  AstNode *const *children() const override { return nullptr; }
  // The group follows through nextDecl and groupRemaining.
  DeclNode *firstDecl() const { return first_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeDeclStmt; }

private:
  DeclNode *first_;
};

class ExprStmt : public StmtNode {
public:
  ExprStmt(SourceLocation location, ExprNode *expression);
  SourceLocation location() const override { return location_; }
  unsigned childCount() const override { return 1; }
  // Treats the single field as an array of one, which is why it is declared as an AstNode pointer
  // and not as an ExprNode pointer.
  AstNode *const *children() const override { return &expression_; }
  ExprNode *expression() const;
  static bool classof(const AstNode *node) { return node->kind() == NodeExprStmt; }

private:
  SourceLocation location_;
  AstNode *expression_;
};

// The statement pointers are stored right before the node, in one allocation.
class CompoundStmt : public StmtNode {
public:
  // Records the count but stores no pointers. The object is usable only where createCompoundStmt
  // has placed it, because children() reads the memory in front of it; a copy or a local instance
  // would have no array there.
  CompoundStmt(SourceLocation open, unsigned count, SourceLocation close, bool hadErrors)
      : StmtNode(NodeCompoundStmt), count_(count), openLocation_(open), closeLocation_(close),
        hadErrors_(hadErrors) {}
  SourceLocation location() const override { return openLocation_; }
  unsigned childCount() const override { return count_; }
  AstNode *const *children() const override;
  // Checks the index against the count, unlike direct access through children().
  StmtNode *statement(unsigned index) const;
  SourceLocation openLocation() const { return openLocation_; }
  SourceLocation closeLocation() const { return closeLocation_; }
  bool hadErrors() const { return hadErrors_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeCompoundStmt; }

private:
  // Number of pointers in front of the node. It must not change after construction, since it also
  // determines where the array begins.
  uint32_t count_;
  SourceLocation openLocation_;
  SourceLocation closeLocation_;
  bool hadErrors_;
};

// Statements with slots filled in two steps: the header action makes the
// node, the completing action the rest.
template <unsigned N> class SlottedStmt : public StmtNode {
protected:
  explicit SlottedStmt(NodeKind kind) : StmtNode(kind) {}
  // The index is not checked; it must be below N.
  AstNode *slot(unsigned index) const { return slots_[index]; }
  void setSlot(unsigned index, AstNode *node) { slots_[index] = node; }
  AstNode *const *slots() const { return slots_; }

private:
  // Starts out all null, so a part not yet attached can be told from one that is.
  AstNode *slots_[N] = {};
};

// Slot 0 is the condition, slot 1 the then branch and slot 2 the else branch. The else comes last
// so that leaving it out only shortens the array.
class IfStmt : public SlottedStmt<3> {
public:
  IfStmt(SourceLocation ifLocation, ParenExpr *condition, BranchHint branchHint);
  SourceLocation location() const override { return ifLocation_; }
  // Gives 2 even before complete() has run, when slot 1 is still null; walk the children only
  // after completion.
  unsigned childCount() const override { return slot(2) ? 3 : 2; }
  AstNode *const *children() const override { return slots(); }
  SourceLocation ifLocation() const { return ifLocation_; }
  SourceLocation elseLocation() const { return elseLocation_; }
  ParenExpr *condition() const;
  StmtNode *thenStmt() const { return static_cast<StmtNode *>(slot(1)); }
  StmtNode *elseStmt() const { return static_cast<StmtNode *>(slot(2)); }
  BranchHint branchHint() const { return branchHint_; }
  // The else branch and its location may be absent.
  void complete(StmtNode *thenStmt, SourceLocation elseLocation, StmtNode *elseStmt);
  static bool classof(const AstNode *node) { return node->kind() == NodeIfStmt; }

private:
  SourceLocation ifLocation_;
  SourceLocation elseLocation_;
  BranchHint branchHint_;
};

// Slot 0 is the condition, set on construction, and slot 1 the body, set afterwards.
class WhileStmt : public SlottedStmt<2> {
public:
  WhileStmt(UnrollHint loopHint, SourceLocation whileLocation, ParenExpr *condition);
  SourceLocation location() const override { return whileLocation_; }
  unsigned childCount() const override { return 2; }
  AstNode *const *children() const override { return slots(); }
  UnrollHint loopHint() const { return loopHint_; }
  SourceLocation whileLocation() const { return whileLocation_; }
  ParenExpr *condition() const;
  StmtNode *body() const { return static_cast<StmtNode *>(slot(1)); }
  // Stores the pointer without a null check, unlike the body passed to DoStmt::complete().
  void setBody(StmtNode *body) { setSlot(1, body); }
  static bool classof(const AstNode *node) { return node->kind() == NodeWhileStmt; }

private:
  UnrollHint loopHint_;
  SourceLocation whileLocation_;
};

// Both slots are empty after construction, because the condition follows the body in the source.
// Until complete() runs, condition() and body() return null and whileLocation() is the default
// location.
class DoStmt : public SlottedStmt<2> {
public:
  DoStmt(UnrollHint loopHint, SourceLocation doLocation);
  SourceLocation location() const override { return doLocation_; }
  unsigned childCount() const override { return 2; }
  AstNode *const *children() const override { return slots(); }
  UnrollHint loopHint() const { return loopHint_; }
  SourceLocation doLocation() const { return doLocation_; }
  SourceLocation whileLocation() const { return whileLocation_; }
  ParenExpr *condition() const;
  StmtNode *body() const { return static_cast<StmtNode *>(slot(1)); }
  void complete(StmtNode *body, SourceLocation whileLocation, ParenExpr *condition);
  static bool classof(const AstNode *node) { return node->kind() == NodeDoStmt; }

private:
  UnrollHint loopHint_;
  SourceLocation doLocation_;
  SourceLocation whileLocation_;
};

// Slots 0 to 3 hold the initializer, condition, increment and body. The first three are set on
// construction and the body by setBody().
class ForStmt : public SlottedStmt<4> {
public:
  ForStmt(UnrollHint loopHint, SourceLocation forLocation, SourceLocation openLocation,
          StmtNode *init, ExprNode *condition, ExprNode *increment, SourceLocation closeLocation);
  SourceLocation location() const override { return forLocation_; }
  // Counts missing parts too, so that each part keeps its index. Code walking the children must
  // skip nulls: for (;;) with a body gives three nulls and then the body.
  unsigned childCount() const override { return 4; }
  AstNode *const *children() const override { return slots(); }
  UnrollHint loopHint() const { return loopHint_; }
  SourceLocation forLocation() const { return forLocation_; }
  SourceLocation openLocation() const { return openLocation_; }
  SourceLocation closeLocation() const { return closeLocation_; }
  // Each of the four may be null.
  StmtNode *init() const { return static_cast<StmtNode *>(slot(0)); }
  ExprNode *condition() const;
  ExprNode *increment() const;
  StmtNode *body() const { return static_cast<StmtNode *>(slot(3)); }
  void setBody(StmtNode *body) { setSlot(3, body); }
  static bool classof(const AstNode *node) { return node->kind() == NodeForStmt; }

private:
  UnrollHint loopHint_;
  SourceLocation forLocation_;
  SourceLocation openLocation_;
  SourceLocation closeLocation_;
};

// A return with or without a value. The function is kept as a plain reference and is not reported
// as a child.
class ReturnStmt : public StmtNode {
public:
  ReturnStmt(FunctionDecl *function, SourceLocation returnLocation, ExprNode *value,
             SourceLocation endLocation);
  SourceLocation location() const override { return returnLocation_; }
  // Without a value the count is 0, and the address from children() then points to a null that
  // callers should not read.
  unsigned childCount() const override { return value_ ? 1 : 0; }
  AstNode *const *children() const override { return &value_; }
  FunctionDecl *function() const { return function_; }
  SourceLocation returnLocation() const { return returnLocation_; }
  SourceLocation endLocation() const { return endLocation_; }
  ExprNode *value() const;
  static bool classof(const AstNode *node) { return node->kind() == NodeReturnStmt; }

private:
  FunctionDecl *function_;
  SourceLocation endLocation_;
  SourceLocation returnLocation_;
  AstNode *value_;
};

// Has one child when a condition is given and none otherwise, in the same way as ReturnStmt. The
// condition type is not part of the child list.
class DiscardStmt : public StmtNode {
public:
  DiscardStmt(SourceLocation location, ExprNode *condition, const AstType *conditionType,
              SourceLocation endLocation);
  SourceLocation location() const override { return location_; }
  unsigned childCount() const override { return condition_ ? 1 : 0; }
  AstNode *const *children() const override { return &condition_; }
  ExprNode *condition() const;
  // bool, or a bool vector of the condition's width.
  const AstType *conditionType() const { return conditionType_; }
  SourceLocation endLocation() const { return endLocation_; }
  static bool classof(const AstNode *node) { return node->kind() == NodeDiscardStmt; }

private:
  SourceLocation location_;
  AstNode *condition_;
  const AstType *conditionType_;
  SourceLocation endLocation_;
};

SimpleStmt *createNullStmt(ASTContext &context, SourceLocation location);
SimpleStmt *createBreakStmt(ASTContext &context, SourceLocation location);
SimpleStmt *createContinueStmt(ASTContext &context, SourceLocation location);
// A null declaration or expression is internal error 1.
DeclStmt *createDeclStmt(ASTContext &context, DeclNode *first);
ExprStmt *createExprStmt(ASTContext &context, SourceLocation location, ExprNode *expression);
// The statements must all be non-null. A count of 0 is allowed and gives an empty block.
CompoundStmt *createCompoundStmt(ASTContext &context, SourceLocation open,
                                 StmtNode *const *statements, unsigned count, SourceLocation close,
                                 bool hadErrors);
// Call complete() on the result once the branches are known.
IfStmt *createIfStmt(ASTContext &context, SourceLocation ifLocation, ParenExpr *condition,
                     BranchHint branchHint);
WhileStmt *createWhileStmt(ASTContext &context, UnrollHint loopHint, SourceLocation whileLocation,
                           ParenExpr *condition);
// Takes no condition, as that arrives with the body in complete().
DoStmt *createDoStmt(ASTContext &context, UnrollHint loopHint, SourceLocation doLocation);
// The initializer, condition and increment may each be null; the body is attached with setBody().
ForStmt *createForStmt(ASTContext &context, UnrollHint loopHint, SourceLocation forLocation,
                       SourceLocation openLocation, StmtNode *init, ExprNode *condition,
                       ExprNode *increment, SourceLocation closeLocation);
ReturnStmt *createReturnStmt(ASTContext &context, FunctionDecl *function,
                             SourceLocation returnLocation, ExprNode *value,
                             SourceLocation endLocation);
DiscardStmt *createDiscardStmt(ASTContext &context, SourceLocation location, ExprNode *condition,
                               const AstType *conditionType, SourceLocation endLocation);

} // namespace shadelint

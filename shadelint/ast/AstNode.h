#pragma once

#include "diagnostics/SourceLocation.h"

#include <cstdint>

namespace shadelint {

// One numbering for statements (0-11) and expressions (12-33).
enum NodeKind : uint8_t {
  NodeNullStmt = 0,
  NodeDeclStmt = 1,
  NodeExprStmt = 2,
  NodeCompoundStmt = 3,
  NodeIfStmt = 4,
  NodeWhileStmt = 5,
  NodeDoStmt = 6,
  NodeForStmt = 7,
  NodeReturnStmt = 8,
  NodeDiscardStmt = 9,
  NodeBreakStmt = 10,
  NodeContinueStmt = 11,
  NodeNameRefExpr = 12, // an undeclared name inside an ignored CgFX construct
  NodeDeclRefExpr = 13,
  NodeFunctionRefExpr = 14,
  NodeCharLiteralExpr = 15,
  NodeStringLiteralExpr = 16,
  NodeBoolLiteralExpr = 17,
  NodeIntLiteralExpr = 18,
  NodeFloatLiteralExpr = 19,
  NodeParenExpr = 20,
  NodeUnaryExpr = 21,
  NodeBinaryExpr = 22, // also assignments and the comma
  NodeConditionalExpr = 23,
  NodeMemberExpr = 24,
  NodeSwizzleExpr = 25,
  NodeLengthExpr = 26,
  NodeCastExpr = 27,
  NodeNamedCastExpr = 28,
  NodeSubscriptExpr = 29,
  NodeInitListExpr = 30,
  NodeConstructorExpr = 31,
  NodeCallExpr = 32,
  NodeSamplerStateExpr = 33,
};
constexpr unsigned kFirstExprKind = NodeNameRefExpr;
constexpr unsigned kNodeKindCount = 34;

// The common base of statements and expressions, so that generic code can
// walk children of either. Nodes live in the ASTContext's arena; nothing
// they hold needs destruction.
class AstNode {
public:
  NodeKind kind() const { return kind_; }
  bool isStmt() const { return kind_ < kFirstExprKind; }
  bool isExpr() const { return kind_ >= kFirstExprKind; }

  virtual SourceLocation location() const = 0;
  virtual unsigned childCount() const = 0;
  // `childCount` consecutive child pointers.
  virtual AstNode *const *children() const = 0;

  static bool classof(const AstNode *) { return true; }

protected:
  explicit AstNode(NodeKind kind) : kind_(kind) {}
  AstNode(const AstNode &) = delete;
  AstNode &operator=(const AstNode &) = delete;
  ~AstNode() = default;

private:
  NodeKind kind_;
};

} // namespace shadelint

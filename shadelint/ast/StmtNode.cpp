/*
 * Builds the statement nodes of the syntax tree and implements the accessors that need the full
 * expression types. The factories at the end allocate through the ASTContext, and the constructors
 * store what is known at that moment. The if, while, do and for nodes leave their factory
 * incomplete; the caller attaches the remaining parts to the same node later with complete() or
 * setBody(). Optional children are stored as null and read back as null. A compound statement
 * differs in taking raw arena memory, so that its child pointers can sit in front of it.
 */
#include "ast/StmtNode.h"

#include "ast/ASTContext.h"
#include "ast/Casting.h"
#include "ast/ExprNode.h"
#include "support/FatalError.h"

#include <new>

namespace shadelint {

// Three kinds share this class, so the kind is checked on construction; with another kind, classof
// would not recognise the finished node.
SimpleStmt::SimpleStmt(NodeKind kind, SourceLocation location)
    : StmtNode(kind), location_(location) {
  if (kind != NodeNullStmt && kind != NodeBreakStmt && kind != NodeContinueStmt)
    internalError(FatalInternal);
}

ExprStmt::ExprStmt(SourceLocation location, ExprNode *expression)
    : StmtNode(NodeExprStmt), location_(location), expression_(requireNonNull(expression)) {}

// The field is an AstNode pointer so that children() can hand out its address. The cast back is
// unchecked and holds because the constructor accepts only an ExprNode.
ExprNode *ExprStmt::expression() const { return static_cast<ExprNode *>(expression_); }

// Steps back from the node by the exact size of the pointer array. No padding needs counting,
// because createCompoundStmt puts it in front of the array. With a count of 0 the result is the
// node's own address and must not be dereferenced.
AstNode *const *CompoundStmt::children() const {
  const char *self = reinterpret_cast<const char *>(this);
  return reinterpret_cast<AstNode *const *>(self - count_ * sizeof(AstNode *));
}

StmtNode *CompoundStmt::statement(unsigned index) const {
  // The index is unsigned, so one test covers the range: with a count of 3, indexes 0 to 2 pass.
  if (index >= count_)
    internalError(FatalInternal);
  return static_cast<StmtNode *>(children()[index]);
}

IfStmt::IfStmt(SourceLocation ifLocation, ParenExpr *condition, BranchHint branchHint)
    : SlottedStmt(NodeIfStmt), ifLocation_(ifLocation), branchHint_(branchHint) {
  setSlot(0, requireNonNull(condition));
}

ParenExpr *IfStmt::condition() const { return static_cast<ParenExpr *>(slot(0)); }

// Without an else, slot 2 stays null, and childCount() then gives 2 instead of 3.
void IfStmt::complete(StmtNode *thenStmt, SourceLocation elseLocation, StmtNode *elseStmt) {
  setSlot(1, requireNonNull(thenStmt));
  elseLocation_ = elseLocation;
  setSlot(2, elseStmt);
}

WhileStmt::WhileStmt(UnrollHint loopHint, SourceLocation whileLocation, ParenExpr *condition)
    : SlottedStmt(NodeWhileStmt), loopHint_(loopHint), whileLocation_(whileLocation) {
  setSlot(0, requireNonNull(condition));
}

ParenExpr *WhileStmt::condition() const { return static_cast<ParenExpr *>(slot(0)); }

DoStmt::DoStmt(UnrollHint loopHint, SourceLocation doLocation)
    : SlottedStmt(NodeDoStmt), loopHint_(loopHint), doLocation_(doLocation) {}

ParenExpr *DoStmt::condition() const { return static_cast<ParenExpr *>(slot(0)); }

// The condition goes to slot 0 and the body to slot 1, as in WhileStmt but against source order,
// so a walk over children() meets the condition first.
void DoStmt::complete(StmtNode *body, SourceLocation whileLocation, ParenExpr *condition) {
  setSlot(0, requireNonNull(condition));
  setSlot(1, requireNonNull(body));
  whileLocation_ = whileLocation;
}

ForStmt::ForStmt(UnrollHint loopHint, SourceLocation forLocation, SourceLocation openLocation,
                 StmtNode *init, ExprNode *condition, ExprNode *increment,
                 SourceLocation closeLocation)
    : SlottedStmt(NodeForStmt), loopHint_(loopHint), forLocation_(forLocation),
      openLocation_(openLocation), closeLocation_(closeLocation) {
  // These three are stored without a null check, since for (;;) has none of them.
  setSlot(0, init);
  setSlot(1, condition);
  setSlot(2, increment);
}

ExprNode *ForStmt::condition() const { return static_cast<ExprNode *>(slot(1)); }
ExprNode *ForStmt::increment() const { return static_cast<ExprNode *>(slot(2)); }

ReturnStmt::ReturnStmt(FunctionDecl *function, SourceLocation returnLocation, ExprNode *value,
                       SourceLocation endLocation)
    : StmtNode(NodeReturnStmt), function_(function), endLocation_(endLocation),
      returnLocation_(returnLocation), value_(value) {}

ExprNode *ReturnStmt::value() const { return static_cast<ExprNode *>(value_); }

DiscardStmt::DiscardStmt(SourceLocation location, ExprNode *condition, const AstType *conditionType,
                         SourceLocation endLocation)
    : StmtNode(NodeDiscardStmt), location_(location), condition_(condition),
      conditionType_(conditionType), endLocation_(endLocation) {}

ExprNode *DiscardStmt::condition() const { return static_cast<ExprNode *>(condition_); }

// --- Factories -------------------------------------------------------------

SimpleStmt *createNullStmt(ASTContext &context, SourceLocation location) {
  return context.make<SimpleStmt>(NodeNullStmt, location);
}

SimpleStmt *createBreakStmt(ASTContext &context, SourceLocation location) {
  return context.make<SimpleStmt>(NodeBreakStmt, location);
}

SimpleStmt *createContinueStmt(ASTContext &context, SourceLocation location) {
  return context.make<SimpleStmt>(NodeContinueStmt, location);
}

// The null check is made here because the DeclStmt constructor stores its argument unchecked.
DeclStmt *createDeclStmt(ASTContext &context, DeclNode *first) {
  return context.make<DeclStmt>(requireNonNull(first));
}

ExprStmt *createExprStmt(ASTContext &context, SourceLocation location, ExprNode *expression) {
  return context.make<ExprStmt>(location, expression);
}

// Lays out one block as padding, pointer array, node. With 8-byte pointers, an alignment of 16 and
// a count of 3, bytes is 24 and prefix 32: the array starts at offset 8 and the node at offset 32,
// so children() gets back to 8 by subtracting 24.
CompoundStmt *createCompoundStmt(ASTContext &context, SourceLocation open,
                                 StmtNode *const *statements, unsigned count, SourceLocation close,
                                 bool hadErrors) {
  static_assert(alignof(CompoundStmt) <= Arena::kAlignment, "the arena cannot align the node");
  size_t bytes = count * sizeof(AstNode *);
  // Rounds up to a multiple of the arena alignment, which keeps the node aligned behind the array.
  // The mask works only while kAlignment is a power of two.
  size_t prefix = (bytes + Arena::kAlignment - 1) & ~(Arena::kAlignment - 1);
  char *block = static_cast<char *>(context.arena().allocate(prefix + sizeof(CompoundStmt)));
  auto **slots = reinterpret_cast<AstNode **>(block + prefix - bytes);
  // The pointers are copied, so the caller's array need not outlive the call.
  for (unsigned i = 0; i < count; ++i)
    slots[i] = requireNonNull(statements[i]);
  // The count passed here must match the slots filled above, as children() locates the array from
  // it alone.
  return new (block + prefix) CompoundStmt(open, count, close, hadErrors);
}

IfStmt *createIfStmt(ASTContext &context, SourceLocation ifLocation, ParenExpr *condition,
                     BranchHint branchHint) {
  return context.make<IfStmt>(ifLocation, condition, branchHint);
}

// The returned node has a null body until setBody() is called.
WhileStmt *createWhileStmt(ASTContext &context, UnrollHint loopHint, SourceLocation whileLocation,
                           ParenExpr *condition) {
  return context.make<WhileStmt>(loopHint, whileLocation, condition);
}

DoStmt *createDoStmt(ASTContext &context, UnrollHint loopHint, SourceLocation doLocation) {
  return context.make<DoStmt>(loopHint, doLocation);
}

ForStmt *createForStmt(ASTContext &context, UnrollHint loopHint, SourceLocation forLocation,
                       SourceLocation openLocation, StmtNode *init, ExprNode *condition,
                       ExprNode *increment, SourceLocation closeLocation) {
  return context.make<ForStmt>(loopHint, forLocation, openLocation, init, condition, increment,
                               closeLocation);
}

ReturnStmt *createReturnStmt(ASTContext &context, FunctionDecl *function,
                             SourceLocation returnLocation, ExprNode *value,
                             SourceLocation endLocation) {
  return context.make<ReturnStmt>(function, returnLocation, value, endLocation);
}

DiscardStmt *createDiscardStmt(ASTContext &context, SourceLocation location, ExprNode *condition,
                               const AstType *conditionType, SourceLocation endLocation) {
  return context.make<DiscardStmt>(location, condition, conditionType, endLocation);
}

} // namespace shadelint

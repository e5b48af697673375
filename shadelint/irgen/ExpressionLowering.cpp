// Expression lowering: the dispatcher, names, literals, members and subscripts.

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

AccessPathRef CompileDriver::lowerExpression(const ExprNode *, const AstType *, bool &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerDeclRef(const DeclRefExpr &) { internalError(FatalInternal); }
AccessPathRef CompileDriver::lowerMember(const MemberExpr &, bool &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerSubscript(const SubscriptExpr &, bool &, AccessPathRef) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerIndex(const SubscriptExpr &, bool &) {
  internalError(FatalInternal);
}
bool CompileDriver::isBindingVisible(const DeclBinding &) const { internalError(FatalInternal); }
void CompileDriver::clearIndexCache() { indexCache_.clear(); }
AccessPathRef CompileDriver::createTemporary(const AstType *, SourceLocation) {
  internalError(FatalInternal);
}
Value *CompileDriver::zeroConstant(const Type *) { internalError(FatalInternal); }
void CompileDriver::markWrite(const AccessPath &, const AstNode &, BasicBlock *) {
  internalError(FatalInternal);
}
void CompileDriver::markWriteAt(const AccessPath &, const DeclNode &, BasicBlock *) {
  internalError(FatalInternal);
}
void CompileDriver::markIndex(const AccessPath &, const AstNode &, BasicBlock *) {
  internalError(FatalInternal);
}
void CompileDriver::markCallSite(const CallExpr &) { internalError(FatalInternal); }
void CompileDriver::lowerStaticInitializers() {}

} // namespace shadelint

// Swizzles, component writes and assignment.

#include "irgen/CompileDriver.h"
#include "irgen/LoweringSupport.h"
#include "support/FatalError.h"

namespace shadelint {

AccessPathRef writeComponents(CompileDriver &, const int32_t *, const AccessPathRef &,
                              const AccessPathRef &, SourceLocation) {
  internalError(FatalInternal);
}
std::pair<uint32_t, uint32_t> matrixShape(const Type *) { internalError(FatalInternal); }
const ExprNode *findAssignmentRoot(const ExprNode *) { internalError(FatalInternal); }

AccessPathRef CompileDriver::lowerSwizzle(const SwizzleExpr &, AccessPathRef) {
  internalError(FatalInternal);
}
bool CompileDriver::storeToLvalue(AccessPathRef, AccessPathRef, const ExprNode &,
                                  const ExprNode &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerAssignment(AccessPathRef, const BinaryExpr &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerIncrement(AccessPathRef, const UnaryExpr &) {
  internalError(FatalInternal);
}

} // namespace shadelint

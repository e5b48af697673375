// Swizzles, component writes and assignment.

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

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

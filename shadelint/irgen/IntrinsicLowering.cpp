// Math intrinsic, texture and target intrinsic calls.

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

AccessPathRef CompileDriver::lowerMathIntrinsicCall(const CallExpr &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerTextureCall(const CallExpr &) { internalError(FatalInternal); }
AccessPathRef CompileDriver::lowerTargetIntrinsicCall(const CallExpr &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerImmediateArgument(const ExprNode &, const AstType *) {
  internalError(FatalInternal);
}

} // namespace shadelint

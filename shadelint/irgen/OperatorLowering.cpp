// Operators, conversions and constructors.

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

AccessPathRef CompileDriver::lowerUnary(const UnaryExpr &, bool &) { internalError(FatalInternal); }
AccessPathRef CompileDriver::lowerBinary(const BinaryExpr &, bool &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerConditional(const ConditionalExpr &, bool &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerNamedCast(const NamedCastExpr &, bool &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerConstructor(const ConstructorExpr &, bool &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::lowerInitList(const InitListExpr &, bool &) {
  internalError(FatalInternal);
}
AccessPathRef CompileDriver::convert(const AstType *, AccessPathRef, const AstType *,
                                     SourceLocation) {
  internalError(FatalInternal);
}

} // namespace shadelint

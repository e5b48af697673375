// Calls of user functions.

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

AccessPathRef CompileDriver::lowerCall(const CallExpr &) { internalError(FatalInternal); }

} // namespace shadelint

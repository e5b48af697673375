// The called functions an entry reaches: one IR function per instance.

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

bool CompileDriver::isRecursiveCall(const FunctionDecl &, SourceLocation) {
  internalError(FatalInternal);
}
Function *CompileDriver::findReusableInstance(const CallExpr &) { internalError(FatalInternal); }
Function *CompileDriver::generateCallee(const CallExpr &, const std::vector<const Type *> &) {
  internalError(FatalInternal);
}

} // namespace shadelint

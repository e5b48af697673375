// Statements and function bodies.

#include "irgen/CompileDriver.h"
#include "support/FatalError.h"

namespace shadelint {

// Until bodies are lowered the entry's body block stays empty.
bool CompileDriver::lowerFunction(FunctionDecl &, Function *, bool) { return true; }
bool CompileDriver::lowerFunctionBody(FunctionDecl &) { internalError(FatalInternal); }
bool CompileDriver::lowerStatement(const StmtNode *, bool &) { internalError(FatalInternal); }
void CompileDriver::emitReturn(Function *, Value *, SourceLocation) {
  internalError(FatalInternal);
}
bool CompileDriver::declareLocal(DeclNode &, BasicBlock *) { internalError(FatalInternal); }
void CompileDriver::emitEntryProbes(const FunctionDecl &, Function &) {
  internalError(FatalInternal);
}
void CompileDriver::emitConditionProbe(Value *, const StmtNode &, BasicBlock *) {
  internalError(FatalInternal);
}
void CompileDriver::probeReturnValue(const AccessPath &, const StmtNode &, BasicBlock *) {
  internalError(FatalInternal);
}

} // namespace shadelint

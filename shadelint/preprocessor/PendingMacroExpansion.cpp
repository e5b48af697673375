#include "preprocessor/Preprocessor.h"
#include "support/FatalError.h"

// Macro expansion is not part of the program yet: any macro use ends the run
// with an internal error rather than passing the name through unexpanded.
namespace shadelint {

bool Preprocessor::expandMacro(Token &, MacroInfo *) { internalError(FatalInternal); }

MacroArgs *Preprocessor::readMacroArguments(Token &, MacroInfo *, uint32_t &) {
  internalError(FatalInternal);
}

void Preprocessor::pushMacroExpansion(const Token &, SourceRange, MacroArgs *) {
  internalError(FatalInternal);
}

void Preprocessor::pushArgumentStream(const Token *, uint32_t) { internalError(FatalInternal); }

} // namespace shadelint

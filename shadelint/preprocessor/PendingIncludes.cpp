#include "preprocessor/Preprocessor.h"
#include "support/FatalError.h"

// #include and #line are not part of the program yet: a file that uses them
// ends the run with an internal error rather than being read wrongly.
namespace shadelint {

bool Preprocessor::handleInclude(Token &, bool &) { internalError(FatalInternal); }

bool Preprocessor::readAngledName(CharBuffer &) { internalError(FatalInternal); }

void Preprocessor::handleLine(Token &) { internalError(FatalInternal); }

bool Preprocessor::readLineNumber(Token &, uint32_t &, MessageId) { internalError(FatalInternal); }

} // namespace shadelint

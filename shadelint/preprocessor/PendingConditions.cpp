#include "preprocessor/Preprocessor.h"
#include "support/FatalError.h"

// #if and #elif expressions are not evaluated yet: a file that needs one ends
// the run with an internal error rather than taking a group by guess.
namespace shadelint {

bool Preprocessor::evaluateCondition() { internalError(FatalInternal); }

} // namespace shadelint

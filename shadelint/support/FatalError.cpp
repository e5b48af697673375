/*
 * Turns a fatal code into a thrown FatalError, so control leaves through unwinding.
 */
#include "support/FatalError.h"

namespace shadelint {

void internalError(int code) { throw FatalError(code); }

} // namespace shadelint

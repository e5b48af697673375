#pragma once

#include "diagnostics/DiagnosticEngine.h"

namespace shadelint {

// The diagnostic engine's token-range resolver: measures the token at a
// location with a raw lexer. Free it with `delete`.
TokenRangeResolver *createTokenRangeResolver();

} // namespace shadelint

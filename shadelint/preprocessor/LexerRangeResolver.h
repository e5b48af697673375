#pragma once

#include "diagnostics/DiagnosticEngine.h"

#include <memory>

namespace shadelint {

// The diagnostic engine's token-range resolver: measures the token at a
// location with a raw lexer.
std::unique_ptr<TokenRangeResolver> createTokenRangeResolver();

} // namespace shadelint

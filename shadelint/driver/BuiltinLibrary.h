#pragma once

#include <string_view>

namespace shadelint {

// The Cg standard functions that are ordinary source: compiled as buffer
// "<internal>" before every shader unless -nostdlib.
std::string_view builtinLibraryText();

} // namespace shadelint

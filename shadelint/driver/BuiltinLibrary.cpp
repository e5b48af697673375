#include "driver/BuiltinLibrary.h"

namespace shadelint {

// Empty until the library's functions are written.
std::string_view builtinLibraryText() { return {}; }

} // namespace shadelint

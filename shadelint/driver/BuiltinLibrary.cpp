#include "driver/BuiltinLibrary.h"

namespace shadelint {

namespace {

constexpr char kLibraryText[] =
#include "driver/BuiltinLibrary.inc"
    ;

} // namespace

std::string_view builtinLibraryText() { return {kLibraryText, sizeof kLibraryText - 1}; }

} // namespace shadelint

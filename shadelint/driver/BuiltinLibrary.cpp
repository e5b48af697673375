/*
 * Embeds the library source as one string constant and has its checksum computed at compile time,
 * both without the terminating NUL.
 */
#include "driver/BuiltinLibrary.h"

#include "preprocessor/TokenImage.h"

namespace shadelint {

namespace {

constexpr char kLibraryText[] =
#include "driver/BuiltinLibrary.inc"
    ;

constexpr uint32_t kLibraryChecksum = imageTextChecksum(kLibraryText, sizeof kLibraryText - 1);

} // namespace

std::string_view builtinLibraryText() { return {kLibraryText, sizeof kLibraryText - 1}; }

uint32_t builtinLibraryChecksum() { return kLibraryChecksum; }

} // namespace shadelint

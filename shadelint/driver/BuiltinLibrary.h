#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shadelint {

struct RecordedTokenImage;
struct TokenImage;

// The Cg standard functions that are ordinary source: compiled as buffer
// "<internal>" before every shader unless -nostdlib.
std::string_view builtinLibraryText();
// Its checksum as a token image records it, worked out when the program is
// built.
uint32_t builtinLibraryChecksum();

// The library's tokens as the compile path reads them, prepared with the
// program (tools/library-image writes BuiltinLibraryImage.inc), so that a run
// replays them instead of lexing and expanding the text.
const TokenImage &builtinLibraryImage();

// Reads the library text as a run does and records its image; false with
// `error` set when the text cannot be replayed from one.
bool prepareBuiltinLibraryImage(RecordedTokenImage &image, std::string &error);

} // namespace shadelint

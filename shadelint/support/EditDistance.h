#pragma once

#include <cstddef>
#include <cstdint>

namespace shadelint {

// The optimal-string-alignment distance: insertions, deletions, substitutions
// and transpositions of two adjacent bytes cost 1 each, and no byte is edited
// after taking part in a transposition. Bytes compare exactly.
uint32_t editDistance(const char *a, size_t lengthA, const char *b, size_t lengthB);

} // namespace shadelint

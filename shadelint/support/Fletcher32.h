#pragma once

#include <cstddef>
#include <cstdint>

namespace shadelint {

// Fletcher-32 continued from a seed whose low half is the first running sum
// and high half the second. Bytes are read as little-endian 16-bit words (an
// odd last byte is a word of its own). Pass ids and the hashes of IR types
// and constants are built from it, so the result must never change.
[[nodiscard]] uint32_t fletcher32(const void *bytes, size_t length, uint32_t seed);

// fletcher32 of the word's four bytes in little-endian order.
[[nodiscard]] uint32_t hashWord(uint32_t word, uint32_t seed);

} // namespace shadelint

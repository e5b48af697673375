#include "support/Fletcher32.h"

namespace shadelint {

// Sums are folded once per block of this many words; the result keeps the
// fold pattern exactly, so the block size is part of the hash.
static constexpr size_t kWordsPerBlock = 360;

static uint32_t fold(uint32_t sum) { return (sum & 0xFFFF) + (sum >> 16); }

uint32_t fletcher32(const void *bytes, size_t length, uint32_t seed) {
  const unsigned char *data = static_cast<const unsigned char *>(bytes);
  uint32_t sum1 = seed & 0xFFFF;
  uint32_t sum2 = seed >> 16;
  size_t words = (length + 1) / 2;
  size_t word = 0;
  while (word < words) {
    size_t blockEnd = words - word < kWordsPerBlock ? words : word + kWordsPerBlock;
    for (; word < blockEnd; ++word) {
      size_t at = word * 2;
      uint32_t value = data[at];
      if (at + 1 < length)
        value |= uint32_t(data[at + 1]) << 8;
      sum1 += value;
      sum2 += sum1;
    }
    sum1 = fold(sum1);
    sum2 = fold(sum2);
  }
  return sum1 | (sum2 << 16);
}

uint32_t hashWord(uint32_t word, uint32_t seed) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(word),
      static_cast<unsigned char>(word >> 8),
      static_cast<unsigned char>(word >> 16),
      static_cast<unsigned char>(word >> 24),
  };
  return fletcher32(bytes, sizeof bytes, seed);
}

} // namespace shadelint
